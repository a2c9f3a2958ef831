#pragma once
// The menu's terminal, through ncursesw with KALD's glyphs (ICU's widths): a plugin (curses/)
// that only the menu loads, so that the subcommands and the server's stations map neither.

#include <memory>
#include <optional>

#include "base/clock.h"
#include "host/ambiguous_width.h"
#include "pc98/terminal.h"

namespace kald::host {

// The terminal on the descriptors given (see curses/ncurses_terminal.h); throws plugin::Missing
// when the plugin cannot be loaded.
std::unique_ptr<pc98::Terminal> MenuTerminal(Clock& clock, int inputFd, int outputFd,
                                             std::optional<AmbiguousWidth> ambiguous);

}  // namespace kald::host

// The plugin's entry.
extern "C" kald::pc98::Terminal* kald_curses_terminal(kald::Clock& clock, int inputFd, int outputFd,
                                                      const std::optional<kald::host::AmbiguousWidth>& ambiguous);
