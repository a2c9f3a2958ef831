#pragma once
// A PostgreSQL URL's password, kept out of every message that names the database.

#include <string>
#include <vector>

namespace kald::journal {

// The URL as messages show it: without the password, wherever it was given.
std::string WithoutPassword(const std::string& url);
// The URL's passwords as a message might quote them: as written and as decoded.
std::vector<std::string> Passwords(const std::string& url);

}  // namespace kald::journal
