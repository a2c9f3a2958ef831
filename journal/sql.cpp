#include "journal/sql.h"

#include <charconv>

namespace kald::journal {

namespace {

std::string Param(Dialect dialect, int n, bool integer = false) {
    if (dialect == Dialect::Sqlite) return "?" + std::to_string(n);
    // PostgreSQL is told each parameter's type, which it cannot always infer (in length(), ||).
    return "$" + std::to_string(n) + (integer ? "::bigint" : "::text");
}

std::string Contains(Dialect dialect, const std::string& column, const std::string& param) {
    return dialect == Dialect::Sqlite ? "instr(" + column + ", " + param + ") > 0"
                                      : "strpos(" + column + ", " + param + ") > 0";
}

Value Text(const std::string& text) { return {text, false}; }
Value Text(const std::optional<std::string>& text) { return {text, false}; }
Value Integer(std::int64_t n) { return {std::to_string(n), true}; }

std::int64_t Number(const std::optional<std::string>& text) {
    std::int64_t n = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), n);
    return n;
}

constexpr const char* kWritten[] = {"key",           "server",        "started", "ended",     "direction",
                                    "port",          "settings",      "machine", "host_path", "dos_name",
                                    "line_bytes",    "program_bytes", "blocks",  "sha256",    "parity_faults",
                                    "parity_blocks", "line_errors",   "result"};
constexpr int kWrittenCount = sizeof kWritten / sizeof kWritten[0];
constexpr bool kWrittenInteger[] = {false, false, false, false, false, false, false, false, false,
                                    false, true,  true,  true,  false, true,  false, true,  false};

}  // namespace

const char* const kRowColumns =
    "id, key, server, started, ended, direction, port, settings, machine, host_path, dos_name, line_bytes, "
    "program_bytes, blocks, sha256, parity_faults, parity_blocks, line_errors, result";

std::string UpsertSql(Dialect dialect) {
    std::string columns, params, updates;
    for (int i = 0; i < kWrittenCount; ++i) {
        const std::string c = kWritten[i];
        columns += (i ? ", " : "") + c;
        params += (i ? ", " : "") + Param(dialect, i + 1, kWrittenInteger[i]);
        if (c != "key" && c != "started") updates += std::string(updates.empty() ? "" : ", ") + c + " = excluded." + c;
    }
    // A row written again late (from the spool, after its end was written directly) must not
    // take the end back.
    return "INSERT INTO transfers (" + columns + ") VALUES (" + params + ") ON CONFLICT (key) DO UPDATE SET " +
           updates + " WHERE transfers.ended IS NULL OR excluded.ended IS NOT NULL";
}

std::vector<Value> RowValues(const Row& r) {
    return {Text(r.key),          Text(r.server),          Text(r.started),   Text(r.ended),    Text(r.direction),
            Text(r.port),         Text(r.settings),        Text(r.machine),   Text(r.hostPath), Text(r.dosName),
            Integer(r.lineBytes), Integer(r.programBytes), Integer(r.blocks), Text(r.sha256),   Integer(r.parityFaults),
            Text(r.parityBlocks), Integer(r.lineErrors),   Text(r.result)};
}

std::string ListSql(Dialect dialect, const Query& q, std::vector<Value>* values) {
    std::string where;
    auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    auto param = [&](const std::string& text) {
        values->push_back(Text(text));
        return Param(dialect, static_cast<int>(values->size()));
    };
    if (q.machine) add("machine = " + param(*q.machine));
    if (q.program) {
        const std::string p = param(*q.program);
        add("(" + Contains(dialect, "dos_name", p) + " OR " + Contains(dialect, "host_path", p) + ")");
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
    std::string sql = std::string("SELECT ") + kRowColumns + " FROM transfers" + where + " ORDER BY id DESC";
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
    r.key = column(1).value_or("");
    r.server = column(2);
    r.started = column(3).value_or("");
    r.ended = column(4);
    r.direction = column(5).value_or("");
    r.port = column(6).value_or("");
    r.settings = column(7).value_or("");
    r.machine = column(8);
    r.hostPath = column(9).value_or("");
    r.dosName = column(10).value_or("");
    r.lineBytes = Number(column(11));
    r.programBytes = Number(column(12));
    r.blocks = Number(column(13));
    r.sha256 = column(14);
    r.parityFaults = Number(column(15));
    r.parityBlocks = column(16).value_or("");
    r.lineErrors = Number(column(17));
    r.result = column(18);
    return r;
}

std::string PutLineStateSql(Dialect d) {
    return "INSERT INTO line_states (server, machine, state, updated) VALUES (" + Param(d, 1) + ", " + Param(d, 2) +
           ", " + Param(d, 3) + ", " + Param(d, 4) +
           ") ON CONFLICT (server, machine) DO UPDATE SET state = excluded.state, updated = excluded.updated";
}

const char* const kLineStatesSql = "SELECT server, machine, state, updated FROM line_states ORDER BY server, machine";

}  // namespace kald::journal
