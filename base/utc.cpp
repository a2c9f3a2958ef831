/*
 * Turns a clock time into UTC text in one of four fixed layouts. The time is cut to whole
 * milliseconds, split into seconds and a remainder, and broken into calendar fields that the
 * chosen form prints.
 */
#include "base/utc.h"

#include <cstdio>
#include <ctime>

namespace kald {

std::string FormatUtc(std::chrono::system_clock::time_point at, UtcForm form) {
    // Floor division, so that a time before 1970 keeps its milliseconds positive.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Integer division rounds toward zero, hence the 999 for negative times: -1 ms gives second -1
    // and, below, 999 ms; -1000 ms gives second -1 and 0 ms.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    // The _r form fills the caller's struct, so threads formatting at once share no buffer.
    gmtime_r(&seconds, &utc);
    const int year = utc.tm_year + 1900, month = utc.tm_mon + 1;
    char text[64];  // room for any year the forms can print
    switch (form) {
        case UtcForm::kSeconds:
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, utc.tm_mday, utc.tm_hour,
                          utc.tm_min, utc.tm_sec);
            break;
        case UtcForm::kMillis:
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, utc.tm_mday,
                          utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
            break;
        case UtcForm::kStamp:
            std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", year, month, utc.tm_mday, utc.tm_hour,
                          utc.tm_min, utc.tm_sec);
            break;
        case UtcForm::kListing:
            // Seconds are dropped, not rounded: 02:23:59 is listed as 02.23.
            std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d.%02d", year, month, utc.tm_mday, utc.tm_hour,
                          utc.tm_min);
            break;
    }
    return text;
}

std::string UtcNow(UtcForm form) { return FormatUtc(std::chrono::system_clock::now(), form); }

}  // namespace kald
