/*
 * Runs a subcommand's work on a station and tells how it ended. The station's watch reports each
 * transfer to its listeners: the progress line, unless quiet, and the summaries, which turn the
 * result into an exit status and print to stdout. Run fills in a summary when a failure came
 * before any, then sends the lines about it to stderr.
 */
#include "commands/session.h"

#include <unistd.h>

#include <iostream>

#include "commands/commands.h"
#include "commands/report.h"

namespace kald::commands {

namespace {

// The exit status a transfer's end stands for.
int StatusOf(const Transfer& t) {
    switch (t.result) {
    case TransferResult::Done: return 0;
    case TransferResult::Error: return t.number;
    case TransferResult::GivenUp: return 4;
    case TransferResult::Break: return 1;
    // As shells do: signal 2 gives 130.
    case TransferResult::Signal: return 128 + t.number;
    }
    return 70;
}

}  // namespace

void Summaries::TransferEnded(const Transfer& t) { Tell(t, StatusOf(t), clock_.Now() - startedAt_); }

void Summaries::TellUnstarted(int status) {
    Transfer t;
    t.start.direction = command_ == "receive" ? TransferDirection::Receive : TransferDirection::Send;
    // The reverse of StatusOf: 130 becomes signal 2, while 128 and below stay error numbers.
    t.result = status > 128 ? TransferResult::Signal : TransferResult::Error;
    t.number = status > 128 ? status - 128 : status;
    Tell(t, status, {});
}

void Summaries::Tell(const Transfer& t, int status, Clock::Duration took) {
    const Summary s{command_, file_, t, took, status};
    std::cout << (json_ ? SummaryJson(s) : SummaryText(s)) << std::flush;
    told_ = true;
}

Session::Session(const host::Options& options, const station::Line& line, TransferWatcher* journal)
    : station_({.line = line, .screen = std::nullopt, .journal = journal}),
      progress_(station_.GetClock(), STDERR_FILENO, isatty(STDERR_FILENO)),
      summaries_(station_.GetClock(), host::CommandName(options.command), options.json) {
    if (!options.quiet) {
        station_.Watch().Listen(progress_);
        station_.Pc98().SetBeat({[this] { return progress_.Due(); },
                                    [this](Clock::TimePoint) { progress_.Beat(station_.Watch().Current()); }});
    }
    station_.Watch().Listen(summaries_);
}

Session::~Session() {
    // The beat captures this, and the watch was given the listeners. Members are destroyed in
    // reverse order, progress_ and summaries_ before station_, so they are detached first.
    station_.Pc98().SetBeat({});
    station_.Watch().Forget(summaries_);
    station_.Watch().Forget(progress_);
}

void Session::Name(const std::string& file) {
    progress_.Name(file);
    summaries_.Name(file);
}

int Session::Run(const std::function<void(app::Program&)>& work) {
    const station::Outcome outcome = station_.Transfer(work);
    // Once a summary was told, a later failure shows only in the status and the lines below.
    if (!summaries_.Told() && outcome.status != 0) summaries_.TellUnstarted(outcome.status);
    for (const std::string& line : outcome.tell) Say(line);
    return outcome.status;
}

}  // namespace kald::commands
