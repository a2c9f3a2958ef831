#include "journal/store.h"

#include "base/database_url.h"
#include "base/plugin.h"
#include "journal/sqlite_store.h"

// The PostgreSQL store is the plugin's (postgres/postgres_store.cpp), or linked in.
#pragma weak kald_postgres_store

namespace kald::journal {

std::unique_ptr<Store> OpenStore(const StorePlace& place, bool write, std::string* why) {
    if (IsDatabaseUrl(place.where)) {
        auto* make = KALD_PLUGIN_ENTRY("postgres", kald_postgres_store, why);
        return std::unique_ptr<Store>(make ? make(place, write) : nullptr);
    }
    return SqliteStore::Open(place.where, write, why);
}

}  // namespace kald::journal
