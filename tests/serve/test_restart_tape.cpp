/*
 * Checks the tape that lets a program be entered in the middle. MakeRestartTape reads the blocks
 * before the one asked for, keeps the last state of each kind, and writes the machine's restart
 * lines, that state and then the rest of the program. Where a block cannot be entered it returns a
 * refusal with a reason instead, so a caller has to look at which of the two it got.
 */
#include "serve/restart_tape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kald::serve {
namespace {

// A program that changes units, offsets, tools, spindle speeds and coolant before the block it
// restarts at, with a comment that names codes it must not take for its own.
constexpr std::string_view kProgram =
    "%\r\n"
    "O1234(BRACKET G55 T99)\r\n"
    "N10 G21 G17 G90 G94\r\n"
    "N20 G54 T01 M06\r\n"
    "N30 G43 H01 S800 M03\r\n"
    "N40 G00 X0 Y0 M08\r\n"
    "N50 G01 Z-1. F120.\r\n"
    "N60 G55 T02 M06\r\n"
    "N70 G43 H02 S1500 M04\r\n"
    "N80 G01 X10. F250.\r\n"
    "N90 M09\r\n"
    "N1020 X20. Y5.\r\n"
    "N1030 G00 Z50.\r\n"
    "N1040 M30\r\n"
    "%\r\n\x1A";

// Turns a refusal into text as well, so that a comparison shows the reason instead of throwing
// from std::get.
std::string TapeOf(std::variant<RestartTape, RestartRefusal> made) {
    if (const auto* refusal = std::get_if<RestartRefusal>(&made)) return "refused: " + refusal->reason;
    return std::get<RestartTape>(made).text;
}

TEST(RestartTape, TheStateBeforeTheBlockIsRebuiltAndTheRestGoesAsTheFileHoldsIt) {
    const std::vector<std::string> restart{"G91 G28 Z0", "G90"};
    // Only the last of each state counts: G55 over G54, T02 over T01, H02 over H01, S1500 M04 over
    // S800 M03, M09 over M08 and F250. over F120. The T99 in the comment is not taken for a tool.
    // Positions such as X10. are not repeated, and the 1Ah at the end is left out.
    EXPECT_EQ(TapeOf(MakeRestartTape(kProgram, 1020, restart)),
              "%\r\n"
              "O1234(BRACKET G55 T99)\r\n"
              "G91 G28 Z0\r\n"
              "G90\r\n"
              "G21\r\n"
              "G17\r\n"
              "G90\r\n"
              "G94\r\n"
              "G55\r\n"
              "T02 M06\r\n"
              "G43 H02\r\n"
              "S1500 M04\r\n"
              "M09\r\n"
              "G01 F250.\r\n"
              "N1020 X20. Y5.\r\n"
              "N1030 G00 Z50.\r\n"
              "N1040 M30\r\n"
              "%\r\n");
}

TEST(RestartTape, WhatTheProgramNeverSetIsLeftOutAndAStoppedSpindleStaysStopped) {
    const std::string program = "%\nO1\nN1 G54.1 P3 S900 M03\nN2 M05 G49\nN3 G0 X1\nN4 X2\n%\n";
    // The P3 belongs to G54.1 and goes with it, while S900 is dropped because M05 came later. The
    // lines made here end in CR LF; those copied from the file keep their bare LF.
    EXPECT_EQ(TapeOf(MakeRestartTape(program, 4, {})),
              "%\r\nO1\r\nG54.1 P3\r\nG49\r\nM05\r\nG0\r\nN4 X2\n%\n");
    // Without M06 the program never changed tools: the T stands alone.
    EXPECT_EQ(TapeOf(MakeRestartTape("%\nO2\nN1 T5\nN2 X1\n%\n", 2, {})), "%\r\nO2\r\nT5\r\nN2 X1\n%\n");
}

TEST(RestartTape, ABlockThatCannotBeEnteredIsRefusedWithItsReason) {
    // N20 lies between G81 and its G80, and N70 belongs to O2000, which N50 calls and which stands
    // after the main program's M30.
    const std::string program =
        "%\nO1\nN10 G81 Z-5. R1. F100.\nN20 X10.\nN30 G80\nN40 X0\nN50 M98 P2000\nN60 M30\n"
        "O2000\nN70 G01 X5.\nM99\n%\n";
    struct Case {
        long block;
        RestartRefusal::Why why;
    } const cases[] = {
        {20, RestartRefusal::Why::kInCannedCycle},
        {70, RestartRefusal::Why::kInSubprogram},
        {1020, RestartRefusal::Why::kNoSuchBlock},
    };
    for (const auto& c : cases) {
        const auto made = MakeRestartTape(program, c.block, {});
        ASSERT_TRUE(std::holds_alternative<RestartRefusal>(made)) << c.block;
        EXPECT_EQ(std::get<RestartRefusal>(made).why, c.why) << c.block;
    }
    // After the cycle's cancel and after the call has come back, the blocks can be entered.
    EXPECT_TRUE(std::holds_alternative<RestartTape>(MakeRestartTape(program, 40, {})));
    // N60 comes after the call in N50 but is still in the main program, so a call does not bar
    // what follows it.
    EXPECT_TRUE(std::holds_alternative<RestartTape>(MakeRestartTape(program, 60, {})));
    // With no O line the reason is the missing program, though block 10 is missing as well.
    EXPECT_EQ(std::get<RestartRefusal>(MakeRestartTape("%\n%\n", 10, {})).why, RestartRefusal::Why::kNoProgram);
}

TEST(RestartTape, ABlockNumberIsReadAsTheOperatorWritesIt) {
    EXPECT_EQ(ParseBlockNumber("N1020"), 1020);
    EXPECT_EQ(ParseBlockNumber("n01020"), 1020);
    EXPECT_EQ(ParseBlockNumber("1020"), 1020);
    // The number has to take up the whole text, so N10A is not read as 10, and ten digits are
    // refused.
    for (const char* bad : {"", "N", "N10A", "-5", "N1234567890"}) EXPECT_EQ(ParseBlockNumber(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kald::serve
