#pragma once
// The statements both stores run, written once: they differ only in how a parameter is
// written and how a text is looked for in another. Every value from outside is a parameter.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/columns.h"
#include "journal/row.h"

namespace kald::journal {

// The columns' names, comma-separated, in the table's order; kept: as the spool keeps a row.
std::string ColumnNames(bool kept = false);

// Writes a row by its key; the values are RowValues'.
std::string UpsertSql(Dialect dialect);
// Every column's value, in the table's order; kept: only those the spool keeps.
std::vector<Value> RowValues(const Row& row, bool kept = false);

// What a store's table has that the first journals lacked: a journal only read is taken as it
// is, and searched without what it lacks.
struct Searchable {
    bool keyed = true;     // the key and the server
    bool programs = true;  // the program number of each row
    bool names = true;     // the index of the names' every three characters
    // Columns added since that a journal only read may lack, read as NULL.
    std::vector<std::string> lacking = {};
};

// PostgreSQL's names of a row, both in one text that its index of every three characters holds:
// a text without a line break is in one of them exactly when it is in this.
inline constexpr const char* kBothNames = "(dos_name || E'\\n' || host_path)";

// The columns a listing selects, in the order RowFrom reads them: id, then each column read back.
std::string RowSelect(const Searchable& has = {});

// The rows a query asks for, newest first; values receives the parameters.
std::string ListSql(Dialect dialect, const Query& query, std::vector<Value>* values, const Searchable& has = {});
// A row from a result's columns, each as text or NULL.
Row RowFrom(const std::function<std::optional<std::string>(int)>& column);

// Writes a line's state by its server and machine: server, machine, state, updated.
std::string PutLineStateSql(Dialect dialect);
extern const char* const kLineStatesSql;

}  // namespace kald::journal
