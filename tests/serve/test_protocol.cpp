// The server's messages as text: each shape reads back as it was written, and what another
// process may get wrong is refused with why.

#include "serve/protocol.h"

#include <gtest/gtest.h>

namespace kald::serve {
namespace {

// Checks the messages in both directions. The first test encodes each shape, decodes it and
// compares the result with the original by ==, so a value that either half loses shows as a
// difference. Shared line states are the exception, as part of a line is left out of them, and the
// test pins down which part. The second test gives hand-written JSON to the decoders and expects
// no value, with the exact reason stored through the why pointer.
TEST(Protocol, EveryMessageReadsBackAsItWasWritten) {
    Command setup{Command::Op::Setup, std::nullopt, {}, {}, {}};
    setup.setup.machine.name = "lathe";
    setup.setup.machine.port = "rfc2217://gw:4001";
    // The values go by position: speed, data bits, parity, stop bits, flow control, then false for
    // dsr and 30 for leader.
    setup.setup.machine.line = {19200, 7, 'E', 2, FlowControl::RtsCts, false, 30};
    setup.setup.machine.folder = "/srv/nc/lathe";
    setup.setup.machine.requestNumber = "O8999";
    setup.setup.machine.parityLimit = 3;
    setup.setup.machine.restartLines = {"G91 G28 Z0", "G90"};
    setup.setup.machine.review = true;
    setup.setup.journal = "postgresql://kald:secret@db/kald";
    setup.setup.spool = "/var/spool/kald";
    setup.setup.server = "hall-1";
    // The decoder's result is empty when it refuses, and an empty result equals no command, so a
    // refusal fails here too.
    EXPECT_EQ(DecodeCommand(Encode(setup)), setup);

    // The cancel appears with and without an id because the two mean different things: #4, or the
    // send under way. A missing id has to come back missing and not as 0.
    for (const QueueRequest& r : {QueueRequest{}, QueueRequest{QueueRequest::Op::Queue, "m1", "/srv/O1.NC", {}},
                                  QueueRequest{QueueRequest::Op::Cancel, "m1", {}, 4},
                                  QueueRequest{QueueRequest::Op::Cancel, "m1", {}, {}},
                                  QueueRequest{QueueRequest::Op::Waiting, {}, {}, {}, {}},
                                  QueueRequest{QueueRequest::Op::Release, "m1", {}, {}, "ann", "O12"},
                                  QueueRequest{QueueRequest::Op::Reject, "m1", {}, {}, {}, "O12"}})
        EXPECT_EQ(DecodeRequest(Encode(r)), r) << Encode(r);

    QueueAnswer list;
    Line line;
    line.name = "m1";
    line.state = {LineStatus::Paused, 10, 40, "O1", "O1.NC", Holder::Cts, "2027-01-02T05:00:00Z", ""};
    // An item is its id, its name and its full path. This path matters further down, where the
    // shared form is expected to drop it.
    line.queue = {{1, "O1.NC", "/a/O1.NC"}};
    line.restarts = 2;
    list.lines = {line};
    QueueAnswer refused;
    refused.ok = false;
    refused.error = "no send #9 on m1";
    QueueAnswer queued;
    queued.id = 7;
    queued.name = "O7.NC";
    QueueAnswer waiting;
    // The two rows carry different flags, so both true and false make the trip.
    waiting.waiting = {{"m1", "O12.NC", "2027-01-02T05:00:00Z", 80, true, 3}, {"m2", "O7.NC", "2027-01-02T05:01:00Z", 9, false, 4}};
    // Differs from refused in the flag alone, which shows that missing travels beside the error
    // and is not drawn from its text.
    QueueAnswer missing = refused;
    missing.missing = true;
    for (const QueueAnswer& a : {list, refused, queued, waiting, missing}) EXPECT_EQ(DecodeAnswer(Encode(a)), a) << Encode(a);

    // The three fill different fields: bytes with a hash of 64 hex digits, as long as a SHA-256,
    // then faults alone, then a reason.
    for (const Happening& h : {Happening{Happening::What::Received, "O1234", "O1234.NC", 812, std::string(64, 'a'), 0, ""},
                               Happening{Happening::What::Parity, "", "", 0, "", 3, ""},
                               Happening{Happening::What::NotFound, "O5", "O5", 40, "", 0, "PRG=5"}}) {
        Event e;
        e.kind = Event::Kind::Happened;
        e.happening = h;
        EXPECT_EQ(DecodeEvent(Encode(e)), e) << Encode(e);
    }

    // A retry time is handed in although the line is paused, to show that it is dropped for a line
    // that is not down.
    const auto shared = DecodeShared(EncodeShared(line, "2027-01-02T05:00:09Z"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->state, line.state);
    EXPECT_EQ(shared->retryAt, "") << "only a line that is down is tried again";
    // The id and the name are shared, but /a/O1.NC comes back as an empty path.
    EXPECT_EQ(shared->queue, (std::vector<QueueItem>{{1, "O1.NC", ""}}));
}

TEST(Protocol, ASetupOrAnAnswerOfTheWrongShapeIsRefusedWithWhy) {
    // Ends in a comma so that each case can add "flow" as the last key. All the other keys are in
    // order, which leaves the flow as the one thing to refuse.
    const std::string machine =
        R"("name":"m","port":"","folder":"","requestNumber":"O9999","parityLimit":0,"line":{"speed":9600,"dataBits":8,)"
        R"("parity":"N","stopBits":1,"dsr":true,"leader":100,)";
    const struct {
        // Owns its text because some cases are joined from pieces; a pointer into such a temporary
        // would dangle once the table is built.
        std::string text;
        const char* why;
    } commands[] = {
        // A word from outside is shown as JSON writes it: the refusal stays one line.
        {R"({"op":"a\nb"})", R"("op" "a\nb" is not queue, pause, resume or cancel)"},
        {R"({"op":"setup"})", "no \"setup\""},
        {R"({"op":"setup","setup":[]})", "\"setup\" is not an object"},
        {R"({"op":"setup","setup":{"machine":{)" + machine + R"("flow":"dc3"}}}})",
         "\"flow\" \"dc3\" is not none, xon-xoff or rts-cts"},
        {R"({"op":"setup","setup":{"machine":{)" + machine + R"("flow":1}}}})", "\"flow\" is not a string"},
    };
    for (const auto& c : commands) {
        // Starts empty for each case, so a reason cannot carry over from the case before.
        std::string why;
        EXPECT_FALSE(DecodeCommand(c.text, &why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
    // Numbers given as text, "0" and "7", are refused and not converted, and so is "yes" for true.
    const struct {
        const char* text;
        const char* why;
    } answers[] = {
        {R"({"ok":"yes"})", "\"ok\" is not true or false"},
        {R"({"ok":true,"lines":[{"name":"m","state":{"state":"asleep"},"queue":[],"restarts":0}]})",
         "\"state\" \"asleep\" is not a line's state"},
        {R"({"ok":true,"lines":[{"name":"m","state":{"state":"idle"},"queue":[],"restarts":"0"}]})",
         "\"restarts\" is not a whole number"},
        {R"({"ok":true,"id":"7"})", "\"id\" is not a whole number"},
    };
    for (const auto& a : answers) {
        std::string why;
        EXPECT_FALSE(DecodeAnswer(a.text, &why)) << a.text;
        EXPECT_EQ(why, a.why) << a.text;
    }
    // The tail the events share. The last case goes without it and lacks four keys, yet only
    // "program" is named: the first one missing ends the reading.
    const std::string rest = R"("program":"O1","file":"O1.NC","sha256":"","reason":"")";
    // -1 passes as a whole number and is refused for its range, so its reason differs from that of
    // the quoted "9".
    const struct {
        std::string text;
        const char* why;
    } events[] = {
        {R"({"ev":"happened","what":"lost","bytes":0,"faults":0,)" + rest + "}",
         R"("what" "lost" is not received, sent, failed, parity, answered, not-found or review)"},
        {R"({"ev":"happened","what":"sent","bytes":"9","faults":0,)" + rest + "}", "\"bytes\" is not a whole number"},
        {R"({"ev":"happened","what":"sent","bytes":-1,"faults":0,)" + rest + "}", "a count below 0"},
        {R"({"ev":"happened","what":"sent","bytes":1,"faults":0})", "no \"program\""},
    };
    for (const auto& e : events) {
        std::string why;
        EXPECT_FALSE(DecodeEvent(e.text, &why)) << e.text;
        // The wording is compared in full, so a change to a decoder's message has to be made here
        // as well.
        EXPECT_EQ(why, e.why) << e.text;
    }
}

}  // namespace
}  // namespace kald::serve
