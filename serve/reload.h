#pragma once
// What the supervisor serves of kald.toml, and what a new reading of it means for each line:
// a table gone or changed ends its station once no transfer is under way (and, for a change,
// starts it anew); a table as it was leaves its line alone.

#include <optional>
#include <string>
#include <vector>

#include "host/profiles.h"

namespace kald::serve {

// The machines of the file to serve: those named (each one the file lacks is said on the log),
// or every one of it. false when the file is refused (said on the log).
bool LoadServed(const std::string& config, const std::vector<std::string>& names,
                std::vector<host::MachineProfile>* wanted);

enum class Reloaded {
    AsItWas,  // nothing to do, nothing to say
    Kept,     // a change or a removal not yet made is called off: the table is as it runs
    Changed,  // to be started anew with the new table
    Removed,  // to be ended and forgotten
};

// One line's fate: it runs profile, is to start again with next (if any) or is leaving; wanted
// is its table in the file now, none when it is gone.
Reloaded Compare(const host::MachineProfile& profile, const std::optional<host::MachineProfile>& next, bool leaving,
                 const host::MachineProfile* wanted);

}  // namespace kald::serve
