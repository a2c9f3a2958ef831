#include "journal/journal.h"

#include <nettle/sha2.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/charset.h"
#include "journal/database.h"

namespace kald::journal {

namespace {

const char* DirectionText(TransferDirection d) { return d == TransferDirection::Receive ? "receive" : "send"; }

// Names and paths are kept as text that a terminal and JSON can show: a DOS name in UTF-8, and
// whatever is no part of a UTF-8 character, or a control code, as \xNN.
std::string DosNameText(const std::string& sjis) {
    if (auto utf8 = SjisToUtf8(sjis)) return ForTerminal(*utf8);
    return SjisForTerminal(sjis);
}

std::string BlockList(const std::vector<std::uint64_t>& blocks) {
    std::string s;
    for (const auto b : blocks) s += (s.empty() ? "" : ",") + std::to_string(b);
    return s;
}

std::int64_t Count(std::uint64_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];  // room for any year the formats can print
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

Journal::Journal(std::string path, Tell tell) : path_(std::move(path)), tell_(std::move(tell)) {}

Journal::~Journal() { sqlite3_close(db_); }

void Journal::Fail(const std::string& what) {
    if (told_) return;
    told_ = true;
    if (tell_) tell_("the journal " + ForTerminal(path_) + " " + what + "; the transfers go on without it");
}

bool Journal::Open() {
    if (db_) return true;
    std::string why;
    db_ = OpenDatabase(path_, true, &why);
    if (!db_) Fail("cannot be opened: " + why);
    return db_ != nullptr;
}

void Journal::TransferStarted(const Transfer& transfer) {
    started_ = UtcNow();
    row_ = lastRow_ = 0;
    // Nettle's SHA-256 asks for no set-up of a library: a process that makes one transfer pays
    // for its bytes only.
    if (!sha_) sha_ = std::make_unique<sha256_ctx>();
    sha256_init(sha_.get());
    if (Open()) Insert(transfer);
}

void Journal::ProgramBytes(const Transfer&, std::string_view bytes) {
    if (sha_) sha256_update(sha_.get(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string Journal::Digest() {
    if (!sha_) return {};
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(sha_.get(), sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

bool Journal::Insert(const Transfer& t) {
    Statement insert(db_,
                     "INSERT INTO transfers (started, direction, port, settings, machine, host_path, dos_name) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert.Ready()) {
        Fail("cannot be written: " + LastError(db_));
        return false;
    }
    insert.Bind(1, started_);
    insert.Bind(2, DirectionText(t.start.direction));
    insert.Bind(3, ForTerminal(t.start.port));
    insert.Bind(4, t.start.settings);
    if (t.start.machine.empty()) insert.BindNull(5);
    else insert.Bind(5, ForTerminal(t.start.machine));
    insert.Bind(6, ForTerminal(t.start.hostPath));
    insert.Bind(7, DosNameText(t.start.dosName));
    if (insert.Step() != SQLITE_DONE) {
        Fail("cannot be written: " + LastError(db_));
        return false;
    }
    row_ = sqlite3_last_insert_rowid(db_);
    return true;
}

bool Journal::Complete(const Transfer& t, const std::string& sha256) {
    Statement update(db_,
                     "UPDATE transfers SET ended = ?1, line_bytes = ?2, program_bytes = ?3, blocks = ?4, sha256 = ?5, "
                     "parity_faults = ?6, parity_blocks = ?7, line_errors = ?8, result = ?9 WHERE id = ?10");
    if (!update.Ready()) {
        Fail("cannot be written: " + LastError(db_));
        return false;
    }
    update.Bind(1, UtcNow());
    update.Bind(2, Count(t.lineBytes));
    update.Bind(3, Count(t.programBytes));
    update.Bind(4, Count(t.blocks));
    if (sha256.empty()) update.BindNull(5);
    else update.Bind(5, sha256);
    update.Bind(6, Count(t.parityFaults));
    update.Bind(7, BlockList(t.faultBlocks));
    update.Bind(8, Count(t.lineErrors));
    update.Bind(9, ResultText(t.result, t.number));
    update.Bind(10, row_);
    if (update.Step() != SQLITE_DONE) {
        Fail("cannot be written: " + LastError(db_));
        return false;
    }
    return true;
}

void Journal::TransferEnded(const Transfer& transfer) {
    const std::string sha256 = Digest();
    // A row that could not be written at the start (the journal was busy, say) is written
    // whole now.
    if (!Open()) return;
    if (row_ == 0 && !Insert(transfer)) return;
    if (Complete(transfer, sha256)) lastRow_ = row_;
    row_ = 0;
}

void Journal::TransferMoved(const Transfer& transfer) {
    if (!db_ || lastRow_ == 0) return;
    Statement update(db_, "UPDATE transfers SET host_path = ?1 WHERE id = ?2");
    update.Bind(1, ForTerminal(transfer.start.hostPath));
    update.Bind(2, lastRow_);
    if (!update.Ready() || update.Step() != SQLITE_DONE) Fail("cannot be written: " + LastError(db_));
}

}  // namespace kald::journal
