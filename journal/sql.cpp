#include "journal/sql.h"

#include <algorithm>
#include <charconv>
#include <vector>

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

// What parts a file's name: dots, slashes and extensions are in every row, and tell none apart.
constexpr const char* kSeparators = " .,;:-_/\\~#()[]'\"";

// The longest part of the text between separators, which the names' index finds sooner than
// the whole text with the separators' common neighbours; the whole text when it has no part.
std::string TellingPart(const std::string& text) {
    std::string longest;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = std::min(text.find_first_of(kSeparators, from), text.size());
        if (end - from > longest.size()) longest = text.substr(from, end - from);
        from = end + 1;
    }
    // A program's number without its letter: every program's name begins with an O, so that
    // the O and two digits are in a hundredth of all names, its digits alone in far fewer.
    if (longest.size() >= 4 && (longest[0] == 'O' || longest[0] == 'o') && ProgramOfSearch(longest))
        longest.erase(0, 1);
    return longest.size() >= 3 ? longest : text;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// What the names' index is asked for a text it finds wherever it stands in a name: the first and
// the last of its three characters that hold no separator. Those are what tell names apart (the
// dots, slashes and extensions are in every row), and two of them are read far sooner than all;
// the rows they give are each checked for the whole text after. A text of separators alone is
// asked for by its own first and last.
std::string NameMatch(const std::string& text) {
    std::vector<std::size_t> starts;  // where each character begins
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(text.size());
    std::vector<std::string> telling;
    for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
        const std::string three = text.substr(starts[k], starts[k + 3] - starts[k]);
        if (three.find_first_of(kSeparators) == std::string::npos) telling.push_back(three);
    }
    if (telling.empty())
        for (std::size_t k = 0; k + 3 < starts.size(); ++k)
            telling.push_back(text.substr(starts[k], starts[k + 3] - starts[k]));
    if (telling.size() == 1 || telling.front() == telling.back()) return Quoted(telling.front());
    return Quoted(telling.front()) + " AND " + Quoted(telling.back());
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
        if (c.read) {
            const bool lacked = c.keyed && (!has.keyed || std::find(has.lacking.begin(), has.lacking.end(), c.name) !=
                                                              has.lacking.end());
            select += std::string(", ") + (lacked ? "NULL" : c.name);
        }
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
        } else if (dialect == Dialect::Postgres && has.names && q.program->find('\n') == std::string::npos) {
            // Both names in one text, read through one index: a text without a line break
            // cannot run from one name into the other.
            const std::string part = TellingPart(*q.program);
            add(std::string(kBothNames) + " LIKE " + param(Anywhere(part)) + " ESCAPE '\\'");
            if (part != *q.program) add(std::string("strpos(") + kBothNames + ", " + param(*q.program) + ") > 0");
        } else if (dialect == Dialect::Postgres) {
            const std::string part = TellingPart(*q.program);
            const std::string p = param(Anywhere(part));
            add("(dos_name LIKE " + p + " ESCAPE '\\' OR host_path LIKE " + p + " ESCAPE '\\')");
            if (part != *q.program) {
                const std::string whole = param(*q.program);
                add("(strpos(dos_name, " + whole + ") > 0 OR strpos(host_path, " + whole + ") > 0)");
            }
        } else {
            // The index hands its rows newest first, so that a page stops at its last row
            // rather than wait for every row the text is in.
            if (has.names && Characters(*q.program) >= 3) {
                from = "(SELECT rowid AS named FROM transfer_names WHERE transfer_names MATCH " +
                       param(NameMatch(*q.program)) + ") JOIN transfers ON id = named";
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
