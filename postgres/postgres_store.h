#pragma once
// The journal in a PostgreSQL database that several servers write at once, through libpq. A
// database that cannot be reached loses no row: the row waits in the spool, and is written
// before the next one once the database is back.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/passwords.h"
#include "journal/spool.h"
#include "journal/sql.h"
#include "journal/store.h"

struct pg_conn;

namespace kald::journal {

class PostgresStore final : public Store {
public:
    PostgresStore(std::string url, std::string spool, bool write);
    ~PostgresStore() override;

    Written Write(const Row& row, std::string* why) override;
    void TryAgain() override { away_.reset(); }
    std::optional<Page> List(const Query& query, std::string* why) override;
    bool PutLineState(const LineState& state, std::string* why) override;
    std::optional<std::vector<LineState>> LineStates(std::string* why) override;
    std::string Name() const override;

private:
    bool Connect(std::string* why);
    bool Upsert(const Row& row, std::string* why);
    // Drops a connection the server has ended, so that the next call makes a new one.
    void Failed(std::string* why);

    std::string url_;
    bool write_;
    std::optional<Spool> spool_;
    pg_conn* conn_ = nullptr;
    bool prepared_ = false;  // the upsert, on this connection
    Searchable has_;         // what this connection's tables have
    // Why the database was not reached, while a transfer's rows go straight to the spool: a
    // database that does not answer holds each transfer once, at its start, not at every row.
    std::optional<std::string> away_;
};

}  // namespace kald::journal
