#pragma once
// The subcommands: transfers and checks from a script, without the menu's screen. A transfer
// runs the program's own transfer code on the same machine, services and port as the menu,
// on a terminal that shows nothing.

#include <optional>
#include <ostream>
#include <string>

#include "host/options.h"
#include "services/transfer_watch.h"
#include "station/station.h"

namespace kald::commands {

// Each gives the exit status: 0 on success, the menu's error number after an error, 3 for a
// program the check refuses, 4 when --timeout gave up, 128 + N after signal N.
// journal, when given, hears every transfer too.
int Send(const host::Options& options, const station::Line& line, TransferWatcher* journal);
int Receive(const host::Options& options, const station::Line& line, TransferWatcher* journal);
int Check(const host::Options& options);
// kald token: a new random token on out, and the line of kald.toml that names it by its digest.
int NewToken(std::ostream& out);

// One line on stderr for the operator: what it quotes from outside (an option, a path, a
// name) cannot put a command on the terminal or break the line.
void Say(const std::string& text);

}  // namespace kald::commands
