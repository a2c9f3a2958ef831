#pragma once
// A station that only holds its line: it opens the port its machine's profile names, reports
// the line's state, keeps the sends queued for it, and ends when the line is lost, the
// supervisor has gone or it is told to end. It stands where the station's own loop goes.

#include "serve/control.h"

namespace kald::serve {

// The exit status: 0 after an orderly end, 1 when the line could not be opened or was lost.
int RunStandInStation(const StationStart& start);

}  // namespace kald::serve
