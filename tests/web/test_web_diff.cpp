// What changed between two versions: the fewest lines marked, whatever their length.

#include <gtest/gtest.h>

#include <random>

#include "http/diff.h"

namespace kald::web {
namespace {

using L = std::vector<DiffLine>;

TEST(WebDiff, TheDifferenceMarksTheFewestLines) {
    const struct {
        const char* from;
        const char* to;
        L lines;
    } cases[] = {
        {"A\nB\nC\n", "A\nB\nC\n", {{' ', "A"}, {' ', "B"}, {' ', "C"}}},
        {"A\nC\n", "A\nB\nC\n", {{' ', "A"}, {'+', "B"}, {' ', "C"}}},
        {"A\nB\nC\n", "A\nC\n", {{' ', "A"}, {'-', "B"}, {' ', "C"}}},
        {"A\nB\nC\n", "A\nX\nC\n", {{' ', "A"}, {'-', "B"}, {'+', "X"}, {' ', "C"}}},
        {"A\r\nB\r\n", "A\nB", {{' ', "A"}, {' ', "B"}}},  // line ends are no part of a line
        {"", "A\n", {{'+', "A"}}},
        {"A\n", "", {{'-', "A"}}},
        {"", "", {}},
        {"X\nA\nB\n", "A\nB\nY\n", {{'-', "X"}, {' ', "A"}, {' ', "B"}, {'+', "Y"}}},
        // A change of several lines: all taken out, then all put in.
        {"A\nB\nC\nD\n", "A\nX\nY\nD\n", {{' ', "A"}, {'-', "B"}, {'-', "C"}, {'+', "X"}, {'+', "Y"}, {' ', "D"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Diff(c.from, c.to), c.lines) << c.from << " -> " << c.to;
}

std::size_t Common(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;) t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    return t[0][0];
}

// The marked lines rebuild both versions, and the unmarked are as many as the two can share:
// against the plain table, over many small versions of few distinct lines, where the search's
// corners are met most often.
TEST(WebDiff, TheDifferenceRebuildsBothVersionsAndKeepsAllTheyShare) {
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> a(random() % 14), b(random() % 14);
        std::string from, to;
        for (auto& line : a) from += (line = std::string(1, char('A' + random() % 3))) + "\n";
        for (auto& line : b) to += (line = std::string(1, char('A' + random() % 3))) + "\n";
        const auto lines = Diff(from, to);
        std::vector<std::string> older, newer;
        std::size_t kept = 0;
        for (const auto& line : lines) {
            if (line.op != '+') older.push_back(line.text);
            if (line.op != '-') newer.push_back(line.text);
            kept += line.op == ' ';
        }
        ASSERT_EQ(older, a) << from << " -> " << to;
        ASSERT_EQ(newer, b) << from << " -> " << to;
        ASSERT_EQ(kept, Common(a, b)) << from << " -> " << to;
    }
}

// Long versions with changes all through are still compared line by line, not shown as one
// taken out and the other put in.
TEST(WebDiff, LongVersionsWithChangesAllThroughShowOnlyWhatChanged) {
    std::string from, to;
    for (int i = 0; i < 6000; ++i) {
        from += "N" + std::to_string(i) + " G01 X" + std::to_string(i) + "\n";
        to += "N" + std::to_string(i) + (i % 10 == 5 ? " G00 Y" : " G01 X") + std::to_string(i) + "\n";
    }
    std::size_t marked = 0;
    for (const auto& line : Diff(from, to)) marked += line.op != ' ';
    EXPECT_EQ(marked, 2u * 600);
}

}  // namespace
}  // namespace kald::web
