/*
 * Carries a scripted transfer from its options to an exit status. Session builds the machine and
 * the program on it, then registers the journal, the progress display and the summaries with the
 * watch, which tells them of transfers while Run does the work. Summaries prints the outcome on
 * standard output; refusals and notices follow through Say.
 */
#include "app/commands/session.h"

#include <unistd.h>

#include <iostream>

#include "app/commands/commands.h"
#include "app/commands/report.h"
#include "platform/runner.h"

namespace kald::commands {

namespace {

// The exit status a transfer's end stands for.
int StatusOf(const Transfer& t) {
    switch (t.result) {
    case TransferResult::Done: return 0;
    case TransferResult::Error: return t.number;
    case TransferResult::GivenUp: return 4;
    case TransferResult::Break: return 1;
    // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
    case TransferResult::Signal: return 128 + t.number;
    }
    return 70;
}

}  // namespace

void Summaries::TransferEnded(const Transfer& t) { Tell(t, StatusOf(t), clock_.Now() - startedAt_); }

// For a run that failed before any transfer ended, makes up a Transfer from the status alone,
// undoing StatusOf: 130 becomes Signal with number 2, 53 becomes Error with number 53. The time
// taken is told as zero.
void Summaries::TellUnstarted(int status) {
    Transfer t;
    t.start.direction = command_ == "receive" ? TransferDirection::Receive : TransferDirection::Send;
    t.result = status > 128 ? TransferResult::Signal : TransferResult::Error;
    t.number = status > 128 ? status - 128 : status;
    Tell(t, status, {});
}

void Summaries::Tell(const Transfer& t, int status, Clock::Duration took) {
    const Summary s{command_, file_, t, took, status};
    std::cout << (json_ ? SummaryJson(s) : SummaryText(s)) << std::flush;
    told_ = true;
}

Session::Session(const host::Options& options, const Line& line, TransferWatcher* journal)
    : options_(options),
      line_(line),
      pc98_(clock_, {.terminal = &terminal_,
                        .signals = &signals_,
                        .serial = &serial_,
                        .wake = &wake_,
                        .drive = &drive_,
                        .files = &files_,
                        .mouseDriver = false,
                        .terminalMouse = false,
                        .interactive = false}),
      services_(pc98_),
      program_(services_),
      progress_(clock_, STDERR_FILENO, isatty(STDERR_FILENO)),
      summaries_(clock_, host::CommandName(options.command), options.json),
      journal_(journal) {
    // --speed is the operator's word for this transfer: it goes before the profile's.
    if (!options.speed.empty() && line_.profile) line_.profile->speed = std::stoi(options.speed);
    services_.com.SetDevicePath(line_.port);
    // Comes after the override above, so the port is given the profile with the --speed value
    // already in it.
    services_.com.SetLineProfile(line_.profile);
    services_.watch.SetMachine(options.machine);
    if (journal_) services_.watch.Listen(*journal_);
    if (!options.quiet) {
        services_.watch.Listen(progress_);
        pc98_.SetBeat({[this] { return progress_.Due(); },
                       [this](Clock::TimePoint) { progress_.Beat(services_.watch.Current()); }});
    }
    services_.watch.Listen(summaries_);
}

Session::~Session() {
    // The beat's functions hold this and use progress_, so they are taken away before the members
    // go.
    pc98_.SetBeat({});
    services_.watch.Forget(summaries_);
    services_.watch.Forget(progress_);
    if (journal_) services_.watch.Forget(*journal_);
}

void Session::Name(const std::string& file) {
    progress_.Name(file);
    summaries_.Name(file);
}

int Session::Run(const std::function<void(app::Program&)>& work) {
    // The speed is settled inside the runner, before the work: --speed first, then a profile's
    // nonzero speed. LoadConfig is called only when neither gives one.
    const int status = Runner(pc98_, services_).Run([&] {
        if (!options_.speed.empty()) program_.SetTransferSpeed(options_.speed);
        else if (line_.profile && line_.profile->speed)
            program_.SetTransferSpeed(std::to_string(*line_.profile->speed));
        else program_.LoadConfig();
        work(program_);
    });
    // A failed run still gets one summary; a run that ended with 0 and no transfer gets none.
    if (!summaries_.Told() && status != 0) summaries_.TellUnstarted(status);
    const std::string& reason = services_.reasons.Last();
    // Only 3 to 127 can carry a refusal worth telling: a break ends with 1, and signals lie above
    // 128. Notices are told whatever the status.
    if (status > 2 && status < 128 && !reason.empty()) Say(reason);
    for (const std::string& notice : services_.reasons.Notices()) Say(notice);
    return status;
}

}  // namespace kald::commands
