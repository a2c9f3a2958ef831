/*
 * Decides where transfers are recorded and under which server name. JournalPlaceOf reads the shop
 * settings, lets FindJournalPlace weigh the command line's choice against the configured one, then
 * fills in the server name. Trouble comes back as text in the result's error, and where then stays
 * empty.
 */
#include "host/journal_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/options.h"
#include "host/profiles.h"

namespace kald::host {

namespace fs = std::filesystem;

fs::path StateFolder() {
    // XDG counts a relative value as not set.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return fs::path(state) / "kald";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".local" / "state" / "kald";
    return {};
}

namespace {

// Makes the folder and those above it that are missing, each readable by its user alone: the
// journal tells which programs went where.
bool MakeFolder(const fs::path& folder, std::string* why) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // Works from the top down: with only ~/.local there, making ~/.local/state/kald first makes
    // state, then kald. The comparison with folder ends the recursion at the root, which is its
    // own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder && !MakeFolder(folder.parent_path(), why))
        return false;
    // EEXIST is accepted because another process may have made the folder since the test above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = folder.string() + " cannot be made: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

JournalPlace FindJournalPlace(const std::string& given, const std::string& configured) {
    const std::string chosen = given.empty() ? configured : given;
    JournalPlace place;
    const fs::path state = StateFolder();
    const bool database = IsDatabaseUrl(chosen);
    // A file named outright gets no folder made for it; only the default file and a database's
    // spool live in the state folder.
    if (chosen.empty() || database) {
        std::string why;
        if (state.empty()) why = "neither XDG_STATE_HOME nor HOME is set";
        if (!why.empty() || !MakeFolder(state, &why)) {
            place.error = "the journal has no place: " + why + "; give --journal PATH";
            return place;
        }
        if (database) place.spool = (state / "journal-spool.sqlite3").string();
    }
    if (database) {
        place.where = chosen;
        return place;
    }
    const fs::path path = chosen.empty() ? state / "journal.sqlite3" : fs::path(chosen);
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    place.where = ec ? path.string() : absolute.string();
    return place;
}

std::string ServerName(const std::string& configured) {
    if (!configured.empty()) return configured;
    // One byte is kept back from gethostname, as a name cut short may come without its terminating
    // zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

JournalPlace JournalPlaceOf(const Options& options) {
    const auto shop = LoadShopSettings(options.config.empty() ? kProfileFile : options.config);
    if (!shop.settings) return {.error = shop.error};
    JournalPlace place = FindJournalPlace(options.journal, shop.settings->journal);
    place.server = ServerName(shop.settings->server);
    return place;
}

}  // namespace kald::host
