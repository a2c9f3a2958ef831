// systemd's own client of the notification a unit of Type=notify waits for: a plugin, so that
// only a server that systemd started maps libsystemd and the libraries it links.

#include <systemd/sd-daemon.h>

#include "serve/systemd_notify.h"

extern "C" int kald_sd_notify(const char* state) { return sd_notify(0, state); }

extern "C" int kald_sd_watchdog_usec(std::uint64_t* usec) { return sd_watchdog_enabled(0, usec); }
