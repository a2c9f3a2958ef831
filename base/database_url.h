#pragma once
// Where the journal is kept is a file's path or a PostgreSQL database's URL; both the command
// line and the journal tell them apart the same way.

#include <string_view>

namespace kald {

inline bool IsDatabaseUrl(std::string_view where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

}  // namespace kald
