// A machine's program as the view shows it: its versions in the order they were stored, and
// its text as a page shows it.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/sha256.h"
#include "support/temp_dir.h"
#include "http/programs.h"

namespace kald::web {
namespace {

using kald::testing::TempDir;

TEST(WebPrograms, TheVersionsAreTheNewestThenTheBackupsNewestFirst) {
    TempDir dir;
    dir.File("O1234.NC", "%\nO1234\nG01 X3\n%\n");
    dir.File("O1234.NC.~1~", "%\nO1234\nG01 X1\n%\n");
    dir.File("O1234.NC.~2~", "%\nO1234\nG01 X2\n%\n");
    dir.File("O1234.NC.~10~", "%\nO1234\nG01 X2b\n%\n");  // numbers compare as numbers
    for (const char* other : {"O12345.NC", "O1234.NC.~x~", "O1234.NC.~~", "O1234.NC.bak", "O1234.NC.~3"}) dir.File(other, "-");
    const auto versions = Versions(dir.path(), "O1234.NC");
    std::vector<std::string> files;
    for (const auto& v : versions) files.push_back(v.file);
    EXPECT_EQ(files, (std::vector<std::string>{"O1234.NC", "O1234.NC.~10~", "O1234.NC.~2~", "O1234.NC.~1~"}));
    EXPECT_EQ(versions[0].sha256, Sha256Hex("%\nO1234\nG01 X3\n%\n"));
    EXPECT_EQ(versions[0].size, 17);
    EXPECT_EQ(versions[3].number, 1);
    // The one everybody can check with sha256sum.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_TRUE(Versions(dir.path(), "O9999.NC").empty());
}

TEST(WebPrograms, ANameFromARequestNamesOnlyAFileOfTheFolder) {
    TempDir dir;
    dir.Dir("lathe");
    dir.File("secret.NC", "not the lathe's");
    for (const char* bad : {"../secret.NC", "..", ".", ".queued", "a/b", "a\\b", "O1\n.NC", ""}) {
        EXPECT_FALSE(IsPlainName(bad)) << bad;
        EXPECT_TRUE(Versions(dir.path() / "lathe", bad).empty()) << bad;
    }
    for (const char* good : {"O1234.NC", "O1234.NC.~2~", "プログラム.NC", "a..b"}) EXPECT_TRUE(IsPlainName(good)) << good;
}

// A link in the folder leads out of it, whatever its name: it is no version, and it is not read,
// while the folder itself may be a link.
TEST(WebPrograms, ALinkInTheFolderIsNoVersionAndIsNotRead) {
    TempDir dir;
    dir.Dir("lathe");
    dir.File("kald.toml", "token = \"secret\"");
    dir.File("lathe/O1.NC", "%\nO1\n%\n");
    std::filesystem::create_symlink("../kald.toml", dir / "lathe/O7777.NC");
    std::filesystem::create_symlink("O1.NC", dir / "lathe/O1.NC.~1~");
    std::filesystem::create_directory_symlink("lathe", dir / "shortcut");
    EXPECT_TRUE(Versions(dir.path() / "lathe", "O7777.NC").empty());
    EXPECT_FALSE(ReadProgram(dir.path() / "lathe" / "O7777.NC"));
    const auto versions = Versions(dir.path() / "shortcut", "O1.NC");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].file, "O1.NC");
    EXPECT_EQ(ReadProgram(dir.path() / "shortcut" / "O1.NC"), "%\nO1\n%\n");
}

// A reception keeps "%" CR LF 1Ah at the end; the program is what stands before the 1Ah, as a
// send carries it: its digest and its text on the page.
TEST(WebPrograms, AProgramEndsAtItsEndOfFileByte) {
    TempDir dir;
    dir.File("O1.NC", "%\r\nO1\r\n%\r\n\x1A");
    const auto versions = Versions(dir.path(), "O1.NC");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].sha256, Sha256Hex("%\r\nO1\r\n%\r\n"));
    EXPECT_EQ(versions[0].size, 11);  // the file's, as it is kept
    EXPECT_EQ(TextForPage("%\nO1\n%\n\x1A"), "%\nO1\n%\n");
    EXPECT_EQ(TextForPage("%\nO1\n%\n\x1A\xff junk"), "%\nO1\n%\n");
}

TEST(WebPrograms, TextIsShownAsUtf8WhateverItWasStoredIn) {
    EXPECT_EQ(TextForPage("G01 X1\n"), "G01 X1\n");
    EXPECT_EQ(TextForPage("(\x83\x65\x83\x58\x83\x67)"), "(テスト)");  // Shift-JIS, as the controls write
    EXPECT_EQ(TextForPage("(\xff)"), "(\uFFFD)");
}

}  // namespace
}  // namespace kald::web
