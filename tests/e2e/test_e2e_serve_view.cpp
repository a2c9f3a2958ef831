// What the web view of a real kald serve says of a machine while its NC punches and after.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <string>

#include "serve_fixture.h"

namespace kald::e2e {
namespace {

nlohmann::json JsonAt(httplib::Client& view, const std::string& path) {
    const auto res = view.Get(path);
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
}

// While a slow punch comes, its line and its journal row name the program as soon as its
// number has, never the station's own file it is recorded in; once filed, the machine's page
// knows when it was received, by its digest.
TEST_F(Serve, AReceptionIsNamedByItsProgramWhileItComesAndTheMachinePageKnowsIt) {
    auto& nc = Nc(4321, {"--speed", "1200"}, 1500, 40);
    Config({{"lathe", LineOf(nc)}}, "speed = 1200\n");
    auto& s = StartServer({"--journal", Path("journal.sqlite3").string(), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(Shown("kald serve: ready: 1 line")) << s.ScreenText();
    const auto view = View();
    ASSERT_TRUE(view) << s.ScreenText();

    nlohmann::json line, row;
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto lines = JsonAt(*view, "/api/lines");
        line = lines.is_array() && !lines.empty() ? lines[0] : nlohmann::json();
        return line.is_object() && line["state"] == "receiving" && line["file"] == "O4321.NC";
    })) << line.dump() << s.ScreenText();
    EXPECT_EQ(line["program"], "O4321");
    ASSERT_TRUE(s.WaitUntil([&] {
        const auto page = JsonAt(*view, "/api/journal?direction=receive");
        row = page.is_object() && !page["rows"].empty() ? page["rows"][0] : nlohmann::json();
        return row.is_object() && row["dos_name"] == "O4321.NC";
    })) << row.dump();
    EXPECT_TRUE(row["result"].is_null()) << "named only once the punch was over: " << row.dump();

    ASSERT_TRUE(Shown("lathe: received O4321.NC")) << s.ScreenText();
    nlohmann::json programs;
    ASSERT_TRUE(s.WaitUntil([&] {
        programs = JsonAt(*view, "/api/machines/lathe/programs");
        return programs.is_object() && programs["programs"].size() == 1 && programs["programs"][0]["lastReceived"].is_string();
    })) << programs.dump();
    const auto& program = programs["programs"][0];
    EXPECT_EQ(program["file"], "O4321.NC");
    EXPECT_EQ(program["comment"], "LINE4321") << "the NC punches no spaces";
    EXPECT_TRUE(program["lastSent"].is_null());
    EXPECT_TRUE(program["waiting"].is_null());
    const auto unknown = view->Get("/api/machines/drill/programs");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

}  // namespace
}  // namespace kald::e2e
