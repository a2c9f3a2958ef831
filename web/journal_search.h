#pragma once
// The journal as the web view reads it: the journal's own store and query, whichever store
// holds it (an SQLite file, or the PostgreSQL database a shop's servers share).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "journal/row.h"
#include "journal/store.h"

namespace kald::web {

class JournalSource {
public:
    virtual ~JournalSource() = default;
    // The rows that match, newest first; none, with why, when the journal cannot be read. A
    // journal that does not exist yet holds no rows.
    virtual std::optional<journal::Page> List(const journal::Query& query, std::string* why) const = 0;
};

// The store opened for reading at the first search and kept; one search at a time, as a
// store's connection is one. A store that failed is opened again at the next search.
class StoreJournal final : public JournalSource {
public:
    // where empty: no journal, and no rows.
    explicit StoreJournal(journal::StorePlace place) : place_(std::move(place)) {}
    std::optional<journal::Page> List(const journal::Query& query, std::string* why) const override;

private:
    const journal::StorePlace place_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<journal::Store> store_;
};

}  // namespace kald::web
