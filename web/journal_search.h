#pragma once
// The journal as the web view searches it: the transfers, newest first, a page at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kald::web {

struct JournalSearch {
    std::string machine;    // exactly
    std::string program;    // "O1234", "1234" or part of the file's name
    std::string direction;  // send, receive
    std::string result;     // done, error, cancelled, interrupted, ...; "unfinished" for none yet
    std::string since;      // UTC ISO 8601, or its first part ("2027-01-02")
    std::string until;
    std::string sha256;     // exactly: the transfers of one version of a program
    std::int64_t limit = 50;
    std::optional<std::int64_t> before;  // only rows older than this one: the next page
};

struct JournalRow {
    std::int64_t id = 0;
    std::string started;
    std::string ended;
    std::string direction;
    std::string machine;
    std::string port;
    std::string hostPath;
    std::string dosName;
    std::int64_t programBytes = 0;
    std::string sha256;
    std::string result;  // empty: unfinished
};

class JournalSource {
public:
    virtual ~JournalSource() = default;
    // The rows that match, newest first; none, with why, when the journal cannot be read. A
    // journal that does not exist yet holds no rows.
    virtual std::optional<std::vector<JournalRow>> Find(const JournalSearch& search, std::string* why) const = 0;
};

// The largest page asked for is cut to this.
inline constexpr std::int64_t kMostRows = 500;

// The journal in an SQLite file, opened for each search and only for reading, so that the
// view never holds the writers up.
class SqliteJournal final : public JournalSource {
public:
    explicit SqliteJournal(std::string path) : path_(std::move(path)) {}
    std::optional<std::vector<JournalRow>> Find(const JournalSearch& search, std::string* why) const override;

private:
    std::string path_;
};

}  // namespace kald::web
