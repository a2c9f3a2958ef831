// The web view's copy of the supervisor's lines: each change shows at once, a line removed is
// gone, a line down says when it is tried again, and a watch ends with its handle.

#include <gtest/gtest.h>

#include "serve/web_lines.h"

namespace kald::serve {
namespace {

Line Machine(const std::string& name, const std::string& state) {
    Line line;
    line.name = name;
    line.state.state = *LineStatusNamed(state);
    line.state.since = "2027-01-02T05:00:00Z";
    return line;
}

TEST(WebLines, TheViewsCopyFollowsEveryChangeOfTheLines) {
    WebLines lines("/nonexistent/kald/queue", "hall-1");
    int told = 0;
    auto watch = lines.OnChange([&] { ++told; });

    Line lathe = Machine("lathe", "sending");
    lathe.state.bytes = 100;
    lathe.state.total = 400;
    lathe.queue = {{1, "O1000.NC", "/srv/lathe/.queued/1/O1000.NC"}, {2, "O2000.NC", "/srv/O2000.NC"}};
    lines.Update(lathe, "/srv/lathe", "");
    lines.Update(Machine("mill", "down"), "/srv/mill", "2027-01-02T05:00:08Z");
    EXPECT_EQ(told, 2);
    auto seen = lines.Snapshot();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].server, "hall-1");
    EXPECT_EQ(seen[0].bytes, 100);
    EXPECT_EQ(seen[0].total, 400);
    EXPECT_EQ(seen[0].queue, (std::vector<web::QueuedSend>{{1, "O1000.NC"}, {2, "O2000.NC"}}));
    EXPECT_EQ(seen[1].retryAt, "2027-01-02T05:00:08Z");
    EXPECT_EQ(lines.Folder("mill"), "/srv/mill");

    // Back up: no retry to show any more. Removed: gone, its folder with it.
    lines.Update(Machine("mill", "idle"), "/srv/mill", "2027-01-02T05:00:08Z");
    EXPECT_EQ(lines.Snapshot()[1].retryAt, "");
    lines.Update(Machine("lathe", "removed"), "/srv/lathe", "");
    seen = lines.Snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "mill");
    EXPECT_EQ(lines.Folder("lathe"), std::nullopt);
    EXPECT_EQ(told, 4);

    watch.reset();
    lines.Update(Machine("mill", "receiving"), "/srv/mill", "");
    EXPECT_EQ(told, 4);
}

// The server's queue keeps the send under way until it ends: the view shows it as the line's,
// not also as one that waits and could be removed.
TEST(WebLines, TheSendUnderWayIsNotAlsoShownAsQueued) {
    const struct {
        const char* state;
        const char* file;
        std::vector<web::QueuedSend> shown;
    } cases[] = {
        {"sending", "O1000.NC", {{2, "O2000.NC"}}},
        {"paused", "O1000.NC", {{2, "O2000.NC"}}},
        {"sending", "O3000.NC", {{1, "O1000.NC"}, {2, "O2000.NC"}}},  // an answer to a request
        {"receiving", "O1000.NC", {{1, "O1000.NC"}, {2, "O2000.NC"}}},
        {"idle", "", {{1, "O1000.NC"}, {2, "O2000.NC"}}},
    };
    for (const auto& c : cases) {
        WebLines lines("/nonexistent/kald/queue", "hall-1");
        Line lathe = Machine("lathe", c.state);
        lathe.state.file = c.file;
        lathe.queue = {{1, "O1000.NC", "/srv/lathe/.queued/1/O1000.NC"}, {2, "O2000.NC", "/srv/O2000.NC"}};
        lines.Update(lathe, "/srv/lathe", "");
        EXPECT_EQ(lines.Snapshot()[0].queue, c.shown) << c.state << " " << c.file;
    }
}

TEST(WebLines, AnActionOnALineNotServedOrWithNoServerToAskIsRefused) {
    WebLines lines("/nonexistent/kald/queue", "hall-1");
    lines.Update(Machine("lathe", "idle"), "/srv/lathe", "");
    EXPECT_EQ(lines.Pause("mill", "aiko").status, web::ActionResult::Status::NoSuchLine);
    const auto result = lines.Pause("lathe", "aiko");
    EXPECT_EQ(result.status, web::ActionResult::Status::Failed);
    EXPECT_NE(result.reason.find("/nonexistent/kald/queue"), std::string::npos) << result.reason;
}

}  // namespace
}  // namespace kald::serve
