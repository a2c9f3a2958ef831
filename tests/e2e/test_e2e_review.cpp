// kald serve holding what an NC punches for review, with the real binaries: the punch waits
// under .review/ while a request is answered with the released program, kald review lists,
// releases and rejects it, and the journal names who did each, as it names who paused,
// resumed and cancelled a send.

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "journal/store.h"
#include "ser2net.h"
#include "serve_fixture.h"

namespace kald::e2e {
namespace {

class Review : public Serve {
protected:
    // An NC that asks, each time it is told to, for the program numbered prg, and stores the
    // answers in asker/.
    KaldSession& Asker(const std::string& prg) {
        fs::create_directories(Path("asker"));
        ncs_.push_back(std::make_unique<KaldSession>(In(NCSIM_BINARY, {"--request", prg, "--store", Path("asker").string()})));
        return *ncs_.back();
    }

    // kald review with these arguments: its status and what it printed.
    std::pair<int, std::string> Reviewed(std::vector<std::string> args) const {
        args.insert(args.begin(), "review");
        KaldSession r(In(KALD_BINARY, args));
        const auto status = r.WaitForExit();
        return {status.value_or(-1), r.ScreenText()};
    }

    // Whether the machine's line listens for a punch, as kald queue --list says.
    bool Idle(const std::string& machine) {
        return server_->WaitUntil([&] { return Queue({"--list"}).second.find(machine + "  idle since ") != std::string::npos; });
    }

    // Whether the journal's rows of the direction come to be these, as the server writes them
    // on a thread of its own.
    bool RowsAre(const std::string& direction, const std::vector<std::string>& rows) {
        const bool came = server_->WaitUntil([&] { return Rows(direction) == rows; });
        if (!came) ADD_FAILURE() << direction << ": " << ::testing::PrintToString(Rows(direction));
        return came;
    }

    // The journal's rows of one direction, oldest first, each as "dos_name|by|sha256".
    std::vector<std::string> Rows(const std::string& direction) const {
        std::string why;
        const auto store = journal::OpenStore({Path("journal.sqlite3").string(), {}}, false, &why);
        EXPECT_TRUE(store) << why;
        const auto page = store ? store->List({.direction = direction}, &why) : std::nullopt;
        EXPECT_TRUE(page) << why;
        std::vector<std::string> rows;
        for (const journal::Row& r : page ? page->rows : std::vector<journal::Row>{})
            rows.insert(rows.begin(), r.dosName + "|" + r.by.value_or("") + "|" + r.sha256.value_or(""));
        return rows;
    }

    // The lathe punches O1001 on the line given; the asker, an NC on a line of its own that
    // shares the lathe's folder, asks for it with (PRG=1001) each time it is told to.
    void PunchHeldRequestedReleasedAndRejected(const std::string& lathe, KaldSession& nc, KaldSession& asker) {
        const std::string released = StoredFromTape(Program(1001, 5));
        fs::create_directories(Path("shop"));
        Write(Path("shop/O1001.NC"), released);
        Write(Path("kald.toml"), "[serve]\nreview = true\n\n[machine.lathe]\nport = \"" + lathe +
                                     "\"\nfolder = \"shop\"\n\n[machine.asker]\nport = \"" + LineOf(asker) +
                                     "\"\nfolder = \"shop\"\n");
        auto& s = StartServer({"--journal", Path("journal.sqlite3").string()});
        ASSERT_TRUE(Shown("kald serve: ready: 2 lines")) << s.ScreenText();
        // Punched once the line listens: a device server may open the NC's line long before.
        ASSERT_TRUE(Idle("asker") && Idle("lathe"));
        nc.SendKeys("p");
        const std::string punched = StoredFromTape(Program(1001));
        ASSERT_TRUE(Stored("shop/.review/O1001.NC", punched)) << s.ScreenText();
        ASSERT_TRUE(Shown("waiting for review")) << s.ScreenText();
        EXPECT_EQ(ReadFile(Path("shop/O1001.NC")), released);

        // A request while it waits gets the released program, byte for byte (the NC keeps no 1Ah).
        asker.SendKeys("p");
        ASSERT_TRUE(asker.WaitUntil([&] { return fs::exists(Path("asker/RECV0001.NC")); })) << asker.ScreenText();
        EXPECT_EQ(ReadFile(Path("asker/RECV0001.NC")), released.substr(0, released.size() - 1));

        const auto [listed, list] = Reviewed({"--list"});
        EXPECT_EQ(listed, 0) << list;
        EXPECT_NE(list.find("lathe  O1001.NC  came "), std::string::npos) << list;
        // Five blocks against twenty: the fifteen more.
        EXPECT_NE(list.find(" bytes  15 lines differ"), std::string::npos) << list;

        const auto [done, said] = Reviewed({"--release", "lathe", "O1001"});
        EXPECT_EQ(done, 0) << said;
        EXPECT_NE(said.find("released O1001.NC on lathe"), std::string::npos) << said;
        EXPECT_EQ(ReadFile(Path("shop/O1001.NC")), punched);
        EXPECT_EQ(ReadFile(Path("shop/O1001.NC.~1~")), released);
        EXPECT_FALSE(fs::exists(Path("shop/.review/O1001.NC")));
        // Asked again once the line listens: its answer sent, the port is opened anew.
        ASSERT_TRUE(Idle("asker"));
        asker.SendKeys("p");
        ASSERT_TRUE(asker.WaitUntil([&] { return fs::exists(Path("asker/RECV0002.NC")); })) << asker.ScreenText();
        EXPECT_EQ(ReadFile(Path("asker/RECV0002.NC")), punched.substr(0, punched.size() - 1));

        // Punched again, and rejected: set aside, kept, and the released one stays.
        ASSERT_TRUE(Idle("lathe"));
        nc.SendKeys("p");
        ASSERT_TRUE(Stored("shop/.review/O1001.NC", punched)) << s.ScreenText() << nc.ScreenText();
        EXPECT_EQ(Reviewed({"--reject", "lathe", "O1001"}).first, 0);
        EXPECT_EQ(ReadFile(Path("shop/.review/rejected/O1001.NC.~1~")), punched);
        EXPECT_EQ(Reviewed({"--reject", "lathe", "O1001"}).first, 1);
        EXPECT_EQ(Reviewed({"--release", "lathe", "O1001"}).first, 1);
        EXPECT_EQ(Reviewed({"--release", "lathe"}).first, 2);
        EXPECT_EQ(ReadFile(Path("shop/O1001.NC")), punched);
        const auto [none, empty] = Reviewed({"--list"});
        EXPECT_EQ(none, 0);
        EXPECT_EQ(empty.find("O1001"), std::string::npos) << empty;

        const passwd* me = getpwuid(geteuid());
        ASSERT_TRUE(me);
        const std::string digest = Sha256Hex(ProgramContent(punched));
        EXPECT_TRUE(RowsAre("release", std::vector<std::string>{"O1001.NC|" + std::string(me->pw_name) + "|" + digest}));
        EXPECT_TRUE(RowsAre("reject", std::vector<std::string>{"O1001.NC|" + std::string(me->pw_name) + "|" + digest}));
    }
};

TEST_F(Review, APunchWaitsForReviewOverAPseudoTerminalWhileRequestsGetTheReleasedProgram) {
    auto& nc = Nc(1001, {}, 600000);
    auto& asker = Asker("1001");
    PunchHeldRequestedReleasedAndRejected(LineOf(nc), nc, asker);
}

TEST_F(Review, APunchWaitsForReviewOverRfc2217WhileRequestsGetTheReleasedProgram) {
    if (!Ser2net::Binary()) GTEST_SKIP() << "ser2net is not installed (Debian: apt-get install ser2net)";
    auto& nc = Nc(1001, {}, 600000);
    auto& asker = Asker("1001");
    Ser2net ser2net(folder_.path(), LineOf(nc));
    PunchHeldRequestedReleasedAndRejected(ser2net.Rfc2217Url(), nc, asker);
}

// The view's release and reject are a programmer's, and reach the server as kald review's do.
TEST_F(Review, TheViewReleasesAndRejectsByItsUsersRoles) {
    auto& nc = Nc(1001);
    const std::string aiko = "aikos-token-of-the-night-shift", ben = "bens-token-of-the-day-shift";
    Write(Path("kald.toml"), "[machine.lathe]\nport = \"" + LineOf(nc) + "\"\nreview = true\n\n[serve]\ntoken = \"the-admins-own-token\"\n\n"
                             "[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + Sha256Hex(aiko) + "\"\n"
                             "[users.ben]\nrole = \"programmer\"\ntoken-sha256 = \"" + Sha256Hex(ben) + "\"\n");
    fs::permissions(Path("kald.toml"), fs::perms::owner_read | fs::perms::owner_write);
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
    const std::string punched = StoredFromTape(Program(1001));
    ASSERT_TRUE(Stored("lathe/.review/O1001.NC", punched)) << s.ScreenText();
    const auto post = [&](const std::string& token, const std::string& what) {
        const auto view = View();
        if (!view) return -1;
        const auto res = view->Post("/api/review/lathe/O1001/" + what, {{"Authorization", "Bearer " + token}}, "", "text/plain");
        return res ? res->status : -1;
    };
    EXPECT_EQ(post(aiko, "release"), 403);
    EXPECT_EQ(post(aiko, "reject"), 403);
    EXPECT_TRUE(fs::exists(Path("lathe/.review/O1001.NC")));
    EXPECT_EQ(post(ben, "release"), 200);
    EXPECT_EQ(ReadFile(Path("lathe/O1001.NC")), punched);
    EXPECT_EQ(post(ben, "release"), 404);
    EXPECT_EQ(post(ben, "reject"), 404);
    EXPECT_TRUE(RowsAre("release", std::vector<std::string>{"O1001.NC|ben|" + Sha256Hex(ProgramContent(punched))}));
}

// A send's pause, resume and cancel are rows of the journal, by whoever asked, whichever way in.
TEST_F(Review, EachPauseResumeAndCancelIsARowNamingWhoAsked) {
    const std::string aiko = "aikos-token-of-the-night-shift";
    Write(Path("kald.toml"), "[machine.lathe]\nport = \"" + LineOf(Nc(1001, {"--xon-xoff", "--consume", "300"}, 600000)) +
                                 "\"\nflow = \"xon-xoff\"\n\n[serve]\ntoken = \"the-admins-own-token\"\n\n"
                                 "[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + Sha256Hex(aiko) + "\"\n");
    fs::permissions(Path("kald.toml"), fs::perms::owner_read | fs::perms::owner_write);
    // Long enough for the control, working its buffer at 300 characters a second, to hold it.
    Write(Path("O0777.NC"), StoredFromTape(Program(777, 300)));
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    ASSERT_EQ(Queue({"lathe", "O0777.NC"}).first, 0);
    ASSERT_TRUE(Shown("lathe: sending")) << s.ScreenText();
    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();
    const auto paused = view->Post("/api/lines/lathe/pause", {{"Authorization", "Bearer " + aiko}}, "", "text/plain");
    ASSERT_TRUE(paused);
    ASSERT_EQ(paused->status, 200) << paused->body;
    ASSERT_TRUE(s.WaitUntil([&] { return Queue({"--list"}).second.find("(paused by operator)") != std::string::npos; }));
    EXPECT_EQ(Queue({"--resume", "lathe"}).first, 0);
    ASSERT_TRUE(s.WaitUntil([&] { return Queue({"--list"}).second.find("lathe  sending") != std::string::npos; }));
    EXPECT_EQ(Queue({"--cancel", "lathe"}).first, 0);
    ASSERT_TRUE(Shown("lathe: send cancelled: O0777.NC")) << s.ScreenText();

    const passwd* me = getpwuid(geteuid());
    ASSERT_TRUE(me);
    EXPECT_TRUE(RowsAre("pause", std::vector<std::string>{"O0777.NC|aiko|"}));
    EXPECT_TRUE(RowsAre("resume", std::vector<std::string>{"O0777.NC|" + std::string(me->pw_name) + "|"}));
    EXPECT_TRUE(RowsAre("cancel", std::vector<std::string>{"O0777.NC|" + std::string(me->pw_name) + "|"}));
    // The send is still one send: its own row, cancelled.
    EXPECT_EQ(Rows("send").size(), 1u);
    // And the view's journal is searched by the actions' directions.
    const auto page = view->Get("/api/journal?direction=pause");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(nlohmann::json::parse(page->body)["rows"].size(), 1u) << page->body;
}

}  // namespace
}  // namespace kald::e2e
