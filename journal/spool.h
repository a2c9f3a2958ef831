#pragma once
// Where a database's rows wait while it cannot be reached: an SQLite file in the user's state
// folder. A station is a process of its own that may end before the database is back, so the
// rows must outlive it; whichever process writes to the database next hands them on first.

#include <cstdint>
#include <functional>
#include <string>

#include "journal/row.h"

struct sqlite3;

namespace kald::journal {

class Spool {
public:
    // path: the spool's file; place: the database its rows are for (a spool may hold rows for
    // a database the shop has since left, which wait for that one).
    Spool(std::string path, std::string place) : path_(std::move(path)), place_(std::move(place)) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool Add(const Row& row, std::string* why);
    // Hands the rows waiting to write, oldest first; each one written leaves the spool. Stops
    // at the first that is not written: false then.
    bool Flush(const std::function<bool(const Row&)>& write, std::string* why);
    // The transfers whose rows wait for the database.
    std::int64_t Count();
    const std::string& Path() const { return path_; }

private:
    bool Open(bool create, std::string* why);

    std::string path_;
    std::string place_;
    sqlite3* db_ = nullptr;
};

}  // namespace kald::journal
