#pragma once
// A station's process: `kald serve --station NAME --control-fd 3` in the machine's folder, with
// the child's end of a new control channel as descriptor 3. Everything else it runs with comes
// over the channel, so that its command line holds nothing another user may not read.

#include <sys/types.h>

#include <optional>
#include <string>

namespace kald::serve {

struct SpawnedStation {
    pid_t pid = -1;
    int channel = -1;  // the supervisor's end
};

// program: what the station is started as; the folder is made when it is not there. None,
// with why, when it could not be started.
std::optional<SpawnedStation> SpawnStation(const std::string& program, const std::string& name,
                                           const std::string& folder, std::string* why);

}  // namespace kald::serve
