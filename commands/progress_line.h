#pragma once
// The progress of a transfer from a script, on stderr: bytes done of the total, percent, rate
// and time left, redrawn in place as a bar when stderr is a terminal, else a plain line every
// few seconds, so that a log stays readable.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "host/unwaited_lines.h"
#include "services/transfer_watch.h"

namespace kald::commands {

struct Progress {
    std::string name;                    // the file, as the operator named it
    std::uint64_t done = 0;              // bytes of the program so far
    std::optional<std::uint64_t> total;  // of a send; a reception's is not known
    Clock::Duration elapsed{};
};

// One line of at most `width` columns; with a bar when `bar`.
std::string ProgressText(const Progress& p, bool bar, std::size_t width = 79);

class ProgressLine final : public TransferWatcher {
public:
    static constexpr auto kBarInterval = std::chrono::milliseconds(200);
    static constexpr auto kLineInterval = std::chrono::seconds(5);

    // fd: where the line goes; terminal: whether it is a terminal (a bar redrawn in place).
    ProgressLine(const Clock& clock, int fd, bool terminal) : clock_(clock), out_(fd), terminal_(terminal) {}

    // The name a transfer's file is told by (the DOS name the watch knows is the program's).
    void Name(std::string name) { progress_.name = std::move(name); }

    void TransferStarted(const Transfer& t) override;
    void TransferEnded(const Transfer& t) override;

    // The line comes on a beat of its own, not with the bytes: a line that falls silent, or
    // an NC that holds it, still shows that the transfer lives. When the next one is due,
    // while a transfer runs; and the line of the transfer as it stands then.
    std::optional<Clock::TimePoint> Due() const;
    void Beat(const Transfer& t);

private:
    void Show(const Transfer& t);
    Clock::Duration Interval() const {
        return terminal_ ? Clock::Duration(kBarInterval) : Clock::Duration(kLineInterval);
    }

    const Clock& clock_;
    host::UnwaitedLines out_;  // a progress line never holds up the transfer it shows
    bool terminal_;
    Progress progress_;
    Clock::TimePoint started_{};
    Clock::TimePoint shownAt_{};
    bool running_ = false;
    bool barShown_ = false;
};

}  // namespace kald::commands
