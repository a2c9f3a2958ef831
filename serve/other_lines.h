#pragma once
// The lines of the other servers that write the same journal, as the web view shows them
// beside this server's own: read from the journal's line states, and read again whenever a
// server tells the database it wrote one (LISTEN kald_lines), on one connection of its own
// and a thread that sleeps on its socket. Only a PostgreSQL journal is shared, so the reader
// is in the PostgreSQL plugin (postgres/other_lines).

#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/lines.h"

namespace kald::serve {

class OtherLines {
public:
    virtual ~OtherLines() = default;
    // The other servers' lines, each marked stale once its state is some minutes old.
    virtual std::vector<web::LineView> Snapshot() const = 0;
    // changed is called on the reader's thread after the lines were read again, or when one
    // has turned stale.
    virtual std::shared_ptr<void> OnChange(std::function<void()> changed) = 0;
};

// The reader of the database at url (this server's lines, named server, left out), from the
// PostgreSQL plugin; nullptr, with why, when the plugin cannot be loaded.
std::unique_ptr<OtherLines> ReadOtherLines(const std::string& url, const std::string& server, std::string* why);

// When a state was written (UTC ISO 8601); none for a time that cannot be read.
std::optional<std::chrono::system_clock::time_point> UpdatedAt(const std::string& updated);
// Whether a state written at updated (UTC ISO 8601) is stale at now; a time that cannot be read
// is.
bool IsStale(const std::string& updated, std::chrono::system_clock::time_point now);

}  // namespace kald::serve
