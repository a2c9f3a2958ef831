/*
 * Checks how Drives turns Shift JIS DOS names into host paths and back, over real folders in a
 * temporary directory. The fixture maps that directory as drive B, while drive A covers the whole
 * host from "/". Each drive keeps a current directory of its own, which ChangeDir moves and
 * Resolve starts from when a name is relative. The DrivesStart tests enter a working directory
 * before they make a Drives, because the starting directories follow from it.
 */
#include "pc98/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/dos.h"
#include "host/posix_drive.h"
#include "support/temp_dir.h"

namespace kald::pc98 {
namespace {

namespace fs = std::filesystem;

const std::string kSo = "\x83\x5C";            // ソ: its trail byte is the separator "\"
const std::string kUnassigned = "\x85\x40";    // a double-byte code with no character

using testing::TempDir;
// Drives takes the working directory when it is made, so these tests move into one and back.
using InWorkingDir = testing::InDirectory;

// Joins the parts below the root with backslashes and puts none in front: "/tmp/x/NC" gives
// "tmp\x\NC", and "/" gives an empty string. The bytes are not converted to Shift JIS, so it suits
// only paths whose names are the same in both encodings.
std::string DosFormOf(const std::string& hostPath) {
    std::string text;
    for (const auto& part : fs::path(hostPath).relative_path()) {
        if (!text.empty()) text += '\\';
        text += part.string();
    }
    return text;
}

class DrivesTest : public ::testing::Test {
protected:
    DrivesTest() {
        tmp.Dir("NC/WORK");
        tmp.Dir("ソ");
        tmp.File("NC/FILE.TXT");
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // mapping is only recorded here.
        EXPECT_TRUE(drives.Map('B', tmp.path(), nullptr));
    }
    TempDir tmp;
    // Declared before drives, which is given its address and is destroyed first.
    host::PosixDrive host;
    Drives drives{&host};
};

TEST_F(DrivesTest, ResolvesDosNamesToHostPaths) {
    // Drives are numbered from 0 for A, so 1 is B. Names without a letter now start from B:\NC.
    drives.SetCurrentDrive(1);
    ASSERT_EQ(drives.ChangeDir("B:\\NC"), 0);
    // From B:\NC, "O1.NC" gives NC/O1.NC, and "..\..\..\ETC" gives ETC because climbing stops at
    // the root of the drive. The names with kSo must not be split at their 5Ch byte, which is a
    // trail byte there and not a separator.
    struct Case {
        std::string dos;
        std::string host;  // below the temporary folder, or absolute when it begins with "/"
    } cases[] = {
        {"B:\\NC\\WORK\\O1234.NC", "NC/WORK/O1234.NC"},
        {"O1.NC", "NC/O1.NC"},
        {"b:WORK", "NC/WORK"},
        {"\\NC\\.\\WORK\\", "NC/WORK"},
        {"/NC/WORK", "NC/WORK"},
        {"..\\..\\..\\ETC", "ETC"},
        {"B:\\..\\X", "X"},
        {"\\" + kSo + "\\A.NC", "ソ/A.NC"},
        {"\\" + kSo, "ソ"},
        {"WORK\\" + kSo + kSo + ".NC", "NC/WORK/ソソ.NC"},
        {"\\NC\\WORK\\..\\FILE.TXT", "NC/FILE.TXT"},
        {"A:\\KALD-NONE\\..\\..\\KALD-NONE", "/KALD-NONE"},
    };
    for (const auto& c : cases) {
        auto resolved = drives.Resolve(c.dos);
        EXPECT_EQ(resolved.error, 0) << c.dos;
        EXPECT_EQ(resolved.hostPath, c.host[0] == '/' ? c.host : tmp / c.host) << c.dos;
    }
}

TEST_F(DrivesTest, RefusesNamesWithoutAHostCounterpart) {
    // The name with a zero byte needs its length of 6 spelled out, or the string would end after
    // "B:\A". Q and C are refused because only A and B are mapped.
    struct Case {
        std::string dos;
        std::uint16_t error;
    } cases[] = {
        {"", dos::kInvalidName},
        {"B:\\" + kUnassigned, dos::kInvalidName},
        {"B:\\ABC\x83", dos::kInvalidName},  // a lead byte without its trail
        {std::string("B:\\A\0B", 6), dos::kInvalidName},
        {"Q:\\X", dos::kInvalidDrive},
        {"C:X", dos::kInvalidDrive},
    };
    for (const auto& c : cases) {
        auto resolved = drives.Resolve(c.dos);
        EXPECT_EQ(resolved.error, c.error) << c.dos;
        EXPECT_EQ(resolved.hostPath, "") << c.dos;
    }
}

TEST_F(DrivesTest, NamesDifferingOnlyInCaseFindTheHostSpelling) {
    tmp.File("NC/WORK/lower.nc");
    // Needs a host file system that tells case apart, so that a.txt and A.TXT are two files. An
    // exact spelling wins over the other candidate.
    tmp.File("a.txt");
    tmp.File("A.TXT");
    // Each part of the path is matched by itself, so folders and file can all differ in case.
    EXPECT_EQ(drives.Resolve("B:\\nc\\Work\\LOWER.NC").hostPath, tmp / "NC/WORK/lower.nc");
    EXPECT_EQ(drives.Resolve("B:\\A.TXT").hostPath, tmp / "A.TXT");
    // Two candidates: neither is taken, the name stays as given.
    EXPECT_EQ(drives.Resolve("B:\\a.TXT").hostPath, tmp / "a.TXT");
    // A name to be created keeps its own spelling below the first missing directory.
    EXPECT_EQ(drives.Resolve("B:\\nc\\NEW\\file.nc").hostPath, tmp / "NC/NEW/file.nc");
}

TEST_F(DrivesTest, ChangeDirMovesThePathsDriveOnly) {
    // Kept to show later that moving about on B leaves the directory of A alone.
    const std::string onA = drives.CurrentDir(0);
    EXPECT_EQ(drives.ChangeDir("B:\\nc\\work"), 0);
    EXPECT_EQ(drives.CurrentDir(1), "NC\\WORK");  // the host's spelling
    EXPECT_EQ(drives.CurrentDrive(), 0);
    EXPECT_EQ(drives.CurrentDir(0), onA);
    // Relative to B's own directory although A is the current drive: NC\WORK becomes NC.
    EXPECT_EQ(drives.ChangeDir("B:.."), 0);
    EXPECT_EQ(drives.CurrentDir(1), "NC");
    EXPECT_EQ(drives.ChangeDir("B:."), 0);
    EXPECT_EQ(drives.CurrentDir(1), "NC");
    // Three steps up from NC, one level deep, end at the root, which is the empty string.
    EXPECT_EQ(drives.ChangeDir("B:..\\..\\.."), 0);
    EXPECT_EQ(drives.CurrentDir(1), "");
    EXPECT_EQ(drives.ChangeDir("B:\\" + kSo), 0);
    EXPECT_EQ(drives.CurrentDir(1), kSo);
    EXPECT_EQ(drives.Resolve("B:X.NC").hostPath, tmp / "ソ/X.NC");
}

TEST_F(DrivesTest, ChangeDirFailuresLeaveTheCurrentDirectory) {
    ASSERT_EQ(drives.ChangeDir("B:\\NC"), 0);
    // ChangeDir reports one error for all of these, where Resolve tells an invalid drive from an
    // invalid name.
    for (const std::string& path : {std::string("B:\\MISSING"), std::string("B:\\NC\\FILE.TXT"),
                                    std::string("Q:\\"), std::string(""), "B:\\" + kUnassigned}) {
        EXPECT_EQ(drives.ChangeDir(path), dos::kPathNotFound) << path;
        EXPECT_EQ(drives.CurrentDir(1), "NC") << path;
    }
}

TEST_F(DrivesTest, ChangeDirIntoADirectoryWithoutSearchRightIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may search any directory";
    tmp.Dir("LOCKED");
    fs::permissions(tmp / "LOCKED", fs::perms::none);
    EXPECT_EQ(drives.ChangeDir("B:\\LOCKED"), dos::kAccessDenied);
    EXPECT_EQ(drives.CurrentDir(1), "");
}

TEST_F(DrivesTest, DriveLettersUpToTheHighestMappedOneAreCounted) {
    // The count is the highest mapped number plus one: A and B give 2, and adding D gives 4
    // although C stays unmapped. Use DriveExists to learn whether a letter within the count is
    // mapped.
    EXPECT_EQ(drives.DriveCount(), 2);
    std::string error;
    EXPECT_TRUE(drives.Map('d', tmp / "NC", &error)) << error;
    EXPECT_EQ(drives.DriveCount(), 4);
    EXPECT_TRUE(drives.DriveExists(3));
    EXPECT_FALSE(drives.DriveExists(2));
    EXPECT_FALSE(drives.DriveExists(26));
    EXPECT_FALSE(drives.DriveExists(-1));
    EXPECT_EQ(drives.HostRoot(3), tmp / "NC");
    // Choosing an unmapped drive is ignored without an error, so A stays current.
    drives.SetCurrentDrive(2);
    EXPECT_EQ(drives.CurrentDrive(), 0);
    drives.SetCurrentDrive(3);
    EXPECT_EQ(drives.CurrentDrive(), 3);
    EXPECT_EQ(drives.Resolve("X.NC").hostPath, tmp / "NC/X.NC");
}

TEST_F(DrivesTest, MapRefusesWhatIsNotADirectory) {
    // The letter '1' comes with a folder that exists, so it is the letter that is refused. The
    // pairs must share one type for the list to be deduced, hence the string().
    for (auto [letter, dir] : {std::pair{'E', tmp / "MISSING"}, std::pair{'E', tmp / "NC/FILE.TXT"},
                               std::pair{'1', tmp.path().string()}, std::pair{'E', std::string()}}) {
        std::string error;
        EXPECT_FALSE(drives.Map(letter, dir, &error)) << dir;
        EXPECT_FALSE(error.empty()) << dir;
    }
    EXPECT_EQ(drives.DriveCount(), 2);
}

TEST(DrivesStart, DriveAStartsInTheWorkingDirectory) {
    TempDir tmp;
    tmp.Dir("NC/WORK");
    InWorkingDir in(tmp / "NC/WORK");
    host::PosixDrive host;
    Drives drives(&host);
    EXPECT_EQ(drives.CurrentDrive(), 0);
    // With "/" as its root, A's current directory is the whole host path in DOS form.
    EXPECT_EQ(drives.HostRoot(0), "/");
    EXPECT_EQ(drives.CurrentDir(0), DosFormOf(tmp / "NC/WORK"));
    EXPECT_EQ(drives.StartWarning(), "");
    EXPECT_EQ(drives.Resolve("XFRCNF.CNF").hostPath, tmp / "NC/WORK/XFRCNF.CNF");

    // A drive over a folder that holds the working directory starts there; others at the root.
    ASSERT_TRUE(drives.Map('B', tmp.path(), nullptr));
    EXPECT_EQ(drives.CurrentDir(1), "NC\\WORK");
    // The working directory is the root of C itself, so nothing remains below it.
    ASSERT_TRUE(drives.Map('C', tmp / "NC/WORK", nullptr));
    EXPECT_EQ(drives.CurrentDir(2), "");
}

TEST(DrivesStart, AWorkingDirectoryWithoutShiftJisNameFallsBackToTheRoot) {
    TempDir tmp;
    tmp.Dir("😀/NC");
    InWorkingDir in(tmp / "😀/NC");
    host::PosixDrive host;
    Drives drives(&host);
    EXPECT_EQ(drives.CurrentDir(0), "");
    // The emoji has no Shift JIS code, so the path cannot be written as a DOS name and the warning
    // is set.
    EXPECT_NE(drives.StartWarning(), "");
    // B's root lies above the emoji folder, so the way down to the working directory still passes
    // through it and B starts at its root too.
    ASSERT_TRUE(drives.Map('B', tmp.path(), nullptr));
    EXPECT_EQ(drives.CurrentDir(1), "");
    // Mapping the current drive again explains its own start, not the old one.
    ASSERT_TRUE(drives.Map('A', tmp / "😀", nullptr));
    // With the emoji folder as the root, only NC is left to convert, and that works.
    EXPECT_EQ(drives.CurrentDir(0), "NC");
    EXPECT_EQ(drives.StartWarning(), "");
}

TEST(DrivesNames, HostNamesBecomeShiftJisOnlyWhenTheyLeadBack) {
    // An empty optional means the name has no DOS form. Converting is not enough: the result must
    // also turn back into the same host name.
    struct Case {
        std::string host;
        std::optional<std::string> dos;
    } cases[] = {
        {"O1234.NC", "O1234.NC"},
        {"ソ.NC", kSo + ".NC"},
        {"～", std::string("\x81\x60")},
        {"〜", std::nullopt},      // U+301C shares 8160h with U+FF5E
        {"a¥b", std::nullopt},     // the yen sign becomes the separator 5Ch
        {"a\\b", std::nullopt},
        {"😀", std::nullopt},
        {"\xFF", std::nullopt},     // not UTF-8
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Drives::HostToDos(c.host), c.dos) << c.host;
}

TEST_F(DrivesTest, ListingGivesShiftJisNamesAndDirectoryFlags) {
    tmp.File("FILE.TXT");
    tmp.File(".hidden");
    tmp.File("😀.txt");
    // A link is listed by what it points to, so LINK has to come out as a directory.
    fs::create_directory_symlink(tmp / "NC", tmp / "LINK");
    auto root = drives.List("B:\\");
    ASSERT_TRUE(root.has_value());
    auto find = [](const std::vector<Drives::Entry>& list, const std::string& name) {
        return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == name; });
    };
    // NC, ソ, FILE.TXT, .hidden and LINK. The emoji file is left out because it has no Shift JIS
    // name, and a drive's root has no "." or "..".
    EXPECT_EQ(root->size(), 5u);
    for (auto [name, directory, hidden] : {std::tuple{"NC", true, false}, std::tuple{"FILE.TXT", false, false},
                                           std::tuple{".hidden", false, true}, std::tuple{"\x83\x5C", true, false},
                                           std::tuple{"LINK", true, false}}) {
        auto it = find(*root, name);
        // Stops the test on a missing name, since the iterator is dereferenced next.
        ASSERT_NE(it, root->end()) << name;
        EXPECT_EQ(it->directory, directory) << name;
        EXPECT_EQ(it->hidden, hidden) << name;
    }
    EXPECT_EQ(find(*root, ".."), root->end());

    auto sub = drives.List("B:\\NC\\");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(sub->size(), 4u);  // ".", "..", WORK, FILE.TXT
    ASSERT_NE(find(*sub, ".."), sub->end());
    EXPECT_TRUE(find(*sub, "..")->directory);

    // A folder that cannot be listed gives no value at all, which keeps it apart from an empty
    // list.
    EXPECT_FALSE(drives.List("B:\\MISSING").has_value());
    EXPECT_FALSE(drives.List("Q:\\").has_value());
}

}  // namespace
}  // namespace kald::pc98
