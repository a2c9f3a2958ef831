/*
 * Checks how a received punch becomes files in a folder. A number is read from a single block or
 * from the head of a punch still arriving, and a complete punch is split into pieces by the
 * numbers found. A text or a finished file is then stored under its name, the older one moving to
 * a numbered backup. The tests of numbers, splitting and time-based names work on values alone;
 * the storing test uses a temporary folder.
 */
#include "serve/filing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kald::serve {
namespace {

namespace fs = std::filesystem;
using kald::testing::TempDir;

// A colon counts as O, leading spaces are skipped, and one to eight digits must follow: O12345678
// is a number, but with a ninth digit there is none.
TEST(Filing, TheProgramNumberIsTheFirstWordOfTheBlock) {
    const std::pair<const char*, const char*> cases[] = {
        {"O1234\r\n", "O1234"},
        {":1234(FLANGE)\r\n", "O1234"},
        {"  O12 G90\r\n", "O12"},
        {"O12345678", "O12345678"},
        {"O123456789", ""},
        {"G01 X1\r\n", ""},
        {"O\r\n", ""},
        {"OX12", ""},
        {"o1234", ""},
        {"", ""},
    };
    for (const auto& [block, number] : cases) EXPECT_EQ(ProgramNumber(block), number) << block;
}

// A punch under way is named as soon as its first block after the "%" has ended, as the
// whole punch will be filed.
TEST(Filing, APunchsNumberIsKnownOnceItsFirstBlockHasEnded) {
    using namespace std::string_view_literals;
    // No value means too early to tell; an empty string means that the first block has ended
    // without a number. "O12" before its line end is the first kind, as more digits may follow.
    // The sv suffix keeps the leading NULs, at which a plain literal would end.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"\0\0\0"sv, std::nullopt},
        {"\0\0%\r\nO12"sv, std::nullopt},
        {"\0\0%\r\nO1234(FLANGE)\r\n"sv, "O1234"},
        {"%\n\r\n  \n:0077\n", "O0077"},
        {"%\r\nG01X1\r\n", ""},
        {"%\r\n%\r\n", ""},
    };
    for (const auto& [head, number] : cases) EXPECT_EQ(PunchNumber(head), number) << head;
}

// When a punch is split, each piece gets its own "%" lines and final 1Ah, so that it stands as a
// complete tape. A single program is not rebuilt, so one that broke off gains no ending.
TEST(Filing, APunchIsSplitByTheNumbersItsBlocksBeginWith) {
    struct Case {
        const char* name;
        std::string tape;
        std::vector<Piece> pieces;
    };
    const std::string one = "%\r\nO1234(A)\r\nG01\r\n%\r\n\x1A";
    const Case cases[] = {
        {"one program is kept as it came", one, {{"O1234", one}}},
        {"a program without a number", "%\r\nG01\r\n%\r\n\x1A", {{"", "%\r\nG01\r\n%\r\n\x1A"}}},
        {"two programs, the second numbered with a colon",
         "%\r\nO1(A)\r\nG01\r\n:2\r\nG02\r\n%\r\n\x1A",
         {{"O1", "%\r\nO1(A)\r\nG01\r\n%\r\n\x1A"}, {"O2", "%\r\n:2\r\nG02\r\n%\r\n\x1A"}}},
        {"blocks before the first number are a program of their own",
         "%\r\n\r\nG90\r\nO7\r\nM30\r\n%\r\n\x1A",
         {{"", "%\r\nG90\r\n%\r\n\x1A"}, {"O7", "%\r\nO7\r\nM30\r\n%\r\n\x1A"}}},
        {"a reception that broke off keeps its text", "%\r\nO5\r\nG0", {{"O5", "%\r\nO5\r\nG0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = SplitPrograms(c.tape);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].number, c.pieces[i].number);
            EXPECT_EQ(pieces[i].text, c.pieces[i].text);
        }
    }
}

TEST(Filing, AnOldProgramIsKeptAsTheNextNumberedBackupAndTheNewestHasTheName) {
    const TempDir dir;
    for (const char* text : {"first", "second", "third"}) FileText(dir.path(), "O1234.NC", text);
    EXPECT_EQ(dir.Read("O1234.NC"), "third");
    EXPECT_EQ(dir.Read("O1234.NC.~1~"), "first");
    EXPECT_EQ(dir.Read("O1234.NC.~2~"), "second");

    // As cp numbers them: one above the highest backup there, whatever lies between.
    dir.File("O1234.NC.~7~", "old");
    dir.File("O1234.NC.~x~", "not a backup");
    dir.File("O12345.NC.~9~", "another program's");
    dir.File("received.tmp", "fourth");
    // The highest backup is 7, so "third" becomes 8 and the free numbers 3 to 6 stay unused; x is
    // no number, and the 9 belongs to O12345.NC.
    EXPECT_EQ(FileAs(dir.path(), "O1234.NC", dir.path() / "received.tmp"), dir.path() / "O1234.NC");
    EXPECT_EQ(dir.Read("O1234.NC"), "fourth");
    EXPECT_EQ(dir.Read("O1234.NC.~8~"), "third");
    EXPECT_FALSE(fs::exists(dir.path() / "received.tmp"));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 7u);  // nothing else left behind
}

TEST(Filing, NamesWithoutANumberCarryTheUtcTime) {
    const auto when = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2} + std::chrono::hours{5} +
                      std::chrono::minutes{47} + std::chrono::seconds{14};
    EXPECT_EQ(NonameName(when), "NONAME-20270102T054714Z.NC");
    EXPECT_EQ(FailedName(when), "FAILED-20270102T054714Z.NC");
}

}  // namespace
}  // namespace kald::serve
