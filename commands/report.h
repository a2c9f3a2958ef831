#pragma once
// How the subcommands tell what they did: findings of the check and the summary of a transfer,
// as lines for a person or as JSON objects for a script, one a line.

#include <chrono>
#include <string>
#include <string_view>

#include "program/check.h"
#include "services/transfer_watch.h"

namespace kald::commands {

// A string as JSON writes it, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// "FILE:LINE:COLUMN: what" for each finding, then one line of counts.
std::string CheckText(const std::string& file, const app::CheckReport& report);
std::string CheckJson(const std::string& file, const app::CheckReport& report);

struct Summary {
    std::string command;  // "send", "receive"
    std::string file;     // as the operator named it
    Transfer transfer;    // as the watch had it at its end
    std::chrono::duration<double> took{};
    int status = 0;  // the exit status this transfer stands for
};

std::string SummaryText(const Summary& s);
std::string SummaryJson(const Summary& s);

}  // namespace kald::commands
