#pragma once
// The journal in an SQLite file: the default, embedded, with nothing to set up.

#include <memory>
#include <optional>
#include <string>

#include "journal/store.h"

struct sqlite3;

namespace kald::journal {

class Statement;

enum class FileKind { Missing, Regular, Other };

// What the path is, found without blocking on it (a FIFO with no writer would hold an open for
// reading for ever); why tells what Other is.
FileKind JournalFileKind(const std::string& path, std::string* why);

class SqliteStore final : public Store {
public:
    // A journal that is not a regular file is refused; one for writing is created when missing.
    static std::unique_ptr<SqliteStore> Open(const std::string& path, bool write, std::string* why);
    ~SqliteStore() override;

    Written Write(const Row& row, std::string* why) override;
    std::optional<Page> List(const Query& query, std::string* why) override;
    bool PutLineState(const LineState& state, std::string* why) override;
    std::optional<std::vector<LineState>> LineStates(std::string* why) override;
    std::string Name() const override { return path_; }

private:
    SqliteStore(std::string path, sqlite3* db);
    std::string path_;
    sqlite3* db_;
    // Prepared once: a journal writes the same statement twice a transfer.
    std::unique_ptr<Statement> upsert_;
};

}  // namespace kald::journal
