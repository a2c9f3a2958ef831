/*
 * Keeps one station process running for each machine line, from a single poll loop over signals,
 * the queue socket, its clients and the stations' channels. What a station reports updates the
 * lines and the queue desk, and listeners on the lines carry the changes to the views, the journal
 * and the kept queue. Stopping a station only signals it; its end arrives later as SIGCHLD, and
 * there it is decided whether the line is forgotten, started again at once or tried again after a
 * pause.
 */
#include "serve/supervisor.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/utc.h"
#include "base/database_url.h"
#include "host/profiles.h"
#include "journal/spool.h"
#include "serve/action_rows.h"
#include "serve/control.h"
#include "serve/event_feed.h"
#include "serve/line_publisher.h"
#include "serve/log.h"
#include "serve/metrics.h"
#include "serve/queue_desk.h"
#include "serve/queue_store.h"
#include "serve/recording.h"
#include "serve/queue_socket.h"
#include "serve/reload.h"
#include "serve/restart_backoff.h"
#include "serve/served_lines.h"
#include "serve/station_spawn.h"
#include "serve/systemd_notify.h"
#include "serve/ways_out.h"
#include "serve/web_wiring.h"
#include "web/web_server.h"

namespace kald::serve {

namespace {

using namespace std::chrono_literals;

// A station told to end that has not ended by then is killed.
constexpr auto kEndGrace = 10s;

std::string Now() { return UtcNow(UtcForm::kSeconds); }

// Takes a status from waitpid, so callers keep -1 away from it. An exit(1) arrives as 256 and
// reads as status 1; a SIGKILL arrives as 9 and reads as signal 9.
std::string EndedBy(int status) {
    if (WIFEXITED(status)) return "the station ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "the station ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "the station ended";
}

// The supervisor's picture of one station's process.
struct StationProcess {
    host::MachineProfile profile;
    std::optional<host::MachineProfile> next;  // the table changed: start again with this one
    bool remove = false;                       // the table is gone: end and forget the line
    // -1 while no process runs. Ended clears it, as a reaped pid may be given to another process
    // and must not be signalled.
    pid_t pid = -1;
    std::unique_ptr<SupervisorChannel> channel;
    std::string lastReason;  // what the station last said was wrong
    bool opened = false;     // its line was open: idle, or a transfer under way
    RestartBackoff backoff;
    // Set once the station has been told to end: when to kill it if it is still there. Ended also
    // takes it as the sign that the end was asked for.
    std::optional<Clock::TimePoint> killAt;
    bool reported = false;  // it has told its line open, or down
};

class Supervisor final : public QueueDesk::Stations {
public:
    Supervisor(ServeSettings settings, Clock& clock)
        : settings_(std::move(settings)),
          clock_(clock),
          actions_({settings_.journal, settings_.journalSpool}, settings_.server,
                   [](const std::string& text) { Log(kServer, text); }),
          desk_(lines_, *this, [this](const TakenAction& a) { actions_.Write(a); }),
          notify_(clock.Now()) {}
    int Run();

    bool Serves(const std::string& machine) const override { return Named(machine) != nullptr; }
    bool Running(const std::string& machine) const override {
        const StationProcess* st = Named(machine);
        return st && st->channel;
    }
    bool Tell(const std::string& machine, const Command& command) override {
        StationProcess* st = Named(machine);
        return st && Tell(*st, command);
    }
    std::string Folder(const std::string& machine) const override {
        const StationProcess* st = Named(machine);
        return st ? Folder(st->profile) : std::string();
    }
    std::vector<std::string> Machines() const override {
        std::vector<std::string> names;
        for (const StationProcess& st : stations_)
            if (!st.remove) names.push_back(st.profile.name);
        return names;
    }

private:
    std::string RetryAt(const std::string& name) const;
    std::string Folder(const host::MachineProfile& p) const;
    void Reload();
    void Start(StationProcess& st);
    bool Tell(StationProcess& st, const Command& command);
    void Stop(StationProcess& st);
    void StopWhenIdle(StationProcess& st);
    void Forget(std::list<StationProcess>::iterator it);
    void Reap();
    void Ended(std::list<StationProcess>::iterator it, int status);
    void Read(StationProcess& st);
    void Heard(StationProcess& st, const Event& e);
    void Terminate();
    void Accept();
    void Answer(int fd);
    void Dues();
    std::optional<Clock::TimePoint> NextDue() const;
    void CheckReady();
    StationProcess* Named(const std::string& name);
    const StationProcess* Named(const std::string& name) const;
    std::list<StationProcess>::iterator Find(const StationProcess& st);

    // The order of these members matters: actions_ is built from settings_, and desk_ from lines_
    // and a callback into actions_.
    ServeSettings settings_;
    Clock& clock_;
    ServedLines lines_;
    ActionRows actions_;
    QueueDesk desk_;
    SystemdNotify notify_;
    // A list, because references and pointers to one station are held while others are added or
    // erased.
    std::list<StationProcess> stations_;
    int signals_ = -1;
    int listen_ = -1;
    std::string socketPath_;
    std::vector<int> clients_;
    bool terminating_ = false;
    bool reaping_ = false;  // reading the last words of a station that has ended
    bool ready_ = false;
    std::unique_ptr<QueueStore> queueStore_;
    std::unique_ptr<LinePublisher> publisher_;
    EventFeed feed_;
    std::unique_ptr<Metrics> metrics_;
    std::unique_ptr<WayOut> mqtt_;
    std::unique_ptr<WayOut> notifier_;
    WebWiring web_;
};

// An absolute folder replaces baseDir, a relative one is joined to it. With baseDir /srv/kald, the
// folder ../mill gives /srv/mill; the path is shortened as text, without following symlinks.
std::string Supervisor::Folder(const host::MachineProfile& p) const {
    const std::filesystem::path folder(p.folder.empty() ? p.name : p.folder);
    return (std::filesystem::path(settings_.baseDir) / folder).lexically_normal().string();
}

std::list<StationProcess>::iterator Supervisor::Find(const StationProcess& st) {
    return std::find_if(stations_.begin(), stations_.end(), [&](const StationProcess& s) { return &s == &st; });
}

StationProcess* Supervisor::Named(const std::string& name) {
    return const_cast<StationProcess*>(std::as_const(*this).Named(name));
}

// Passes over a line that is to be removed, so the desk sees it as not served while its last
// transfer runs on.
const StationProcess* Supervisor::Named(const std::string& name) const {
    for (const StationProcess& st : stations_)
        if (st.profile.name == name && !st.remove) return &st;
    return nullptr;
}

// Expects a station without a process, and with next and killAt empty, as Ended and StopWhenIdle
// leave it. So a failed spawn can go through Ended without coming back here: Ended finds neither
// set and plans a pause.
void Supervisor::Start(StationProcess& st) {
    st.backoff.Clear();
    st.reported = false;
    st.lastReason.clear();
    st.opened = false;
    const std::string name = st.profile.name;
    const std::string folder = Folder(st.profile);
    std::string why;
    const auto spawned = SpawnStation(settings_.program, name, folder, &why);
    if (!spawned) {
        // Told as the reason the line is down, and tried again after a pause that grows, as a
        // line that cannot be opened is.
        st.lastReason = "not started: " + why;
        Ended(Find(st), -1);
        return;
    }
    st.pid = spawned->pid;
    st.channel = std::make_unique<SupervisorChannel>(spawned->channel);
    Log(name, "started", "pid " + std::to_string(st.pid) + ", folder " + folder);
    LineState opening;
    opening.since = Now();
    lines_.SetState(name, opening);
    // The setup goes first on the new channel, ahead of any send. If it does not get through, Tell
    // has already told the station to end, and the start after that resends the queue.
    Command setup{Command::Op::Setup, std::nullopt, {}, {}, {}};
    setup.setup = {st.profile, settings_.journal, settings_.journalSpool, settings_.server};
    // What the station before it had not finished is its to send.
    if (Tell(st, setup)) desk_.Resend(name);
}

// A station whose channel takes no more is not listening: it is ended, and started again.
bool Supervisor::Tell(StationProcess& st, const Command& command) {
    if (!st.channel) return false;
    if (st.channel->Send(command)) return true;
    Log(st.profile.name, "not listening", "its channel takes no more; it is ended and started again");
    Stop(st);
    return false;
}

// Returns without waiting for the end. A second call changes nothing, so the first deadline
// stands: told at 0 s and again at 8 s, the station is still killed at 10 s.
void Supervisor::Stop(StationProcess& st) {
    if (st.pid < 0 || st.killAt) return;
    kill(st.pid, SIGTERM);
    st.killAt = clock_.Now() + kEndGrace;
}

// The name lives in the list element, so the desk and the lines are told before it is erased.
// After that a reference to the station dangles, and callers must not touch it.
void Supervisor::Forget(std::list<StationProcess>::iterator it) {
    desk_.Drop(it->profile.name);
    lines_.Remove(it->profile.name);
    stations_.erase(it);
}

// Needs remove or next to be set. A running station is only told to end here; Ended then forgets
// it or starts it with the new profile. While a transfer is under way nothing is done, and Heard
// calls this again at the next state that is not busy.
void Supervisor::StopWhenIdle(StationProcess& st) {
    if (st.pid < 0) {
        // Down and waiting to be started again: nothing is under way.
        if (st.remove) {
            Forget(Find(st));
        } else {
            st.profile = *st.next;
            st.next.reset();
            st.backoff.Forgive();
            Start(st);
        }
        return;
    }
    const Line* line = lines_.Find(st.profile.name);
    if (line && Busy(line->state.state)) {
        Log(st.profile.name, st.remove ? "to be removed" : "to be restarted", "once the transfer under way has ended");
        return;
    }
    Stop(st);
}

// The file is loaded in full before a station is touched, so a refused one changes nothing. With A
// and B served and a file naming B and C, A is marked for removal, B is compared with its table,
// and C is added and started.
void Supervisor::Reload() {
    std::vector<host::MachineProfile> wanted;
    if (!LoadServed(settings_.config, settings_.names, &wanted)) {
        Log(kServer, "reload refused", "the lines go on as they were");
        return;
    }
    Log(kServer, "reloading", settings_.config);
    for (auto it = stations_.begin(); it != stations_.end();) {
        // Stepped on before the station is handled, since StopWhenIdle may erase it and make an
        // iterator to it invalid.
        StationProcess& st = *it++;
        const auto want = std::find_if(wanted.begin(), wanted.end(), [&](const auto& p) { return p.name == st.profile.name; });
        const host::MachineProfile* table = want == wanted.end() ? nullptr : &*want;
        switch (Compare(st.profile, st.next, st.remove, table)) {
        case Reloaded::AsItWas: break;
        case Reloaded::Kept:
            st.remove = false;
            st.next.reset();
            Log(st.profile.name, "kept", "its table is as it was");
            break;
        case Reloaded::Removed:
            st.remove = true;
            Log(st.profile.name, std::string(NameOf(LineStatus::Removed)), "no longer in " + settings_.config);
            StopWhenIdle(st);
            break;
        case Reloaded::Changed:
            st.remove = false;
            st.next = *table;
            Log(st.profile.name, "changed", "its table in " + settings_.config);
            StopWhenIdle(st);
            break;
        }
    }
    for (const auto& p : wanted) {
        if (Named(p.name)) continue;
        stations_.push_back(StationProcess{});
        stations_.back().profile = p;
        lines_.Add(p.name);
        Log(p.name, "added");
        Start(stations_.back());
    }
}

void Supervisor::Read(StationProcess& st) {
    while (st.channel) {
        auto e = st.channel->Take();
        if (!e) break;
        Heard(st, *e);
    }
}

void Supervisor::Heard(StationProcess& st, const Event& e) {
    const std::string& name = st.profile.name;
    switch (e.kind) {
    case Event::Kind::State: {
        const Line* line = lines_.Find(name);
        if (!line || line->state.state != e.state.state) {
            std::string what = e.state.program;
            if (!e.state.reason.empty()) what += (what.empty() ? "" : ": ") + e.state.reason;
            Log(name, std::string(NameOf(e.state.state)), what);
        }
        // An empty reason does not wipe the last one, so Ended can still give it if the station
        // dies without a word.
        if (!e.state.reason.empty()) st.lastReason = e.state.reason;
        lines_.SetState(name, e.state);
        if (Busy(e.state.state) || e.state.state == LineStatus::Idle) st.opened = true;
        if (e.state.state != LineStatus::Opening) st.reported = true;
        // While reaping, the process is already gone: Stop would signal its old pid and set
        // killAt, and Ended would take the end for one that was asked for. Ended sees to remove
        // and next itself.
        if ((st.remove || st.next) && !Busy(e.state.state) && !reaping_) StopWhenIdle(st);
        CheckReady();
        break;
    }
    case Event::Kind::Queue: break;  // the supervisor's own mirror is what a restart sends again
    case Event::Kind::Done:
        desk_.Ended(name, e.id, e.result, e.reason);
        if (const Line* line = lines_.Find(name); line && feed_.Heard()) feed_.SendEnded(*line, e.result, e.reason);
        break;
    case Event::Kind::Log: Log(name, e.text); break;
    case Event::Kind::Happened:
        if (const Line* line = lines_.Find(name); line && feed_.Heard()) feed_.Happened(*line, e.happening);
        break;
    }
}

// Several ends can arrive as one SIGCHLD, so waitpid is asked until it has no ended child left (0)
// or no child at all (-1). WNOHANG keeps it from waiting for stations that still run.
void Supervisor::Reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        const auto it =
            std::find_if(stations_.begin(), stations_.end(), [&](const StationProcess& s) { return s.pid == pid; });
        if (it != stations_.end()) Ended(it, status);
    }
}

// status -1: the station could not be started at all.
void Supervisor::Ended(std::list<StationProcess>::iterator it, int status) {
    // The outcomes are tried in a fixed order: the server ends, the line is removed, the end was
    // asked for, the station failed. A station stopped for removal has killAt set too, so testing
    // that first would start it again.
    StationProcess& st = *it;
    // Read before the channel is dropped: a Done sent just before the end is still in it, and if
    // it were lost the next start would resend a send that has finished.
    reaping_ = true;
    Read(st);  // its last words
    reaping_ = false;
    st.channel.reset();
    st.pid = -1;
    if (status >= 0)
        KeepLeftRecordings(Folder(st.profile), EndedResult(status), {settings_.journal, settings_.journalSpool},
                           [&](const std::string& text) { Log(st.profile.name, text); });
    const bool told = st.killAt.has_value();
    st.killAt.reset();
    const std::string& name = st.profile.name;
    if (terminating_) {
        Log(name, "ended", status < 0 ? std::string() : EndedBy(status));
        lines_.SetDown(name, Now(), "the server ends");
        return;
    }
    if (st.remove) {
        Log(name, "ended", std::string(NameOf(LineStatus::Removed)));
        Forget(it);
        return;
    }
    // Told to end for a new table, or for not listening: it starts again at once.
    if (told || st.next) {
        if (st.next) st.profile = *st.next;
        st.next.reset();
        st.backoff.Forgive();
        Start(st);
        return;
    }
    // Set before the line is told down, so that whoever shows it can say when it is tried again.
    const auto pause = st.backoff.Ended(st.opened, clock_.Now());
    const std::string again =
        "again in " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s";
    // A line the station itself reported down keeps its own reason and time. Otherwise the last
    // reason heard is used, and failing that the exit status.
    const Line* line = lines_.Find(name);
    if (line && line->state.state == LineStatus::Down) {
        // The station said why before it ended.
        Log(name, "restart", again);
    } else {
        const std::string reason = !st.lastReason.empty() ? st.lastReason : status < 0 ? "not started" : EndedBy(status);
        lines_.SetDown(name, Now(), reason);
        Log(name, std::string(NameOf(LineStatus::Down)), reason + "; " + again);
    }
    lines_.CountRestart(name);
    // A station that ended before it told anything counts as reported, or a line that cannot be
    // opened would hold back ready.
    st.reported = true;
    CheckReady();
}

// Only begins the end; the loop goes on until the last station is reaped. The flag keeps a second
// signal from repeating this, stops Ended from starting anything again and turns reloads off.
// Clients already accepted are still answered.
void Supervisor::Terminate() {
    if (terminating_) return;
    terminating_ = true;
    feed_.Ending();
    Log(kServer, "ending", "every station the orderly way");
    notify_.Stopping();
    for (StationProcess& st : stations_) {
        st.backoff.Clear();
        Stop(st);
    }
    if (listen_ >= 0) {
        close(listen_);
        listen_ = -1;
        unlink(socketPath_.c_str());
    }
}

// Says ready once, when each station has told its line open or down. Down counts, so one machine
// that is switched off does not hold up the server's start.
void Supervisor::CheckReady() {
    if (ready_ || terminating_) return;
    for (const StationProcess& st : stations_)
        if (!st.reported) return;
    ready_ = true;
    Log(kServer, "ready", lines_.Summary());
    notify_.Ready(lines_.Summary());
}

void Supervisor::Accept() {
    for (;;) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!PeerIsOwnUser(fd)) {
            Log(kServer, "a queue request refused", "it comes from another user");
            close(fd);
            continue;
        }
        clients_.push_back(fd);
    }
}

void Supervisor::Answer(int fd) {
    char probe;
    // MSG_TRUNC gives the full length of the waiting message though the probe holds one byte: for
    // a request of 300 bytes size is 300. This needs a socket that keeps message boundaries.
    // MSG_PEEK leaves the message to be read below.
    const ssize_t size = recv(fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::erase(clients_, fd);
    if (size > 0) {
        std::string text(static_cast<std::size_t>(size), '\0');
        if (recv(fd, text.data(), text.size(), MSG_DONTWAIT) == size) {
            const std::string reply = desk_.Answer(text, PeerAsker(fd));
            // A client that has gone must not end the server by SIGPIPE, nor one that does not
            // read stall the loop.
            send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
    close(fd);
}

// When a line that is down is tried again (UTC ISO 8601); empty: not known.
std::string Supervisor::RetryAt(const std::string& name) const {
    for (const StationProcess& st : stations_) {
        if (st.profile.name != name || !st.backoff.Due()) continue;
        // The time due is on clock_, which need not be the wall clock, so only the distance is
        // carried over: due in 30 s at 12:00:00 UTC gives 12:00:30.
        const auto in = std::chrono::duration_cast<std::chrono::system_clock::duration>(*st.backoff.Due() - clock_.Now());
        return FormatUtc(std::chrono::system_clock::now() + in, UtcForm::kSeconds);
    }
    return {};
}

// Bounds the loop's sleep by the earliest deadline: with a restart in 30 s, a kill in 4 s and a
// ping in 15 s, it is the kill. Empty when nothing is pending.
std::optional<Clock::TimePoint> Supervisor::NextDue() const {
    std::optional<Clock::TimePoint> due;
    const auto consider = [&](const std::optional<Clock::TimePoint>& t) {
        if (t && (!due || *t < *due)) due = t;
    };
    for (const StationProcess& st : stations_) {
        consider(st.backoff.Due());
        consider(st.killAt);
    }
    consider(notify_.Due());
    return due;
}

void Supervisor::Dues() {
    const auto now = clock_.Now();
    for (StationProcess& st : stations_) {
        if (st.backoff.DueBy(now)) Start(st);
        if (st.killAt && *st.killAt <= now && st.pid > 0) {
            Log(st.profile.name, "killed", "it had not ended " +
                                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kEndGrace).count()) +
                                               " s after it was told to");
            kill(st.pid, SIGKILL);
            // Moved on, as a deadline already past would keep the loop from sleeping until the
            // station is reaped. If it is still there by then, it is killed again.
            st.killAt = now + kEndGrace;
        }
    }
    notify_.Ping(now);
}

int Supervisor::Run() {
    std::vector<host::MachineProfile> wanted;
    if (!LoadServed(settings_.config, settings_.names, &wanted)) return 2;
    if (wanted.empty()) {
        Log(kServer, "nothing to serve", settings_.config + " has no machine to serve");
        return 2;
    }
    if (!settings_.http.empty()) {
        std::string why;
        const auto parsed = web::ParseListen(settings_.http, &why);
        if (!parsed) {
            Log(kServer, "no web view at " + settings_.http, why);
            return 2;
        }
        if (const std::string refusal = web::RefusalToStart(*parsed, !settings_.token.empty() || !settings_.users.empty()); !refusal.empty()) {
            Log(kServer, "not started", refusal);
            return 2;
        }
    }
    // Blocked, or the signals would take their default action instead of waiting in the signalfd.
    // This comes before the later parts are started, because a new thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGHUP, SIGTERM, SIGINT}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    std::string why;
    if (const auto path = QueueSocketPath(&why)) {
        socketPath_ = *path;
        listen_ = ListenForQueue(socketPath_, &why);
    }
    // A second server of the same user would fight the first for every port.
    if (listen_ == kAnotherServer) {
        Log(kServer, "not started", why);
        return 2;
    }
    if (listen_ < 0) Log(kServer, "kald queue cannot reach this server", why);
    if (!settings_.http.empty()) {
        std::function<std::int64_t()> spooled;
        // Rows wait in the spool only for a database.
        if (IsDatabaseUrl(settings_.journal) && !settings_.journalSpool.empty())
            spooled = [spool = settings_.journalSpool, place = settings_.journal] {
                return journal::Spool(spool, place).Count();
            };
        metrics_ = std::make_unique<Metrics>(clock_, settings_.server, KALD_VERSION, std::move(spooled));
        feed_.Listen([this](const ServerEvent& e) { metrics_->Heard(e); });
    }
    bool missing = false;
    if (!web_.Start(settings_, socketPath_, metrics_ ? std::function<std::string()>([this] { return metrics_->Text(); }) : nullptr,
                    &why, &missing)) {
        Log(kServer, "no web view", why);
        // A view whose plugin cannot be loaded is told, and the lines are served without it.
        if (!missing) return 69;
    }
    if (web_.Running()) {
        lines_.Listen([this](const Line& line) {
            // Walks the list instead of asking Named, which would pass over a line that is being
            // removed.
            const StationProcess* st = nullptr;
            for (const StationProcess& s : stations_)
                if (s.profile.name == line.name) st = &s;
            web_.Show(line, st ? Folder(st->profile) : std::string(), RetryAt(line.name),
                      st ? st->profile.restartLines : std::vector<std::string>());
        });
        Log(kServer, "web view", web_.Address());
    }
    if (!settings_.journal.empty()) {
        publisher_ = std::make_unique<LinePublisher>(journal::StorePlace{settings_.journal, {}}, settings_.server);
        lines_.Listen([this](const Line& line) { publisher_->Publish(line, RetryAt(line.name)); });
    }
    if (!settings_.mqtt.empty()) {
        MqttSettings mqtt{settings_.mqtt, settings_.mqttUser, settings_.mqttPassword, settings_.server};
        // From here on the settings hold only zeros in place of the password, so a later use must
        // not read it from there.
        std::fill(settings_.mqttPassword.begin(), settings_.mqttPassword.end(), '\0');
        mqtt_ = PublishOverMqtt(mqtt, &why, &missing);
        std::fill(mqtt.password.begin(), mqtt.password.end(), '\0');
        // A part that cannot be loaded is told, and the lines are served without it.
        if (!mqtt_) Log(kServer, "no MQTT", why);
        if (!mqtt_ && !missing) return 2;
        if (mqtt_) feed_.Listen([this](const ServerEvent& e) { mqtt_->Heard(e); });
    }
    if (!settings_.notify.empty()) {
        notifier_ = Notify(settings_.notify, settings_.server, &why);
        if (!notifier_) Log(kServer, "no notifications", why);
        else feed_.Listen([this](const ServerEvent& e) { notifier_->Heard(e); });
    }
    // Asked only after the metrics, MQTT and the notifications have had their turn to listen, so a
    // new listener of the feed belongs above this line.
    if (feed_.Heard()) lines_.Listen([this](const Line& line) { feed_.Changed(line, RetryAt(line.name)); });
    if (notify_.Enabled()) lines_.Listen([this](const Line&) { notify_.Status(lines_.Summary()); });

    // Every station is listed before the first is started. A start that fails at once leads to
    // CheckReady, which could call the server ready if the lines after it were not listed yet.
    for (const auto& p : wanted) {
        stations_.push_back(StationProcess{});
        stations_.back().profile = p;
        lines_.Add(p.name);
    }
    queueStore_ = std::make_unique<QueueStore>(KeptQueueFile(settings_.config), [](const std::string& text) { Log(kServer, text); });
    for (StationProcess& st : stations_) {
        // What a server before this one left: its recordings, and its sends, resumed in order.
        KeepLeftRecordings(Folder(st.profile), EndedResult(0), {settings_.journal, settings_.journalSpool},
                           [&](const std::string& text) { Log(st.profile.name, text); });
        desk_.Restore(st.profile.name, queueStore_->Kept(st.profile.name), queueStore_->HighestId());
    }
    // Attached after the queues are restored, so that none is written back half restored, and
    // before the stations start, so that what they change is kept. A removed line is kept with an
    // empty queue, so its old sends do not return with it.
    lines_.Listen([this](const Line& line) {
        queueStore_->Keep(line.name, line.state.state == LineStatus::Removed ? std::vector<QueueItem>{} : line.queue);
    });
    for (StationProcess& st : stations_) Start(st);

    for (;;) {
        if (terminating_ &&
            std::none_of(stations_.begin(), stations_.end(), [](const StationProcess& s) { return s.pid > 0; }))
            break;
        // The order is fixed, as the results are read by position: signals, the queue socket if
        // open, the polled stations, then the clients. With the socket open, two stations and one
        // client, the stations are at 2 and 3 and firstClient is 4.
        std::vector<Watch> watches = {{.fd = signals_, .input = true}};
        if (listen_ >= 0) watches.push_back({.fd = listen_, .input = true});
        std::vector<StationProcess*> polled;
        for (StationProcess& st : stations_) {
            // A channel whose other end has closed would be ready at each poll, and the loop would
            // spin until the station is reaped.
            if (!st.channel || st.channel->Gone()) continue;
            watches.push_back({.fd = st.channel->Fd(), .input = true});
            polled.push_back(&st);
        }
        const std::size_t firstClient = watches.size();
        for (int fd : clients_) watches.push_back({.fd = fd, .input = true});
        if (clock_.Sleep(watches.data(), watches.size(), NextDue()) < 0 && errno != EINTR) {
            Log(kServer, "poll failed", std::strerror(errno));
            return 70;
        }
        // Those polled, not those an accept adds now.
        const std::vector<int> clients(clients_);
        std::size_t i = 1;
        // Without a queue socket the test stops before i++, so i still points at the first
        // station.
        if (listen_ >= 0 && watches[i++].ready) Accept();
        for (StationProcess* st : polled)
            if (watches[i++].ready) Read(*st);
        for (std::size_t c = 0; c < clients.size(); ++c)
            if (watches[firstClient + c].ready) Answer(clients[c]);
        // Signals come after the channels, because Reap and Reload can erase stations that polled
        // still points to.
        if (watches[0].ready) {
            signalfd_siginfo info{};
            bool reap = false, reload = false, end = false;
            while (read(signals_, &info, sizeof info) == sizeof info) {
                reap = reap || info.ssi_signo == SIGCHLD;
                reload = reload || info.ssi_signo == SIGHUP;
                end = end || info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT;
            }
            // The end first: a CTRL+C reaches the stations too, and one that ended by it is
            // not a line to start again.
            if (end) Terminate();
            if (reap) Reap();
            if (reload && !terminating_) Reload();
        }
        Dues();
    }
    for (int fd : clients_) close(fd);
    web_.Stop();
    if (publisher_) {
        // The others' views show this server's lines as gone, not as down for ever.
        for (Line line : lines_.All()) {
            line.state.state = LineStatus::Gone;
            line.state.since = Now();
            publisher_->Publish(line, {});
        }
        publisher_.reset();
    }
    if (mqtt_) {
        for (Line line : lines_.All()) {
            line.state.state = LineStatus::Gone;
            line.state.since = Now();
            mqtt_->Heard(ServerEvent(ServerEvent::Kind::State, line));
        }
        mqtt_.reset();
    }
    notifier_.reset();
    Log(kServer, "ended", "every station has ended");
    return 0;
}

}  // namespace

int Supervise(ServeSettings settings) {
    SystemClock clock;
    return Supervisor(std::move(settings), clock).Run();
}

}  // namespace kald::serve
