#pragma once
// The journal: every transfer one row of its store (an SQLite file, or a PostgreSQL database a
// shop's servers share), written when the transfer starts and completed when it ends, so that
// a row left without its end tells of a process that never finished (a crash, SIGKILL, the
// power gone). The store is opened at the first transfer. A journal that cannot be opened or
// written never stops a transfer: the first failure is told once, and the transfers go on; a
// database out of reach is told once too, and its rows wait until it is back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/transfer_watch.h"

#include "journal/row.h"
#include "journal/store.h"

namespace kald {
class ProgramDigest;
}

namespace kald::journal {

// A new row's key, unique across servers and processes.
std::string NewRowKey();

struct JournalOptions {
    std::string server;  // the name each row carries
    std::string spool;   // where a database's rows wait; empty: they cannot
};

class Journal final : public TransferWatcher {
public:
    // tell hears the one line for the operator when the journal fails.
    using Tell = std::function<void(const std::string&)>;

    // where: an SQLite file's path or a PostgreSQL URL.
    Journal(std::string where, Tell tell, JournalOptions options = {});
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void TransferStarted(const Transfer& transfer) override;
    void ProgramBytes(const Transfer& transfer, std::string_view bytes) override;
    void TransferEnded(const Transfer& transfer) override;
    void TransferNamed(const Transfer& transfer) override;
    void TransferMoved(const Transfer& transfer) override;


private:
    bool Open();
    void Write(const Row& row);
    void Fail(const std::string& what);
    std::string Digest();

    std::string where_;
    Tell tell_;
    JournalOptions options_;
    std::unique_ptr<Store> store_;
    bool told_ = false;
    bool toldWaiting_ = false;
    Row row_;      // the transfer under way
    Row lastRow_;  // the transfer that ended last; no key when there is none
    std::unique_ptr<ProgramDigest> sha_;  // the program's SHA-256 so far
};

}  // namespace kald::journal
