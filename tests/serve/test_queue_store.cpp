/*
 * Checks the store that keeps each machine's queued programs in one JSON file, so that a later run
 * of the server finds them. A test builds a QueueStore on a path in a temporary folder and gives
 * it a callback that gathers what the store reports. Keep replaces the list of one machine and
 * Kept hands it back, often through a second store on the same file, which shows that the list
 * reached the disk.
 */
#include "serve/queue_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kald::serve {
namespace {

namespace fs = std::filesystem;
using kald::testing::TempDir;

TEST(QueueStore, WhatIsKeptIsReadBackInOrderWithTheOtherServersMachinesLeftAsTheyWere) {
    TempDir state;
    const fs::path file = state.path() / "kald" / "serve-queue.json";
    std::vector<std::string> told;
    const auto tell = [&](const std::string& t) { told.push_back(t); };
    const std::vector<QueueItem> mill = {{7, "O1.NC", "/p/O1.NC"}, {3, "O2.NC", "/p/.queued/3/O2.NC"}};
    {
        // The stores live in blocks of their own, so a later one can know the items only from the
        // file. Nothing here makes the kald folder, so the store has to.
        QueueStore store(file, tell);
        store.Keep("mill", mill);
        store.Keep("lathe", {{9, "O9.NC", "/p/O9.NC"}});
    }
    {
        // A server that serves only the mill, and sends its first.
        QueueStore store(file, tell);
        EXPECT_EQ(store.Kept("mill"), mill);
        // The highest id is taken over all machines: 9 is the lathe's, while the mill's own
        // highest is 7.
        EXPECT_EQ(store.HighestId(), 9);
        // Keep replaces the mill's whole list, so item 7 goes and 3 stays, and the lathe's entry
        // has to survive the rewriting.
        store.Keep("mill", {mill[1]});
    }
    QueueStore store(file, tell);
    EXPECT_EQ(store.Kept("mill"), std::vector<QueueItem>{mill[1]});
    EXPECT_EQ(store.Kept("lathe"), (std::vector<QueueItem>{{9, "O9.NC", "/p/O9.NC"}}));
    EXPECT_TRUE(store.Kept("saw").empty());
    // The message is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(told.empty()) << told.front();
    // Replaced whole: nothing written beside it is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(QueueStore, AFileNotWrittenByTheServerIsToldAndKeepsNothing) {
    TempDir state;
    // The third text is an object as expected, so its unusable entries (an id that is a string, a
    // bare 5, a 3 for a list) are dropped without a word.
    const struct {
        const char* name;
        std::string text;
        bool told;
    } files[] = {
        {"not JSON", "{\"mill\": [", true},
        {"not an object", "[1, 2]", true},
        {"items of the wrong types", R"({"mill": [{"id": "7", "name": "O1.NC", "path": "/p"}, 5], "lathe": 3})", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        state.File("q.json", f.text);
        std::vector<std::string> told;
        QueueStore store(state.path() / "q.json", [&](const std::string& t) { told.push_back(t); });
        EXPECT_TRUE(store.Kept("mill").empty());
        EXPECT_EQ(store.HighestId(), 0);
        EXPECT_EQ(!told.empty(), f.told);
    }
}

TEST(QueueStore, AQueueThatCannotBeWrittenIsToldAndTheServerGoesOn) {
    TempDir state;
    // A plain file stands where a folder is needed, so the write fails with the system's "Not a
    // directory".
    state.File("not-a-folder");
    std::vector<std::string> told;
    QueueStore store(state.path() / "not-a-folder" / "q.json", [&](const std::string& t) { told.push_back(t); });
    store.Keep("mill", {{1, "O1.NC", "/p/O1.NC"}});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Not a directory"), std::string::npos) << told[0];
    // The list is still held in memory, though no file has it.
    EXPECT_EQ(store.Kept("mill").size(), 1u);
}

// Two servers of one user with two kald.toml files may each have a machine "lathe": neither
// resumes what the other had queued.
TEST(QueueStore, EachKaldTomlKeepsItsQueueInAFileOfItsOwn) {
    TempDir state;
    const char* const was = std::getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer getenv gave; was serves afterwards
    // only to tell set from unset.
    const std::string before = was ? was : "";
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    unsetenv("STATE_DIRECTORY");
    const fs::path a = KeptQueueFile("/shop/a/kald.toml"), b = KeptQueueFile("/shop/b/kald.toml");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, KeptQueueFile("/shop/a/kald.toml"));
    EXPECT_EQ(a.parent_path(), state.path() / "kald");
    const auto tell = [](const std::string&) {};
    QueueStore(a, tell).Keep("lathe", {{1, "O1.NC", "/shop/a/lathe/O1.NC"}});
    EXPECT_TRUE(QueueStore(b, tell).Kept("lathe").empty());
    EXPECT_EQ(QueueStore(a, tell).Kept("lathe").size(), 1u);
    if (was) setenv("XDG_STATE_HOME", before.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kald::serve
