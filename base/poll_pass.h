#pragma once
// The pace of a program that polls the keyboard in a loop, as this machine keeps it. A key
// poll that finds no key, right after one that found none, lasts one pass while a double
// click may be under way; so a program that counts the passes of its loop counts time, and
// its double click spans kDoubleClickTime / kPollPass passes.

#include <chrono>

namespace kald {

// How long one pass of a polling loop takes.
inline constexpr std::chrono::milliseconds kPollPass{2};
// A second press within this time of the first one's release is a double click.
inline constexpr std::chrono::milliseconds kDoubleClickTime{400};

}  // namespace kald
