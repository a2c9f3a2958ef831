// A drip feed restarted from a block, with the real server and simulated NCs: asked by the
// control's request and through the web view's API, the tape the NC stores compared byte for
// byte, the refusals, and the journal's row naming the block.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "journal/store.h"
#include "serve_fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "the-token-of-the-shop";

// Two tools, two work offsets and two spindle speeds before the block, and a canned cycle
// that stands over N1010.
constexpr const char* kProgram =
    "%\r\n"
    "O1234(RESTART)\r\n"
    "N10 G21 G17 G90 G94\r\n"
    "N20 G54 T01 M06\r\n"
    "N30 G43 H01 S800 M03\r\n"
    "N40 G00 X0 Y0 M08\r\n"
    "N50 G01 Z-1. F120.\r\n"
    "N60 G55 T02 M06\r\n"
    "N70 G43 H02 S1500 M04\r\n"
    "N1000 G81 Z-5. R1. F80.\r\n"
    "N1010 X20.\r\n"
    "N1015 G80\r\n"
    "N1018 G01 X25. F250.\r\n"
    "N1020 X30. Y5.\r\n"
    "N1030 G00 Z50.\r\n"
    "N1040 M30\r\n"
    "%\r\n\x1A";

// What the NC stores of the tape restarted at N1020: the start, the machine's restart lines,
// the state in force, then the rest; the send leaves the spaces out.
constexpr const char* kRestarted =
    "%\r\n"
    "O1234(RESTART)\r\n"
    "G91G28Z0\r\n"
    "G90\r\n"
    "G21\r\n"
    "G17\r\n"
    "G90\r\n"
    "G94\r\n"
    "G55\r\n"
    "T02M06\r\n"
    "G43H02\r\n"
    "S1500M04\r\n"
    "M08\r\n"
    "G01F250.\r\n"
    "N1020X30.Y5.\r\n"
    "N1030G00Z50.\r\n"
    "N1040M30\r\n"
    "%\r\n";

class Restart : public Serve {
protected:
    Restart() {
        fs::create_directories(Path("lathe"));
        Write(Path("lathe/O1234.NC"), kProgram);
    }

    // A simulated NC that stores what it is sent in its own folder, and punches the requests
    // given first; the server serves it as lathe, with the restart lines of the shop.
    KaldSession& NcAndServer(std::vector<std::string> requests) {
        fs::create_directories(Path("nc"));
        std::vector<std::string> args = {"--store", Path("nc").string(), "--once"};
        for (const std::string& r : requests) args.insert(args.end(), {"--request", r});
        if (!requests.empty()) args.insert(args.end(), {"--punch-delay", "1500"});
        nc_ = std::make_unique<KaldSession>(In(NCSIM_BINARY, args));
        const std::string line = NcsimLine(*nc_);
        EXPECT_FALSE(line.empty()) << nc_->ScreenText();
        Write(Path("kald.toml"), "[serve]\ntoken = \"" + std::string(kToken) + "\"\n[machine.lathe]\nport = \"" + line +
                                     "\"\nrestart-lines = [\"G91 G28 Z0\", \"G90\"]\n");
        StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
        EXPECT_TRUE(server_->WaitForText("kald serve: ready: 1 line")) << server_->ScreenText();
        return *server_;
    }

    // The journal's sends, newest first, once as many as expected have ended.
    std::vector<journal::Row> Sends(std::size_t expected) const {
        std::vector<journal::Row> rows;
        server_->WaitUntil([&] {
            std::string why;
            const auto store = journal::OpenStore({Path("journal.sqlite3"), ""}, false, &why);
            const auto page = store ? store->List({.direction = "send"}, &why) : std::nullopt;
            if (!page) return false;
            rows = page->rows;
            return rows.size() >= expected && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.result; });
        });
        return rows;
    }

    std::unique_ptr<KaldSession> nc_;
};

TEST_F(Restart, TheControlsRequestIsAnsweredWithTheTapeFromItsBlockOrAsNotThere) {
    auto& s = NcAndServer({"1234,N1020", "1234,N1010", "1234,N99"});
    ASSERT_EQ(nc_->WaitForExit(), 0) << nc_->ScreenText() << s.ScreenText();
    EXPECT_EQ(ReadFile(Path("nc/RECV0001.NC")), kRestarted);
    EXPECT_EQ(ReadFile(Path("nc/RECV0002.NC")), "%\r\nO9999(O1234-N1010-NOT-FOUND)\r\nM30\r\n%\r\n");
    EXPECT_EQ(ReadFile(Path("nc/RECV0003.NC")), "%\r\nO9999(O1234-N99-NOT-FOUND)\r\nM30\r\n%\r\n");
    EXPECT_TRUE(s.WaitForText("O1234.NC: N1010 lies inside a canned cycle")) << s.ScreenText();

    const auto rows = Sends(3);
    ASSERT_EQ(rows.size(), 3u) << s.ScreenText();
    EXPECT_EQ(rows[2].fromBlock, "N1020");
    EXPECT_EQ(fs::path(rows[2].hostPath).filename(), "O1234.NC") << "a restart is a send of the program";
    EXPECT_EQ(rows[1].fromBlock, std::nullopt);
    // kald journal says so after the restarted send's row, and after no other.
    KaldSession list(In(KALD_BINARY, {"journal", "--journal", Path("journal.sqlite3").string()}));
    ASSERT_EQ(list.WaitForExit(), 0) << list.ScreenText();
    const std::string table = list.ScreenText();
    const std::regex restarted(R"(send +\S*O1234\.NC .* done .* from N1020 *\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(table.begin(), table.end(), restarted), std::sregex_iterator()), 1)
        << table;
    EXPECT_EQ(table.find("from N1020"), table.rfind("from N1020")) << table;
}

TEST_F(Restart, TheApiShowsThePreambleQueuesTheTapeAndRefusesWhatCannotBeRestarted) {
    auto& s = NcAndServer({});
    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();
    const auto shown = view->Get("/api/lines/lathe/restart?program=O1234.NC&from=N1020");
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->status, 200) << shown->body;
    EXPECT_EQ(nlohmann::json::parse(shown->body)["preamble"],
              "G91 G28 Z0\r\nG90\r\nG21\r\nG17\r\nG90\r\nG94\r\nG55\r\nT02 M06\r\nG43 H02\r\nS1500 M04\r\nM08\r\nG01 F250.\r\n");

    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
    const struct {
        const char* path;
        int status;
        const char* says;
    } refused[] = {
        {"/api/lines/lathe/queue?program=O1234.NC&from=N1010", 422, "inside a canned cycle"},
        {"/api/lines/lathe/queue?program=O1234.NC&from=N1025", 404, "no block N1025"},
        {"/api/lines/lathe/queue?program=O4321.NC&from=N1020", 404, "no program O4321.NC"},
        {"/api/lines/lathe/queue?program=O1234.NC&from=X", 400, "from=N1020"},
    };
    for (const auto& c : refused) {
        const auto res = view->Post(c.path, auth, "", "application/octet-stream");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << ": " << res->body;
        EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
    }
    const auto queued = view->Post("/api/lines/lathe/queue?program=O1234.NC&from=N1020", auth, "", "application/octet-stream");
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->status, 202) << queued->body;

    ASSERT_EQ(nc_->WaitForExit(), 0) << nc_->ScreenText() << s.ScreenText();
    EXPECT_EQ(ReadFile(Path("nc/RECV0001.NC")), kRestarted);
    const auto rows = Sends(1);
    ASSERT_EQ(rows.size(), 1u) << s.ScreenText();
    EXPECT_EQ(rows[0].fromBlock, "N1020");
    EXPECT_EQ(rows[0].dosName, "O1234.NC");
    // The copy the tape was queued as goes with its send.
    EXPECT_TRUE(s.WaitUntil([&] { return !fs::exists(Path("lathe/.queued")) || fs::is_empty(Path("lathe/.queued")); }));
}

}  // namespace
}  // namespace kald::e2e
