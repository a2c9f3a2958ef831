/*
 * Checks short program texts and compares the report with what is expected: findings by place and
 * opening words, and the counts. The texts of the table also go through ProgramCheck piece by
 * piece, a run of Feed calls closed by one Finish, which has to agree with CheckProgram on the
 * whole text.
 */
#include "program/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kald::app {
namespace {

std::string Where(const Finding& f) { return std::to_string(f.line) + ":" + std::to_string(f.column); }

// A report as one text, to compare two whole.
std::string Told(const CheckReport& r) {
    // The four counts go first, then a line for each finding in report order; leftOut is not part
    // of the text.
    std::string text = std::to_string(r.carriageReturns) + " " + std::to_string(r.spaces) + " " +
                       std::to_string(r.blocks) + " " + std::to_string(r.bytesSent) + "\n";
    for (const Finding& f : r.findings) text += Where(f) + " " + f.what + "\n";
    return text;
}

TEST(CheckProgram, FindsWhatTheControlMayRejectWithItsLineAndColumn) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> found;  // "line:column what-begins-with"
    };
    // G01 and 254 digits make 257 characters without a space, so column and count agree. The
    // finding stands on the first character over the limit, which puts the default limit at 256.
    const std::string longBlock = "%\r\nG01" + std::string(254, '1') + "\r\n%\r\n";  // 257 punched
    const Case cases[] = {
        {"clean, with a program number", "%\r\n:1234 (FLANGE)\r\nG01 X1.5\r\n%\r\n", {}},
        {"DOS end of file at the very end", "%\r\nG01\r\n%\r\n\x1A", {}},
        {"lower case and [", "%\r\nG01 x1\r\n[A]\r\n%\r\n", {"2:5 lower case letter 'x'", "3:1 '['"}},
        {"bit 7 and controls", "%\r\nG0\x81\r\n\x07\tM30\r\n%\r\n", {"2:3 byte 81h has bit 7", "3:1 control code 07h"}},
        {"a colon in a comment", "%\r\n(TOOL DIAMETER: 3.0)\r\n%\r\n", {"2:15 ':' is read back"}},
        {"a colon that begins a block", "%\r\n:1\r\n:\r\n :X\r\n:", {"3:1 ':' is read", "4:2 ':' is read",
                                                                   "5:1 ':' is read", "5:1 the program does not end"}},
        {"a colon before the 1Ah", "%\r\n:1\r\n%\r\n:\x1A", {"4:1 ':' is read", "4:1 the program does not end"}},
        {"no leading %", "\r\nG01\r\n%\r\n", {"2:1 the program does not begin"}},
        {"no trailing %", "%\r\nG01\r\nM30\r\n", {"3:3 the program does not end"}},
        {"only one %", "%", {"1:1 the program does not end"}},
        {"nothing between", "%\r\n \r\n%\r\n", {"3:1 nothing between"}},
        {"empty file", "", {"1:1 the program does not begin"}},
        {"a block too long", longBlock, {"2:257 block of 257 characters"}},
        {"1Ah before the end",
         "%\r\nG01\r\n%\r\n\x1A"
         "G02\r\n",
         {"4:1 1Ah ends the send here: the 5 bytes"}},
        {"1Ah inside the program", "%\r\nG01\x1A\r\n%\r\n", {"2:3 the program does not end", "2:4 1Ah ends"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckReport report = CheckProgram(c.text);
        // Stops the whole test on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(report.findings.size(), c.found.size());
        for (std::size_t i = 0; i < c.found.size(); ++i) {
            const std::string seen = Where(report.findings[i]) + " " + report.findings[i].what;
            // rfind from position 0 matches only at the start, so the table need not give the full
            // wording.
            EXPECT_EQ(seen.rfind(c.found[i], 0), 0u) << seen;
        }
        // The file is read in pieces: wherever they split the text, the report is the same.
        for (const std::size_t size : {1, 2, 3, 7}) {
            ProgramCheck check;
            // Pieces of 1 part every CR from its LF. The last piece may be shorter, as substr
            // stops at the end of the text.
            for (std::size_t at = 0; at < c.text.size(); at += size) check.Feed(std::string_view(c.text).substr(at, size));
            EXPECT_EQ(Told(check.Finish()), Told(report)) << "in pieces of " << size;
        }
    }
}

TEST(CheckProgram, CountsWhatTheSendLeavesOutAndTakesTheBlockLimitGiven) {
    const CheckReport report = CheckProgram("%\r\nG01 X1 Y2\r\nM30\r\n%\r\n\x1A", 6);
    EXPECT_EQ(report.carriageReturns, 4u);
    EXPECT_EQ(report.spaces, 2u);
    EXPECT_EQ(report.blocks, 4u);
    // Bytes of the file before the 1Ah, with the CRs and spaces counted in: 3 + 11 + 5 + 3 = 22.
    EXPECT_EQ(report.bytesSent, 22u);
    ASSERT_EQ(report.findings.size(), 1u);
    // Columns count the spaces, the limit does not: G01X1Y is six characters, and the 2 after it
    // stands in column 9.
    EXPECT_EQ(Where(report.findings[0]), "2:9");  // the 7th character the tape carries
    EXPECT_TRUE(CheckProgram("%\r\nG01 X1 Y2\r\n%\r\n", 7).findings.empty());
}

TEST(CheckProgram, AFileThatIsNoProgramKeepsItsFirstFindingsAndCountsTheRest) {
    // A finding in every byte, as of an image sent by mistake: the report stays small, and
    // what the program's shape is wrong in is kept all the same.
    const CheckReport report = CheckProgram("%\r\n" + std::string(1500, 'x') + "\r\n");
    ASSERT_EQ(report.findings.size(), CheckReport::kMostListed + 1);
    // 1500 letters, the long block and the missing end make 1502 findings: 1001 are listed and 501
    // only counted. The long block begins to be too long at column 257, yet it comes after the
    // list is full.
    EXPECT_EQ(report.leftOut, 500u + 1);  // the other letters, and the block too long
    EXPECT_EQ(Where(report.findings[999]) + " " + report.findings[999].what.substr(0, 17), "2:1000 lower case letter");
    EXPECT_EQ(Where(report.findings.back()) + " " + report.findings.back().what, "2:1500 the program does not end with '%'");
}

}  // namespace
}  // namespace kald::app
