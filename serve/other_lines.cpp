/*
 * Tells how old a line's written state is and gets the reader of other servers' lines from a
 * plugin. IsStale rests on UpdatedAt, and ReadOtherLines hands its caller the ownership of what
 * the plugin made.
 */
#include "serve/other_lines.h"

#include <cstdio>
#include <ctime>

#include "base/plugin.h"
#include "serve/line_publisher.h"

// The PostgreSQL plugin's maker of the reader (postgres/other_lines.cpp).
extern "C" kald::serve::OtherLines* kald_postgres_other_lines(const std::string& url, const std::string& server);
#pragma weak kald_postgres_other_lines

namespace kald::serve {

using Clock = std::chrono::system_clock;

std::optional<Clock::time_point> UpdatedAt(const std::string& updated) {
    std::tm t{};
    int ms = 0;
    const int n = std::sscanf(updated.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                              &t.tm_hour, &t.tm_min, &t.tm_sec, &ms);
    // sscanf gives the number of fields it filled: 6 up to the seconds, 7 with a fraction.
    if (n < 6) return std::nullopt;
    // A tm counts years from 1900 and months from 0; timegm takes it as UTC, where mktime would
    // apply the local zone.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return Clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(n == 7 ? ms : 0);
}

bool IsStale(const std::string& updated, Clock::time_point now) {
    const auto at = UpdatedAt(updated);
    return !at || now - *at > kLineStateStale;
}

std::unique_ptr<OtherLines> ReadOtherLines(const std::string& url, const std::string& server, std::string* why) {
    auto* make = KALD_PLUGIN_ENTRY("postgres", kald_postgres_other_lines, why);
    return std::unique_ptr<OtherLines>(make ? make(url, server) : nullptr);
}

}  // namespace kald::serve
