#include "journal/columns.h"

#include <algorithm>

#include <charconv>
#include <type_traits>

namespace kald::journal {

namespace {

Value Of(const std::string& text) { return {text, false}; }
Value Of(const std::optional<std::string>& text) { return {text, false}; }
Value Of(std::int64_t n) { return {std::to_string(n), true}; }

void Assign(std::string& to, const std::optional<std::string>& text) { to = text.value_or(""); }
void Assign(std::optional<std::string>& to, const std::optional<std::string>& text) { to = text; }
void Assign(std::int64_t& to, const std::optional<std::string>& text) {
    to = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), to);
}

template <auto member>
Value Get(const Row& row) {
    return Of(row.*member);
}

template <auto member>
void Set(Row& row, const std::optional<std::string>& text) {
    Assign(row.*member, text);
}

template <auto member>
constexpr Column Field(const char* name, const char* constraint, bool keyed = false) {
    using Type = std::remove_cvref_t<decltype(std::declval<Row>().*member)>;
    return {name, std::is_same_v<Type, std::int64_t>, constraint, keyed, &Get<member>, &Set<member>};
}

Value ProgramValue(const Row& row) {
    const auto n = ProgramOfRow(row);
    return n ? Of(*n) : Value{std::nullopt, true};
}

// Times are UTC in ISO 8601; an unfinished row has no end and no result. The blocks of the
// first parity faults are a list of numbers, comma-separated. The key is unique; rows of the
// first journals have none.
constexpr Column kColumns[] = {
    Field<&Row::key>("key", "", true),
    Field<&Row::server>("server", "", true),
    Field<&Row::started>("started", "NOT NULL"),
    Field<&Row::ended>("ended", ""),
    Field<&Row::direction>("direction", "NOT NULL"),
    Field<&Row::port>("port", "NOT NULL"),
    Field<&Row::settings>("settings", "NOT NULL"),
    Field<&Row::machine>("machine", ""),
    Field<&Row::hostPath>("host_path", "NOT NULL"),
    Field<&Row::dosName>("dos_name", "NOT NULL"),
    Field<&Row::lineBytes>("line_bytes", "NOT NULL DEFAULT 0"),
    Field<&Row::programBytes>("program_bytes", "NOT NULL DEFAULT 0"),
    Field<&Row::blocks>("blocks", "NOT NULL DEFAULT 0"),
    Field<&Row::sha256>("sha256", ""),
    Field<&Row::parityFaults>("parity_faults", "NOT NULL DEFAULT 0"),
    Field<&Row::parityBlocks>("parity_blocks", "NOT NULL DEFAULT ''"),
    Field<&Row::lineErrors>("line_errors", "NOT NULL DEFAULT 0"),
    Field<&Row::result>("result", ""),
    Field<&Row::fromBlock>("from_block", "", true),
    Field<&Row::by>("by", "", true),
    // Searched through its index: a program's transfers are found without reading the rest.
    {"program", true, "", true, &ProgramValue, nullptr},
};

// The file's own name: what follows the last folder, of a host path or a DOS name.
std::string_view FileName(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "O1234..." or "1234...": the number of up to eight digits it begins with, a letter O before
// them or none (a control's program numbers have at most eight).
std::optional<std::int64_t> Leading(std::string_view text, bool whole) {
    if (!text.empty() && (text.front() == 'O' || text.front() == 'o')) text.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 8 || (whole && digits != text.size())) return std::nullopt;
    std::int64_t n = 0;
    std::from_chars(text.data(), text.data() + digits, n);
    return n;
}

}  // namespace

std::span<const Column> TransferColumns() { return kColumns; }

std::string ColumnDefinitions(Dialect dialect, bool kept) {
    std::string sql;
    for (const Column& c : kColumns) {
        if (kept && !c.read) continue;
        const char* type = c.integer ? (dialect == Dialect::Sqlite ? "INTEGER" : "bigint")
                                     : (dialect == Dialect::Sqlite ? "TEXT" : "text");
        sql += std::string(sql.empty() ? "" : ",\n    ") + c.name + " " + type;
        if (*c.constraint) sql += std::string(" ") + c.constraint;
        // SQLite's is an index of its own, since a table made before the key was added to it.
        if (dialect == Dialect::Postgres && std::string_view(c.name) == "key") sql += " UNIQUE";
    }
    return sql;
}

std::optional<std::int64_t> ProgramOfRow(const Row& row) {
    return Leading(FileName(row.hostPath.empty() ? row.dosName : row.hostPath), false);
}

std::optional<std::int64_t> ProgramOfSearch(std::string_view text) { return Leading(text, true); }

bool IsActionDirection(std::string_view direction) {
    return std::find(std::begin(kActionDirections), std::end(kActionDirections), direction) != std::end(kActionDirections);
}

}  // namespace kald::journal
