#include "fixture.h"

#include <cstdio>
#include <regex>

namespace kald::e2e {

// The file the operator should get for a program the NC holds as text: its tape from the first
// "%" to the second, without CR and spaces, each block ending CR LF, the ":" some NCs punch for
// the "O" of the program number as "O", and the end-of-file mark after the last line end.
std::string StoredFromTape(std::string_view text) {
    const auto first = text.find('%');
    const auto second = text.find('%', first + 1);
    std::string out;
    for (const char c : text.substr(first, second - first + 1)) {
        switch (c) {
            case '\r':
            case ' ': break;
            case '\n': out += "\r\n"; break;
            case ':': out += 'O'; break;
            default: out += c;
        }
    }
    return out + "\r\n\x1a";
}

std::string NcsimLine(KaldSession& nc) {
    const std::regex first(R"(^kald-ncsim: line (\S+) at \d+ bit/s *$)");
    std::smatch m;
    std::string row;
    if (!nc.WaitUntil([&] { return std::regex_match(row = nc.RowUtf8(1), m, first); })) return {};
    return m[1].str();
}

std::string OutputWithinEightyColumns(const std::string& command) {
    FILE* out = ::popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr) << command;
    if (!out) return {};
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        text += line;
        EXPECT_LE(std::string(line).size(), 80u) << line;  // 79 columns and the line end
    }
    EXPECT_EQ(::pclose(out), 0) << command;
    return text;
}

void ExpectSettingsAsBefore(const termios& before, const termios& after) {
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_line, before.c_line);
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// Once the program has gone the terminal still shows its last screen, with the cursor shown
// at the start of a row below everything on it, where the shell's prompt overwrites nothing.
void ExpectLastScreenKept(const KaldSession& s, const std::vector<std::string>& shown) {
    const auto screen = s.ScreenText();
    for (const auto& text : shown) EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
    const auto cursor = s.Cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.col, 1);
    for (int row = cursor.row; row <= 25; ++row) EXPECT_EQ(s.RowUtf8(row), std::string(80, ' ')) << row << "\n" << screen;
}

// The error report and the break wait for a key, taken only after a pause that empties the
// keyboard: one is typed again and again until the program has ended.
std::optional<int> PressKeysUntilExit(KaldSession& s) {
    std::optional<int> status;
    s.WaitUntil([&] {
        s.SendKeys(" ");
        return (status = s.WaitForExit(100ms)).has_value();
    });
    return status;
}

// The row whose text begins with the given text; 0 when none does.
int RowStarting(const KaldSession& s, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (s.RowUtf8(row).rfind(text, 0) == 0) return row;
    return 0;
}

}  // namespace kald::e2e
