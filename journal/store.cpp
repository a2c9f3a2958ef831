#include "journal/store.h"

#include "base/database_url.h"
#include "journal/postgres_store.h"
#include "journal/sqlite_store.h"

namespace kald::journal {

std::unique_ptr<Store> OpenStore(const StorePlace& place, bool write, std::string* why) {
    if (IsDatabaseUrl(place.where)) return std::make_unique<PostgresStore>(place.where, place.spool, write);
    return SqliteStore::Open(place.where, write, why);
}

}  // namespace kald::journal
