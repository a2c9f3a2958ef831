#pragma once
// What changed between two versions of a program, line by line, as the web view shows it.

#include <string>
#include <string_view>
#include <vector>

namespace kald::web {

struct DiffLine {
    char op = ' ';  // ' ' in both, '-' only in the older, '+' only in the newer
    std::string text;

    bool operator==(const DiffLine&) const = default;
};

// The lines of from and to, in order, each marked; the fewest lines marked that turn from into
// to, the lines taken out of a change before those put in. Line ends (LF, CR LF or CR) are not
// part of a line. The work is bounded whatever the two texts: memory grows with their lines
// only, and two versions too far apart to be compared in reasonable time are shown as the
// older's changed lines taken out and the newer's put in.
std::vector<DiffLine> Diff(std::string_view from, std::string_view to);

}  // namespace kald::web
