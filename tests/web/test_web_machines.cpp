// A machine's page: the programs of its folder by their heads, released or waiting for review,
// and when the journal last saw each sent and received, by its digest.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/program_file.h"
#include "journal/query.h"
#include "http/machines.h"
#include "web_fixture.h"

namespace kald::web::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Files(const ProgramsPage& page) {
    std::vector<std::string> files;
    for (const auto& p : page.programs) files.push_back(p.file);
    return files;
}

// Programs, a punch waiting beside a released one and one only waiting; and what is no program
// of the folder's: a link out of it, a folder, a backup, a file of another name.
struct Folder {
    Folder() {
        dir.Dir("lathe/.review");
        dir.Dir("lathe/O0777.NC");
        dir.File("kald.toml", "token = \"(SECRET)\"");
        dir.File("lathe/O0100.NC", "%\r\nO0100(FACE (ROUGH) MILL)\r\nG00X0\r\nM30\r\n%\r\n");
        dir.File("lathe/O0100.NC.~1~", "%\r\nO0100(OLDER)\r\n%\r\n");
        dir.File("lathe/.review/O0100.NC", "%\r\nO0100(FACE FINISH)\r\nG00X5\r\nM30\r\n%\r\n");
        dir.File("lathe/.review/O0300.NC", "%\r\nO0300(NEW PART)\r\n%\r\n");
        dir.File("lathe/O20.NC", "%\r\nO20\r\nG01X1\r\n%\r\n");
        // Shift-JIS, as an older CAM writes it: "(荒加工)".
        dir.File("lathe/O0400.NC", "%\r\nO0400(\x8d\x72\x89\xc1\x8d\x48)\r\n%\r\n");
        // A comment past the head is not looked for: the rest of a long program is never read.
        dir.File("lathe/O0500.NC", "%\r\nO0500\r\n" + std::string(kProgramHead, ' ') + "(FAR)\r\n%\r\n");
        dir.File("lathe/NOTES.TXT", "(NOT A PROGRAM)");
        fs::create_symlink("../kald.toml", dir / "lathe/O0666.NC");
    }
    TempDir dir;
    fs::path lathe = dir / "lathe";
};

TEST(WebMachines, TheFolderListsItsProgramsByNumberReleasedOrWaiting) {
    const Folder f;
    const auto page = ListPrograms(f.lathe, {});
    EXPECT_EQ(Files(page), (std::vector<std::string>{"O20.NC", "O0100.NC", "O0300.NC", "O0400.NC", "O0500.NC"}));
    EXPECT_EQ(page.matched, 5u);
    const auto& face = page.programs[1];
    EXPECT_EQ(face.number, "O0100");
    EXPECT_EQ(face.comment, "FACE (ROUGH) MILL") << "the released version names it";
    ASSERT_TRUE(face.released && face.waiting);
    EXPECT_EQ(face.released->sha256, ProgramSha256("%\r\nO0100(FACE (ROUGH) MILL)\r\nG00X0\r\nM30\r\n%\r\n"));
    EXPECT_EQ(face.waiting->sha256, ProgramSha256("%\r\nO0100(FACE FINISH)\r\nG00X5\r\nM30\r\n%\r\n"));
    EXPECT_EQ(face.released->size, 44);
    const auto& only = page.programs[2];
    EXPECT_FALSE(only.released);
    ASSERT_TRUE(only.waiting);
    EXPECT_EQ(only.comment, "NEW PART");
    EXPECT_EQ(page.programs[0].comment, "");
    EXPECT_EQ(page.programs[3].comment, "荒加工");
    EXPECT_EQ(page.programs[4].comment, "");
}

TEST(WebMachines, ASearchFindsByNumberOrCommentAndTheAnswerComesAPageAtATime) {
    const Folder f;
    const struct {
        ProgramsQuery query;
        std::vector<std::string> files;
        std::size_t matched;
    } cases[] = {
        {{.q = "0100"}, {"O0100.NC"}, 1},
        {{.q = "rough"}, {"O0100.NC"}, 1},
        {{.q = "part"}, {"O0300.NC"}, 1},
        {{.q = "加工"}, {"O0400.NC"}, 1},
        {{.q = "secret"}, {}, 0},
        {{.waitingOnly = true}, {"O0100.NC", "O0300.NC"}, 2},
        {{.offset = 1, .limit = 2}, {"O0100.NC", "O0300.NC"}, 5},
        {{.offset = 4, .limit = 10}, {"O0500.NC"}, 5},
        {{.offset = 9}, {}, 5},
    };
    for (const auto& c : cases) {
        const auto page = ListPrograms(f.lathe, c.query);
        EXPECT_EQ(Files(page), c.files) << c.query.q;
        EXPECT_EQ(page.matched, c.matched) << c.query.q;
    }
}

// The digests kept between pages are of the files as they were: one written again, even to the
// same size, is counted again.
TEST(WebMachines, AKeptDigestIsOfTheFileAsItWas) {
    const Folder f;
    ProgramDigests digests;
    const auto first = ListPrograms(f.lathe, {.q = "O20"}, &digests);
    EXPECT_EQ(first.programs[0].released->sha256, ProgramSha256("%\r\nO20\r\nG01X1\r\n%\r\n"));
    EXPECT_EQ(ListPrograms(f.lathe, {.q = "O20"}, &digests).programs[0].released->sha256, first.programs[0].released->sha256);
    const auto before = fs::last_write_time(f.lathe / "O20.NC");
    f.dir.File("lathe/O20.NC", "%\r\nO20\r\nG01X2\r\n%\r\n");
    // Written later, as an editor would, not within the file system's tick of the first.
    fs::last_write_time(f.lathe / "O20.NC", before + std::chrono::seconds(1));
    EXPECT_EQ(ListPrograms(f.lathe, {.q = "O20"}, &digests).programs[0].released->sha256,
              ProgramSha256("%\r\nO20\r\nG01X2\r\n%\r\n"));
}

class WebMachinesServer : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        dir_.Dir("lathe/.review");
        dir_.File("lathe/O0100.NC", released);
        dir_.File("lathe/.review/O0100.NC", waiting);
        dir_.File("lathe/O0200.NC", "%\r\nO0200\r\n%\r\n");
    }
    const std::string released = "%\r\nO0100(FACE)\r\nG00X0\r\n%\r\n";
    const std::string waiting = "%\r\nO0100(FACE)\r\nG00X5\r\n%\r\n";
    const std::string db = dir_ / "journal.sqlite3";
};

TEST_F(WebMachinesServer, EachProgramKnowsItsLastSendAndReceptionByDigest) {
    const std::string sent = ProgramSha256(released), punched = ProgramSha256(waiting);
    AddRow(db, "2027-01-02T05:00:00.000Z", "send", "lathe", "O0100.NC", sent, "done");
    AddRow(db, "2027-01-03T05:00:00.000Z", "send", "lathe", "ELSEWHERE.NC", sent, "done");  // by any name
    AddRow(db, "2027-01-04T05:00:00.000Z", "send", "lathe", "O0100.NC", sent, "error 57");
    AddRow(db, "2027-01-05T05:00:00.000Z", "send", "mill", "O0100.NC", sent, "done");
    AddRow(db, "2027-01-02T06:00:00.000Z", "receive", "lathe", "O0100.NC", punched, "done");
    const auto page = Get("/api/machines/lathe/programs");
    ASSERT_EQ(page["programs"].size(), 2u) << page.dump();
    const auto& face = page["programs"][0];
    EXPECT_EQ(face["lastSent"], "2027-01-03T05:00:00.000Z");
    EXPECT_EQ(face["lastReceived"], "2027-01-02T06:00:00.000Z");
    EXPECT_EQ(face["waiting"]["sha256"], punched);
    EXPECT_TRUE(page["programs"][1]["lastSent"].is_null());
    EXPECT_TRUE(page["programs"][1]["lastReceived"].is_null());
}

// A busy machine's newest rows do not go back far enough: an older send is found by its digest.
TEST_F(WebMachinesServer, AnOlderSendThanTheMachinesNewestRowsIsFoundByItsDigest) {
    std::string why;
    auto store = journal::OpenStore({db, ""}, true, &why);
    ASSERT_TRUE(store) << why;
    journal::Row row{.started = "2027-01-01T05:00:00.000Z", .direction = "send", .port = "/dev/ttyS0",
                     .machine = "lathe", .hostPath = "/srv/lathe/O0100.NC", .dosName = "O0100.NC",
                     .sha256 = ProgramSha256(released), .result = "done"};
    row.key = "the-old-one";
    ASSERT_EQ(store->Write(row, &why), journal::Written::Yes) << why;
    row.sha256 = "another-program";
    for (int n = 0; n < journal::kMostRows; ++n) {
        row.key = "row-" + std::to_string(n);
        row.started = "2027-01-02T05:00:00.000Z";
        ASSERT_EQ(store->Write(row, &why), journal::Written::Yes) << why;
    }
    store.reset();
    const auto page = Get("/api/machines/lathe/programs");
    EXPECT_EQ(page["programs"][0]["lastSent"], "2027-01-01T05:00:00.000Z") << page.dump();
    EXPECT_TRUE(page["programs"][1]["lastSent"].is_null());
}

// Pages asked at once share the digests kept: each is given the same.
TEST_F(WebMachinesServer, PagesAskedAtOnceAreEachGivenTheSameDigests) {
    // The client library keeps statics of its own (the pattern of a status line), made at its
    // first answer; made here, before the threads, where a thread sanitizer sees them made. An
    // answer that reads no program leaves the digests to the pages asked at once.
    httplib::Client("127.0.0.1", server_->Port()).Get("/api/machines/none/programs");
    std::vector<std::thread> pages;
    std::vector<std::string> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i)
        pages.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", server_->Port());
            for (int n = 0; n < 10; ++n) {
                const auto res = client.Get("/api/machines/lathe/programs");
                const auto page = res ? json::parse(res->body, nullptr, false) : json();
                const std::string digest = page.is_object() ? page["programs"][0]["released"].value("sha256", "") : "";
                if (seen[i].empty() || seen[i] == digest) seen[i] = digest;
                else seen[i] = "changed";
            }
        });
    for (auto& page : pages) page.join();
    for (const auto& digest : seen) EXPECT_EQ(digest, ProgramSha256(released));
}

TEST_F(WebMachinesServer, TheAnswerIsRefusedForAnUnknownMachineOrAPageThatIsNoNumber) {
    EXPECT_EQ(Get("/api/machines/drill/programs", 404)["error"], "no machine drill");
    EXPECT_EQ(Get("/api/machines/lathe/programs?limit=ten", 400)["error"], "limit must be a number");
    EXPECT_EQ(Get("/api/machines/lathe/programs?offset=-1", 400)["error"], "offset must be a number");
    const auto found = Get("/api/machines/lathe/programs?q=face&limit=1");
    EXPECT_EQ(found["matched"], 1);
    EXPECT_EQ(found["programs"][0]["file"], "O0100.NC");
}

// What waits is one of the program's versions, marked so, and compared with what it would
// replace as any two versions are.
TEST_F(WebMachinesServer, TheProgramShowsItsWaitingVersionAmongItsVersions) {
    const auto program = Get("/api/programs/lathe/O0100.NC");
    ASSERT_EQ(program["versions"].size(), 2u) << program.dump();
    EXPECT_EQ(program["file"], "O0100.NC") << "the released version is shown first";
    EXPECT_EQ(program["versions"][1]["file"], ".review/O0100.NC");
    EXPECT_EQ(program["versions"][1]["waiting"], true);
    EXPECT_EQ(program["versions"][0]["waiting"], false);
    const auto diff = Get("/api/programs/lathe/O0100.NC/diff?from=O0100.NC&to=.review%2FO0100.NC");
    EXPECT_EQ(diff["lines"][2], (json{{"op", "-"}, {"text", "G00X0"}})) << diff.dump();
    EXPECT_EQ(diff["lines"][3], (json{{"op", "+"}, {"text", "G00X5"}})) << diff.dump();
    // A program only waiting has that one version.
    dir_.File("lathe/.review/O0300.NC", "%\r\nO0300\r\n%\r\n");
    EXPECT_EQ(Get("/api/programs/lathe/O0300.NC")["file"], ".review/O0300.NC");
}

}  // namespace
}  // namespace kald::web::testing
