// The control channel between the supervisor and a station, over a real socket pair.

#include "serve/control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kald::serve {
namespace {

// Two connected ends in one process. SOCK_SEQPACKET keeps message boundaries, so one send is one
// message to the reader. Each channel takes over its descriptor: resetting one closes that end,
// which the test of a lost peer relies on.
struct Pair {
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        station = std::make_unique<StationChannel>(fds[0]);
        supervisor = std::make_unique<SupervisorChannel>(fds[1]);
    }
    std::unique_ptr<StationChannel> station;
    std::unique_ptr<SupervisorChannel> supervisor;
};

// All five commands are queued before the first is read, which checks their order too. The two
// cancels differ in the id alone, so an absent id must not arrive as some number.
TEST(ControlChannel, EveryCommandArrivesAsSentAndNoneWaitsAfterIt) {
    const Command commands[] = {
        {Command::Op::Queue, 7, "/srv/nc/O1234.NC", "O1234.NC"},
        {Command::Op::Pause, std::nullopt, "", ""},
        {Command::Op::Resume, std::nullopt, "", ""},
        {Command::Op::Cancel, std::nullopt, "", ""},
        {Command::Op::Cancel, 9, "", ""},
    };
    Pair p;
    for (const auto& c : commands) ASSERT_TRUE(p.supervisor->Send(c));
    for (const auto& c : commands) EXPECT_EQ(p.station->Take(), c);
    // An empty result means that nothing waits now or that the peer has closed; Gone tells the two
    // apart.
    EXPECT_EQ(p.station->Take(), std::nullopt);
    EXPECT_FALSE(p.station->Gone());
}

TEST(ControlChannel, EveryEventArrivesAsSent) {
    Pair p;
    LineState receiving{LineStatus::Receiving, 1200, std::nullopt, "O1234", "", std::nullopt, "2027-01-02T05:00:00Z", ""};
    LineState paused{LineStatus::Paused, 10, 4000, "O77", "O77.NC", Holder::Dc3, "2027-01-02T05:00:01Z", ""};
    // A name from the line may hold bytes that are no UTF-8; the message still goes.
    LineState down{LineStatus::Down, 0, std::nullopt, "", "", std::nullopt, "", "/dev/ttyUSB0: no such device \xff"};
    ASSERT_TRUE(p.station->Report(receiving));
    ASSERT_TRUE(p.station->Report(paused));
    ASSERT_TRUE(p.station->Report(down));
    ASSERT_TRUE(p.station->QueueChanged({{1, "O1.NC", "/a/O1.NC"}, {2, "O2.NC", "/a/O2.NC"}}));
    ASSERT_TRUE(p.station->QueueChanged({}));
    ASSERT_TRUE(p.station->Done(1, SendResult::Error, "the line was lost"));
    ASSERT_TRUE(p.station->Log("one line"));

    // Each call consumes one event, so the checks below follow the order of sending. A missing
    // event fails the expectation and yields a default one, instead of dereferencing an empty
    // optional.
    auto next = [&] {
        auto e = p.supervisor->Take();
        EXPECT_TRUE(e.has_value());
        return e.value_or(Event{});
    };
    EXPECT_EQ(next().state, receiving);
    EXPECT_EQ(next().state, paused);
    const Event d = next();
    EXPECT_EQ(d.kind, Event::Kind::State);
    // The byte FFh cannot occur in UTF-8 and arrives as U+FFFD, the bytes EF BF BD. The reason
    // thus differs from the one sent, and this state is not compared whole as the other two are.
    EXPECT_EQ(d.state.reason.substr(0, 34), "/dev/ttyUSB0: no such device \xef\xbf\xbd");
    const Event q = next();
    EXPECT_EQ(q.kind, Event::Kind::Queue);
    EXPECT_EQ(q.items, (std::vector<QueueItem>{{1, "O1.NC", "/a/O1.NC"}, {2, "O2.NC", "/a/O2.NC"}}));
    EXPECT_TRUE(next().items.empty());
    const Event done = next();
    EXPECT_EQ(done.kind, Event::Kind::Done);
    EXPECT_EQ(done.id, 1);
    EXPECT_EQ(done.result, SendResult::Error);
    EXPECT_EQ(done.reason, "the line was lost");
    const Event log = next();
    EXPECT_EQ(log.kind, Event::Kind::Log);
    EXPECT_EQ(log.text, "one line");
    EXPECT_EQ(p.supervisor->Take(), std::nullopt);
}

// What a faulty peer may write is refused with the reason, and what follows still arrives.
TEST(ControlChannel, AMessageNotUnderstoodIsToldAndSkipped) {
    const struct {
        const char* text;
        const char* why;
    } events[] = {
        {"not json", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {R"({"ev":"state","state":"asleep"})", "\"state\" \"asleep\" is not a line's state"},
        {R"({"ev":"done","id":"x","result":"done"})", "\"id\" is not a whole number"},
        {R"({"ev":"done","id":1,"result":"maybe"})", "\"result\" \"maybe\" is not done, error or cancelled"},
        {R"({"ev":"queue","items":[{"id":1}]})", "no \"name\""},
        {R"({"op":"pause"})", "no \"ev\""},
    };
    // The test holds the station's end as a bare descriptor at first, so that it can write
    // malformed text straight to the supervisor.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    SupervisorChannel supervisor(fds[1]);
    for (const auto& e : events) {
        SCOPED_TRACE(e.text);
        ASSERT_GT(send(fds[0], e.text, strlen(e.text), 0), 0);
        const auto got = supervisor.Take();
        ASSERT_TRUE(got.has_value());
        // The refusal comes back as an ordinary log event, with the reason in its text.
        EXPECT_EQ(got->kind, Event::Kind::Log);
        EXPECT_EQ(got->text, std::string("a message not understood: ") + e.why);
    }

    // The station skips a command it cannot read, says so, and takes the next one.
    StationChannel station(fds[0]);
    for (const char* text : {R"({"op":"queue","id":3,"path":"relative.NC","name":"O3.NC"})", R"({"op":"jump"})",
                             R"({"op":"resume"})"})
        ASSERT_GT(send(fds[1], text, strlen(text), 0), 0);
    // One Take goes through all three messages: it reports the relative path and the unknown op to
    // the supervisor, in that order, and returns the first command it can read.
    EXPECT_EQ(station.Take(), (Command{Command::Op::Resume, std::nullopt, "", ""}));
    EXPECT_EQ(supervisor.Take()->text, "a command not understood: \"path\" is not absolute");
    EXPECT_EQ(supervisor.Take()->text,
              "a command not understood: \"op\" \"jump\" is not queue, pause, resume or cancel");
}

// A supervisor gone is what ends a station; a station gone is a line the supervisor restarts.
// Neither end is killed by SIGPIPE, nor waits.
TEST(ControlChannel, APeerGoneIsSeenByReadsAndSends) {
    {
        Pair p;
        p.supervisor.reset();
        EXPECT_EQ(p.station->Take(), std::nullopt);
        EXPECT_TRUE(p.station->Gone());
        EXPECT_FALSE(p.station->Report({}));
    }
    {
        Pair p;
        ASSERT_TRUE(p.station->Log("last words"));
        p.station.reset();
        // What was sent before the close is still delivered; the end is seen once the queue is
        // empty.
        EXPECT_EQ(p.supervisor->Take()->text, "last words");
        EXPECT_EQ(p.supervisor->Take(), std::nullopt);
        EXPECT_TRUE(p.supervisor->Gone());
        EXPECT_FALSE(p.supervisor->Send({Command::Op::Pause, std::nullopt, "", ""}));
    }
}

// The station never reads, so the socket's buffer fills with these commands of some 60 kB. Send
// must then return false instead of blocking, and the supervisor counts the station as gone. The
// limit of 10000 ends the loop if sending never fails, and the expectation on sent then reports
// it.
TEST(ControlChannel, TheSupervisorNeverWaitsForAStationThatDoesNotRead) {
    Pair p;
    const Command big{Command::Op::Queue, 1, "/" + std::string(60000, 'x'), "O1.NC"};
    int sent = 0;
    while (p.supervisor->Send(big) && sent < 10000) ++sent;
    EXPECT_LT(sent, 10000);
    EXPECT_TRUE(p.supervisor->Gone());
}

}  // namespace
}  // namespace kald::serve
