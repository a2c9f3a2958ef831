#include "journal/journal_list.h"

#include <sys/stat.h>
#include <wchar.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/charset.h"
#include "journal/database.h"

namespace kald::journal {

namespace {

// The newest N rows, given back oldest first; N < 0: all of them.
constexpr const char* kLastRows = "SELECT * FROM (SELECT * FROM transfers ORDER BY id DESC LIMIT ?1) ORDER BY id";

// SQLite writes the JSON itself, so that every text is escaped as JSON wants it.
const std::string kJsonQuery = std::string("SELECT json_object('id', id, 'started', started, 'ended', ended, "
    "'direction', direction, 'port', port, 'settings', settings, 'machine', machine, "
    "'host_path', host_path, 'dos_name', dos_name, 'line_bytes', line_bytes, "
    "'program_bytes', program_bytes, 'blocks', blocks, 'sha256', sha256, "
    "'parity_faults', parity_faults, 'parity_blocks', json('[' || parity_blocks || ']'), "
    "'line_errors', line_errors, 'result', result) FROM (") + kLastRows + ")";

const std::string kTableQuery = std::string("SELECT id, started, direction, coalesce(nullif(host_path, ''), dos_name), program_bytes, "
    "parity_faults, coalesce(result, 'unfinished'), coalesce(substr(sha256, 1, 8), '') FROM (") + kLastRows + ")";

// The columns a character takes on the terminal.
int Columns(char32_t c) {
    const int w = ::wcwidth(static_cast<wchar_t>(c));
    return w < 0 ? 1 : w;
}

// The UTF-8 text's characters with the columns each takes.
std::vector<std::pair<std::string, int>> Characters(std::string_view text) {
    std::vector<std::pair<std::string, int>> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.emplace_back(std::string(text.substr(i, n)), Columns(c));
        i += n;
    }
    return out;
}

// The text in exactly `width` columns: padded on the right, or cut on the left (where a long
// path's folders are) with an ellipsis, so that the file's own name stays.
std::string Fit(std::string_view text, int width) {
    const auto chars = Characters(ForTerminal(text));
    int total = 0;
    for (const auto& [s, w] : chars) total += w;
    std::string out;
    if (total <= width) {
        for (const auto& [s, w] : chars) out += s;
        return out + std::string(static_cast<std::size_t>(width - total), ' ');
    }
    int used = 1;  // the ellipsis
    std::size_t from = chars.size();
    while (from > 0 && used + chars[from - 1].second <= width) used += chars[--from].second;
    out = "\u2026";
    for (std::size_t k = from; k < chars.size(); ++k) out += chars[k].first;
    return out + std::string(static_cast<std::size_t>(width - used), ' ');
}

std::string Right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// "2026-12-21T05:40:12.345Z" as "2026-12-21 05:40:12".
std::string Shown(const std::string& time) {
    std::string t = time.substr(0, 19);
    if (t.size() > 10) t[10] = ' ';
    return t;
}

// One line of the table: 78 columns.
std::string Row(const std::string& id, const std::string& started, const std::string& direction,
                const std::string& file, const std::string& bytes, const std::string& faults,
                const std::string& result, const std::string& sha256) {
    std::string row = Right(id, 4) + " " + Fit(started, 19) + " " + Fit(direction, 4) + " " + Fit(file, 15) + " " +
                      Right(bytes, 7) + " " + Right(faults, 4) + " " + Fit(result, 10) + " " + Fit(sha256, 8);
    row.erase(row.find_last_not_of(' ') + 1);
    return row + "\n";
}

}  // namespace

int PrintJournal(const ListOptions& options, std::ostream& out, std::ostream& err) {
    struct stat st {};
    if (::stat(options.path.c_str(), &st) != 0) {
        if (!options.json) err << "kald: no transfers yet: there is no journal " << ForTerminal(options.path) << "\n";
        return 0;
    }
    std::string why;
    sqlite3* db = OpenDatabase(options.path, false, &why);
    if (!db) {
        err << "kald: the journal " << ForTerminal(options.path) << " cannot be read: " << why << "\n";
        return 1;
    }
    int status = 0;
    {
        Statement rows(db, options.json ? kJsonQuery.c_str() : kTableQuery.c_str());
        if (!rows.Ready()) {
            err << "kald: the journal " << ForTerminal(options.path) << " cannot be read: " << LastError(db) << "\n";
            sqlite3_close(db);
            return 1;
        }
        rows.Bind(1, options.last.value_or(-1));
        bool header = false;
        int step;
        while ((step = rows.Step()) == SQLITE_ROW) {
            if (options.json) {
                out << rows.Text(0).value_or("{}") << "\n";
                continue;
            }
            if (!header) {
                out << Row("ID", "STARTED (UTC)", "DIR", "FILE", "BYTES", "PAR", "RESULT", "SHA-256");
                header = true;
            }
            out << Row(std::to_string(rows.Int(0)), Shown(rows.Text(1).value_or("")),
                       rows.Text(2).value_or("") == "receive" ? "recv" : "send", rows.Text(3).value_or(""),
                       std::to_string(rows.Int(4)), std::to_string(rows.Int(5)), rows.Text(6).value_or(""),
                       rows.Text(7).value_or(""));
        }
        if (step != SQLITE_DONE) {
            err << "kald: the journal " << ForTerminal(options.path) << " cannot be read: " << LastError(db) << "\n";
            status = 1;
        } else if (!header && !options.json) {
            err << "kald: no transfers in the journal " << ForTerminal(options.path) << "\n";
        }
    }
    sqlite3_close(db);
    return status;
}

}  // namespace kald::journal
