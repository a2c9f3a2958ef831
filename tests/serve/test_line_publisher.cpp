// The lines as the journal shares them between servers: what one server writes of a line
// another reads back whole, the last state written is the one that stays, and a state not
// written again for minutes is stale.

#include <gtest/gtest.h>

#include <map>

#include "base/utc.h"
#include "journal/store.h"
#include "serve/line_publisher.h"
#include "serve/other_lines.h"
#include "support/manual_clock.h"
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

// Each line is written again a minute after its own last write, whatever the others do, and a
// store that was out of reach for a while is written again soon after it is back.
TEST(PublishPlan, EachLineIsRewrittenOnItsOwnClockAndAfterAStoreOutage) {
    testing::ManualClock clock;
    PublishPlan plan;
    std::map<std::string, Clock::TimePoint> written;
    bool storeUp = true;
    const auto round = [&] {
        for (const auto& w : plan.Due(clock.Now())) {
            plan.Done(w, storeUp, clock.Now());
            if (storeUp) written[w.machine] = clock.Now();
        }
    };
    const auto start = clock.Now();
    plan.Changed("busy", "busy 0", true, false);
    plan.Changed("quiet", "quiet", true, false);
    round();
    ASSERT_EQ(written.size(), 2u);
    // The busy line changes every 40 s for ten minutes; the store is out for 20 s at 5 min.
    for (auto t = 1s; t <= 600s; t += 1s) {
        clock.Advance(1s);
        if (t.count() % 40 == 0) plan.Changed("busy", "busy " + std::to_string(t.count()), true, false);
        storeUp = !(t >= 300s && t < 320s);
        round();
        for (const auto& [machine, at] : written)
            EXPECT_LE(clock.Now() - at, kLineStateRefresh + 20s + kLineRetryAfter) << machine << " at " << t.count();
        if (storeUp && t < 300s) EXPECT_LE(clock.Now() - written["quiet"], kLineStateRefresh) << t.count();
    }
    EXPECT_GT(written["quiet"], start + 540s);
    // A line's last state is written once, and nothing of it after.
    plan.Changed("quiet", "removed", true, true);
    round();
    clock.Advance(kLineStateRefresh * 2);
    for (const auto& w : plan.Due(clock.Now())) EXPECT_NE(w.machine, "quiet");
}

// Bytes that move are written at most once a second; a change of state at once.
TEST(PublishPlan, BytesAloneWaitASecondAStateNot) {
    testing::ManualClock clock;
    PublishPlan plan;
    plan.Changed("m", "receiving 0", true, false);
    for (const auto& w : plan.Due(clock.Now())) plan.Done(w, true, clock.Now());
    plan.Changed("m", "receiving 10", false, false);
    EXPECT_TRUE(plan.Due(clock.Now()).empty());
    EXPECT_EQ(plan.NextDue(), clock.Now() + kLineBytesEvery);
    plan.Changed("m", "idle", true, false);
    const auto due = plan.Due(clock.Now());
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].text, "idle");
}

}  // namespace
}  // namespace kald::serve
