/*
 * Holds a machine's line open and keeps a queue of sends, but transmits nothing: bytes received
 * are dropped and queued items leave only by a cancel. The profile is loaded, the port opened and
 * configured, and idle reported before commands are taken. From then on one poll waits on the
 * control channel, on an eventfd the receive sink writes when the line is gone, and on a signalfd.
 * Status is 0 after a signal or a closed channel, 1 when the setup failed or the line was lost.
 */
#include "serve/station_stand_in.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "host/line_host.h"
#include "host/profiles.h"

namespace kald::serve {

namespace {

// The reader thread's news for the station's one wait: the line is gone.
class LostSink final : public pc98::ReceiveSink {
public:
    explicit LostSink(int fd) : fd_(fd) {}
    void Received(const std::uint8_t*, std::size_t) override {}
    void LineError(unsigned bits) override {
        if (bits & pc98::line_error::Gone) {
            // The write makes the eventfd readable, which wakes the poll in RunStandInStation; the
            // callback itself touches neither channel nor queue.
            const std::uint64_t one = 1;
            (void)!write(fd_, &one, sizeof one);
        }
    }

private:
    int fd_;
};

LineState State(const char* state, const std::string& reason = {}) {
    LineState s;
    s.state = state;
    s.since = UtcNow();
    s.reason = reason;
    return s;
}

}  // namespace

int RunStandInStation(const StationStart& start) {
    StationChannel channel(start.controlFd);
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGHUP);
    // Blocked so that they arrive through the signalfd instead of taking their default action,
    // which would end the process before the device is closed.
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    const int signals = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
    const int lost = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    channel.Report(State("opening"));
    auto loaded = host::LoadMachineProfile(start.config, start.name);
    if (!loaded.profile) {
        channel.Report(State("down", loaded.error));
        return 1;
    }
    const host::MachineProfile& profile = *loaded.profile;
    host::LineHost host;
    std::unique_ptr<pc98::SerialDevice> device;
    LostSink sink(lost);
    try {
        device = host.Open(profile.port);
        LineSettings settings;
        settings.speed = profile.line.speed.value_or(9600);
        settings.dataBits = profile.line.dataBits;
        settings.parity = profile.line.parity;
        settings.stopBits = profile.line.stopBits;
        settings.flow = profile.line.flow;
        if (!device->Configure(settings)) {
            channel.Report(State("down", profile.port + ": the device refuses the line's settings"));
            return 1;
        }
        device->StartReceiving(sink);
    } catch (const pc98::SerialOpenError& e) {
        channel.Report(State("down", e.detail));
        return 1;
    }
    channel.Report(State("idle"));

    std::vector<QueueItem> queue;
    int status = 0;
    for (bool running = true; running;) {
        pollfd fds[3] = {{channel.Fd(), POLLIN, 0}, {lost, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        // Looked at before signals and commands, so a lost line gives status 1 even when a SIGTERM
        // came in the same wake-up.
        if (fds[1].revents) {
            channel.Report(State("down", profile.port + ": the line was lost"));
            status = 1;
            break;
        }
        if (fds[2].revents) {
            signalfd_siginfo info{};
            // Reads until none is pending; a SIGHUP is consumed and ignored, while SIGTERM or
            // SIGINT ends the loop after this turn's commands.
            while (read(signals, &info, sizeof info) == sizeof info)
                if (info.ssi_signo != SIGHUP) running = false;
        }
        while (auto command = channel.Take()) {
            if (command->op == Command::Op::Queue) {
                queue.push_back({*command->id, command->name, command->path});
                channel.QueueChanged(queue);
            } else if (command->op == Command::Op::Cancel && command->id) {
                std::erase_if(queue, [&](const QueueItem& item) { return item.id == *command->id; });
                channel.QueueChanged(queue);
                channel.Done(*command->id, "cancelled");
            }
        }
        if (channel.Gone()) running = false;
    }
    // Closed before the eventfd, whose descriptor the sink still holds.
    device->Close();
    close(lost);
    close(signals);
    return status;
}

}  // namespace kald::serve
