#pragma once
// The copies the web view makes of the programs it queues, in the machine's folder and out of
// the programs' way: FOLDER/.queued/N/NAME, a folder of its own for each. Only the station
// knows when a send has ended, so it is the station that removes them.

#include <string>
#include <vector>

#include "serve/protocol.h"

namespace kald::serve {

// A copy the web view made for a send is removed with its own folder once the send has ended,
// however it ended; a file queued from anywhere else is the user's and stays. Relative paths
// are the station's folder's.
void DropQueuedCopy(const std::string& path);

// What an earlier run left in the copies' folder: copies whose sends ended with no station to
// remove them. A copy still queued, or written in the last minute (the view may not have
// queued it yet), stays.
void DropLeftoverCopies(const std::vector<QueueItem>& queued);

}  // namespace kald::serve
