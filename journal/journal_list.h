#pragma once
// `kald journal`: the record of transfers, as a table that fits 80 columns or as one JSON
// object a line, oldest first.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace kald::journal {

struct ListOptions {
    std::string path = {};   // an SQLite file's path or a PostgreSQL URL
    std::string spool = {};  // for a database: where its rows wait while it cannot be reached
    std::optional<std::int64_t> last = {};  // only the last N transfers
    bool json = false;
};

// Prints the rows on out; what went wrong, one line, on err. Returns the exit status: 0, 1
// when the journal cannot be read, 2 when what is named is no journal's file (a FIFO, a
// device, a directory). A journal that does not exist yet holds no transfers. Rows that wait
// for the database are told on err: the journal is behind.
int PrintJournal(const ListOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kald::journal
