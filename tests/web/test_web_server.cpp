// The web view over real HTTP on a port of its own: the JSON, the live events, the journal's
// search, a program with its versions, and the actions, let through only with the token and
// only from the view's own pages.

#include <atomic>
#include <thread>

#include "web/web_fixture.h"

namespace kald::web {
namespace {

using namespace kald::web::testing;
using nlohmann::json;

TEST_F(WebServerTest, TheLinesAreJsonWithEveryFieldTheViewShows) {
    LineView lathe = Line("lathe", "sending");
    lathe.bytes = 1200;
    lathe.total = 4800;
    lathe.program = "O1234";
    lathe.file = "O1234.NC";
    lathe.queue = {{3, "O2000.NC"}};
    LineView mill = Line("mill", "down");
    mill.reason = "/dev/ttyUSB1: no such device";
    mill.retryAt = "2027-01-02T05:01:00Z";
    lines_.Set({lathe, mill});
    const auto lines = Get("/api/lines");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "lathe");
    EXPECT_EQ(lines[0]["state"], "sending");
    EXPECT_EQ(lines[0]["bytes"], 1200);
    EXPECT_EQ(lines[0]["total"], 4800);
    EXPECT_EQ(lines[0]["queue"][0], (json{{"id", 3}, {"name", "O2000.NC"}}));
    EXPECT_EQ(lines[1]["total"], nullptr);
    EXPECT_EQ(lines[1]["reason"], "/dev/ttyUSB1: no such device");
    EXPECT_EQ(lines[1]["retryAt"], "2027-01-02T05:01:00Z");
}

TEST_F(WebServerTest, AnEventStreamShowsTheStateAtOnceAndThenEachChange) {
    std::mutex mutex;
    std::string seen;
    std::condition_variable more;
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", server_->Port());
        events.Get("/api/events", [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            seen.append(data, size);
            more.notify_all();
            return seen.find("\"bytes\":512") == std::string::npos;
        });
    });
    auto waitFor = [&](const std::string& text) {
        std::unique_lock lock(mutex);
        return more.wait_for(lock, std::chrono::seconds(10), [&] { return seen.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(waitFor("event: lines\ndata: [{\"bytes\":0"));
    LineView receiving = Line("lathe", "receiving");
    receiving.bytes = 512;
    lines_.Set({receiving});
    EXPECT_TRUE(waitFor("\"bytes\":512"));
    reader.join();
    EXPECT_NE(seen.find("\"state\":\"receiving\""), std::string::npos);
}

TEST_F(WebServerTest, PagesBeyondThoseTheServerCanWatchForAreToldToComeBackAndTheRestIsStillAnswered) {
    Start(kToken, 1);
    std::atomic<bool> open{false}, close{false};
    std::thread watcher([&] {
        httplib::Client events("127.0.0.1", server_->Port());
        events.Get("/api/events", [&](const char*, std::size_t) {
            open = true;
            return !close.load();
        });
    });
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto refused = client_->Get("/api/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "30");
    Get("/api/lines");
    // The page gone, its place is free again once the server has found it gone: at the first
    // write that fails, as the next changes are written.
    close = true;
    lines_.Set({Line("lathe", "receiving")});
    watcher.join();
    for (int tries = 0; tries < 100; ++tries) {
        lines_.Set({Line("lathe", tries % 2 ? "idle" : "receiving")});
        httplib::Client again("127.0.0.1", server_->Port());
        int status = 0;
        again.Get(
            "/api/events",
            [&](const httplib::Response& r) {
                status = r.status;
                return false;
            },
            [](const char*, std::size_t) { return false; });
        if (status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the stream's place was never given back";
}

TEST_F(WebServerTest, AnActionNeedsTheTokenAndTheViewsOwnOrigin) {
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    const std::string bearer = std::string("Bearer ") + kToken;
    const struct {
        const char* what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", {}, 401},
        {"a wrong token", {{"Authorization", "Bearer the-token-of-this-shoq"}}, 401},
        {"the token in the query's stead", {{"X-Token", kToken}}, 401},
        {"another site's page", {{"Authorization", bearer}, {"Origin", "http://evil.example"}}, 403},
        {"a cross-site fetch", {{"Authorization", bearer}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"the token", {{"Authorization", bearer}}, 200},
        {"the token from the own page", {{"Authorization", bearer}, {"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}}, 200},
    };
    std::size_t done = 0;
    for (const auto& c : cases) {
        const auto res = client_->Post("/api/lines/lathe/pause", c.headers, "", "text/plain");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        if (c.status == 200) ++done;
        EXPECT_EQ(lines_.Asked().size(), done) << c.what;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "") << c.what;
        EXPECT_EQ(res->body.find(kToken), std::string::npos) << c.what;
    }
    // A GET never acts.
    const auto get = client_->Get("/api/lines/lathe/pause", {{"Authorization", bearer}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    EXPECT_EQ(lines_.Asked().size(), done);

    // Without a token set, nothing may act whatever is sent.
    Start("");
    const auto res = client_->Post("/api/lines/lathe/pause", {{"Authorization", "Bearer "}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(lines_.Asked().size(), done);
}

TEST_F(WebServerTest, TheActionsReachTheLinesAsTheyAreAsked) {
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
    const std::string program("%\nO1234\r\n(\x83\x65)\nM30\n\0%\n", 22);
    const struct {
        std::string path, body;
        int status;
        const char* asked;
    } cases[] = {
        {"/api/lines/lathe/queue?name=O1234.NC", program, 202, nullptr},
        {"/api/lines/lathe/cancel?id=3", "", 200, "cancel 3"},
        {"/api/lines/lathe/cancel", "", 200, "cancel -"},
        {"/api/lines/lathe/resume", "", 409, nullptr},
        {"/api/lines/mill/pause", "", 404, nullptr},
        {"/api/lines/lathe/queue?name=../O1234.NC", program, 400, nullptr},
        {"/api/lines/lathe/queue?name=O1234.NC", "", 400, nullptr},
        {"/api/lines/lathe/cancel?id=x", "", 400, nullptr},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const auto res = client_->Post(c.path.c_str(), auth, c.body, "application/octet-stream");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << ": " << res->body;
        if (c.status == 202) expected.push_back("queue O1234.NC " + program);
        if (c.asked) expected.push_back(c.asked);
    }
    // The queued program arrives at the line byte for byte, NUL and Shift-JIS included.
    EXPECT_EQ(lines_.Asked(), expected);
}

// The server makes the tape; the view shows what goes before the block, queues it as a copy
// that names its block, and answers each refusal with its own status.
TEST_F(WebServerTest, ASendRestartedFromABlockIsShownThenQueuedOrRefusedWithItsStatus) {
    dir_.File("lathe/O1234.NC", "%\r\nO1234\r\n%\r\n");
    const json shown = Get("/api/lines/lathe/restart?program=O1234.NC&from=N20");
    EXPECT_EQ(shown["preamble"], "G90\r\n");
    EXPECT_EQ(shown["from"], "N20");
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
             {"/api/lines/lathe/restart?program=O1234.NC&from=N99", 404},
             {"/api/lines/lathe/restart?program=O5.NC&from=N20", 404},
             {"/api/lines/mill/restart?program=O1234.NC&from=N20", 404},
             {"/api/lines/lathe/restart?program=O1234.NC&from=N30", 422},
             {"/api/lines/lathe/restart?program=../O1234.NC&from=N20", 400}})
        EXPECT_TRUE(Get(path, status).contains("error")) << path;

    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
    const struct {
        const char* path;
        std::string body;
        int status;
    } cases[] = {
        {"/api/lines/lathe/queue?program=O1234.NC&from=N20", "", 202},
        {"/api/lines/lathe/queue?program=O1234.NC&from=N30", "", 422},
        {"/api/lines/lathe/queue?program=O1234.NC&from=N99", "", 404},
        {"/api/lines/lathe/queue?program=O1234.NC&from=N20", "%\r\nO666\r\n%\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto res = client_->Post(c.path, auth, c.body, "application/octet-stream");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << ": " << res->body;
        if (res->status == 400) client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    }
    EXPECT_EQ(lines_.Asked(), std::vector<std::string>{"queue O1234.NC from N20 %\r\nO1\r\nG90\r\nN20 X1\r\n%\r\n"});
    // The refused ones leave no copy behind.
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "lathe/.queued")) copies += entry.is_directory();
    EXPECT_EQ(copies, 1u);
}

TEST_F(WebServerTest, NamedUsersActAsTheirRolesAllowAndThePageIsToldWhoTheyAre) {
    WebOptions options;
    options.users = {{"aiko", Role::Operator, Sha256Hex("aiko-token-0123456789")},
                     {"ben", Role::Programmer, Sha256Hex("ben-token-0123456789")}};
    Start(kToken, options);
    auto me = [&](const std::string& token, int status) {
        const auto res = client_->Get("/api/me", {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(res);
        if (!res) return json();
        EXPECT_EQ(res->status, status) << token << ": " << res->body;
        return json::parse(res->body, nullptr, false);
    };
    EXPECT_EQ(me(kToken, 200), (json{{"name", "admin"}, {"role", "admin"},
                                     {"may", {"queue", "pause", "resume", "cancel", "release", "reject", "restart"}}}));
    EXPECT_EQ(me("aiko-token-0123456789", 200), (json{{"name", "aiko"}, {"role", "operator"},
                                                      {"may", {"queue", "pause", "resume", "cancel"}}}));
    EXPECT_EQ(me("ben-token-0123456789", 200)["role"], "programmer");
    EXPECT_TRUE(me("nobodys-token-0123456789", 401).contains("error"));
    EXPECT_EQ(Get("/api/me", 401)["error"], "the token is missing or wrong");

    // An operator's token acts; a wrong one stays refused as wrong, not as forbidden.
    const auto paused = client_->Post("/api/lines/lathe/pause", {{"Authorization", "Bearer aiko-token-0123456789"}}, "", "text/plain");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, 200) << paused->body;
    const auto wrong = client_->Post("/api/lines/lathe/pause", {{"Authorization", "Bearer aiko-token-012345678"}}, "", "text/plain");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(lines_.Asked(), std::vector<std::string>{"pause"});
    // The line hears who asked: the user the token names, the admin by the [serve] token.
    client_->Post("/api/lines/lathe/cancel?id=3", {{"Authorization", std::string("Bearer ") + kToken}}, "", "text/plain");
    EXPECT_EQ(lines_.Askers(), (std::vector<std::string>{"aiko", "admin"}));

    // A send restarted from a block is a programmer's: an operator is told no, not wrong.
    dir_.File("lathe/O1234.NC", "%\r\nO1234\r\n%\r\n");
    const char* restart = "/api/lines/lathe/queue?program=O1234.NC&from=N20";
    const auto refused = client_->Post(restart, {{"Authorization", "Bearer aiko-token-0123456789"}}, "", "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    const auto taken = client_->Post(restart, {{"Authorization", "Bearer ben-token-0123456789"}}, "", "text/plain");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 202) << taken->body;
    EXPECT_EQ(lines_.Askers(), (std::vector<std::string>{"aiko", "admin", "ben"}));

    // Named users alone, without the [serve] token, may act too.
    Start("", options);
    EXPECT_EQ(me("ben-token-0123456789", 200)["name"], "ben");
    EXPECT_EQ(me(kToken, 401).value("name", ""), "");
}

TEST_F(WebServerTest, AProgramHeldForReviewIsReleasedOrRejectedByAProgrammerOrTheAdminOnly) {
    WebOptions options;
    options.users = {{"aiko", Role::Operator, Sha256Hex("aiko-token-0123456789")},
                     {"ben", Role::Programmer, Sha256Hex("ben-token-0123456789")}};
    Start(kToken, options);
    const struct {
        const char* token;
        const char* path;
        int status;
    } cases[] = {
        {"ben-token-0123456789", "/api/review/lathe/O1/release", 200},
        {kToken, "/api/review/lathe/O1/reject", 200},
        {"ben-token-0123456789", "/api/review/lathe/O2/release", 404},
        {"ben-token-0123456789", "/api/review/mill/O1/reject", 404},
        {"aiko-token-0123456789", "/api/review/lathe/O1/release", 403},
        {"aiko-token-0123456789", "/api/review/lathe/O1/reject", 403},
        {"nobodys-token-0123456789", "/api/review/lathe/O1/release", 401},
    };
    for (const auto& c : cases) {
        // A refusal may close its connection.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
        const auto res = client_->Post(c.path, {{"Authorization", std::string("Bearer ") + c.token}}, "", "text/plain");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.token << " " << c.path << ": " << res->body;
    }
    EXPECT_EQ(lines_.Asked(), (std::vector<std::string>{"release O1", "reject O1"}));
    EXPECT_EQ(lines_.Askers(), (std::vector<std::string>{"ben", "admin"}));
}

TEST_F(WebServerTest, TheJournalIsSearchedNewestFirstAPageAtATime) {
    const std::string path = dir_ / "journal.sqlite3";
    AddRow(path, "2027-01-01T08:00:00.000Z", "receive", "lathe", "O1234.NC", "aa", "done");
    AddRow(path, "2027-01-01T09:00:00.000Z", "send", "mill", "O1234.NC", "bb", "error");
    AddRow(path, "2027-01-02T10:00:00.000Z", "send", "lathe", "O2000.NC", "cc", nullptr);
    AddRow(path, "2027-01-02T11:00:00.000Z", "receive", "lathe", "O1234.NC", "dd", "done");
    auto ids = [&](const std::string& query) {
        std::vector<int> out;
        const auto page = Get("/api/journal" + query);
        for (const auto& row : page["rows"]) out.push_back(row["id"]);
        return out;
    };
    EXPECT_EQ(ids(""), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(ids("?machine=lathe"), (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(ids("?program=O1234"), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(ids("?program=1234"), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(ids("?direction=send"), (std::vector<int>{3, 2}));
    EXPECT_EQ(ids("?result=unfinished"), (std::vector<int>{3}));
    EXPECT_EQ(ids("?result=done&machine=lathe"), (std::vector<int>{4, 1}));
    EXPECT_EQ(ids("?since=2027-01-02"), (std::vector<int>{4, 3}));
    EXPECT_EQ(ids("?until=2027-01-02"), (std::vector<int>{2, 1}));  // started before it
    EXPECT_EQ(ids("?since=2027-01-01T09:00&until=2027-01-02T11"), (std::vector<int>{3, 2}));
    EXPECT_EQ(ids("?limit=2"), (std::vector<int>{4, 3}));
    EXPECT_EQ(ids("?limit=2&offset=2"), (std::vector<int>{2, 1}));
    EXPECT_EQ(ids("?sha256=bb"), (std::vector<int>{2}));
    EXPECT_EQ(ids("?machine=%27%20OR%20%271%27=%271"), (std::vector<int>{}));  // a value, never SQL
    const auto page = Get("/api/journal?limit=1");
    EXPECT_EQ(page["waiting"], 0);
    const auto& row = page["rows"][0];
    EXPECT_EQ(row["machine"], "lathe");
    EXPECT_EQ(row["host_path"], "/srv/lathe/O1234.NC");
    EXPECT_EQ(row["result"], "done");
    for (const char* bad : {"/api/journal?limit=many", "/api/journal?sort=id", "/api/journal?since=yesterday"})
        EXPECT_TRUE(Get(bad, 400).contains("error")) << bad;
}

TEST_F(WebServerTest, AProgramShowsItsTextVersionsDifferenceAndWhoWasSentWhich) {
    const std::string older = "%\nO1234\nG01 X1\n%\n", newer = "%\nO1234\nG01 X2\n%\n";
    dir_.File("lathe/O1234.NC", newer);
    dir_.File("lathe/O1234.NC.~1~", older);
    const std::string path = dir_ / "journal.sqlite3";
    AddRow(path, "2027-01-01T08:00:00.000Z", "send", "lathe", "O1234.NC", Sha256Hex(older), "done");
    AddRow(path, "2027-01-02T08:00:00.000Z", "send", "mill", "O1234.NC", Sha256Hex(newer), "done");
    AddRow(path, "2027-01-03T08:00:00.000Z", "send", "mill", "O1234.NC", "ff00", "done");
    AddRow(path, "2027-01-04T08:00:00.000Z", "send", "lathe", "KALDSEND.TMP", Sha256Hex(newer), nullptr);
    AddRow(path, "2027-01-04T09:00:00.000Z", "receive", "lathe", "O1234.NC", Sha256Hex(newer), "done");

    const auto program = Get("/api/programs/lathe/O1234.NC");
    EXPECT_EQ(program["text"], newer);
    EXPECT_EQ(program["sha256"], Sha256Hex(newer));
    ASSERT_EQ(program["versions"].size(), 2u);
    EXPECT_EQ(program["versions"][1]["file"], "O1234.NC.~1~");
    // Newest first; a send is known by its bytes whatever name it went by; receptions are none.
    ASSERT_EQ(program["sends"].size(), 4u);
    EXPECT_EQ(program["sends"][0]["version"], "O1234.NC");
    EXPECT_EQ(program["sends"][0]["result"], nullptr);
    EXPECT_EQ(program["sends"][1]["version"], nullptr);  // a version no longer kept
    EXPECT_EQ(program["sends"][2]["machine"], "mill");
    EXPECT_EQ(program["sends"][2]["version"], "O1234.NC");
    EXPECT_EQ(program["sends"][3]["version"], "O1234.NC.~1~");

    EXPECT_EQ(Get("/api/programs/lathe/O1234.NC?version=O1234.NC.~1~")["text"], older);
    const auto raw = client_->Get("/api/programs/lathe/O1234.NC/raw?version=O1234.NC.~1~");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, older);
    EXPECT_EQ(raw->get_header_value("Content-Type"), "application/octet-stream");
    const auto diff = Get("/api/programs/lathe/O1234.NC/diff?from=O1234.NC.~1~&to=O1234.NC");
    EXPECT_EQ(diff["lines"][2], (json{{"op", "-"}, {"text", "G01 X1"}}));
    EXPECT_EQ(diff["lines"][3], (json{{"op", "+"}, {"text", "G01 X2"}}));

    dir_.File("journal-copy.NC", "outside the folder");
    for (const char* missing : {"/api/programs/lathe/O9999.NC", "/api/programs/mill/O1234.NC", "/api/programs/lathe/..%2Fjournal-copy.NC",
                                "/api/programs/lathe/O1234.NC?version=..%2Fjournal-copy.NC",
                                "/api/programs/lathe/O1234.NC/diff?from=O1234.NC&to=..%2F..%2Fjournal-copy.NC",
                                "/api/programs/lathe/O1234.NC/raw?version=..%2Fjournal-copy.NC"})
        Get(missing, 404);
}

TEST_F(WebServerTest, ThePagesSpeakTheBrowsersLanguageAndComeFromTheProgramItself) {
    for (const auto& [path, language] : {std::pair{"/", "ja"}, std::pair{"/journal", "ja"}, std::pair{"/programs/lathe/O1.NC", "ja"}}) {
        const auto res = client_->Get(path, {{"Accept-Language", "ja-JP,ja;q=0.9"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find(std::string("<html lang=\"") + language + "\">"), std::string::npos) << path;
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    }
    const auto english = client_->Get("/");
    ASSERT_TRUE(english);
    EXPECT_NE(english->body.find("<html lang=\"en\">"), std::string::npos);
    for (const char* file : {"/static/app.js", "/static/style.css"}) {
        const auto res = client_->Get(file);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << file;
        EXPECT_GT(res->body.size(), 1000u) << file;
    }
    const auto none = client_->Get("/static/nothing.js");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

}  // namespace
}  // namespace kald::web
