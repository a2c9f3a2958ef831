// The supervisor's answers on the queue socket and its mirror of each line's queue: whatever a
// client writes is answered, never thrown; what a line cannot do now is refused; the mirror
// holds every send until its station says it has ended.

#include "serve/queue_desk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

// The supervisor's stations as the desk sees them: which machines are served, which run, and
// what each was told.
struct Stations final : QueueDesk::Stations {
    // m3 is the name the tests use for a machine that is not served.
    bool Serves(const std::string& machine) const override { return machine == "m1" || machine == "m2"; }
    // Being down and not being served are separate answers: a machine in down is still served.
    bool Running(const std::string& machine) const override { return !down.count(machine); }
    bool Tell(const std::string& machine, const Command& command) override {
        // A station that is down takes nothing and nothing is noted, so told holds just what did
        // reach a station, in order.
        if (down.count(machine)) return false;
        told[machine].push_back(command);
        return true;
    }
    std::string Folder(const std::string& machine) const override {
        const auto it = folders.find(machine);
        // A machine given no folder answers with an empty path; only the review test sets one.
        return it == folders.end() ? std::string() : it->second;
    }
    std::vector<std::string> Machines() const override { return {"m1", "m2"}; }
    std::map<std::string, std::string> folders;
    std::set<std::string> down;
    std::map<std::string, std::vector<Command>> told;
};

struct Desk {
    // The same two names that Stations serves, so the desk finds a line for each of them.
    Desk() {
        lines.Add("m1");
        lines.Add("m2");
    }
    // Replaces m1's whole state, so a file or program set earlier is gone after it.
    void Set(LineStatus status, std::optional<Holder> by = std::nullopt) {
        LineState s;
        s.state = status;
        s.pausedBy = by;
        lines.SetState("m1", s);
    }
    // Takes the text form of Answer, the one that meets malformed input. An answer that is not
    // JSON makes parse throw, which fails the test.
    nlohmann::json Ask(const std::string& text) { return nlohmann::json::parse(desk.Answer(text)); }

    ServedLines lines;
    Stations stations;
    std::vector<TakenAction> taken;  // as the journal would have them
    // Built from lines and stations, which therefore stand above it. The callback captures this,
    // so a Desk must not be moved.
    QueueDesk desk{lines, stations, [this](const TakenAction& a) { taken.push_back(a); }};
};

TEST(QueueDesk, ARequestOfTheWrongShapeIsAnsweredWithWhyAndChangesNothing) {
    const struct {
        const char* request;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"op":5})", "\"op\" is not a string"},
        {R"({"op":"jump","machine":"m1"})", "\"op\" \"jump\" is not queue, list, pause, resume, cancel, waiting, release or reject"},
        {R"({"op":"queue","machine":"m1","path":5})", "\"path\" is not a string"},
        {R"({"op":"queue","machine":["m1"],"path":"/a"})", "\"machine\" is not a string"},
        {R"({"op":"queue","path":"/a"})", "no \"machine\""},
        // A number given as text names no send; it is not the send under way either.
        {R"({"op":"cancel","machine":"m1","id":"1"})", "\"id\" is not a whole number"},
        {R"({"op":"cancel","machine":"m1","id":1.5})", "\"id\" is not a whole number"},
    };
    Desk d;
    // With a send under way on m1 a cancel would have something to act on, so reading the bad ids
    // as no id at all would show up as a success.
    d.Set(LineStatus::Sending);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto answer = d.Ask(c.request);
        EXPECT_EQ(answer["ok"], false);
        // The desk puts a fixed opening before the decoder's own reason, and the two are compared
        // as one text.
        EXPECT_EQ(answer["error"], std::string("a request not understood: ") + c.why);
    }
    // One desk takes all the cases, so a single look at the end covers them. The map itself is
    // tested, since told["m1"] would add an entry.
    EXPECT_TRUE(d.stations.told.empty());
}

TEST(QueueDesk, WhatTheLineCannotDoNowIsRefusedAndWhatItCanIsToldToItsStation) {
    // The pause is refused when nothing is being sent or the operator holds the send already. A
    // hold by the NC is no obstacle, so the operator can add a hold of his own to it.
    const struct {
        LineStatus status;
        std::optional<Holder> by;
        QueueRequest::Op op;
        const char* refusal;  // nullptr: done
    } cases[] = {
        {LineStatus::Idle, {}, QueueRequest::Op::Pause, "nothing is being sent on m1"},
        {LineStatus::Receiving, {}, QueueRequest::Op::Pause, "nothing is being sent on m1"},
        {LineStatus::Sending, {}, QueueRequest::Op::Pause, nullptr},
        {LineStatus::Paused, Holder::Operator, QueueRequest::Op::Pause, "the send on m1 is paused already"},
        {LineStatus::Paused, Holder::Dc3, QueueRequest::Op::Pause, nullptr},
        {LineStatus::Idle, {}, QueueRequest::Op::Resume, "nothing to resume on m1"},
        {LineStatus::Sending, {}, QueueRequest::Op::Resume, "nothing to resume on m1"},
        // The NC's hold is the NC's to end.
        {LineStatus::Paused, Holder::Cts, QueueRequest::Op::Resume, "nothing to resume on m1"},
        {LineStatus::Paused, Holder::Operator, QueueRequest::Op::Resume, nullptr},
        {LineStatus::Idle, {}, QueueRequest::Op::Cancel, "nothing is being sent on m1"},
        {LineStatus::Down, {}, QueueRequest::Op::Cancel, "nothing is being sent on m1"},
        {LineStatus::Paused, Holder::Operator, QueueRequest::Op::Cancel, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.status)) + " " + std::string(NameOf(c.op)));
        // A fresh desk for each case, so that the count of commands told is 0 or 1 and owes
        // nothing to the case before.
        Desk d;
        d.Set(c.status, c.by);
        const QueueAnswer answer = d.desk.Answer(QueueRequest{c.op, "m1", {}, {}});
        EXPECT_EQ(answer.ok, c.refusal == nullptr);
        EXPECT_EQ(answer.error, c.refusal ? c.refusal : "");
        // Indexing adds an empty list for a machine that was told nothing, so a refused case reads
        // as 0.
        EXPECT_EQ(d.stations.told["m1"].size(), c.refusal ? 0u : 1u);
    }
    Desk d;
    EXPECT_EQ(d.desk.Answer(QueueRequest{QueueRequest::Op::Pause, "m3", {}, {}}).error, "no machine m3 is served");
    // The id is looked up in m1's queue, which is empty here, so the refusal names the number and
    // not the state of the line.
    EXPECT_EQ(d.desk.Answer(QueueRequest{QueueRequest::Op::Cancel, "m1", {}, 4}).error, "no send #4 on m1");
    d.Set(LineStatus::Sending);
    // The line's state still says Sending, which would allow the pause; what refuses it is the
    // station being down.
    d.stations.down.insert("m1");
    EXPECT_EQ(d.desk.Answer(QueueRequest{QueueRequest::Op::Pause, "m1", {}, {}}).error, "m1's line is down");
}

TEST(QueueDesk, TheMirrorHoldsEverySendUntilItEndsAndGivesThemToTheNextStation) {
    testing::TempDir dir;
    dir.File("O1.NC");
    dir.File("O2.NC");
    dir.File("O3.NC");
    dir.Dir("folder");
    Desk d;
    const auto queue = [&](const std::string& machine, const std::string& path) {
        return d.desk.Answer(QueueRequest{QueueRequest::Op::Queue, machine, path, {}});
    };
    // Ids are counted over the whole desk and not for each machine: m1 gets 1, m2 gets 2, and m1
    // then gets 3.
    EXPECT_EQ(queue("m1", dir / "O1.NC").id, 1);
    EXPECT_EQ(queue("m2", dir / "O2.NC").id, 2);
    const QueueAnswer third = queue("m1", dir / "O3.NC");
    EXPECT_EQ(third.id, 3);
    EXPECT_EQ(third.name, "O3.NC");
    EXPECT_EQ(queue("m1", "O1.NC").error, "the file's path is not absolute");
    EXPECT_NE(queue("m1", dir / "folder").error.find("not a regular file"), std::string::npos);
    EXPECT_NE(queue("m1", dir / "none.NC").error.find("cannot be read"), std::string::npos);
    // Five sends were asked for on m1 and two were told: the relative path, the folder and the
    // missing file got no further than the desk. The count is asserted because the next line
    // indexes the list.
    ASSERT_EQ(d.stations.told["m1"].size(), 2u);
    EXPECT_EQ(d.stations.told["m1"][1], (Command{Command::Op::Queue, 3, dir / "O3.NC", "O3.NC", {}}));
    // The served line shows the same two sends, though no station has reported anything yet.
    EXPECT_EQ(d.lines.Find("m1")->queue.size(), 2u);

    // A station said one ended; one was cancelled while no station ran: neither is given to
    // the next station, which is given the rest in their order.
    d.desk.Ended("m1", 1, SendResult::Done, "");
    d.stations.down.insert("m2");
    // With no station to tell, the cancel is settled in the mirror alone and still succeeds,
    // unlike a pause, which is refused while the line is down.
    EXPECT_TRUE(d.desk.Answer(QueueRequest{QueueRequest::Op::Cancel, "m2", {}, 2}).ok);
    EXPECT_TRUE(d.desk.Pending("m2").empty());
    // Cleared so that what is counted next can only have come from Resend.
    d.stations.told.clear();
    EXPECT_TRUE(d.desk.Resend("m1"));
    ASSERT_EQ(d.stations.told["m1"].size(), 1u);
    // The send keeps its id when it is given to the next station, so a client's #3 stays valid
    // across a restart.
    EXPECT_EQ(d.stations.told["m1"][0].id, 3);
    // The queue shown on the line and the desk's own list have to agree after sends have ended and
    // been given out again.
    EXPECT_EQ(d.lines.Find("m1")->queue, d.desk.Pending("m1"));

    // A request left at its defaults asks for the list, which has both lines in it, m2 with its
    // empty queue included.
    const auto listed = d.desk.Answer(QueueRequest{});
    ASSERT_EQ(listed.lines.size(), 2u);
    EXPECT_EQ(listed.lines[0].queue.front().name, "O3.NC");
    d.desk.Drop("m1");
    EXPECT_TRUE(d.desk.Pending("m1").empty());
}

// Every action is a row naming who took it, the local user standing in for any name a request
// claims; what was refused is none.
TEST(QueueDesk, EachActionTakenIsHeardWithWhoTookIt) {
    testing::TempDir dir;
    dir.File("O12.NC", "released");
    dir.Dir(".review");
    // The same name stands in the folder and in .review with different contents, so the test can
    // tell which of the two a release leaves in place.
    dir.File(".review/O12.NC", "waiting");
    Desk d;
    d.stations.folders["m1"] = dir.path().string();
    // "ann" is passed beside the text as the local user, apart from anything the request says
    // about itself.
    const auto ask = [&](const std::string& text) { return nlohmann::json::parse(d.desk.Answer(text, "ann")); };

    auto answer = ask(R"({"op":"waiting"})");
    ASSERT_EQ(answer["ok"], true) << answer;
    ASSERT_EQ(answer["waiting"].size(), 1u);
    EXPECT_EQ(answer["waiting"][0]["machine"], "m1");
    EXPECT_EQ(answer["waiting"][0]["name"], "O12.NC");
    EXPECT_EQ(answer["waiting"][0]["differing"], 2);

    // The program is asked for by its number, O12, and is found as the file O12.NC.
    answer = ask(R"({"op":"release","machine":"m1","program":"O12","by":"mallory"})");
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(dir.Read("O12.NC"), "waiting");
    ASSERT_EQ(d.taken.size(), 1u);
    // The hash is that of the content now in force, "waiting", and not of the "released" it
    // replaced. The name is ann's, although the request said mallory.
    EXPECT_EQ(d.taken[0], (TakenAction{"release", "m1", "O12.NC", dir / "O12.NC", Sha256Hex("waiting"), "ann"}));

    // The release above took the file out of review, so a second release and a reject both find
    // nothing. missing sets this apart from other refusals.
    for (const char* op : {"release", "reject"}) {
        answer = ask(std::string(R"({"op":")") + op + R"(","machine":"m1","program":"O12"})");
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["missing"], true);
        EXPECT_EQ(answer["error"], "no O12.NC waits for review on m1");
    }
    // A path in place of a program's number is refused for its form, and is marked missing just
    // like a program that is not waiting.
    answer = ask(R"({"op":"reject","machine":"m1","program":"../O12"})");
    EXPECT_EQ(answer["error"], "\"../O12\" is not a program's number (O1234)");
    EXPECT_EQ(answer["missing"], true);
    answer = ask(R"({"op":"reject","machine":"m3","program":"O12"})");
    EXPECT_EQ(answer["error"], "no machine m3 is served");
    // Still the one row from the release: the four refusals since then added none.
    EXPECT_EQ(d.taken.size(), 1u);

    // A send's pause, resume and cancel name the program under way.
    dir.File("O5.NC");
    // Queueing adds no row to taken. The 4 counted at the end are the release and the pause,
    // resume and cancel below.
    ASSERT_TRUE(d.desk.Answer(QueueRequest{QueueRequest::Op::Queue, "m1", dir / "O5.NC", {}}).ok);
    LineState s;
    s.state = LineStatus::Sending;
    s.file = "O5.NC";
    d.lines.SetState("m1", s);
    EXPECT_EQ(ask(R"({"op":"pause","machine":"m1"})")["ok"], true);
    // The test reports the pause itself, as a station would. Without a hold by the operator the
    // resume would be refused as having nothing to resume.
    s.state = LineStatus::Paused;
    s.pausedBy = Holder::Operator;
    d.lines.SetState("m1", s);
    EXPECT_EQ(ask(R"({"op":"resume","machine":"m1"})")["ok"], true);
    // The state still says paused by the operator, as nothing has reported the resume; a cancel is
    // accepted in that state too.
    EXPECT_EQ(ask(R"({"op":"cancel","machine":"m1"})")["ok"], true);
    ASSERT_EQ(d.taken.size(), 4u);
    // Row 0 is the release, so i starts at 1 and i - 1 picks the word: row 2 is "resume". These
    // rows carry no hash, unlike the release.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(d.taken[i], (TakenAction{std::array{"pause", "resume", "cancel"}[i - 1], "m1", "O5.NC", dir / "O5.NC", {}, "ann"}));
}

}  // namespace
}  // namespace kald::serve
