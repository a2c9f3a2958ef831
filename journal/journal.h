#pragma once
// The journal: every transfer one row of an SQLite database, written when the transfer starts
// and completed when it ends, so that a row left without its end tells of a process that never
// finished (a crash, SIGKILL, the power gone). The database is opened at the first transfer.
// A journal that cannot be opened or written never stops a transfer: the first failure is told
// once, and the transfers go on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/transfer_watch.h"

struct sqlite3;
struct sha256_ctx;

namespace kald::journal {

// The file name of the journal in the folder KALD starts in.
inline constexpr const char* kDefaultFile = "kald-journal.sqlite3";

class Journal final : public TransferWatcher {
public:
    // tell hears the one line for the operator when the journal fails.
    using Tell = std::function<void(const std::string&)>;

    Journal(std::string path, Tell tell);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void TransferStarted(const Transfer& transfer) override;
    void ProgramBytes(const Transfer& transfer, std::string_view bytes) override;
    void TransferEnded(const Transfer& transfer) override;
    void TransferMoved(const Transfer& transfer) override;


private:
    bool Open();
    bool Insert(const Transfer& transfer);
    bool Complete(const Transfer& transfer, const std::string& sha256);
    void Fail(const std::string& what);
    std::string Digest();

    std::string path_;
    Tell tell_;
    sqlite3* db_ = nullptr;
    bool told_ = false;
    std::int64_t row_ = 0;       // the row of the transfer under way; 0 when it has none yet
    std::int64_t lastRow_ = 0;   // the row of the transfer that ended last
    std::string started_;        // when it started, as written
    std::unique_ptr<sha256_ctx> sha_;  // the program's SHA-256 so far
};

// The time as the journal writes it: UTC, ISO 8601, to the millisecond.
std::string UtcNow();

}  // namespace kald::journal
