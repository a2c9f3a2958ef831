#pragma once
// Machine profiles: kald.toml in the directory KALD starts in, one table per machine tool
// under [machine.NAME], giving the port and the line that machine's control is set to; and
// the shop's own keys at the top: where the journal is kept (`journal`) and the name this
// server writes its rows under (`server` in [serve]).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/line.h"

namespace kald::host {

inline constexpr const char* kProfileFile = "kald.toml";

struct MachineProfile {
    std::string name;
    std::string port;  // empty: the file gives none
    LineProfile line;
    // What kald serve needs of it: the folder its programs are kept in (empty: NAME/ in the
    // directory the server starts in), and the number of the program the control punches to
    // ask for one ("O9999"), and how many received characters with a parity fault a program
    // may hold and still be filed under its number (more, and it is kept as FAILED).
    std::string folder;
    std::string requestNumber = "O9999";
    int parityLimit = 0;
    // The blocks a drip feed restarted from a block sends after the program's first block and
    // before the modal state (a retract, a return to absolute): none unless the file gives them.
    std::vector<std::string> restartLines;
    // A program punched waits in the folder's .review/ until someone releases it; the released
    // one goes on being what a request sends. The machine's own key, else [serve]'s.
    bool review = false;

    bool operator==(const MachineProfile&) const = default;
};

struct ProfileResult {
    std::optional<MachineProfile> profile;
    // When profile is empty: one line for the operator naming the file, the line and the
    // key, as "kald.toml:7: machine.lathe-2.speed: ...".
    std::string error;
};

struct ShopSettings {
    std::string journal;  // a path or a database's URL; empty: the file gives none
    std::string server;   // empty: the file gives none
    bool review = false;  // [serve]'s: every machine's unless its table says otherwise
};

struct ShopResult {
    std::optional<ShopSettings> settings;
    std::string error;  // when settings is empty, as for a profile
};

// The profile of the machine called name in the file. The whole file is checked: a key it
// does not know, a value of the wrong type or out of its range refuses it.
ProfileResult LoadMachineProfile(const std::filesystem::path& file, const std::string& name);
// The same from the file's text; file is how messages call it.
ProfileResult ParseMachineProfile(const std::string& text, const std::string& file, const std::string& name);

// The shop's keys of the file, checked as for a profile (the machines' tables are left to
// their own check); a file that is not there gives none.
ShopResult LoadShopSettings(const std::filesystem::path& file);
ShopResult ParseShopSettings(const std::string& text, const std::string& file);

struct ProfilesResult {
    bool ok = false;
    std::vector<MachineProfile> machines;  // in the file's order
    std::string error;                     // when not ok: one line, as ProfileResult's
};

// Every machine of the file, checked as LoadMachineProfile checks it.
ProfilesResult LoadMachineProfiles(const std::filesystem::path& file);
ProfilesResult ParseMachineProfiles(const std::string& text, const std::string& file);

}  // namespace kald::host
