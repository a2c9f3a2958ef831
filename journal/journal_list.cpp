#include "journal/journal_list.h"

#include <wchar.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/charset.h"
#include "base/database_url.h"
#include "journal/passwords.h"
#include "journal/query.h"
#include "journal/sqlite_store.h"
#include "journal/store.h"

namespace kald::journal {

namespace {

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

// "send", "recv"; "release", the longest of an action's.
constexpr int kDirectionWidth = 4;
constexpr int kActionDirectionWidth = 7;

std::string Right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// "2026-12-21T05:40:12.345Z" as "2026-12-21 05:40:12".
std::string Shown(const std::string& time) {
    std::string t = time.substr(0, 19);
    if (t.size() > 10) t[10] = ' ';
    return t;
}

// One line of the table: 78 columns. Who asked for a transfer, and an action's longer
// direction, take their places from the file's when a row has them, so that the line still fits.
std::string Line(const std::string& id, const std::string& started, const std::string& direction, int directionWidth,
                const std::string& file, const std::string& bytes, const std::string& faults,
                const std::string& result, const std::string& sha256, const std::optional<std::string>& by) {
    const int fileWidth = (by ? 9 : 15) - (directionWidth - kDirectionWidth);
    std::string row = Right(id, 4) + " " + Fit(started, 19) + " " + Fit(direction, directionWidth) + " " + Fit(file, fileWidth) +
                      " " + Right(bytes, 7) + " " + Right(faults, 4) + " " + Fit(result, 10) + " " + Fit(sha256, 8) +
                      (by ? " " + Fit(*by, 5) : std::string());
    row.erase(row.find_last_not_of(' ') + 1);
    return row + "\n";
}

}  // namespace

int PrintJournal(const ListOptions& options, std::ostream& out, std::ostream& err) {
    const bool database = IsDatabaseUrl(options.path);
    const std::string shown = ForTerminal(database ? WithoutPassword(options.path) : options.path);
    if (!database) {
        std::string why;
        switch (JournalFileKind(options.path, &why)) {
        case FileKind::Missing:
            if (!options.json) err << "kald: no transfers yet: there is no journal " << shown << "\n";
            return 0;
        case FileKind::Other: err << "kald: the journal " << shown << " " << why << "\n"; return 2;
        case FileKind::Regular: break;
        }
    }
    std::string why;
    const auto store = OpenStore({options.path, options.spool}, false, &why);
    std::optional<Page> page;
    if (store) page = store->List({.limit = options.last}, &why);
    if (!page) {
        err << "kald: the journal " << shown << " cannot be read: " << ForTerminal(why) << "\n";
        return 1;
    }
    // Asked for newest first, shown oldest first.
    std::reverse(page->rows.begin(), page->rows.end());
    const bool anyBy = std::any_of(page->rows.begin(), page->rows.end(), [](const Row& r) { return r.by.has_value(); });
    const auto by = [&](const Row& r) { return anyBy ? std::optional<std::string>(r.by.value_or("")) : std::nullopt; };
    const bool anyAction =
        std::any_of(page->rows.begin(), page->rows.end(), [](const Row& r) { return IsActionDirection(r.direction); });
    const int directionWidth = anyAction ? kActionDirectionWidth : kDirectionWidth;
    for (std::size_t i = 0; i < page->rows.size(); ++i) {
        const Row& r = page->rows[i];
        if (options.json) {
            out << RowJson(r) << "\n";
            continue;
        }
        if (i == 0)
            out << Line("ID", "STARTED (UTC)", "DIR", directionWidth, "FILE", "BYTES", "PAR", "RESULT", "SHA-256",
                        anyBy ? std::optional<std::string>("BY") : std::nullopt);
        std::string line = Line(std::to_string(r.id), Shown(r.started), r.direction == "receive" ? "recv" : r.direction,
                                directionWidth, r.hostPath.empty() ? r.dosName : r.hostPath, std::to_string(r.programBytes),
                                std::to_string(r.parityFaults), r.result.value_or("unfinished"),
                                r.sha256 ? r.sha256->substr(0, 8) : "", by(r));
        // A send restarted from a block says so after the rest, which keeps its columns.
        if (r.fromBlock) line.insert(line.size() - 1, "  from " + ForTerminal(*r.fromBlock));
        out << line;
    }
    if (page->rows.empty() && !options.json) err << "kald: no transfers in the journal " << shown << "\n";
    if (page->waiting > 0)
        err << "kald: the journal is behind: the rows of " << page->waiting << " transfers of this host wait in "
            << ForTerminal(options.spool) << " for the database\n";
    return 0;
}

}  // namespace kald::journal
