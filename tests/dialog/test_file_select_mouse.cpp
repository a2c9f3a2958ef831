// The file selection dialog from the mouse: a press, a drag, a press held on a frame, double
// clicks, the button pair with its pressed look, and presses on nothing.

#include "dialog/dialog_fixture.h"

namespace kald::testing {
namespace {

using pc98::SpecialKey;
// Screen rows and columns count from 1; the terminal's reports from 0.
pc98::TerminalEvent Press(int row, int col) { return MouseEvent(row - 1, col - 1, true); }
pc98::TerminalEvent Release(int row, int col) { return MouseEvent(row - 1, col - 1, false); }

class DialogMouseTest : public DialogTest {
protected:
    // True once the dialog has read the mouse n more times than when first asked.
    Condition AfterReads(int n) {
        auto target = std::make_shared<int>(-1);
        return [this, n, target](const pc98::TextVram&) {
            if (*target < 0) *target = StateReads() + n;
            return StateReads() >= *target;
        };
    }
    Condition Bells(int n) {
        return [this, n](const pc98::TextVram&) { return terminal.bells >= n; };
    }
    static Condition Look(int row, int col, int attribute) {
        return [=](const pc98::TextVram& v) { return (v.Attr(row, col) & 0xFF) == attribute; };
    }
};

TEST_F(DialogMouseTest, PressDragHeldFrameAndPressesOnNothing) {
    const auto root = MakeTree("mouse", {{"NC", "OLD"}, Numbered("F", 22)});
    int bellsBeforeRight = -1;
    ASSERT_EQ(Select(root,
                     {{Selection("A:\\F01.NC"), {Press(14, 7)}},
                      // Dragged, the highlight follows the pointer.
                      {Selection("A:\\F03.NC"), {Press(12, 21)}},
                      {Selection("A:\\F08.NC"), {Press(18, 34)}},
                      {Selection("A:\\F14.NC"), {Release(18, 34)}},
                      // Held on the right frame the entry steps a column a pass, the list
                      // scrolls, and it stops at the last entry.
                      {AfterReads(3), {Press(15, 49)}},
                      {Both(Selection("A:\\F22.NC"), Shows(12, 7, Padded("F08.NC", 14))), {}},
                      {AfterReads(5), {Release(15, 49)}},
                      // Held on the top frame it steps back one entry a pass.
                      {AfterReads(3), {Press(11, 30)}},
                      {Selection("A:\\F19.NC"), {Release(11, 30)}},
                      {AfterReads(3), {Press(13, 53)}},
                      {Selection("A:\\OLD\\"), {Release(13, 53)}},
                      // Outside the dialog, or on its frame: a bell each pass while held.
                      {AfterReads(3), {Press(3, 3)}},
                      {Bells(3), {Release(3, 3)}},
                      {AfterReads(3), {Press(22, 30)}},
                      {Bells(5), {Release(22, 30)}},
                      // The right button is never used; the button row is no target to beep at.
                      {[&](const pc98::TextVram&) { bellsBeforeRight = terminal.bells; return true; },
                       {MouseEvent(13, 6, false, true)}},
                      {AfterReads(20), {MouseEvent(13, 6, false, false)}},
                      {AfterReads(3), {Press(21, 10)}},
                      {AfterReads(20), {Release(21, 10)}},
                      {Both(Selection("A:\\OLD\\"), AfterReads(3)), {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(terminal.bells, bellsBeforeRight);
    EXPECT_EQ(results, (std::vector<std::string>{""}));
}

TEST_F(DialogMouseTest, PressesOnTheFileListBoxAtItsEnds) {
    // A press below the last file selects it; an empty file list takes no press.
    const auto three = MakeTree("three", {{}, {"A.NC", "B.NC", "C.NC"}});
    ASSERT_EQ(Select(three, {{Selection("A:\\A.NC"), {Press(16, 30)}},
                             {Selection("A:\\C.NC"), {Release(16, 30)}},
                             {AfterReads(3), {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();

    const auto none = MakeTree("none", {{"NC"}, {}});
    ASSERT_EQ(Select(none, {{Selection("A:\\NC\\"), {Press(12, 7)}},
                            {Bells(2), {Release(12, 7)}},
                            {Both(Selection("A:\\NC\\"), AfterReads(3)), {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
}

TEST_F(DialogMouseTest, ADoubleClickChoosesAFileOrEntersADirectory) {
    const auto root = MakeTree("double", {{"NC"}, {"A.NC", "B.NC", "NC/O1001.NC"}});
    ASSERT_EQ(Select(root,
                     {// A second press after the window has passed is a press of its own.
                      {Selection("A:\\A.NC"), {Press(13, 7)}},
                      {Selection("A:\\B.NC"), {Release(13, 7)}},
                      {AfterReads(260), {Press(13, 7)}},
                      {AfterReads(3), {Release(13, 7)}},
                      // So is one after a key, even a key that changes nothing.
                      {AfterReads(3), {Char(U'q')}},
                      {AfterReads(3), {Press(13, 7)}},
                      {AfterReads(3), {Release(13, 7)}},
                      // Two presses on a directory within the window enter it.
                      {AfterReads(260), {Press(12, 53)}},
                      {AfterReads(3), {Release(12, 53)}},
                      {AfterReads(3), {Press(12, 53)}},
                      {Both(Selection("A:\\NC\\..\\"), Shows(12, 7, Padded("O1001.NC", 14))), {Release(12, 53)}},
                      // And on a file they choose it.
                      {AfterReads(3), {Press(12, 7)}},
                      {Selection("A:\\NC\\O1001.NC"), {Release(12, 7)}},
                      {AfterReads(3), {Press(12, 7)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(results, (std::vector<std::string>{"A:\\NC\\O1001.NC"}));
}

TEST_F(DialogMouseTest, APressAfterOneElsewhereIsNoDoubleClick) {
    // The file that was highlighted last is not chosen by one press that follows, within the
    // window, a press on the other list, on the button row or on nothing.
    const auto root = MakeTree("elsewhere", {{"NC"}, {"A.NC", "B.NC"}});
    ASSERT_EQ(Select(root,
                     {{Selection("A:\\A.NC"), {Press(13, 53)}},
                      {AfterReads(3), {Release(13, 53)}},
                      {AfterReads(3), {Press(12, 7)}},
                      {AfterReads(3), {Release(12, 7)}},
                      {AfterReads(3), {Press(21, 30)}},
                      {AfterReads(3), {Release(21, 30)}},
                      {AfterReads(3), {Press(12, 7)}},
                      {AfterReads(3), {Release(12, 7)}},
                      {AfterReads(3), {Press(3, 3)}},
                      {AfterReads(3), {Release(3, 3)}},
                      {AfterReads(3), {Press(12, 7)}},
                      {AfterReads(3), {Release(12, 7)}},
                      // Nor does a press on the directory list enter the entry highlighted there.
                      {AfterReads(3), {Press(13, 53)}},
                      {AfterReads(3), {Release(13, 53)}},
                      {Both(Selection("A:"), AfterReads(3)), {Special(SpecialKey::Escape)}}}),
              0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(results, (std::vector<std::string>{""}));
}

TEST_F(DialogMouseTest, TheButtonPairFollowsThePointerAndActsOnRelease) {
    const auto root = MakeTree("buttons", {{"NC"}, {"A.NC", "NC/B.NC"}});
    constexpr int kPressed = 0xC5, kNormal = 0xE5;
    ASSERT_EQ(
        Select(root,
               {{Selection("A:\\A.NC"), {Press(21, 50)}},
                {Both(Look(21, 51, kPressed), Look(21, 61, kNormal)), {Press(21, 62)}},
                {Both(Look(21, 51, kNormal), Both(Look(21, 60, kPressed), Look(21, 67, kPressed))), {Press(21, 58)}},
                {Both(Look(21, 51, kNormal), Look(21, 61, kNormal)), {Press(21, 55)}},
                {Look(21, 51, kPressed), {Press(20, 55)}},
                // Released off the row: nothing, both buttons normal again.
                {Look(21, 51, kNormal), {Release(20, 55)}},
                {AfterReads(20), {Special(SpecialKey::Tab)}},
                // Confirm with the directories in focus enters the highlighted one.
                {Selection("A:\\NC\\"), {Press(21, 57)}},
                {Look(21, 51, kPressed), {Release(21, 57)}},
                {Both(Selection("A:\\NC\\..\\"), Look(21, 51, kNormal)), {Press(21, 60)}},
                {Look(21, 61, kPressed), {Release(21, 67)}},
                // The second opening, where the first closed: confirm chooses the current file.
                {Selection("A:\\NC\\B.NC"), {Press(21, 50)}},
                {Look(21, 51, kPressed), {Release(21, 50)}}},
               2),
        0);
    EXPECT_EQ(unfinished(), 0u) << Stuck();
    EXPECT_EQ(results, (std::vector<std::string>{"", "A:\\NC\\B.NC"}));
}

}  // namespace
}  // namespace kald::testing
