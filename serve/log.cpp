#include "serve/log.h"

#include <unistd.h>

#include <algorithm>

#include "base/charset.h"

namespace kald::serve {

void Log(const std::string& who, const std::string& event, const std::string& reason) {
    std::string line = who + ": " + event;
    if (!reason.empty()) line += ": " + reason;
    // A reason may come from a device or a file's name: it is shown, never obeyed by the
    // terminal, and never breaks the line in two.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line = ForTerminal(line) + '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace kald::serve
