#pragma once
// Where the journal is kept. Never in the folder KALD starts in: that is the operator's program
// folder, whose every file the send dialog offers to the NC. The journal belongs to the user's
// state: $XDG_STATE_HOME/kald/ (~/.local/state/kald/ without it), unless --journal or the
// `journal` key of kald.toml names another file or a PostgreSQL database's URL.

#include <filesystem>
#include <string>

#include "base/database_url.h"

namespace kald::host {

struct JournalPlace {
    // The journal's file, made absolute so that no name is ever taken for an SQLite URI, or a
    // database's URL as given.
    std::string where = {};
    // The file in the state folder where a database's rows wait while it cannot be reached.
    std::string spool = {};
    // The name this server's rows carry.
    std::string server = {};
    // When where is empty: one line for the operator.
    std::string error = {};
};

struct Options;

// The user's state folder: $XDG_STATE_HOME/kald, or ~/.local/state/kald; empty when neither
// can be known.
std::filesystem::path StateFolder();

// given: --journal's value; configured: kald.toml's. The state folder is made (mode 0700) when
// it is missing and the journal or its spool is to be kept there.
JournalPlace FindJournalPlace(const std::string& given, const std::string& configured);

// The name this server's rows carry: the configured one, else the host's name.
std::string ServerName(const std::string& configured);

// The journal's place as the command line and kald.toml (in the folder KALD starts in) give it.
JournalPlace JournalPlaceOf(const Options& options);

}  // namespace kald::host
