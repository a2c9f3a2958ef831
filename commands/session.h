#pragma once
// A subcommand's transfer: the menu's own program, services, machine and port on the station
// of its line, and what it tells while it runs and after. Signals end it the orderly way, as
// they end the menu.

#include <functional>
#include <string>

#include "commands/commands.h"
#include "commands/progress_line.h"
#include "program/program.h"
#include "base/clock.h"
#include "host/options.h"
#include "services/services.h"
#include "station/station.h"

namespace kald::commands {

// What each transfer ends with, told as a summary on stdout (a line, or a JSON object).
class Summaries final : public TransferWatcher {
public:
    Summaries(const Clock& clock, std::string command, bool json)
        : clock_(clock), command_(std::move(command)), json_(json) {}
    void Name(std::string file) { file_ = std::move(file); }
    void TransferStarted(const Transfer&) override { startedAt_ = clock_.Now(); }
    void TransferEnded(const Transfer& t) override;
    bool Told() const { return told_; }
    // A summary for a command that ended before its transfer began (no speed file, ...).
    void TellUnstarted(int status);

private:
    void Tell(const Transfer& t, int status, Clock::Duration took);

    const Clock& clock_;
    std::string command_;
    bool json_;
    std::string file_;
    Clock::TimePoint startedAt_{};
    bool told_ = false;
};

// A subcommand's transfers on a station of their own, with a terminal that shows nothing: the
// progress line on stderr and the summaries on stdout listen to its watch.
class Session {
public:
    Session(const host::Options& options, const station::Line& line, TransferWatcher* journal);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The file that the next transfer is told by.
    void Name(const std::string& file);
    Com& Port() { return station_.Port(); }
    TransferWatch& Watch() { return station_.Watch(); }

    // Runs the work as the program, the line at --speed, at the machine profile's or at
    // XFRCNF.CNF's; gives the exit status, and says what the system refused when an error
    // ended it.
    int Run(const std::function<void(app::Program&)>& work);

private:
    station::Station station_;
    ProgressLine progress_;
    Summaries summaries_;
};

}  // namespace kald::commands
