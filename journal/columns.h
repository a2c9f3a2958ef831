#pragma once
// The transfers table's columns, named once: the SQLite journal, the spool and the PostgreSQL
// journal make their tables, their statements and the reading of a row from this one list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "journal/row.h"

namespace kald::journal {

enum class Dialect { Sqlite, Postgres };

// A parameter's value: text, or NULL; integer says SQLite is to bind it as a number.
struct Value {
    std::optional<std::string> text;
    bool integer = false;
};

struct Column {
    const char* name;
    bool integer;
    // As a table made now declares it ("NOT NULL DEFAULT 0"); a table a shop already has
    // keeps what it was made with.
    const char* constraint;
    // Added to the first journal's table later: a journal only read may lack them.
    bool keyed;
    Value (*value)(const Row&);
    // nullptr for a column made from the others, which is written and searched, never read.
    void (*read)(Row&, const std::optional<std::string>&);
};

// After id, in the table's order.
std::span<const Column> TransferColumns();

// The columns' definitions for a CREATE TABLE, id not among them; kept: without the columns
// made from the others, as the spool keeps a row.
std::string ColumnDefinitions(Dialect dialect, bool kept = false);

// The number of the program a row's file holds, by its name: O1234.NC, O1234-BACK.NC and
// 1234.NC are 1234; the host's file first, else the DOS name's.
std::optional<std::int64_t> ProgramOfRow(const Row& row);
// The number a search names: "1234", "O1234" or "o01234"; none for any other text.
std::optional<std::int64_t> ProgramOfSearch(std::string_view text);

}  // namespace kald::journal
