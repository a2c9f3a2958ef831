/*
 * Lends out pointers to its own members, so it must outlive their users.
 */
#include "support/scripted_host.h"

namespace kald::testing {

pc98::HostParts ScriptedHost::Parts() {
    return {.terminal = &terminal, .serial = &serial, .wake = &wake, .drive = &drive, .files = &files, .mouseDriver = mouseDriver};
}

}  // namespace kald::testing
