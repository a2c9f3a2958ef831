// The lines as the journal shares them between servers: what one server writes of a line
// another reads back whole, the last state written is the one that stays, and a state not
// written again for minutes is stale.

#include <gtest/gtest.h>

#include "base/utc.h"
#include "journal/store.h"
#include "serve/line_publisher.h"
#include "serve/other_lines.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

using namespace std::chrono_literals;

TEST(LineStates, AnotherServersLineReadsBackAsItWasWritten) {
    Line line;
    line.name = "lathe";
    line.state.state = LineStatus::Paused;
    line.state.bytes = 120;
    line.state.total = 4000;
    line.state.program = "O1234";
    line.state.file = "O1234.NC";
    line.state.pausedBy = Holder::Dc3;
    line.state.since = "2027-01-02T05:00:00Z";
    line.queue = {{3, "O2000.NC", "/srv/lathe/O2000.NC"}};
    const auto view =
        LineViewOf({"hall-2", "lathe", EncodeShared(line, "2027-01-02T05:00:09Z"), "2027-01-02T05:00:01.250Z"});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->server, "hall-2");
    EXPECT_FALSE(view->here);
    EXPECT_EQ(view->updated, "2027-01-02T05:00:01.250Z");
    EXPECT_EQ(view->state, LineStatus::Paused);
    EXPECT_EQ(view->bytes, 120);
    EXPECT_EQ(view->total, 4000);
    EXPECT_EQ(view->program + " " + view->file + " " + view->since, "O1234 O1234.NC 2027-01-02T05:00:00Z");
    EXPECT_EQ(view->pausedBy, Holder::Dc3);
    EXPECT_EQ(view->retryAt, "") << "only a line that is down is tried again";
    EXPECT_EQ(view->queue, (std::vector<web::QueuedSend>{{3, "O2000.NC"}}));

    line.state.state = LineStatus::Down;
    EXPECT_EQ(LineViewOf({"hall-2", "lathe", EncodeShared(line, "2027-01-02T05:00:09Z"), ""})->retryAt,
              "2027-01-02T05:00:09Z");

    for (const char* bad : {"", "[]", "{}", R"({"state":3})", "{\"state\":"})
        EXPECT_FALSE(LineViewOf({"hall-2", "lathe", bad, ""})) << bad;
}

TEST(LineStates, AStateNotWrittenForMinutesIsStale) {
    const auto now = std::chrono::system_clock::from_time_t(1798794000);  // 2027-01-01T09:00:00Z
    const struct {
        std::string updated;
        bool stale;
    } cases[] = {
        {FormatUtc(now - 5s, UtcForm::kMillis), false},
        {FormatUtc(now - 2min, UtcForm::kMillis), false},
        {FormatUtc(now - 4min, UtcForm::kMillis), true},
        {"2027-01-01T08:59:30Z", false},  // without its milliseconds
        {"", true},
        {"yesterday", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStale(c.updated, now), c.stale) << c.updated;
}

TEST(LinePublisher, TheLastStateOfEachLineIsTheOneTheJournalKeeps) {
    testing::TempDir dir;
    const journal::StorePlace place{dir / "journal.sqlite3", {}};
    {
        LinePublisher publisher(place, "hall-1");
        Line line;
        line.name = "lathe";
        line.state.state = LineStatus::Receiving;
        // Bytes that move faster than they are written: the last of them is not lost.
        for (int bytes = 1; bytes <= 50; ++bytes) {
            line.state.bytes = bytes;
            publisher.Publish(line, "");
        }
        Line mill;
        mill.name = "mill";
        mill.state.state = LineStatus::Idle;
        publisher.Publish(mill, "");
        mill.state.state = LineStatus::Removed;
        publisher.Publish(mill, "");
    }
    std::string why;
    auto store = journal::OpenStore(place, false, &why);
    ASSERT_TRUE(store) << why;
    const auto states = store->LineStates(&why);
    ASSERT_TRUE(states) << why;
    ASSERT_EQ(states->size(), 2u);
    const auto lathe = LineViewOf((*states)[0]);
    ASSERT_TRUE(lathe);
    EXPECT_EQ(lathe->server + " " + lathe->name + " " + std::string(NameOf(lathe->state)), "hall-1 lathe receiving");
    EXPECT_EQ(lathe->bytes, 50);
    EXPECT_FALSE(IsStale(lathe->updated, std::chrono::system_clock::now()));
    EXPECT_EQ(LineViewOf((*states)[1])->state, LineStatus::Removed);
}

TEST(LinePublisher, AStoreThatCannotBeWrittenHoldsNeitherTheLinesNorTheServersEnd) {
    testing::TempDir dir;
    // A folder where the journal's file should be: no store can be made there.
    dir.Dir("journal.sqlite3");
    LinePublisher publisher({dir / "journal.sqlite3", {}}, "hall-1");
    Line line;
    line.name = "lathe";
    line.state.state = LineStatus::Idle;
    publisher.Publish(line, "");
    line.state.state = LineStatus::Gone;
    publisher.Publish(line, "");
}

}  // namespace
}  // namespace kald::serve
