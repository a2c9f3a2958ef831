#pragma once
// The statements both stores run, written once: they differ only in how a parameter is
// written and how a text is looked for in another. Every value from outside is a parameter.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/row.h"

namespace kald::journal {

enum class Dialect { Sqlite, Postgres };

// A parameter's value: text, or NULL; integer says SQLite is to bind it as a number.
struct Value {
    std::optional<std::string> text;
    bool integer = false;
};

// The columns a listing selects, in the order RowFrom reads them.
extern const char* const kRowColumns;

// Writes a row by its key; the values are RowValues'.
std::string UpsertSql(Dialect dialect);
std::vector<Value> RowValues(const Row& row);

// The rows a query asks for, newest first; values receives the parameters.
std::string ListSql(Dialect dialect, const Query& query, std::vector<Value>* values);
// A row from a result's columns, each as text or NULL.
Row RowFrom(const std::function<std::optional<std::string>(int)>& column);

// Writes a line's state by its server and machine: server, machine, state, updated.
std::string PutLineStateSql(Dialect dialect);
extern const char* const kLineStatesSql;

}  // namespace kald::journal
