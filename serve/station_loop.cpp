#include "serve/station_loop.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "base/clock.h"
#include "host/eventfd_wake_up.h"
#include "host/line_host.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "host/profiles.h"
#include "host/signals.h"
#include "journal/journal.h"
#include "pc98/pc98.h"
#include "pc98/terminal.h"
#include "platform/errors.h"
#include "platform/runner.h"
#include "platform/services.h"
#include "serve/filing.h"
#include "serve/request.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

// The files the station works through on drive A: (the machine's folder), by DOS names.
constexpr const char* kReceiving = "KALDRECV.TMP";  // a punch until it is filed
constexpr const char* kAnswering = "KALDANSW.TMP";  // a listing or a short answer being sent
constexpr const char* kSending = "KALDSEND.TMP";    // a link to the queued file being sent

constexpr auto kReportEvery = std::chrono::milliseconds(500);

// The station's terminal: it shows nothing, and its input is the server's channel. Each
// command is handed to the station as it comes, in the one wait or at a step's look, so that a
// queued send can end the wait for a punch that has not begun and a send under way hears a
// pause or a cancel between two bytes. A server gone closes the terminal: the machine ends
// the orderly way, as on a hang-up.
class StationTerminal final : public pc98::Terminal {
public:
    using Hear = std::function<void(const Command&, std::vector<pc98::TerminalEvent>&)>;
    StationTerminal(StationChannel& channel, Hear hear) : channel_(channel), hear_(std::move(hear)) {}

    void Start() override {}
    void Stop() override {}
    int InputFd() const override { return channel_.Fd(); }
    void ReadEvents(std::vector<pc98::TerminalEvent>& out) override {
        while (auto command = channel_.Take()) hear_(*command, out);
        if (channel_.Gone()) out.push_back({.kind = pc98::TerminalEvent::Kind::Closed});
    }
    std::optional<Clock::TimePoint> InputHeldUntil() const override { return std::nullopt; }
    void Render(const pc98::ScreenImage&) override {}
    void Invalidate() override {}
    void Bell() override {}
    void SetMouseReporting(pc98::MouseReporting) override {}

private:
    StationChannel& channel_;
    Hear hear_;
};

// Between the transfers and the journal: a reception is told only once the NC has begun to
// punch, so that a wait for a punch that a queued send ended leaves no row behind.
class PunchRelay final : public TransferWatcher {
public:
    explicit PunchRelay(std::function<void(const Transfer&)> begun) : begun_(std::move(begun)) {}
    void Add(TransferWatcher& w) { to_.push_back(&w); }

    void TransferStarted(const Transfer& t) override {
        held_ = t.start.direction == TransferDirection::Receive;
        told_ = !held_;
        if (told_) Tell(t);
    }
    void ProgramBytes(const Transfer& t, std::string_view bytes) override {
        if (held_) {
            held_ = false;
            told_ = true;
            Tell(t);
        }
        for (TransferWatcher* w : to_) w->ProgramBytes(t, bytes);
    }
    void BlockEnded(const Transfer& t) override {
        if (told_)
            for (TransferWatcher* w : to_) w->BlockEnded(t);
    }
    void ParityFault(const Transfer& t, std::uint64_t block) override {
        if (told_)
            for (TransferWatcher* w : to_) w->ParityFault(t, block);
    }
    void LineError(const Transfer& t, int error) override {
        if (told_)
            for (TransferWatcher* w : to_) w->LineError(t, error);
    }
    void TransferEnded(const Transfer& t) override {
        held_ = false;
        if (told_)
            for (TransferWatcher* w : to_) w->TransferEnded(t);
    }
    void TransferMoved(const Transfer& t) override {
        if (told_)
            for (TransferWatcher* w : to_) w->TransferMoved(t);
    }
    // Whether the last transfer was told (a reception: whether anything came).
    bool Told() const { return told_; }

private:
    void Tell(const Transfer& t) {
        begun_(t);
        for (TransferWatcher* w : to_) w->TransferStarted(t);
    }
    std::vector<TransferWatcher*> to_;
    std::function<void(const Transfer&)> begun_;
    bool held_ = false;
    bool told_ = false;
};

class Station {
public:
    Station(const StationArgs& args, const host::MachineProfile& machine, StationChannel& channel,
            TransferWatcher* journal)
        : args_(args),
          machine_(machine),
          channel_(channel),
          terminal_(channel, [this](const Command& c, std::vector<pc98::TerminalEvent>& out) { Hear(c, out); }),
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
          relay_([this](const Transfer& t) { Begun(t); }),
          progress_(*this) {
        LineProfile line = machine.line;
        if (!line.speed) line.speed = 9600;
        services_.com.SetDevicePath(machine.port);
        services_.com.SetLineProfile(line);
        services_.watch.SetMachine(machine.name);
        if (journal) relay_.Add(*journal);
        relay_.Add(progress_);
        services_.watch.Listen(relay_);
        requestNumber_ = machine.requestNumber.empty() ? kDefaultRequestNumber : machine.requestNumber;
    }
    ~Station() { services_.watch.Forget(relay_); }

    int Run() {
        Report("opening");
        const int status = Runner(pc98_, services_).Run([this] {
            program_.SetTransferSpeed(std::to_string(machine_.line.speed.value_or(9600)));
            for (;;) Serve();
        });
        // Ended by a signal or by the server gone: what a reception under way had is kept
        // under no program's name.
        if (receiving_ && punchBegun_)
            FileFailed("the station ended (" +
                       ResultText(services_.watch.Current().result, services_.watch.Current().number) + ")");
        std::error_code ignored;
        if (receiving_ && !punchBegun_) fs::remove(kReceiving, ignored);
        for (const char* leftover : {kAnswering, kSending}) fs::remove(leftover, ignored);
        Report("down", !down_.empty() ? down_ : services_.reasons.Last());
        return status;
    }

private:
    // What reports the bytes while a transfer moves, at most every kReportEvery.
    struct Progress final : TransferWatcher {
        explicit Progress(Station& s) : station(s) {}
        void BlockEnded(const Transfer& t) override {
            const auto now = station.clock_.Now();
            if (now - last < kReportEvery) return;
            last = now;
            station.state_.bytes = static_cast<std::int64_t>(t.lineBytes);
            station.channel_.Report(station.state_);
        }
        Station& station;
        Clock::TimePoint last{};
    };

    // One turn: the first queued send, else the next punch.
    void Serve() {
        if (!queue_.empty()) {
            const QueueItem item = queue_.front();
            queue_.pop_front();
            channel_.QueueChanged({queue_.begin(), queue_.end()});
            SendQueued(item);
            return;
        }
        Receive();
    }

    void Hear(const Command& c, std::vector<pc98::TerminalEvent>& out) {
        switch (c.op) {
        case Command::Op::Queue:
            queue_.push_back({c.id.value_or(0), c.name, c.path});
            channel_.QueueChanged({queue_.begin(), queue_.end()});
            // A wait for a punch that has not begun gives way to the send at once.
            if (waitingForPunch_ && !punchBegun_) {
                pc98::TerminalEvent esc;
                esc.key.special = pc98::SpecialKey::Escape;
                out.push_back(esc);
            }
            break;
        case Command::Op::Cancel:
            if (c.id && !(sending_ && sendingId_ == *c.id)) {
                for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                    if (it->id != *c.id) continue;
                    channel_.Done(it->id, "cancelled", "cancelled before it began");
                    queue_.erase(it);
                    channel_.QueueChanged({queue_.begin(), queue_.end()});
                    break;
                }
            } else if (sending_) {
                cancelled_ = true;
                pc98_.RequestBreak();
            }
            break;
        case Command::Op::Pause:
            if (sending_) HoldUntilResumed();
            else channel_.Log("nothing is being sent: the pause is for a send");
            break;
        case Command::Op::Resume:
            break;
        }
    }

    // The program's send has no pause of its own: the station holds it between two bytes,
    // sleeping on the channel and the signals only, and the line idles as it does while the
    // NC holds it. A cancel or a signal ends the hold.
    void HoldUntilResumed() {
        const LineState before = state_;
        state_.state = "paused";
        state_.pausedBy = "operator";
        state_.since = UtcNow();
        channel_.Report(state_);
        for (;;) {
            pollfd fds[2] = {{channel_.Fd(), POLLIN, 0}, {signals_.Fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
            const auto c = channel_.Take();
            if (channel_.Gone()) break;
            if (!c) continue;
            if (c->op == Command::Op::Resume) break;
            if (c->op == Command::Op::Cancel && !c->id) {
                cancelled_ = true;
                pc98_.RequestBreak();
                break;
            }
            std::vector<pc98::TerminalEvent> none;
            if (c->op != Command::Op::Pause) Hear(*c, none);
        }
        state_ = before;
        state_.since = UtcNow();
        channel_.Report(state_);
    }

    void Begun(const Transfer& t) {
        if (t.start.direction != TransferDirection::Receive) return;
        punchBegun_ = true;
        Report("receiving");
    }

    void Report(const std::string& state, const std::string& reason = {}, const std::string& program = {},
                const std::string& file = {}, std::optional<std::int64_t> total = std::nullopt) {
        state_ = {};
        state_.state = state;
        state_.reason = reason;
        state_.program = program;
        state_.file = file;
        state_.total = total;
        state_.since = UtcNow();
        channel_.Report(state_);
    }

    // Runs one transfer of the program; gives false when it failed (what failed is said on
    // the channel). A signal or the server gone ends the station, through the Runner.
    bool RunTransfer(const std::function<void()>& work) {
        try {
            work();
            return true;
        } catch (const RuntimeError& error) {
            services_.watch.End(TransferResult::Error, error.number);
            failure_ = "error " + std::to_string(error.number);
            if (!services_.reasons.Last().empty()) failure_ += ": " + services_.reasons.Last();
        } catch (const BreakRequest&) {
            services_.watch.End(TransferResult::Break);
            failure_ = cancelled_ ? "cancelled" : "break";
        }
        services_.com.ClosePort();
        services_.files.CloseFilesQuietly();
        pc98_.ClearBreakRequest();
        pc98_.Keys().Clear();
        return false;
    }

    void Receive() {
        Report("idle");
        waitingForPunch_ = true;
        punchBegun_ = false;
        receiving_ = true;
        bool whole = false;
        const bool ran = RunTransfer([&] { whole = program_.ReceiveProgram(kReceiving); });
        waitingForPunch_ = false;
        pc98_.Keys().Clear();
        receiving_ = false;
        if (!punchBegun_) {
            // The wait gave way to a send: nothing came, nothing is kept.
            std::error_code ignored;
            fs::remove(kReceiving, ignored);
            // A line that cannot even be listened on is down: the server starts the station
            // again later, and nothing here tries it over and over.
            if (!ran) {
                down_ = failure_;
                throw ProgramExit{1};
            }
            return;
        }
        if (!ran || !whole) {
            FileFailed(ran ? "the reception was given up" : failure_);
            return;
        }
        FileReceived();
    }

    // What a reception that failed recorded keeps a name of its own, never a program's.
    void FileFailed(const std::string& why) {
        std::error_code ec;
        if (!fs::exists(kReceiving, ec)) return;
        try {
            const fs::path kept = FileAs(".", FailedName(std::chrono::system_clock::now()), kReceiving);
            services_.watch.Moved(fs::absolute(kept).string());
            channel_.Log("reception failed (" + why + "): kept as " + kept.filename().string());
        } catch (const fs::filesystem_error& e) {
            channel_.Log(std::string("reception failed (") + why + ") and could not be kept: " + e.what());
        }
    }

    void FileReceived() {
        std::string tape;
        {
            std::ifstream in(kReceiving, std::ios::binary);
            tape.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto pieces = SplitPrograms(tape);
        std::vector<Request> requests;
        std::vector<std::string> filed;
        try {
            for (const Piece& p : pieces) {
                if (p.number == requestNumber_) {
                    const auto asked = RequestsIn(p.text);
                    requests.insert(requests.end(), asked.begin(), asked.end());
                    if (asked.empty()) channel_.Log("a request (" + p.number + ") that asks for nothing");
                    continue;
                }
                const std::string name =
                    p.number.empty() ? NonameName(std::chrono::system_clock::now()) : p.number + ".NC";
                const fs::path to = pieces.size() == 1 ? FileAs(".", name, kReceiving) : FileText(".", name, p.text);
                filed.push_back(to.filename().string());
                channel_.Log("received " + to.filename().string() + " (" + std::to_string(p.text.size()) +
                             " bytes)");
            }
        } catch (const fs::filesystem_error& e) {
            channel_.Log(std::string("a program received could not be filed: ") + e.what());
            FileFailed("it could not be filed");
            return;
        }
        std::error_code ignored;
        if (filed.size() == 1) services_.watch.Moved(fs::absolute(filed.front()).string());
        fs::remove(kReceiving, ignored);
        for (const Request& r : requests) AnswerRequest(r);
    }

    void AnswerRequest(const Request& r) {
        Answer a;
        try {
            a = AnswerFor(r, fs::current_path(), requestNumber_);
        } catch (const fs::filesystem_error& e) {
            channel_.Log(std::string("a request could not be answered: ") + e.what());
            return;
        }
        std::string dosName;
        if (a.file.empty()) {
            std::ofstream(kAnswering, std::ios::binary | std::ios::trunc) << a.text;
            dosName = kAnswering;
        } else {
            dosName = a.file.filename().string();
        }
        channel_.Log("request for " + (r.kind == Request::Kind::DirList ? std::string("DIRLIST") : r.asked) +
                     ": sending " + a.what);
        Report("sending", {}, r.number, dosName);
        sending_ = true;
        const bool sent = RunTransfer([&] { program_.SendProgram(dosName); });
        sending_ = false;
        if (!sent) channel_.Log("the answer to the request was not sent: " + failure_);
        std::error_code ignored;
        fs::remove(kAnswering, ignored);
    }

    void SendQueued(const QueueItem& item) {
        // DOS names a file of drive A: only: the queued file is reached through a link in the
        // machine's folder, so that nothing of it is copied however long it is.
        std::error_code ec;
        fs::remove(kSending, ec);
        fs::create_symlink(item.path, kSending, ec);
        if (ec) {
            channel_.Done(item.id, "error", "cannot reach " + item.path + ": " + ec.message());
            return;
        }
        std::optional<std::int64_t> total;
        if (const auto size = fs::file_size(item.path, ec); !ec) total = static_cast<std::int64_t>(size);
        Report("sending", {}, ProgramNumber(item.name.substr(0, item.name.find('.'))), item.name, total);
        sending_ = true;
        sendingId_ = item.id;
        cancelled_ = false;
        const bool sent = RunTransfer([&] { program_.SendProgram(kSending); });
        sending_ = false;
        fs::remove(kSending, ec);
        if (sent) channel_.Done(item.id, "done");
        else channel_.Done(item.id, cancelled_ ? "cancelled" : "error", failure_);
        cancelled_ = false;
    }

    const StationArgs& args_;
    const host::MachineProfile& machine_;
    StationChannel& channel_;
    SystemClock clock_;
    host::SignalWatch signals_;
    StationTerminal terminal_;
    host::LineHost serial_;
    host::EventFdWakeUp wake_;
    host::PosixDrive drive_;
    host::PosixFiles files_;
    pc98::Pc98 pc98_;
    Services services_;
    app::Program program_;
    PunchRelay relay_;
    Progress progress_;

    std::string requestNumber_;
    std::deque<QueueItem> queue_;
    LineState state_;
    std::string failure_;  // why the last transfer failed
    std::string down_;     // why the line is down
    bool waitingForPunch_ = false;
    bool punchBegun_ = false;
    bool receiving_ = false;
    bool sending_ = false;
    std::int64_t sendingId_ = -1;
    bool cancelled_ = false;
};

}  // namespace

int RunStation(const StationArgs& args) {
    StationChannel channel(args.controlFd);
    const auto loaded = host::LoadMachineProfile(args.config, args.name);
    if (!loaded.profile) {
        LineState down;
        down.state = "down";
        down.reason = loaded.error;
        down.since = UtcNow();
        channel.Report(down);
        std::fprintf(stderr, "kald: %s\n", loaded.error.c_str());
        return 1;
    }
    std::optional<journal::Journal> journal;
    if (!args.journal.empty())
        journal.emplace(args.journal, [&channel](const std::string& text) { channel.Log(text); });
    try {
        Station station(args, *loaded.profile, channel, journal ? &*journal : nullptr);
        return station.Run();
    } catch (const std::exception& e) {
        LineState down;
        down.state = "down";
        down.reason = e.what();
        down.since = UtcNow();
        channel.Report(down);
        return 1;
    }
}

}  // namespace kald::serve
