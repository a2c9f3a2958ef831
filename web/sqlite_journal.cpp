/*
 * Answers a journal search from an SQLite file with one fixed statement, opening and closing the
 * database within each call. The search's fields are bound to numbered parameters, the rows are
 * gathered newest first, and they are handed over only if the whole result was read. A caller can
 * thus tell an empty result from a failure, which gives none.
 */
#include <algorithm>
#include <filesystem>

#include "journal/database.h"
#include "web/journal_search.h"

namespace kald::web {

namespace {

// Every criterion is a bound parameter; an empty one matches all. A time given only in part
// ("2027-01-02") is compared as text, which ISO 8601 keeps in order: "until" takes the whole
// of its last day, minute or second.
constexpr const char* kSearch = R"(
SELECT id, started, coalesce(ended, ''), direction, coalesce(machine, ''), port, host_path, dos_name,
       program_bytes, coalesce(sha256, ''), coalesce(result, '')
FROM transfers
WHERE (?1 = '' OR machine = ?1)
  AND (?2 = '' OR instr(upper(dos_name), upper(?2)) > 0 OR instr(upper(host_path), upper(?2)) > 0)
  AND (?3 = '' OR direction = ?3)
  AND (?4 = '' OR coalesce(result, 'unfinished') = ?4)
  AND (?5 = '' OR started >= ?5)
  AND (?6 = '' OR substr(started, 1, length(?6)) <= ?6)
  AND (?7 < 0 OR id < ?7)
  AND (?9 = '' OR sha256 = ?9)
ORDER BY id DESC
LIMIT ?8
)";

}  // namespace

std::optional<std::vector<JournalRow>> SqliteJournal::Find(const JournalSearch& search, std::string* why) const {
    std::vector<JournalRow> rows;
    std::error_code ec;
    // A journal not yet written is no error: the answer is an empty list, and why stays untouched.
    if (!std::filesystem::exists(path_, ec)) return rows;
    sqlite3* db = journal::OpenDatabase(path_, false, why);
    if (!db) return std::nullopt;
    std::optional<std::vector<JournalRow>> out;
    {
        // The inner block ends the statement before the connection is closed below, since
        // sqlite3_close refuses a connection with statements still open.
        journal::Statement find(db, kSearch);
        if (!find.Ready()) {
            if (why) *why = journal::LastError(db);
            sqlite3_close(db);
            return std::nullopt;
        }
        find.Bind(1, search.machine);
        find.Bind(2, search.program);
        find.Bind(3, search.direction);
        // "unfinished" finds the rows whose result is still null, though such a row comes back
        // with an empty result.
        find.Bind(4, search.result);
        find.Bind(5, search.since);
        // With "2027-01-02" the first 10 characters of started are compared, so a row of
        // 2027-01-02T23:59:59Z is still in.
        find.Bind(6, search.until);
        // Ids are compared with <, so passing the last id of one page as before fetches the next
        // without repeating it; -1 switches the test off.
        find.Bind(7, search.before.value_or(-1));
        // SQLite takes a negative LIMIT as no limit at all, so the number is forced into 1 to
        // kMostRows.
        find.Bind(8, std::clamp<std::int64_t>(search.limit, 1, kMostRows));
        find.Bind(9, search.sha256);
        int step;
        while ((step = find.Step()) == SQLITE_ROW) {
            // Columns count from 0 here, while the parameters above count from 1.
            rows.push_back({.id = find.Int(0),
                            .started = find.Text(1).value_or(""),
                            .ended = find.Text(2).value_or(""),
                            .direction = find.Text(3).value_or(""),
                            .machine = find.Text(4).value_or(""),
                            .port = find.Text(5).value_or(""),
                            .hostPath = find.Text(6).value_or(""),
                            .dosName = find.Text(7).value_or(""),
                            .programBytes = find.Int(8),
                            .sha256 = find.Text(9).value_or(""),
                            .result = find.Text(10).value_or("")});
        }
        // Any other ending means that reading broke off, and the rows gathered so far are dropped
        // rather than passed off as the full result.
        if (step == SQLITE_DONE) {
            out = std::move(rows);
        } else if (why) {
            *why = journal::LastError(db);
        }
    }
    sqlite3_close(db);
    return out;
}

}  // namespace kald::web
