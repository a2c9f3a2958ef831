#pragma once
// The command line of the machine KALD runs on (the program itself takes none): the menu's
// options, and the subcommands that transfer and check programs from a script.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/ambiguous_width.h"

namespace kald::host {

inline constexpr const char* kProfileFileName = "kald.toml";

enum class Command { Menu, Send, Receive, Check, Serve, Queue, Review };

struct Options {
    Command command = Command::Menu;

    // The line, for the menu as for the transfers.
    std::string com1 = "/dev/ttyS0";
    bool com1Given = false;
    std::string machine;  // --machine NAME: the profile in kald.toml; empty: none
    std::optional<int> speed;  // --speed N of a transfer, in place of XFRCNF.CNF's and the profile's

    // The menu.
    std::vector<std::pair<char, std::string>> drives;  // --drive L=DIR, in order
    bool demo = false;
    bool noMouse = false;                          // the terminal's mouse is never used
    std::optional<AmbiguousWidth> ambiguousWidth;  // nullopt (auto): the terminal is asked
    bool listPorts = false;
    bool version = false;

    // The journal of transfers: --journal PATH or URL (empty: kald.toml's, else the file in the
    // user's state folder, see host/journal_place.h), --no-journal.
    std::string journal;
    bool noJournal = false;
    // `kald journal [--last N] [--json]`: the record printed.
    bool listJournal = false;
    bool newToken = false;  // kald token
    std::optional<std::int64_t> journalLast;
    bool journalJson = false;

    // The subcommands.
    std::vector<std::string> files;        // the host files named, in order
    std::optional<double> timeoutSeconds;  // receive: give up after this much silence
    bool force = false;                    // receive: replace an existing file; send: send what the check refuses
    bool quiet = false;                    // no progress line
    bool json = false;                     // the summary as JSON on stdout
    std::size_t maxBlock = 256;            // check: the longest block the control takes

    // kald serve [NAME]... (the names in files; none: every machine of kald.toml), and the
    // hidden options a station of it is started with.
    std::string config = kProfileFileName;  // --config FILE
    std::string http;                       // --http ADDRESS:PORT: the web view; empty: as kald.toml says
    std::string station;                    // --station NAME
    int controlFd = -1;                     // --control-fd FD
    // kald queue NAME FILE | --list | --pause/--resume/--cancel NAME [--id N]
    bool queueList = false;
    std::string queueAction;  // "pause", "resume", "cancel"; empty: queue FILE
    std::optional<std::int64_t> queueId;
    // kald review --list | --release/--reject NAME PROGRAM (files: NAME, PROGRAM)
    bool reviewList = false;
    std::string reviewAction;  // "release", "reject"

    std::string help;  // the text of --help, when it was asked for: print it and end
};

struct OptionsResult {
    std::optional<Options> options;
    std::string error;  // one line, when options is empty
};

OptionsResult ParseOptions(const std::vector<std::string>& args);

// The command's name as the operator typed it ("kald send"), for its messages.
std::string CommandName(Command command);

}  // namespace kald::host
