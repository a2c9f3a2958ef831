#pragma once
// The command line of the machine KALD runs on (the program itself takes none).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/glyphs.h"

namespace kald::host {

struct MachineOptions {
    // The line, for the menu as for every subcommand.
    std::string com1 = "/dev/ttyS0";
    bool com1Given = false;
    std::string machine;  // --machine NAME: the profile in kald.toml; empty: none

    // The menu.
    std::vector<std::pair<char, std::string>> drives;  // --drive L=DIR, in order
    bool demo = false;
    bool noMouse = false;  // the terminal's mouse is never used
    std::optional<AmbiguousWidth> ambiguousWidth;  // nullopt (auto): the terminal is asked
    bool listPorts = false;
    bool version = false;

    // The journal of transfers: --journal PATH (empty: kald-journal.sqlite3 in the folder KALD
    // starts in), --no-journal.
    std::string journal;
    bool noJournal = false;
    // `kald journal [--last N] [--json]`: the record printed.
    bool listJournal = false;
    std::optional<std::int64_t> journalLast;
    bool journalJson = false;

    std::string help;  // the text of --help, when it was asked for: print it and end
};

struct OptionsResult {
    std::optional<MachineOptions> options;
    std::string error;  // one line, when options is empty
};

OptionsResult ParseMachineOptions(const std::vector<std::string>& args);

}  // namespace kald::host
