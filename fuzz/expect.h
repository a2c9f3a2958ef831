#pragma once
// What a fuzz target holds the code to. A broken expectation is a finding as much as a
// sanitizer's report: it ends the run, and libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace kald::fuzz {

inline void Expect(bool holds, const char* what, std::source_location where = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expected %s\n", where.file_name(), static_cast<unsigned>(where.line()), what);
    std::abort();
}

}  // namespace kald::fuzz
