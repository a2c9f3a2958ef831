#include "journal/sql.h"

#include <charconv>

namespace kald::journal {

namespace {

std::string Param(Dialect dialect, int n, bool integer = false) {
    if (dialect == Dialect::Sqlite) return "?" + std::to_string(n);
    // PostgreSQL is told each parameter's type, which it cannot always infer (in length(), ||).
    return "$" + std::to_string(n) + (integer ? "::bigint" : "::text");
}

Value Text(const std::string& text) { return {text, false}; }
Value Integer(std::int64_t n) { return {std::to_string(n), true}; }

std::int64_t Number(const std::optional<std::string>& text) {
    std::int64_t n = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), n);
    return n;
}

// The text as an FTS5 phrase, which the names' index finds wherever it stands in a name.
std::string Phrase(const std::string& text) {
    std::string phrase = "\"";
    for (const char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return phrase + "\"";
}

// The text as a LIKE pattern that matches it anywhere, its own % _ and \ as themselves.
std::string Anywhere(const std::string& text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Characters, not bytes: the index holds every three characters of a name.
std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string ColumnNames(bool kept) {
    std::string names;
    for (const Column& c : TransferColumns())
        if (!kept || c.read) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

std::string RowSelect(const Searchable& has) {
    std::string select = "id";
    for (const Column& c : TransferColumns())
        if (c.read) select += std::string(", ") + (c.keyed && !has.keyed ? "NULL" : c.name);
    return select;
}

std::string UpsertSql(Dialect dialect) {
    std::string params, updates;
    int n = 0;
    for (const Column& c : TransferColumns()) {
        params += (n ? ", " : "") + Param(dialect, n + 1, c.integer);
        ++n;
        const std::string name = c.name;
        if (name != "key" && name != "started")
            updates += std::string(updates.empty() ? "" : ", ") + name + " = excluded." + name;
    }
    // A row written again late (from the spool, after its end was written directly) must not
    // take the end back.
    return "INSERT INTO transfers (" + ColumnNames() + ") VALUES (" + params + ") ON CONFLICT (key) DO UPDATE SET " +
           updates + " WHERE transfers.ended IS NULL OR excluded.ended IS NOT NULL";
}

std::vector<Value> RowValues(const Row& r, bool kept) {
    std::vector<Value> values;
    for (const Column& c : TransferColumns())
        if (!kept || c.read) values.push_back(c.value(r));
    return values;
}

std::string ListSql(Dialect dialect, const Query& q, std::vector<Value>* values, const Searchable& has) {
    std::string where, from = "transfers", newest = "id DESC";
    auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    auto param = [&](const std::string& text) {
        values->push_back(Text(text));
        return Param(dialect, static_cast<int>(values->size()));
    };
    if (q.machine) add("machine = " + param(*q.machine));
    if (q.program) {
        // A program's number finds its files by the number their names begin with, through its
        // index; any other text a part of a name, through the index of the names' every three
        // characters (which a shorter text cannot use).
        if (const auto number = ProgramOfSearch(*q.program); number && has.programs) {
            values->push_back(Integer(*number));
            add("program = " + Param(dialect, static_cast<int>(values->size()), true));
        } else if (dialect == Dialect::Postgres) {
            const std::string p = param(Anywhere(*q.program));
            add("(dos_name LIKE " + p + " ESCAPE '\\' OR host_path LIKE " + p + " ESCAPE '\\')");
        } else {
            // The index hands its rows newest first, so that a page stops at its last row
            // rather than wait for every row the text is in.
            if (has.names && Characters(*q.program) >= 3) {
                from = "(SELECT rowid AS named FROM transfer_names WHERE transfer_names MATCH " +
                       param(Phrase(*q.program)) + ") JOIN transfers ON id = named";
                newest = "named DESC";
            }
            const std::string p = param(*q.program);
            add("(instr(dos_name, " + p + ") > 0 OR instr(host_path, " + p + ") > 0)");
        }
    }
    if (q.direction) add("direction = " + param(*q.direction));
    if (q.result) {
        if (*q.result == "unfinished") {
            add("result IS NULL");
        } else {
            // "error" finds every "error N"; "error 57" that one.
            const std::string p = param(*q.result);
            add("(result = " + p + " OR substr(result, 1, length(" + p + ") + 1) = " + p + " || ' ')");
        }
    }
    if (q.since) add("started >= " + param(*q.since));
    if (q.until) add("started < " + param(*q.until));
    if (q.sha256) add("sha256 = " + param(*q.sha256));
    std::string sql = "SELECT " + RowSelect(has) + " FROM " + from + where + " ORDER BY " + newest;
    if (q.limit) {
        values->push_back(Integer(*q.limit));
        sql += " LIMIT " + Param(dialect, static_cast<int>(values->size()), true);
    }
    if (q.offset > 0) {
        // SQLite takes an OFFSET only after a LIMIT; -1 is none.
        if (!q.limit) sql += dialect == Dialect::Sqlite ? " LIMIT -1" : " LIMIT ALL";
        values->push_back(Integer(q.offset));
        sql += " OFFSET " + Param(dialect, static_cast<int>(values->size()), true);
    }
    return sql;
}

Row RowFrom(const std::function<std::optional<std::string>(int)>& column) {
    Row r;
    r.id = Number(column(0));
    int n = 1;
    for (const Column& c : TransferColumns())
        if (c.read) c.read(r, column(n++));
    return r;
}

std::string PutLineStateSql(Dialect d) {
    return "INSERT INTO line_states (server, machine, state, updated) VALUES (" + Param(d, 1) + ", " + Param(d, 2) +
           ", " + Param(d, 3) + ", " + Param(d, 4) +
           ") ON CONFLICT (server, machine) DO UPDATE SET state = excluded.state, updated = excluded.updated";
}

const char* const kLineStatesSql = "SELECT server, machine, state, updated FROM line_states ORDER BY server, machine";

}  // namespace kald::journal
