#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dialog/dlog_mgr.h"

namespace kald::dialog {
namespace {

// The order the lists show: "..", digits, upper-case letters, the drive entries, "_", the
// lower case of host names, then names beginning with a byte from 80h (Shift-JIS); a name is
// after every name it begins with.
const std::vector<std::string> kSorted = {
    "..",  "0A.NC", "9",  "A",     "A.NC",  "AB",    "B-SIDE", "Z9",     "[-A-]",
    "[-D-]", "_OLD", "a.nc", "zz",  "\x83\x41.NC", "\x8D\x73", "\xE0\x40", "\xFC\xFC",
};

TEST(DlogSortListTest, SortsByUnsignedBytesWithPrefixesFirst) {
    std::mt19937 random(8);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> list = kSorted;
        std::shuffle(list.begin(), list.end(), random);
        DlogMgr::DlogSortList(list, static_cast<std::int16_t>(list.size() - 1));
        ASSERT_EQ(list, kSorted) << "round " << round;
    }
}

TEST(DlogSortListTest, SortsOnlyUpToLast) {
    struct Case {
        std::vector<std::string> list;
        std::int16_t last;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"B", "A", "0"}, 1, {"A", "B", "0"}},
        {{"B", "A"}, 0, {"B", "A"}},
        {{}, -1, {}},
        {{"\xE0\x40", "[-C-]", "..", "_"}, 3, {"..", "[-C-]", "_", "\xE0\x40"}},
    };
    for (auto& c : cases) {
        DlogMgr::DlogSortList(c.list, c.last);
        EXPECT_EQ(c.list, c.sorted);
    }
}

}  // namespace
}  // namespace kald::dialog
