#pragma once
// Capability strings of terminfo as the terminal is sent them, without tputs: the terminal's
// two files (ncurses_terminal, ncurses_drawing) write them each.

#include <string>

namespace kald::host {

// Whether tigetstr gave a capability (neither absent nor cancelled).
bool ValidCapability(const char* s);

// A capability string as sent without tputs: its padding ($<5>) dropped.
std::string WithoutPadding(const char* capability);

}  // namespace kald::host
