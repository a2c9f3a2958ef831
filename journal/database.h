#pragma once
// The journal's SQLite database: its tables, how it is opened, and prepared statements that take
// every value from outside as a bound parameter.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/sql.h"

namespace kald::journal {

// Opens the database, for writing (created with its table when missing) or only for reading.
// nullptr, with why filled, when it cannot be.
sqlite3* OpenDatabase(const std::string& path, bool write, std::string* why);

// Makes the database at path with the setup's statements, aside under a name of its own and
// put in place in one step, unless another process has put one there first (which counts as
// made). why: what failed.
bool MakeDatabase(const std::string& path, const std::string& setup, std::string* why);

// Whether the table has the column (false too when there is no such table).
bool HasColumn(sqlite3* db, const char* table, const char* column);

// Whether the database has a table, index or trigger of the name.
bool Has(sqlite3* db, const char* name);

// What SQLite says of the database's last failure.
std::string LastError(sqlite3* db);

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ready() const { return stmt_ != nullptr; }
    // Parameters are numbered from 1, as in the SQL's ?1, ?2, ...
    void Bind(int index, std::string_view text);
    void Bind(int index, std::int64_t value);
    void BindNull(int index);
    // The values from the one numbered first on.
    void Bind(const std::vector<Value>& values, int first = 1);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Ready to be stepped again, with new values bound.
    void Reset();

    std::optional<std::string> Text(int column) const;
    std::int64_t Int(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kald::journal
