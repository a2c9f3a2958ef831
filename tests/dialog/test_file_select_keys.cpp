// The file selection dialog from the keyboard: its screen, moving in both lists, jumping by
// letter, entering directories and drives, choosing and cancelling.

#include <fstream>

#include "dialog/dialog_fixture.h"

namespace kald::testing {
namespace {

using pc98::SpecialKey;

const Condition kAny = [](const pc98::TextVram&) { return true; };

TEST_F(DialogTest, TheDialogAsItOpens) {
    const auto root = MakeTree("open", {{"NC", "old"}, {"O2002.NC", "O1001.NC", "README"}});
    pc98::TextVram shown;
    ASSERT_EQ(Select(root, {{Selection("A:\\O1001.NC"), {}},
                            {[&](const pc98::TextVram& v) { shown = v; return true; }, {Special(SpecialKey::Escape)}}}),
              0);
    ASSERT_EQ(results, (std::vector<std::string>{""}));

    // The title row of sending stays above the dialog; the box covers rows 5 to 22.
    EXPECT_EQ(RowBytes(shown, 5, 3, 70), kTl + Times(kT, 32) + kTr);
    EXPECT_EQ(RowBytes(shown, 6, 3, 70), kL + std::string(64, ' ') + kR);
    EXPECT_EQ(RowBytes(shown, 7, 3, 70), kL + "  " + Padded(SJ("転送するファイルを選んで下さい"), 62) + kR);
    EXPECT_EQ(RowBytes(shown, 9, 3, 70), kL + "  " + Padded("A:\\O1001.NC", 62) + kR);
    EXPECT_EQ(RowBytes(shown, 11, 3, 70), kL + kTl + Times(kT, 21) + kTr + kTl + Times(kT, 7) + kTr + kR);
    EXPECT_EQ(RowBytes(shown, 12, 5, 68),
              kL + Padded("O1001.NC", 14) + std::string(28, ' ') + kR + kL + Padded("NC", 14) + kR);
    EXPECT_EQ(RowBytes(shown, 13, 7, 20), Padded("O2002.NC", 14));
    EXPECT_EQ(RowBytes(shown, 14, 7, 20), Padded("README", 14));
    // The root has no "..": its subdirectories and the drive, "[" between upper and lower case.
    EXPECT_EQ(RowBytes(shown, 13, 53, 66), Padded("[-A-]", 14));
    EXPECT_EQ(RowBytes(shown, 14, 53, 66), Padded("old", 14));
    EXPECT_EQ(RowBytes(shown, 15, 53, 66), std::string(14, ' '));
    EXPECT_EQ(RowBytes(shown, 19, 5, 68), kBl + Times(kB, 21) + kBr + kBl + Times(kB, 7) + kBr);
    EXPECT_EQ(RowBytes(shown, 21, 50, 67), "<" + SJ(" 確認 ") + ">  " + SJ("< 取消 >"));
    EXPECT_EQ(RowBytes(shown, 22, 3, 70), kBl + Times(kB, 32) + kBr);
    EXPECT_EQ(RowBytes(shown, 4, 1, 80), std::string(80, ' '));
    EXPECT_EQ(RowBytes(shown, 23, 1, 80), std::string(80, ' '));

    // Reversed white, the current file plain white, the confirm button's brackets reversed yellow.
    struct Look {
        int row, col, attribute;
    } looks[] = {{5, 3, 0xE5},  {7, 7, 0xE5},  {9, 7, 0xE5},  {12, 7, 0xE1},  {12, 20, 0xE1}, {12, 21, 0xE5},
                 {13, 7, 0xE5}, {12, 53, 0xE5}, {21, 50, 0xC5}, {21, 51, 0xE5}, {21, 57, 0xC5}, {21, 60, 0xE5},
                 {21, 67, 0xE5}, {22, 70, 0xE5}, {6, 71, 0xE1}};
    for (const auto& l : looks) EXPECT_EQ(shown.Attr(l.row, l.col) & 0xFF, l.attribute) << l.row << "," << l.col;

    // Closed, the dialog leaves the screen as it found it: cleared by the mouse set-up.
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(RowBytes(screen, r), std::string(80, ' ')) << r;
}

// One key at a time, each with what the selection line then shows.
struct Move {
    pc98::TerminalEvent key;
    std::string selected;
    Condition also = kAny;
};

struct KeyCase {
    const char* what;
    DialogTest::Tree tree;
    std::vector<Move> moves;
};

TEST_F(DialogTest, KeysMoveInTheListThatHasTheFocus) {
    const auto f = [](int n) { return "A:\\F" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".NC"; };
    const auto fileAt = [](int row, int col, const std::string& name) { return Shows(row, col, Padded(name, 14)); };
    const KeyCase cases[] = {
        {"arrows in 22 files",
         {{}, Numbered("F", 22)},
         {{Special(SpecialKey::Up), f(1)},
          {Special(SpecialKey::Left), f(1)},
          {Special(SpecialKey::Down), f(2)},
          {Special(SpecialKey::Right), f(9)},
          {Special(SpecialKey::Right), f(16), fileAt(12, 7, "F01.NC")},
          // The 22nd entry opens a fourth list column: the list scrolls by one column.
          {Special(SpecialKey::Right), f(22), Both(fileAt(12, 7, "F08.NC"), fileAt(12, 35, "F22.NC"))},
          {Special(SpecialKey::Down), f(22)},
          {Special(SpecialKey::Left), f(15), fileAt(12, 7, "F08.NC")},
          {Special(SpecialKey::Left), f(8)},
          {Special(SpecialKey::Left), f(1), fileAt(12, 7, "F01.NC")},
          {Special(SpecialKey::Left), f(1)}}},
        {"jump by letter",
         {{"Bin", "bak", "xfer"}, {"ALPHA.NC", "beta.nc", "BRAVO.NC", "B2.NC", "xray.nc", "CHARLIE.NC"}},
         {// A letter with no entry changes nothing; the keys with an "x" legend find no name.
          {Char(U'q'), "A:\\ALPHA.NC"},
          {Special(SpecialKey::PageDown), "A:\\ALPHA.NC"},
          {Char(U'b'), "A:\\B2.NC"},
          {Char(U'B'), "A:\\BRAVO.NC"},
          {Char(U'b'), "A:\\beta.nc"},
          {Char(U'b'), "A:\\B2.NC"},
          {Char(U'x'), "A:\\xray.nc"},
          {Special(SpecialKey::Tab), "A:\\Bin\\"},
          {Char(U'['), "A:"},
          {Char(U'['), "A:"},
          {Char(U'b'), "A:\\bak\\"},
          {Char(U'b'), "A:\\Bin\\"},
          {Special(SpecialKey::Left), "A:\\Bin\\"},
          {Special(SpecialKey::Down), "A:"},
          {Special(SpecialKey::Down), "A:\\bak\\"},
          {Special(SpecialKey::Down), "A:\\xfer\\"},
          {Special(SpecialKey::Down), "A:\\xfer\\"},
          {Special(SpecialKey::Tab), "A:\\xray.nc"}}},
        {"a long host name is shown cut and stands whole on the selection line",
         {{}, {"O1001-flange-second-operation.nc"}},
         {{Special(SpecialKey::Down), "A:\\O1001-flange-second-operation.nc", fileAt(12, 7, "O1001-flange-s")}}},
        {"an empty file list: the directory list has the focus and TAB is ignored",
         {{"NC"}, {}},
         {{Special(SpecialKey::Tab), "A:\\NC\\"}, {Special(SpecialKey::Down), "A:"}, {Special(SpecialKey::Tab), "A:"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps{{kAny, {}}};
        for (const auto& m : c.moves) {
            steps.back().keys = {m.key};
            steps.push_back({Both(Selection(m.selected), m.also), {}});
        }
        steps.back().keys = {Special(SpecialKey::Escape)};
        EXPECT_EQ(Select(MakeTree("keys" + std::to_string(++n), c.tree), steps), 0);
        EXPECT_EQ(unfinished(), 0u) << Stuck();
        EXPECT_EQ(results, (std::vector<std::string>{""}));
    }
}

TEST_F(DialogTest, ReturnAndSpaceChooseAFileOrEnterADirectoryOrDrive) {
    const auto root = MakeTree("enter", {{"NC/WORK"}, {"TOP.NC", "NC/O1001.NC", "NC/WORK/O3003.NC"}});
    TempDir d;
    std::filesystem::create_directories(d.path() / "PROGS" / "OLD");
    std::ofstream(d.path() / "PROGS" / "O5005.NC") << "x";
    const auto mapD = [&](pc98::Drives& drives) {
        // D: with letters B: and C: between that stand for no drive, and its own current directory.
        EXPECT_TRUE(drives.Map('D', d.path(), nullptr));
        EXPECT_EQ(drives.ChangeDir("D:\\PROGS"), 0);
    };
    ASSERT_EQ(Select(root,
                     {{Selection("A:\\TOP.NC"), {Special(SpecialKey::Tab)}},
                      {Selection("A:\\NC\\"), {Special(SpecialKey::Enter)}},
                      // Inside: "..", the drives; the focus stays on the directories.
                      {Both(Selection("A:\\NC\\..\\"), Shows(12, 7, Padded("O1001.NC", 14))),
                       {Special(SpecialKey::Down)}},
                      {Selection("A:\\NC\\WORK\\"), {Char(U' ')}},
                      {Selection("A:\\NC\\WORK\\..\\"), {Special(SpecialKey::Enter)}},
                      {Both(Selection("A:\\NC\\..\\"), Shows(12, 7, Padded("O1001.NC", 14))),
                       {Char(U'[')}},
                      {Selection("A:"), {Char(U'[')}},
                      // Only drives that are there: A: and D:.
                      {Both(Selection("D:"), Both(Shows(15, 53, Padded("[-D-]", 14)), Shows(16, 53, Padded("", 14)))),
                       {Special(SpecialKey::Enter)}},
                      {Both(Selection("D:\\PROGS\\..\\"), Shows(12, 7, Padded("O5005.NC", 14))),
                       {Special(SpecialKey::Enter)}},
                      // No file at D:'s root: the focus stays on the directories.
                      {Both(Selection("D:\\PROGS\\"), Shows(12, 53, Padded("PROGS", 14))),
                       {Special(SpecialKey::Escape)}},
                      // The second opening shows where the first closed; a file is chosen.
                      {Selection("D:\\PROGS\\"), {Special(SpecialKey::Enter)}},
                      {Selection("D:\\PROGS\\..\\"), {Special(SpecialKey::Tab)}},
                      {Selection("D:\\PROGS\\O5005.NC"), {Char(U' ')}}},
                     2, mapD),
              0);
    EXPECT_EQ(results, (std::vector<std::string>{"", "D:\\PROGS\\O5005.NC"}));
    ASSERT_EQ(currentDirs.size(), 2u);
    // A: was current at the opening: its directory comes back. D: keeps the parent that
    // ".." made current on it.
    EXPECT_EQ(currentDirs[0][0], "");
    EXPECT_EQ(currentDirs[0][3], "");
    EXPECT_EQ(currentDirs[1][3], "");
}

TEST_F(DialogTest, ADriveWhoseDirectoryHasGoneEndsTheProgramWithItsError) {
    const auto root = MakeTree("gone", {{}, {"A.NC"}});
    const std::string d = Folder() / "drive-d";
    std::filesystem::create_directories(d);
    const int status = Select(root,
                              {{Selection("A:\\A.NC"), {Special(SpecialKey::Tab)}},
                               {Selection("A:"), {Special(SpecialKey::Down)}},
                               {[&](const pc98::TextVram& v) { return Selection("D:")(v) && std::filesystem::remove(d); },
                                {Special(SpecialKey::Enter)}}},
                              1, [&](pc98::Drives& drives) { EXPECT_TRUE(drives.Map('D', d, nullptr)); });
    EXPECT_EQ(status, err::PathNotFound);
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace kald::testing
