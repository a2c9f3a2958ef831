#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dialog/list_pane.h"

namespace kald::dialog {
namespace {

// The order the lists show: "..", digits, upper-case letters, the drive entries, "_", the
// lower case of host names, then names beginning with a byte from 80h (Shift-JIS); a name is
// after every name it begins with.
const std::vector<std::string> kSorted = {
    "..",  "0A.NC", "9",  "A",     "A.NC",  "AB",    "B-SIDE", "Z9",     "[-A-]",
    "[-D-]", "_OLD", "a.nc", "zz",  "\x83\x41.NC", "\x8D\x73", "\xE0\x40", "\xFC\xFC",
};

std::vector<ListEntry> Entries(const std::vector<std::string>& names) {
    std::vector<ListEntry> list;
    for (const auto& n : names) list.push_back({n, EntryKind::File});
    return list;
}

std::vector<std::string> Names(const std::vector<ListEntry>& list) {
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    return names;
}

TEST(SortByNameTest, SortsByUnsignedBytesWithPrefixesFirst) {
    std::mt19937 random(8);
    for (int round = 0; round < 50; ++round) {
        std::vector<ListEntry> list = Entries(kSorted);
        std::shuffle(list.begin(), list.end(), random);
        SortByName(list, static_cast<int>(list.size()) - 1);
        ASSERT_EQ(Names(list), kSorted) << "round " << round;
    }
}

TEST(SortByNameTest, SortsOnlyUpToLast) {
    struct Case {
        std::vector<std::string> list;
        int last;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"B", "A", "0"}, 1, {"A", "B", "0"}},
        {{"B", "A"}, 0, {"B", "A"}},
        {{}, -1, {}},
        {{"\xE0\x40", "[-C-]", "..", "_"}, 3, {"..", "[-C-]", "_", "\xE0\x40"}},
    };
    for (auto& c : cases) {
        std::vector<ListEntry> list = Entries(c.list);
        SortByName(list, c.last);
        EXPECT_EQ(Names(list), c.sorted);
    }
}

TEST(SortByNameTest, EntriesOfOneNameKeepTheirOrder) {
    // A host directory named like a drive entry stays before the drive, which came later.
    std::vector<ListEntry> list = {{"[-A-]", EntryKind::Directory}, {"A", EntryKind::Directory},
                                   {"[-A-]", EntryKind::Drive}, {"..", EntryKind::Directory}};
    SortByName(list, 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"..", "A", "[-A-]", "[-A-]"}));
    EXPECT_EQ(list[2].kind, EntryKind::Directory);
    EXPECT_EQ(list[3].kind, EntryKind::Drive);
}

}  // namespace
}  // namespace kald::dialog
