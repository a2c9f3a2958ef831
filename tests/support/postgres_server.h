#pragma once
// A PostgreSQL server of the test's own: made with initdb in a temporary folder and run with
// pg_ctl, listening on a Unix socket in that folder only, never on the network. As root it
// runs as the postgres user, since the server refuses to run as root.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kald::testing {

class PostgresServer {
public:
    // Throws std::runtime_error, saying what is missing, when no server can be made.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The database's URL for libpq.
    std::string Url() const;
    // A fast stop: the connections are cut, as when a shop's database goes away.
    void Stop();
    void Start();

private:
    void Run(const std::string& command) const;

    std::filesystem::path folder_;
    std::filesystem::path bin_;
    std::string as_;  // the prefix that runs a command as the server's user
    bool running_ = false;
};

}  // namespace kald::testing
