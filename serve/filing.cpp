#include "serve/filing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/backup_names.h"
#include "base/utc.h"
#include "host/dos_codes.h"
#include "services/error_tables.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnd = "%\r\n\x1A";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

// The highest N of name.~N~ in the folder, 0 when there is none.
unsigned HighestBackup(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    unsigned highest = 0;
    for (const Backup& b : BackupsOf(folder, name, ec)) highest = std::max(highest, b.number);
    if (ec) throw fs::filesystem_error("cannot read the folder", folder, ec);
    return highest;
}

}  // namespace

std::vector<Piece> SplitPrograms(std::string_view tape) {
    const auto first = tape.find('%');
    if (first == std::string_view::npos) return {{"", std::string(tape)}};
    // A reception broken off before its second "%" is read to its end.
    auto last = tape.rfind('%');
    if (last == first) last = tape.size();

    // Each block between the two "%", with the number it begins with.
    std::vector<Piece> pieces;
    std::string_view body = tape.substr(first + 1, last - first - 1);
    if (body.substr(0, 2) == "\r\n") body.remove_prefix(2);
    else if (body.substr(0, 1) == "\n") body.remove_prefix(1);
    while (!body.empty()) {
        auto eol = body.find('\n');
        const std::string_view block = body.substr(0, eol == std::string_view::npos ? body.size() : eol + 1);
        body.remove_prefix(block.size());
        const std::string number = ProgramNumber(block);
        if (pieces.empty() || !number.empty()) {
            if (pieces.empty() && number.empty() && Trimmed(block).empty()) continue;
            pieces.push_back({number, std::string(block)});
        } else {
            pieces.back().text += block;
        }
    }
    if (pieces.size() <= 1) return {{pieces.empty() ? "" : pieces.front().number, std::string(tape)}};
    for (Piece& p : pieces) {
        if (!p.text.empty() && p.text.back() != '\n') p.text += "\r\n";
        p.text = "%\r\n" + p.text + std::string(kEnd);
    }
    return pieces;
}

std::optional<std::string> PunchNumber(std::string_view head) {
    const auto first = head.find('%');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view body = head.substr(first + 1);
    for (auto eol = body.find('\n'); eol != std::string_view::npos; eol = body.find('\n')) {
        const std::string_view block = body.substr(0, eol + 1);
        body.remove_prefix(eol + 1);
        // The end of the "%" block itself, and blank blocks, come before the first program.
        if (Trimmed(block).empty()) continue;
        if (Trimmed(block) == "%") return "";
        return ProgramNumber(block);
    }
    return std::nullopt;
}

std::string NonameName(std::chrono::system_clock::time_point when) {
    return "NONAME-" + FormatUtc(when, UtcForm::kStamp) + ".NC";
}
std::string FailedName(std::chrono::system_clock::time_point when) {
    return "FAILED-" + FormatUtc(when, UtcForm::kStamp) + ".NC";
}

fs::path FileAs(const fs::path& folder, const std::string& name, const fs::path& from) {
    const fs::path to = folder / name;
    // The old file gets a second name before the new one takes its place, so that at every
    // moment name is a whole program and nothing is ever lost between the two.
    for (unsigned n = HighestBackup(folder, name) + 1;; ++n) {
        std::error_code ec;
        fs::create_hard_link(to, folder / BackupName(name, n), ec);
        if (!ec) break;
        if (ec == std::errc::no_such_file_or_directory && !fs::exists(fs::symlink_status(to))) break;
        if (ec != std::errc::file_exists) throw fs::filesystem_error("cannot keep the old program", to, ec);
    }
    fs::rename(from, to);
    return to;
}

fs::path FileText(const fs::path& folder, const std::string& name, std::string_view text) {
    static std::atomic<unsigned> serial{0};
    const fs::path temporary = folder / (".filing-" + std::to_string(serial++) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw fs::filesystem_error("cannot write the program", temporary, std::error_code(errno, std::generic_category()));
    // The reason is the host's own: a full folder says so, not a generic I/O error.
    int refused = 0;
    for (std::size_t done = 0; done < text.size() && !refused;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) refused = errno;
    }
    if (::close(fd) != 0 && !refused && errno != EINTR) refused = errno;
    if (refused) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("cannot write the program", temporary, std::error_code(refused, std::generic_category()));
    }
    try {
        return FileAs(folder, name, temporary);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

int FilingError(const std::error_code& refusal) {
    return ErrorForDos(host::DosCodeFor(host::FileStep::Write, refusal.value()));
}

}  // namespace kald::serve
