#pragma once
// One machine's line served for as long as the server runs: the station opens the line with
// the machine's profile and then, forever, drip-feeds what is queued for it or waits for the
// NC to punch, files what came and answers what the NC asks for.

#include "serve/control.h"

namespace kald::serve {

// Runs the station until the server ends it or goes away; gives the exit status (0 for an
// orderly end, 128 + N after signal N, 1 when the line or its setup could not be had). The
// station runs in the machine's folder: that is its drive A:, where it files and finds
// programs. It is set up by the first command on its channel.
int RunStation(const StationStart& args);

}  // namespace kald::serve
