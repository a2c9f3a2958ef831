#include "host/menu_terminal.h"

#include "base/plugin.h"

// Linked in where the tests link the plugin's code.
#pragma weak kald_curses_terminal

namespace kald::host {

std::unique_ptr<pc98::Terminal> MenuTerminal(Clock& clock, int inputFd, int outputFd,
                                             std::optional<AmbiguousWidth> ambiguous) {
    std::string why;
    auto* make = KALD_PLUGIN_ENTRY("curses", kald_curses_terminal, &why);
    if (!make) throw plugin::Missing(why);
    return std::unique_ptr<pc98::Terminal>(make(clock, inputFd, outputFd, ambiguous));
}

}  // namespace kald::host
