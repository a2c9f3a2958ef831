/*
 * Checks the way from a punched comment to what the station sends back. RequestsIn finds the
 * requests in a tape, and AnswerFor looks each one up in the machine's folder. The answer either
 * names a file to be sent as it is, or carries a text made for it: a listing, a restart tape or a
 * short program that says what is wrong. Listings and short programs also go through
 * ExpectAControlTakesIt, since a control has to be able to read them.
 */
#include "serve/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program/check.h"
#include "serve/restart_tape.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

using kald::testing::TempDir;
using Kind = Request::Kind;

TEST(Request, EachPrgCommentIsOneRequestInTheOrderPunched) {
    // The O may be left out, case and blanks do not count, and leading zeros stay: 1234 gives
    // O1234, O0012 stays O0012. A value that cannot be read still makes a request, so that the
    // operator gets an answer; the comment NOTE makes none.
    const auto requests =
        RequestsIn("%\r\nO9999(NOTE)\r\n(PRG=1234)(PRG=O0012)\r\n( prg = dirlist )\r\n(PRG=ABC)(PRG=)\r\n%\r\n");
    const std::vector<std::pair<Kind, std::string>> expected = {{Kind::Program, "O1234"},
                                                                {Kind::Program, "O0012"},
                                                                {Kind::DirList, ""},
                                                                {Kind::Unknown, ""},
                                                                {Kind::Unknown, ""}};
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].kind, expected[i].first) << i;
        EXPECT_EQ(requests[i].number, expected[i].second) << i;
    }
    // The text as punched is kept, because the answer to an unknown request quotes it.
    EXPECT_EQ(requests[3].asked, "ABC");
}

// What the station sends of its own must pass what the project knows a control rejects, and
// hold no parenthesis within a comment, which a control refuses too; and no space, which the
// tape leaves out.
void ExpectAControlTakesIt(const std::string& text) {
    const auto report = app::CheckProgram(text);
    for (const auto& f : report.findings) ADD_FAILURE() << f.line << ":" << f.column << " " << f.what;
    EXPECT_EQ(report.spaces, 0u) << text;
    // The depth may only go from 0 to 1 and back: a second opening gives 2, a closing without an
    // opening gives -1, and both fail.
    int depth = 0;
    for (const char c : text) {
        if (c == '(') {
            EXPECT_EQ(++depth, 1) << text;
        } else if (c == ')') {
            EXPECT_EQ(--depth, 0) << text;
        }
    }
}

TEST(Request, TheListingShowsEachProgramOnceInNumberOrderAsAControlTakesIt) {
    const TempDir dir;
    // Nested parentheses, a colon, lower case and bytes beyond ASCII all have to go: what lies
    // between words becomes one hyphen and nothing is left at the end, which gives
    // INNER-NESTED-PART-A.
    dir.File("O12.NC", "%\r\nO12(inner (nested) part: a\x82\xa0)\r\nM30\r\n%\r\n\x1A");
    dir.File("O1234.NC", "%\r\n:1234\r\nG01\r\n%\r\n\x1A");
    dir.File("O3.NC", "%\r\nO3(A VERY LONG COMMENT THAT GOES ON AND ON PAST ANY LIMIT)\r\n%\r\n");
    for (const char* other : {"O12.NC.~1~", "FAILED-20270102T054714Z.NC", "NONAME-20270102T054714Z.NC", "notes.txt"})
        dir.File(other);
    // A folder with a program's name is no program.
    dir.Dir("O5.NC");

    const auto programs = ProgramsIn(dir.path());
    std::vector<std::string> numbers;
    for (const auto& p : programs) numbers.push_back(p.number);
    // Sorted by value; as text, O12 and O1234 would come before O3.
    EXPECT_EQ(numbers, (std::vector<std::string>{"O3", "O12", "O1234"}));

    const std::string listing = DirListing("O9999", programs);
    ExpectAControlTakesIt(listing);
    EXPECT_EQ(listing.substr(0, 33), "%\r\nO9999(DIRLIST,3,PROGRAMS)\r\n(O3");
    EXPECT_NE(listing.find("(O12," + std::to_string(programs[1].size) + "B,"), std::string::npos);
    EXPECT_NE(listing.find(",INNER-NESTED-PART-A)"), std::string::npos) << listing;
    // The long comment is cut to 32 characters.
    EXPECT_NE(listing.find(",A-VERY-LONG-COMMENT-THAT-GOES-ON)"), std::string::npos) << listing;
    // The opening percent sign, the heading, three programs and two closing lines make seven.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 7);
}

TEST(Request, AProgramThereIsSentAsItsFileHoldsItAndAnyOtherRequestIsAnsweredShort) {
    const TempDir dir;
    dir.File("O1234.NC", "%\r\nO1234\r\n%\r\n");
    dir.File("O0012.NC", "%\r\nO0012\r\n%\r\n");
    dir.File("O5.NC", "%\r\nO5\r\n%\r\n");
    // A link leads out of the folder: no program, neither sent nor listed.
    const TempDir outside;
    outside.File("kald.toml", "token = \"secret\"\n");
    std::filesystem::create_symlink(outside / "kald.toml", dir / "O7777.NC");
    struct Case {
        const char* punched;
        std::string file;  // sent as it is, or
        std::string says;  // a short program's comment
    };
    // Numbers are matched by value, so 12 finds O0012.NC. The listing counts three programs
    // because the link O7777.NC is not one of them.
    const Case cases[] = {
        {"(PRG=1234)", "O1234.NC", ""},
        {"(PRG=12)", "O0012.NC", ""},
        {"(PRG=O5)", "O5.NC", ""},
        {"(PRG=O77)", "", "(O77-NOT-FOUND)"},
        {"(PRG=7777)", "", "(O7777-NOT-FOUND)"},
        {"(PRG=x:y(z)", "", "(PRG=X-Y-Z-NOT-UNDERSTOOD)"},
        {"(PRG=DIRLIST)", "", "(DIRLIST,3,PROGRAMS)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.punched);
        const auto requests = RequestsIn(c.punched);
        ASSERT_EQ(requests.size(), 1u);
        const Answer a = AnswerFor(requests[0], dir.path(), "O9000");
        // A file to send and a made text exclude each other, so a case that names a file is done
        // here.
        if (!c.file.empty()) {
            EXPECT_EQ(a.file, dir.path() / c.file);
            continue;
        }
        EXPECT_TRUE(a.file.empty());
        EXPECT_EQ(a.text.substr(0, 8), "%\r\nO9000");
        EXPECT_NE(a.text.find(c.says), std::string::npos) << a.text;
        ExpectAControlTakesIt(a.text);
    }
}

// A restart is asked as (PRG=1234,N1020): the program's tape from that block, with the
// machine's own restart lines; a block the program does not hold, or one inside a canned
// cycle, is answered as a program that is not there.
TEST(Request, ARestartFromABlockIsAnsweredWithItsTapeOrAsAProgramNotThere) {
    const TempDir dir;
    const std::string program =
        "%\r\nO1234\r\nN10 G90 T01 M06\r\nN20 S900 M03\r\nN30 G81 Z-5. R1. F80.\r\nN40 X10.\r\n"
        "N50 G80\r\nN60 G00 Z50.\r\nN70 M30\r\n%\r\n";
    dir.File("O1234.NC", program);
    const std::vector<std::string> restart{"G91 G28 Z0", "G90"};

    // n0040 is read as 40. A comma with nothing usable after it makes the whole request unknown;
    // it must not fall back to sending the program from its start.
    const auto requests = RequestsIn("(PRG=1234,N60)(prg = o1234 , n0040)(PRG=1234,N99)(PRG=77,N10)(PRG=1234,)(PRG=1234,X5)");
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].fromBlock, 60);
    EXPECT_EQ(requests[1].fromBlock, 40);
    EXPECT_EQ(requests[4].kind, Kind::Unknown) << "a comma names a block";
    EXPECT_EQ(requests[5].kind, Kind::Unknown);

    const Answer restarted = AnswerFor(requests[0], dir.path(), "O9000", restart);
    EXPECT_TRUE(restarted.file.empty());
    // file stays empty because the tape is made, and program tells which file it was made from.
    EXPECT_EQ(restarted.program, dir.path() / "O1234.NC");
    // Compared with MakeRestartTape itself: what matters here is that the block and the machine's
    // restart lines are passed on.
    EXPECT_EQ(restarted.text, std::get<RestartTape>(MakeRestartTape(program, 60, restart)).text);
    EXPECT_NE(restarted.text.find("\r\nG91 G28 Z0\r\nG90\r\n"), std::string::npos) << restarted.text;

    // The first field is an index into requests. N40 is in the program, but within the G81 cycle
    // that N50 cancels, so it gets the same answer as a missing block.
    const struct {
        std::size_t request;
        const char* says;
    } refused[] = {{1, "(O1234-N40-NOT-FOUND)"}, {2, "(O1234-N99-NOT-FOUND)"}, {3, "(O77-N10-NOT-FOUND)"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.says);
        const Answer a = AnswerFor(requests[c.request], dir.path(), "O9000", restart);
        EXPECT_TRUE(a.program.empty());
        EXPECT_EQ(a.text.substr(0, 8), "%\r\nO9000");
        EXPECT_NE(a.text.find(c.says), std::string::npos) << a.text;
        ExpectAControlTakesIt(a.text);
    }
}

}  // namespace
}  // namespace kald::serve
