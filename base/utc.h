#pragma once
// Times of the wall clock as KALD writes them: always UTC, in the few forms the journal, the
// server's files, its log, its JSON and the answers to a control's request use. Every one of
// them is made here, so that a time reads the same wherever it is shown.

#include <chrono>
#include <string>

namespace kald {

enum class UtcForm {
    kSeconds,  // 2027-01-05T02:23:40Z: the log, the JSON of the lines and the versions
    kMillis,   // 2027-01-05T02:23:40.123Z: the journal's rows and the line states
    kStamp,    // 20270105T022340Z: a part of a file's name (NONAME-, FAILED-)
    kListing,  // 2027-01-05,02.23: a listing punched to a control, in its own code
};

std::string FormatUtc(std::chrono::system_clock::time_point at, UtcForm form);

// FormatUtc of the wall clock's now.
std::string UtcNow(UtcForm form = UtcForm::kMillis);

}  // namespace kald
