/*
 * Reads a program number off the start of a block, tests file names with that same reading, and
 * cuts the first parenthesised comment from a text.
 */
#include "base/program_file.h"

namespace kald {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string ProgramNumber(std::string_view block) {
    block = Trimmed(block);
    if (block.empty() || (block.front() != 'O' && block.front() != ':')) return "";
    std::size_t end = 1;
    while (end < block.size() && block[end] >= '0' && block[end] <= '9') ++end;
    // end counts the letter too, so one to eight digits pass; what follows them is ignored:
    // O12(TEST) gives O12.
    if (end == 1 || end > 9) return "";
    return "O" + std::string(block.substr(1, end - 1));
}

std::string NumberOfFile(std::string_view leaf) {
    if (leaf.size() < 5 || !leaf.ends_with(".NC")) return "";
    const std::string_view stem = leaf.substr(0, leaf.size() - 3);
    const std::string number = ProgramNumber(stem);
    // The stem must already be in its final form: :12.NC reads as O12, which differs from :12, so
    // it is refused.
    return number == stem ? number : "";
}

std::string FirstComment(std::string_view head) {
    const auto open = head.find('(');
    if (open == std::string_view::npos) return "";
    // (A(B)C) gives A(B)C; a line break ends the comment at whatever depth.
    int depth = 0;
    for (std::size_t i = open; i < head.size(); ++i) {
        if (head[i] == '(') ++depth;
        else if (head[i] == ')' && --depth == 0) return std::string(head.substr(open + 1, i - open - 1));
        else if (head[i] == '\n') return std::string(head.substr(open + 1, i - open - 1));
    }
    return std::string(head.substr(open + 1));
}

}  // namespace kald
