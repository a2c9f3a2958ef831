// The file selection dialog over what a host's folders may hold and DOS's never did: names
// with control codes, directories named like drive entries, folders that cannot be listed,
// and more entries than a list can count.

#include "dialog/dialog_fixture.h"

#include <fstream>

namespace kald::testing {
namespace {

using pc98::SpecialKey;

TEST_F(DialogTest, ControlCodesInNamesAreShownAndActOnNothing) {
    // FF would clear the dialog, VT and 1Ch to 1Fh move the cursor, BEL ring, LF end the row.
    const std::string name = std::string("\x0C\x07\x0B\x0A\x1C\x1D\x1E\x1F", 8) + ".NC";
    const auto root = MakeTree("controls", {{std::string("D\x0C", 2)}, {name}});
    pc98::TextVram shown;
    ASSERT_EQ(Select(root, {{Selection("A:\\" + name), {Special(SpecialKey::Tab)}},
                            {Selection(std::string("A:\\D\x0C\\", 6)),
                             {Special(SpecialKey::Tab)}},
                            {[&](const pc98::TextVram& v) { shown = v; return true; }, {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(RowBytes(shown, 12, 7, 20), Padded(name, 14));
    EXPECT_EQ(RowBytes(shown, 12, 53, 66), Padded(std::string("D\x0C", 2), 14));
    EXPECT_EQ(RowBytes(shown, 5, 3, 4), kTl);
    EXPECT_EQ(RowBytes(shown, 5, 69, 70), kTr);
    EXPECT_EQ(RowBytes(shown, 22, 3, 4), kBl);
    EXPECT_EQ(RowBytes(shown, 22, 69, 70), kBr);
    EXPECT_EQ(RowBytes(shown, 7, 7, 8), SJ("転"));
    EXPECT_EQ(terminal.bells, 0);
}

TEST_F(DialogTest, DirectoriesNamedLikeDriveEntriesAreDirectories) {
    const auto root = MakeTree("drivelike", {{"[-Q-]", "[-A-]"}, {"[-Q-]/IN.NC", "[-A-]/A.NC"}});
    ASSERT_EQ(Select(root, {{Selection("A:\\[-A-]\\"), {Special(SpecialKey::Down)}},
                            // The drive's entry looks the same; what it stands for tells it apart.
                            {Selection("A:"), {Special(SpecialKey::Down)}},
                            {Selection("A:\\[-Q-]\\"), {Special(SpecialKey::Enter)}},
                            {Both(Selection("A:\\[-Q-]\\..\\"), Shows(12, 7, Padded("IN.NC", 14))),
                             {Special(SpecialKey::Enter)}},
                            {Selection("A:\\[-A-]\\"), {Special(SpecialKey::Enter)}},
                            {Both(Selection("A:\\[-A-]\\..\\"), Shows(12, 7, Padded("A.NC", 14))),
                             {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(results, (std::vector<std::string>{""}));
}

TEST_F(DialogTest, ADirectoryThatCannotBeListedKeepsItsWayUpAndTheDrivesAndSaysSo) {
    const auto root = MakeTree("locked", {{"LOCKED", "OPEN"}, {"LOCKED/HIDDEN.NC"}});
    // DOS refuses the search there, as a host folder without read permission makes it.
    intercept = [](Services& s, int n, RegistersX& r) {
        if (n != 0x21 || r.ax != 0x4E00 || s.memory.DataReadString(r.dx).rfind("A:\\LOCKED\\", 0) != 0) return false;
        r.ax = 3;
        SetCarry(r, true);
        return true;
    };
    ASSERT_EQ(Select(root, {{Selection("A:\\LOCKED\\"), {Special(SpecialKey::Enter)}},
                            {Both(Both(Selection("A:\\LOCKED\\..\\"), Shows(13, 53, Padded("[-A-]", 14))),
                                  Shows(12, 7, SJ("ディレクトリの一覧が拒否されました"))),
                             {Special(SpecialKey::Tab)}},
                            // Nothing to choose there: TAB keeps to the directories.
                            {Selection("A:\\LOCKED\\..\\"), {Special(SpecialKey::Enter)}},
                            {Both(Selection("A:\\LOCKED\\"), Shows(12, 7, Padded("", 14))), {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("\"A:\\LOCKED\\\": the directory could not be listed"), std::string::npos) << notices[0];
}

TEST_F(DialogTest, AListKeepsTheFirst32767NamesAndItsLastEntryTellsOfTheRest) {
    // 32,766 names before "B1", three after it: the list counts past what 16 bits hold.
    TempDir big("kald-big");
    for (int i = 0; i < 32766; ++i) std::ofstream(big.path() / ("A" + std::to_string(100000 + i)));
    for (const char* name : {"B1", "Z1", "Z2", "Z3"}) std::ofstream(big.path() / name);
    ASSERT_EQ(Select(big.path(), {{Selection("A:\\A100000"), {Char(U'b')}},
                                  {Selection("A:\\B1"), {Special(SpecialKey::Down)}},
                                  {Both(Selection(SJ("一覧に出せるのは名前順に先頭の32767件までです")),
                                        Shows(12, 35, Padded(SJ("…ほか3件"), 14))),
                                   {Special(SpecialKey::Down)}},
                                  // The entry stands for no file: RETURN only rings.
                                  {Shows(12, 35, Padded(SJ("…ほか3件"), 14)), {Special(SpecialKey::Enter)}},
                                  {[this](const pc98::TextVram&) { return terminal.bells > 0; },
                                   {Special(SpecialKey::Up)}},
                                  {Selection("A:\\B1"), {Special(SpecialKey::Enter)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(results, (std::vector<std::string>{"A:\\B1"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"\"A:\\\": 32770 files; the list showed the first 32767 by name"}));
}

}  // namespace
}  // namespace kald::testing
