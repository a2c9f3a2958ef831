#pragma once
// One interface over the journal's stores: an SQLite file (the default, with nothing to set
// up) or a PostgreSQL database that several servers share.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/row.h"

namespace kald::journal {

enum class Written {
    Yes,
    Waiting,  // not now: the row waits in the spool for the database to be back
    No,       // lost: the store cannot be written and nothing could keep the row
};

class Store {
public:
    virtual ~Store() = default;
    // The row by its key: a new one, or the row of that key completed. A row whose end is
    // written never goes back to its start, whichever arrives last.
    virtual Written Write(const Row& row, std::string* why) = 0;
    // A new transfer begins: a store its last write could not reach is tried again at the next.
    virtual void TryAgain() {}
    virtual std::optional<Page> List(const Query& query, std::string* why) = 0;
    virtual bool PutLineState(const LineState& state, std::string* why) = 0;
    virtual std::optional<std::vector<LineState>> LineStates(std::string* why) = 0;
    // How messages call the store: a path, or a URL without its password.
    virtual std::string Name() const = 0;
};

struct StorePlace {
    std::string where;  // an SQLite file's path or a PostgreSQL URL
    std::string spool;  // for a database: the local file where its rows wait
};

// The store for writing (an SQLite file created with its tables when missing; a database is
// reached when a row is written) or for reading. nullptr, with why, when it cannot be.
std::unique_ptr<Store> OpenStore(const StorePlace& place, bool write, std::string* why);

}  // namespace kald::journal

// The PostgreSQL store's maker, the entry of its plugin.
extern "C" kald::journal::Store* kald_postgres_store(const kald::journal::StorePlace& place, bool write);
