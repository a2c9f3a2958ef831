#pragma once
// The server's log: one line an event on stderr, "who: event: reason", written whole in one
// write so that the lines of the supervisor, its threads and its stations never mix. Every
// process of the server writes it this way (a station through its channel, so that the
// supervisor names the line).

#include <string>

namespace kald::serve {

void Log(const std::string& who, const std::string& event, const std::string& reason = {});

// The server's own name in its log.
inline constexpr const char* kServer = "kald serve";

}  // namespace kald::serve
