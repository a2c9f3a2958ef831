#include "serve/station_loop.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

#include "base/clock.h"
#include "base/sha256.h"
#include "base/utc.h"
#include "program/program.h"
#include "host/profiles.h"
#include "journal/journal.h"
#include "pc98/pc98.h"
#include "pc98/terminal.h"
#include "serve/control_terminal.h"
#include "serve/punch_relay.h"
#include "serve/queued_copies.h"
#include "services/errors.h"
#include "services/services.h"
#include "serve/filing.h"
#include "serve/recording.h"
#include "serve/request.h"
#include "serve/review.h"
#include "station/station.h"
#include "web/queued_copy.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAnswering = kAnswerFile;
constexpr const char* kSending = kSendLink;

constexpr auto kReportEvery = std::chrono::milliseconds(500);
// A control punches a tape without a stop: once a punch has begun, a line silent this long
// has lost it (the cable pulled, the NC's punch broken off), and its second "%" is not coming.
// Before a punch begins the station waits as long as it takes.
constexpr auto kPunchSilence = std::chrono::seconds(10);

// What a request asked for, as the log and the journal say it.
std::string Asked(const Request& r) {
    return "PRG=" + (r.kind == Request::Kind::DirList ? std::string("DIRLIST") : r.asked);
}

// One machine's line served: its queue, its punches and its answers.
class ServedStation {
public:
    ServedStation(const host::MachineProfile& machine, StationChannel& channel, TransferWatcher* journal)
        : channel_(channel),
          terminal_(channel, [this](const Command& c, std::vector<pc98::TerminalEvent>& out) { Hear(c, out); }),
          line_(Setup(machine, terminal_)),
          clock_(line_.GetClock()),
          pc98_(line_.Pc98()),
          services_(line_.GetServices()),
          program_(line_.Program()),
          ncHolder_(machine.line.flow == FlowControl::RtsCts ? Holder::Cts : Holder::Dc3),
          relay_([this](const Transfer& t) { Begun(t); }, [this] { HoldWhilePaused(); }),
          progress_(*this) {
        if (journal) relay_.Add(*journal);
        relay_.Add(progress_);
        services_.watch.Listen(relay_);
        // The port is open and listening once a reception's read first finds the line silent:
        // only then is the line idle, and a punch from then on is heard whole.
        services_.com.SetWhenSilent([this] {
            services_.files.WriteOutBuffers();
            if (waitingForPunch_ && !punchBegun_ && !listening_) {
                listening_ = true;
                Report(LineStatus::Idle);
            }
        });
        requestNumber_ = machine.requestNumber.empty() ? kDefaultRequestNumber : machine.requestNumber;
        parityLimit_ = machine.parityLimit;
        restartLines_ = machine.restartLines;
        review_ = machine.review;
    }
    ~ServedStation() { services_.watch.Forget(relay_); }

    int Run() {
        // The supervisor tells a station it starts the sends the one before it left at once:
        // they are heard first, so that their copies are not taken for leftovers.
        std::vector<pc98::TerminalEvent> none;
        while (auto command = channel_.Take()) Hear(*command, none);
        DropLeftoverCopies({queue_.begin(), queue_.end()});
        Report(LineStatus::Opening);
        const station::Outcome outcome = line_.Transfer([this](app::Program&) {
            for (;;) Serve();
        });
        for (const std::string& line : outcome.tell) channel_.Log(line);
        const int status = outcome.status;
        // Ended by a signal or by the server gone: what a reception under way had is kept
        // under no program's name.
        if (receiving_ && punchBegun_)
            FileFailed("the station ended (" +
                       ResultText(services_.watch.Current().result, services_.watch.Current().number) + ")");
        std::error_code ignored;
        if (receiving_ && !punchBegun_) fs::remove(recording_, ignored);
        for (const char* leftover : {kAnswering, kSending}) fs::remove(leftover, ignored);
        if (down_.empty() && status > 128) down_ = "ended by signal " + std::to_string(status - 128);
        Report(LineStatus::Down, !down_.empty() ? down_ : services_.reasons.Last());
        return status;
    }

private:
    // What reports the bytes while a transfer moves, at most every kReportEvery.
    struct Progress final : TransferWatcher {
        explicit Progress(ServedStation& s) : station(s) {}
        void BlockEnded(const Transfer& t) override {
            const auto now = station.clock_.Now();
            if (now - last < kReportEvery) return;
            last = now;
            // The program's bytes, as a send's total counts them (the line's have the leader too).
            station.state_.bytes = static_cast<std::int64_t>(t.programBytes);
            station.channel_.Report(station.state_);
        }
        void TransferStarted(const Transfer&) override {
            digest.Hex();
            head.clear();
            named = false;
        }
        void ProgramBytes(const Transfer&, std::string_view bytes) override {
            digest.Update(bytes);
            if (!named && station.receiving_) Name(bytes);
        }
        // A punch is shown by its program's name as soon as its number has come, not by the
        // recording's: the line's state and the journal's running row both.
        void Name(std::string_view bytes) {
            head.append(bytes.substr(0, kProgramHead - std::min(kProgramHead, head.size())));
            const auto number = PunchNumber(head);
            named = number.has_value() || head.size() >= kProgramHead;
            if (!number || number->empty() || *number == station.requestNumber_) return;
            head.clear();
            station.relay_.NameUnderWay(station.services_.watch.Current(), *number + ".NC");
            station.state_.program = *number;
            station.state_.file = *number + ".NC";
            station.channel_.Report(station.state_);
        }
        // The NC's own hold is shown as a pause, by the NC's DC3 or CTS as its line is set.
        void OutputHeld(const Transfer& t) override {
            if (!station.sending_ || station.paused_) return;
            if (t.heldByNc) station.HeldBy(station.ncHolder_);
            else if (station.state_.pausedBy == station.ncHolder_) station.Resumed();
        }
        ServedStation& station;
        Clock::TimePoint last{};
        ProgramDigest digest;  // of the transfer under way, as the journal counts it
        std::string head;      // of a punch, until its number is known
        bool named = false;
    };

    void Tell(Happening::What what, std::string file, std::int64_t bytes = 0, std::string reason = {},
              std::string sha256 = {}) {
        Happening h;
        h.what = what;
        h.program = ProgramNumber(file.substr(0, file.find('.')));
        h.file = std::move(file);
        h.bytes = bytes;
        h.sha256 = std::move(sha256);
        h.reason = std::move(reason);
        if (what == Happening::What::Parity) h.faults = static_cast<std::int64_t>(services_.watch.Current().parityFaults);
        channel_.Happened(h);
    }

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
            queue_.push_back({c.id.value_or(0), c.name, c.path, c.by});
            channel_.QueueChanged({queue_.begin(), queue_.end()});
            // A wait for a punch that has not begun gives way to the send at once. Begun means
            // its first "%": NULs alone may be what was left of a punch before, and a send must
            // not wait behind them for a program that never comes.
            if (waitingForPunch_ && !punchBegun_) {
                pc98::TerminalEvent esc;
                esc.key.special = pc98::SpecialKey::Escape;
                out.push_back(esc);
            }
            break;
        case Command::Op::Cancel:
            if (c.id && !(sending_ && sendingId_ == *c.id)) {
                const auto it =
                    std::find_if(queue_.begin(), queue_.end(), [&](const QueueItem& item) { return item.id == *c.id; });
                if (it == queue_.end()) {
                    channel_.Log("no send #" + std::to_string(*c.id) + " to cancel");
                    break;
                }
                channel_.Done(it->id, SendResult::Cancelled, "cancelled before it began");
                DropQueuedCopy(it->path);
                queue_.erase(it);
                channel_.QueueChanged({queue_.begin(), queue_.end()});
            } else if (sending_) {
                cancelled_ = true;
                paused_ = false;
                pc98_.RequestBreak();
            }
            break;
        case Command::Op::Pause:
            if (!sending_) channel_.Log("nothing is being sent: the pause is for a send");
            else if (!paused_) {
                paused_ = true;
                HeldBy(Holder::Operator);
            }
            break;
        case Command::Op::Resume:
            // Resumed before the send came to its next byte: it was never held.
            if (std::exchange(paused_, false) && !holding_) Resumed();
            break;
        case Command::Op::Setup: channel_.Log("set up once only: a second setup is not taken"); break;
        }
    }

    // The program's send has no pause of its own: the station holds it before its next byte,
    // in the one wait, where the channel, the signals and the STOP of a cancel are heard, and
    // the line idles as it does while the NC holds it.
    void HoldWhilePaused() {
        if (!paused_) return;
        pc98::WaitFor resumed;
        resumed.ready = [this] { return !paused_; };
        resumed.stopKey = true;
        holding_ = true;
        pc98_.Wait(resumed);
        holding_ = false;
        if (!cancelled_ && !pc98_.Ended()) Resumed();
    }

    void HeldBy(Holder who) {
        state_.state = LineStatus::Paused;
        state_.pausedBy = who;
        state_.since = UtcNow(UtcForm::kSeconds);
        channel_.Report(state_);
    }

    void Resumed() {
        state_.state = LineStatus::Sending;
        state_.pausedBy.reset();
        state_.since = UtcNow(UtcForm::kSeconds);
        channel_.Report(state_);
    }

    void Begun(const Transfer& t) {
        if (t.start.direction != TransferDirection::Receive) return;
        punchBegun_ = true;
        // Until its number comes a punch goes by no name: the recording's is the station's own.
        relay_.Rename({}, t.start.hostPath);
        services_.com.SetSilenceLimit(kPunchSilence);
        Report(LineStatus::Receiving);
    }

    void Report(LineStatus state, const std::string& reason = {}, const std::string& program = {},
                const std::string& file = {}, std::optional<std::int64_t> total = std::nullopt) {
        state_ = {};
        state_.state = state;
        state_.reason = reason;
        state_.program = program;
        state_.file = file;
        state_.total = total;
        state_.since = UtcNow(UtcForm::kSeconds);
        channel_.Report(state_);
    }

    // Runs one transfer of the program; gives false when it failed (what failed is said on
    // the channel). A signal or the server gone ends the station, through the Runner.
    bool RunTransfer(const std::function<void()>& work) {
        try {
            work();
            return true;
        } catch (const RuntimeError& error) {
            lastError_ = error.number;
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
        // Until the port listens again the line is being opened: a punch is not heard yet.
        if (state_.state != LineStatus::Opening) Report(LineStatus::Opening);
        listening_ = false;
        services_.com.SetSilenceLimit(std::nullopt);
        waitingForPunch_ = true;
        punchBegun_ = false;
        receiving_ = true;
        bool whole = false;
        recording_ = NewRecordingName(".");
        // A reception is done only once every program of it is filed whole.
        services_.watch.EndWhenNamed(true);
        const bool ran = RunTransfer([&] { whole = program_.ReceiveProgram(recording_); });
        services_.watch.EndWhenNamed(false);
        waitingForPunch_ = false;
        pc98_.Keys().Clear();
        receiving_ = false;
        if (!punchBegun_) {
            // The wait gave way to a send: nothing came, nothing is kept.
            std::error_code ignored;
            fs::remove(recording_, ignored);
            // A line that cannot even be listened on is down: the server starts the station
            // again later, and nothing here tries it over and over.
            if (!ran) {
                down_ = failure_;
                throw ProgramExit{1};
            }
            return;
        }
        if (!ran || !whole) {
            FileFailed(ran ? "the line fell silent before the program's end" : failure_);
            return;
        }
        // A program with damaged characters must not take its number, from which it would be
        // sent to a machine again.
        if (const std::uint64_t faults = services_.watch.Current().parityFaults; faults > 0)
            Tell(Happening::What::Parity, {});
        if (const std::uint64_t faults = services_.watch.Current().parityFaults; faults > parityLimit_) {
            FileFailed(std::to_string(faults) + " characters with a parity fault, more than the " +
                       std::to_string(parityLimit_) + " the machine's parity-limit allows");
            return;
        }
        FileReceived();
    }

    // What a reception that failed recorded keeps a name of its own, never a program's.
    void FileFailed(const std::string& why) {
        std::error_code ec;
        if (!fs::exists(recording_, ec)) return services_.watch.Moved({});
        if (!RecordedProgram()) {
            fs::remove(recording_, ec);
            relay_.Rename({}, {});
            services_.watch.Moved({});
            channel_.Log("reception failed (" + why + "): nothing of a program came");
            return;
        }
        try {
            const fs::path kept = FileAs(".", FailedName(std::chrono::system_clock::now()), recording_);
            const std::string path = fs::absolute(kept).lexically_normal().string();
            relay_.Rename(kept.filename().string(), path);
            services_.watch.Moved(path);
            channel_.Log("reception failed (" + why + "): kept as " + kept.filename().string());
            std::error_code ignored;
            const auto size = fs::file_size(kept, ignored);
            Tell(Happening::What::Failed, kept.filename().string(), ignored ? 0 : static_cast<std::int64_t>(size), why);
        } catch (const fs::filesystem_error& e) {
            channel_.Log(std::string("reception failed (") + why + ") and could not be kept: " + e.what());
        }
    }

    // Whether the recording holds anything of a program, not only a tape's leader or tail.
    bool RecordedProgram() const {
        std::ifstream in(recording_, std::ios::binary);
        return HoldsProgram(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    void FileReceived() {
        std::string tape;
        {
            std::ifstream in(recording_, std::ios::binary);
            tape.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto pieces = SplitPrograms(tape);
        std::vector<Request> requests;
        std::vector<std::string> filed, told;
        std::vector<Happening> received;
        std::vector<std::size_t> waiting;  // those of received that wait for review
        std::string keptPath;              // where the first program filed is
        const std::string punchDigest = progress_.digest.Hex();
        std::string named;  // the row's name: each program filed and each request, as punched
        try {
            for (const Piece& p : pieces) {
                if (p.number == requestNumber_) {
                    const auto asked = RequestsIn(p.text);
                    requests.insert(requests.end(), asked.begin(), asked.end());
                    if (asked.empty()) channel_.Log("a request (" + p.number + ") that asks for nothing");
                    std::string what;
                    for (const Request& r : asked) what += (what.empty() ? " " : ", ") + Asked(r);
                    named += (named.empty() ? "" : ", ") + std::string("request ") + p.number + ":" +
                             (what.empty() ? " nothing" : what);
                    continue;
                }
                const std::string name =
                    p.number.empty() ? NonameName(std::chrono::system_clock::now()) : p.number + ".NC";
                // Only a program a request can ask for by its number waits: the released one
                // goes on being what the control gets.
                const bool held = HeldForReview(review_, p.number);
                const fs::path to = FilePunched(".", name, held,
                                                pieces.size() == 1 ? std::optional<fs::path>(recording_) : std::nullopt, p.text);
                if (held) waiting.push_back(received.size());
                if (keptPath.empty()) keptPath = fs::absolute(to).lexically_normal().string();
                filed.push_back(to.filename().string());
                Happening h;
                h.what = Happening::What::Received;
                h.file = filed.back();
                h.program = p.number;
                h.bytes = static_cast<std::int64_t>(ProgramContent(p.text).size());
                h.sha256 = pieces.size() == 1 ? punchDigest : Sha256Hex(ProgramContent(p.text));
                received.push_back(std::move(h));
                named += (named.empty() ? "" : ", ") + filed.back();
                told.push_back("received " + to.filename().string() + " (" + std::to_string(p.text.size()) + " bytes)" +
                               (held ? ", waiting for review" : ""));
            }
        } catch (const fs::filesystem_error& e) {
            for (const std::string& line : told) channel_.Log(line);
            channel_.Log(std::string("a program received could not be filed: ") + e.what());
            services_.watch.NotMoved(FilingError(e.code()));
            FileFailed("it could not be filed");
            return;
        }
        std::error_code ignored;
        // A punch of several programs is kept by the first of them and named by all, so that a
        // search for any of them finds it; a request alone is kept by no file.
        relay_.Rename(named, keptPath);
        services_.watch.Moved(keptPath);
        fs::remove(recording_, ignored);
        // Told once the journal has the names too.
        for (const std::string& line : told) channel_.Log(line);
        for (const Happening& h : received) channel_.Happened(h);
        for (const std::size_t i : waiting) {
            Happening h = received[i];
            h.what = Happening::What::Review;
            channel_.Happened(h);
        }
        for (const Request& r : requests) AnswerRequest(r);
    }

    void AnswerRequest(const Request& r) {
        Answer a;
        try {
            a = AnswerFor(r, fs::current_path(), requestNumber_, restartLines_);
            if (a.file.empty()) {
                a.file = fs::absolute(kAnswering);
                std::ofstream out(a.file, std::ios::binary | std::ios::trunc);
                if (!(out << a.text)) throw fs::filesystem_error("cannot write the answer", a.file, {});
            }
        } catch (const fs::filesystem_error& e) {
            channel_.Log(std::string("a request could not be answered: ") + e.what());
            return;
        }
        channel_.Log("request for " + (r.kind == Request::Kind::DirList ? std::string("DIRLIST") : r.asked) +
                     ": sending " + a.what);
        Report(LineStatus::Sending, {}, r.number, a.file.filename().string());
        // A program of the folder goes by its own name; an answer made for the request is kept
        // nowhere, and says what it answers.
        // A restarted tape is the program's own, from a block.
        const bool sent = a.text.empty()        ? SendFile(a.file, a.file.filename().string(), a.file.string())
                          : !a.program.empty() ? SendFile(a.file, a.program.filename().string(), a.program.string(),
                                                          "N" + std::to_string(*r.fromBlock))
                                               : SendFile(a.file, "answer to " + Asked(r) + ": " + a.what, {});
        if (!sent) channel_.Log("the answer to the request was not sent: " + failure_);
        else
            Tell(a.text.empty() || r.kind == Request::Kind::DirList ? Happening::What::Answered : Happening::What::NotFound,
                 a.text.empty() ? a.file.filename().string() : r.number, static_cast<std::int64_t>(services_.watch.Current().programBytes), Asked(r),
                 progress_.digest.Hex());
        std::error_code ignored;
        fs::remove(kAnswering, ignored);
    }

    void SendQueued(const QueueItem& item) {
        std::error_code ec;
        std::optional<std::int64_t> total;
        if (const auto size = fs::file_size(item.path, ec); !ec) total = static_cast<std::int64_t>(size);
        Report(LineStatus::Sending, {}, ProgramNumber(item.name.substr(0, item.name.find('.'))), item.name, total);
        sendingId_ = item.id;
        cancelled_ = false;
        lastError_ = 0;
        const bool sent = SendFile(item.path, item.name, item.path, web::QueuedCopyBlock(item.path), item.by);
        // A line lost under a send fails the line, not the send: the station ends as one whose
        // line cannot be had, and the send stays queued for the next, from its first byte.
        if (!sent && !cancelled_ && LineLost(lastError_)) {
            down_ = failure_;
            throw ProgramExit{1};
        }
        if (sent) {
            Tell(Happening::What::Sent, item.name, static_cast<std::int64_t>(services_.watch.Current().programBytes), {},
                 progress_.digest.Hex());
            channel_.Done(item.id, SendResult::Done);
        }
        else channel_.Done(item.id, cancelled_ ? SendResult::Cancelled : SendResult::Error, failure_);
        DropQueuedCopy(item.path);
        cancelled_ = false;
        sendingId_ = -1;
    }

    // Sends the file with the program's own send. DOS names a file of drive A: only, and
    // in 8.3: the file is reached through a link in the machine's folder, so that any file
    // can be sent and nothing of it is copied however long it is. The journal's row names the
    // file by dosName and hostPath, as the row of a send of the file itself would.
    bool SendFile(const fs::path& file, std::string dosName, std::string hostPath, std::string fromBlock = {},
                  std::string by = {}) {
        std::error_code ec;
        fs::remove(kSending, ec);
        fs::create_symlink(file, kSending, ec);
        if (ec) {
            failure_ = "cannot reach " + file.string() + ": " + ec.message();
            return false;
        }
        sending_ = true;
        relay_.NameNext(std::move(dosName), std::move(hostPath), std::move(fromBlock), std::move(by));
        const bool sent = RunTransfer([&] { program_.SendProgram(kSending); });
        relay_.NameNext(std::nullopt);  // for a send that failed before it began
        sending_ = false;
        paused_ = false;
        fs::remove(kSending, ec);
        return sent;
    }

    // The line as the station assembles it, with the profile's speed (9600 when it gives none).
    static station::Setup Setup(const host::MachineProfile& machine, pc98::Terminal& terminal) {
        station::Setup setup;
        setup.line.port = machine.port;
        setup.line.profile = machine.line;
        if (!setup.line.profile->speed) setup.line.profile->speed = 9600;
        setup.line.machine = machine.name;
        setup.terminal = &terminal;
        return setup;
    }

    StationChannel& channel_;
    ControlTerminal terminal_;
    station::Station line_;
    Clock& clock_;
    pc98::Pc98& pc98_;
    Services& services_;
    app::Program& program_;
    const Holder ncHolder_;  // who holds the line when the NC does, as its flow control is set
    PunchRelay relay_;
    Progress progress_;

    std::string requestNumber_;
    std::uint64_t parityLimit_ = 0;
    std::vector<std::string> restartLines_;
    bool review_ = false;  // a program punched waits for review
    std::deque<QueueItem> queue_;
    LineState state_;
    static bool LineLost(int error) {
        return error == err::DeviceIoError || error == err::DeviceUnavailable || error == err::DeviceTimeout ||
               error == err::DeviceFault;
    }

    int lastError_ = 0;      // the run-time error that ended the last transfer
    std::string recording_;  // the reception's own file, until it is filed
    std::string failure_;    // why the last transfer failed
    std::string down_;       // why the line is down
    bool waitingForPunch_ = false;
    bool punchBegun_ = false;
    bool listening_ = false;
    bool receiving_ = false;
    bool sending_ = false;
    bool paused_ = false;
    bool holding_ = false;  // the send is held in HoldWhilePaused
    std::int64_t sendingId_ = -1;
    bool cancelled_ = false;
};

}  // namespace

namespace {

void ReportDown(StationChannel& channel, const std::string& reason) {
    LineState down;
    down.state = LineStatus::Down;
    down.reason = reason;
    down.since = UtcNow(UtcForm::kSeconds);
    channel.Report(down);
}

// The first command is the setup; a supervisor gone before it gave one leaves nothing to run.
std::optional<StationSetup> AwaitSetup(StationChannel& channel) {
    for (;;) {
        if (auto command = channel.Take()) {
            if (command->op == Command::Op::Setup) return command->setup;
            channel.Log("a command before the setup is not taken");
            continue;
        }
        if (channel.Gone()) return std::nullopt;
        pollfd fd{channel.Fd(), POLLIN, 0};
        if (poll(&fd, 1, -1) < 0 && errno != EINTR) return std::nullopt;
    }
}

}  // namespace

int RunStation(const StationStart& args) {
    StationChannel channel(args.controlFd);
    const auto setup = AwaitSetup(channel);
    if (!setup) return 1;
    if (setup->machine.name != args.name) {
        ReportDown(channel, "set up for " + setup->machine.name + ", started for " + args.name);
        return 1;
    }
    std::optional<journal::Journal> journal;
    if (!setup->journal.empty())
        journal.emplace(setup->journal, [&channel](const std::string& text) { channel.Log(text); },
                        journal::JournalOptions{setup->server, setup->spool});
    try {
        ServedStation station(setup->machine, channel, journal ? &*journal : nullptr);
        return station.Run();
    } catch (const std::exception& e) {
        ReportDown(channel, e.what());
        return 1;
    }
}

}  // namespace kald::serve
