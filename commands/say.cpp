/*
 * Writes one prefixed message line to stderr, its text passed through ForTerminal first.
 */
#include <iostream>

#include "commands/commands.h"
#include "base/charset.h"

namespace kald::commands {

void Say(const std::string& text) { std::cerr << "kald: " << ForTerminal(text) << "\n"; }

}  // namespace kald::commands
