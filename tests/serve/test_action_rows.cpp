// An action's row: written done, with who took it, into the journal the transfers use, and
// shown by kald journal beside them; no journal, no row.

#include "serve/action_rows.h"

#include <gtest/gtest.h>

#include <sstream>

#include "journal/journal_list.h"
#include "journal/row.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

TEST(ActionRows, EachActionIsARowDoneWithWhoTookItAndKaldJournalShowsIt) {
    testing::TempDir dir;
    const std::string path = dir / "journal.sqlite3";
    std::vector<std::string> told;
    {
        // Each row is written by the time the rows end.
        ActionRows rows({path, {}}, "hall-1", [&](const std::string& text) { told.push_back(text); });
        rows.Write({"release", "lathe", "O12.NC", "/srv/lathe/O12.NC", std::string(64, 'a'), "ann"});
        rows.Write({"pause", "lathe", "O5.NC", {}, {}, "bob"});
    }
    EXPECT_TRUE(told.empty());

    std::string why;
    const auto store = journal::OpenStore({path, {}}, false, &why);
    ASSERT_TRUE(store) << why;
    // The filter is on the direction, where an action stores its own name, so the pause row
    // written beside it stays out.
    const auto page = store->List({.direction = "release"}, &why);
    ASSERT_TRUE(page) << why;
    ASSERT_EQ(page->rows.size(), 1u);
    const journal::Row& r = page->rows[0];
    EXPECT_EQ(r.machine, "lathe");
    EXPECT_EQ(r.dosName, "O12.NC");
    EXPECT_EQ(r.hostPath, "/srv/lathe/O12.NC");
    EXPECT_EQ(r.sha256, std::string(64, 'a'));
    EXPECT_EQ(r.result, "done");
    EXPECT_EQ(r.by, "ann");
    EXPECT_EQ(r.server, "hall-1");
    // An action has no duration, so both times are the same.
    EXPECT_EQ(r.ended, r.started);
    EXPECT_EQ(store->List({.direction = "send"}, &why)->rows.size(), 0u);

    std::ostringstream out, err;
    EXPECT_EQ(journal::PrintJournal({path, {}, std::nullopt, false}, out, err), 0);
    const std::string table = out.str();
    // Spaces on both sides make this a column's value rather than part of a longer word; the names
    // below are matched without the trailing space, so a name may end its line.
    EXPECT_NE(table.find(" release "), std::string::npos) << table;
    EXPECT_NE(table.find(" pause "), std::string::npos) << table;
    EXPECT_NE(table.find(" ann"), std::string::npos) << table;
    EXPECT_NE(table.find(" bob"), std::string::npos) << table;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;

    // An empty path stands for no journal. Write then has to return without a store and without a
    // report, as the callback is null.
    ActionRows none({"", {}}, "hall-1", nullptr);
    none.Write({"reject", "lathe", "O12.NC", {}, {}, "ann"});
}

// Two writes fail and one report comes. The count is taken after the block, when the end of rows
// has finished both writes; told is declared outside because the callback may append to it until
// then.
TEST(ActionRows, AJournalThatCannotBeWrittenIsToldOnceAndTheActionsGoOn) {
    testing::TempDir dir;
    dir.Dir("journal.sqlite3");  // a folder where the file would be
    std::vector<std::string> told;
    {
        ActionRows rows({dir / "journal.sqlite3", {}}, "hall-1", [&](const std::string& text) { told.push_back(text); });
        rows.Write({"release", "lathe", "O12.NC", {}, {}, "ann"});
        rows.Write({"reject", "lathe", "O12.NC", {}, {}, "ann"});
    }
    ASSERT_EQ(told.size(), 1u);
    // Searching back from position 0 can match at the start alone, so this checks the prefix and
    // leaves the reason after it free.
    EXPECT_EQ(told[0].rfind("the journal cannot be written: ", 0), 0u) << told[0];
}

}  // namespace
}  // namespace kald::serve
