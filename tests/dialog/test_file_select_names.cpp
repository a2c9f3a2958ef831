// The file selection dialog over what a host's folders may hold and DOS's never did: names
// with control codes, directories named like drive entries, folders that cannot be listed,
// and more entries than a list can count.

#include "dialog/dialog_fixture.h"

namespace kald::testing {
namespace {

using machine::SpecialKey;

const std::string kTl = "\x86\xAE", kTr = "\x86\xB4", kBl = "\x86\xB7", kBr = "\x86\xBD";

std::string Padded(const std::string& s, std::size_t n) {
    std::string out = s;
    out.resize(n, ' ');
    return out;
}

TEST_F(DialogTest, ControlCodesInNamesAreShownAndActOnNothing) {
    // FF would clear the dialog, VT and 1Ch to 1Fh move the cursor, BEL ring, LF end the row.
    const std::string name = std::string("\x0C\x07\x0B\x0A\x1C\x1D\x1E\x1F", 8) + ".NC";
    const auto root = MakeTree("controls", {{std::string("D\x0C", 2)}, {name}});
    machine::TextVram shown;
    ASSERT_EQ(Select(root, {{Selection("A:\\" + name), {Special(SpecialKey::Tab)}},
                            {Selection(std::string("A:\\D\x0C\\", 6)),
                             {Special(SpecialKey::Tab)}},
                            {[&](const machine::TextVram& v) { shown = v; return true; }, {Special(SpecialKey::Escape)}}}),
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

}  // namespace
}  // namespace kald::testing
