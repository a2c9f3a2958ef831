/*
 * Sets up and runs a private PostgreSQL server by shelling out to its own tools. The constructor
 * finds the binaries, makes the folder, runs initdb and starts the server; Stop and Start can then
 * alternate over the same data. Run carries out each of these commands and throws on failure,
 * while running_ tells the destructor whether a server is left to stop.
 */
#include "support/postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kald::testing {

namespace fs = std::filesystem;

namespace {

// The newest server Debian's postgresql installed.
fs::path ServerBinaries() {
    fs::path best;
    std::error_code ec;
    // With ec given, a missing directory yields no entries instead of an exception, and the empty
    // result is reported by the constructor.
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = version.path() / "bin";
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && (best.empty() || bin > best)) best = bin;
    }
    return best;
}

}  // namespace

PostgresServer::PostgresServer() {
    bin_ = ServerBinaries();
    if (bin_.empty())
        throw std::runtime_error(
            "no PostgreSQL server: /usr/lib/postgresql/*/bin/initdb is missing "
            "(install Debian's postgresql, as build.sh does)");
    char name[] = "/tmp/kald-pg-XXXXXX";  // short: a socket's path has room for 107 bytes
    // mkdtemp replaces the X's in name itself, so name is the real path from here on.
    if (!::mkdtemp(name)) throw std::runtime_error("no temporary folder for the PostgreSQL server");
    folder_ = name;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) throw std::runtime_error("running as root and there is no postgres user to run the server as");
        // mkdtemp gives access to the owner alone, so without this the postgres user could not
        // enter the folder.
        if (::chown(name, pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot give the server its folder");
        as_ = "runuser -u postgres -- ";
    }
    Run("initdb -D " + (folder_ / "data").string() +
        " -U kald -A trust -E UTF8 --locale=C --no-sync --no-instructions");
    Start();
}

PostgresServer::~PostgresServer() {
    // The server must be down before its folder goes. The data is thrown away, so an immediate
    // stop will do, and its result is ignored because a destructor must not throw.
    if (running_)
        std::system((as_ + (bin_ / "pg_ctl").string() + " -D " + (folder_ / "data").string() +
                     " -m immediate -w stop >/dev/null 2>&1")
                        .c_str());
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void PostgresServer::Run(const std::string& command) const {
    // The command starts with the tool's name, so joining it to bin_ gives "<bin>/initdb -D ...".
    // Output is appended, so a failure's message also shows what earlier commands printed.
    const std::string line = as_ + (bin_ / command).string() + " >>" + (folder_ / "server.log").string() + " 2>&1";
    if (std::system(line.c_str()) != 0) {
        std::string log;
        if (FILE* f = std::fopen((folder_ / "server.log").c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
            std::fclose(f);
        }
        throw std::runtime_error("PostgreSQL: " + command + " failed:\n" + log);
    }
}

// libpq takes a host that begins with a slash as the folder of the Unix socket.
std::string PostgresServer::Url() const { return "postgresql:///postgres?host=" + folder_.string() + "&user=kald"; }

void PostgresServer::Stop() {
    Run("pg_ctl -D " + (folder_ / "data").string() + " -m fast -w stop");
    // Reached only when the stop succeeded; after a throw the destructor still tries to stop the
    // server.
    running_ = false;
}

void PostgresServer::Start() {
    // fsync off: the tests look at what the server holds, not at what a power loss leaves.
    Run("pg_ctl -D " + (folder_ / "data").string() + " -l " + (folder_ / "postgres.log").string() + " -w -o \"-k " +
        folder_.string() + " -c listen_addresses= -F\" start");
    running_ = true;
}

}  // namespace kald::testing
