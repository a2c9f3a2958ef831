#include "journal/journal.h"

#include <sys/random.h>

#include <chrono>

#include "base/charset.h"
#include "base/database_url.h"
#include "base/sha256.h"
#include "base/utc.h"
#include "journal/passwords.h"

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

// Random, so that no two servers, processes or transfers ever make the same one without asking
// each other.
std::string NewRowKey() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the system's randomness the time to the nanosecond and the address serve.
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        return "t" + std::to_string(now) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&now));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0xF];
    }
    return key;
}

Journal::Journal(std::string where, Tell tell, JournalOptions options)
    : where_(std::move(where)), tell_(std::move(tell)), options_(std::move(options)) {}

Journal::~Journal() = default;

void Journal::Fail(const std::string& what) {
    if (told_) return;
    told_ = true;
    const std::string name = IsDatabaseUrl(where_) ? WithoutPassword(where_) : where_;
    if (tell_) tell_("the journal " + ForTerminal(name) + " " + what + "; the transfers go on without it");
}

bool Journal::Open() {
    if (store_) return true;
    std::string why;
    store_ = OpenStore({where_, options_.spool}, true, &why);
    if (!store_) Fail("cannot be opened: " + why);
    return store_ != nullptr;
}

void Journal::Write(const Row& row) {
    if (!Open()) return;
    std::string why;
    switch (store_->Write(row, &why)) {
    case Written::Yes: return;
    case Written::Waiting:
        if (!toldWaiting_ && tell_)
            tell_("the journal " + ForTerminal(store_->Name()) + " cannot be reached: " + ForTerminal(why) +
                  "; its rows wait in " + ForTerminal(options_.spool) + " until it is back");
        toldWaiting_ = true;
        return;
    case Written::No: Fail("cannot be written: " + why); return;
    }
}

void Journal::TransferStarted(const Transfer& transfer) {
    const TransferStart& t = transfer.start;
    row_ = Row{.key = NewRowKey(),
               .server = options_.server.empty() ? std::nullopt : std::optional<std::string>(options_.server),
               .started = UtcNow(UtcForm::kMillis),
               .direction = DirectionText(t.direction),
               .port = ForTerminal(t.port),
               .settings = t.settings,
               .machine = t.machine.empty() ? std::nullopt : std::optional<std::string>(ForTerminal(t.machine)),
               .hostPath = ForTerminal(t.hostPath),
               .dosName = DosNameText(t.dosName),
               .fromBlock = t.fromBlock.empty() ? std::nullopt : std::optional<std::string>(t.fromBlock),
               .by = t.by.empty() ? std::nullopt : std::optional<std::string>(ForTerminal(t.by))};
    lastRow_ = Row{};
    if (store_) store_->TryAgain();
    sha_ = std::make_unique<ProgramDigest>();
    Write(row_);
}

void Journal::ProgramBytes(const Transfer&, std::string_view bytes) {
    if (sha_) sha_->Update(bytes);
}

std::string Journal::Digest() { return sha_ ? sha_->Hex() : std::string(); }

void Journal::TransferEnded(const Transfer& t) {
    const std::string sha256 = Digest();
    // A row that could not be written at the start (the journal was busy, say) is written
    // whole now: the store takes it by its key either way.
    row_.ended = UtcNow(UtcForm::kMillis);
    row_.lineBytes = Count(t.lineBytes);
    row_.programBytes = Count(t.programBytes);
    row_.blocks = Count(t.blocks);
    row_.sha256 = sha256.empty() ? std::nullopt : std::optional<std::string>(sha256);
    row_.parityFaults = Count(t.parityFaults);
    row_.parityBlocks = BlockList(t.faultBlocks);
    row_.lineErrors = Count(t.lineErrors);
    row_.result = ResultText(t.result, t.number);
    Write(row_);
    lastRow_ = row_;
}

// The running row takes the name at once, so that whoever reads the journal meanwhile sees
// which program is coming.
void Journal::TransferNamed(const Transfer& transfer) {
    if (row_.key.empty() || !lastRow_.key.empty()) return;
    row_.hostPath = ForTerminal(transfer.start.hostPath);
    row_.dosName = DosNameText(transfer.start.dosName);
    Write(row_);
}

void Journal::TransferMoved(const Transfer& transfer) {
    if (!store_ || lastRow_.key.empty()) return;
    lastRow_.hostPath = ForTerminal(transfer.start.hostPath);
    lastRow_.dosName = DosNameText(transfer.start.dosName);
    Write(lastRow_);
}

}  // namespace kald::journal
