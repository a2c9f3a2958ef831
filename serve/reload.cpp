/*
 * Picks the machine tables to serve and weighs each line's running, pending and wanted table
 * against one another to decide its fate.
 */
#include "serve/reload.h"

#include <algorithm>

#include "serve/log.h"

namespace kald::serve {

bool LoadServed(const std::string& config, const std::vector<std::string>& names,
                std::vector<host::MachineProfile>* wanted) {
    auto loaded = host::LoadMachineProfiles(config);
    if (!loaded.ok) {
        Log(kServer, "kald.toml refused", loaded.error);
        return false;
    }
    // Cleared only once the file is accepted, so a refused one leaves the caller's list as it was.
    wanted->clear();
    for (const std::string& name : names) {
        const auto it = std::find_if(loaded.machines.begin(), loaded.machines.end(),
                                     [&](const auto& p) { return p.name == name; });
        if (it == loaded.machines.end()) Log(name, "not served", config + " has no [machine." + name + "]");
        else wanted->push_back(*it);
    }
    if (names.empty()) *wanted = std::move(loaded.machines);
    return true;
}

Reloaded Compare(const host::MachineProfile& profile, const std::optional<host::MachineProfile>& next, bool leaving,
                 const host::MachineProfile* wanted) {
    if (!wanted) return leaving ? Reloaded::AsItWas : Reloaded::Removed;
    // Back in the file before its station had ended: it stays, as the file now has it.
    if (*wanted == profile) return next || leaving ? Reloaded::Kept : Reloaded::AsItWas;
    // With A running and B pending, reading B again changes nothing and reading C gives Changed; a
    // line that is leaving gets Changed even for B, since its removal no longer holds.
    if (next && *wanted == *next && !leaving) return Reloaded::AsItWas;
    return Reloaded::Changed;
}

}  // namespace kald::serve
