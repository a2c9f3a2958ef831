// The server's model of its lines, as a view of the shop reads it.

#include "serve/served_lines.h"

#include <gtest/gtest.h>

namespace kald::serve {
namespace {

LineState In(const char* state) {
    LineState s;
    s.state = *LineStatusNamed(state);
    return s;
}

TEST(ServedLines, EveryChangeIsToldOnceAndTheSummaryCountsTheStates) {
    ServedLines lines;
    std::vector<std::string> told;
    lines.Listen([&](const Line& l) { told.push_back(l.name + " " + std::string(NameOf(l.state.state)) + " " + std::to_string(l.queue.size())); });
    lines.Add("lathe");
    lines.Add("mill");
    lines.Add("lathe");  // already there: nothing changes
    lines.SetState("lathe", In("idle"));
    lines.SetState("lathe", In("idle"));  // the same report again: nothing changes
    lines.SetState("mill", In("down"));
    lines.SetQueue("lathe", {{1, "O1.NC", "/a/O1.NC"}});
    lines.SetState("press", In("idle"));  // no such line
    EXPECT_EQ(lines.Summary(), "2 lines: 1 idle, 1 down");
    lines.Remove("mill");
    EXPECT_EQ(told, (std::vector<std::string>{"lathe opening 0", "mill opening 0", "lathe idle 0", "mill down 0",
                                              "lathe idle 1", "mill removed 0"}));
    EXPECT_EQ(lines.Summary(), "1 line: 1 idle");
    ASSERT_NE(lines.Find("lathe"), nullptr);
    EXPECT_EQ(lines.Find("mill"), nullptr);
    EXPECT_EQ(lines.Find("lathe")->queue.front().name, "O1.NC");
}

}  // namespace
}  // namespace kald::serve
