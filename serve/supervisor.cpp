#include "serve/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/commands.h"
#include "base/database_url.h"
#include "host/journal_place.h"
#include "host/options.h"
#include "host/profiles.h"
#include "host/web_settings.h"
#include "journal/journal.h"
#include "serve/control.h"
#include "serve/line_publisher.h"
#include "serve/lines.h"
#include "serve/other_lines.h"
#include "serve/queue_store.h"
#include "serve/recording.h"
#include "serve/queue_socket.h"
#include "serve/station_loop.h"
#include "serve/web_lines.h"
#include "web/web_server.h"

namespace kald::serve {

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A station that failed is started again after 1 s, then 2, 4, ... at most a minute apart.
constexpr auto kFirstPause = 1s;
constexpr auto kLongestPause = 60s;
// A station told to end that has not ended by then is killed.
constexpr auto kEndGrace = 10s;

// One line an event on stderr, written at once so that lines never mix: "mill: down: why".
void Log(const std::string& who, const std::string& event, const std::string& reason = {}) {
    std::string line = who + ": " + event;
    if (!reason.empty()) line += ": " + reason;
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

bool Busy(const LineState& state) {
    return state.state == "receiving" || state.state == "sending" || state.state == "paused";
}

std::string Ended(int status) {
    if (WIFEXITED(status)) return "the station ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "the station ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "the station ended";
}

json StateJson(const LineState& s) {
    return {{"state", s.state},       {"bytes", s.bytes},
            {"total", s.total ? json(*s.total) : json(nullptr)},
            {"program", s.program},   {"file", s.file},
            {"pausedBy", s.pausedBy ? json(*s.pausedBy) : json(nullptr)},
            {"since", s.since},       {"reason", s.reason}};
}

class Supervisor {
public:
    explicit Supervisor(ServeSettings settings) : settings_(std::move(settings)) {}
    // The reader of the others' lines wakes the view from its own thread: it ends after the
    // view has stopped serving and before the view is gone.
    ~Supervisor() {
        if (web_) web_->Stop();
        otherLines_.reset();
    }
    int Run();

private:
    struct Station {
        host::MachineProfile profile;
        std::optional<host::MachineProfile> next;  // the table changed: start again with this one
        bool remove = false;                       // the table is gone: end and forget the line
        pid_t pid = -1;
        std::unique_ptr<SupervisorChannel> channel;
        std::string lastReason;  // what the station last said was wrong
        int failures = 0;     // ends in a row of a station whose line never opened
        bool opened = false;  // its line was open: idle, or a transfer under way
        std::optional<SteadyClock::time_point> startAt, killAt;
        bool reported = false;  // it has told its line open, or down
        std::vector<QueueItem> pending;
    };

    bool Load(std::vector<host::MachineProfile>* wanted);
    int StartWebView();
    void ShowOnWeb(const Line& line);
    std::string RetryAt(const std::string& name) const;
    void Reload();
    void Start(Station& st);
    bool Tell(Station& st, const Command& command);
    void Stop(Station& st);
    void StopWhenIdle(Station& st);
    void Reap();
    void Ended(std::list<Station>::iterator it, int status);
    void Read(Station& st);
    void Event(Station& st, const serve::Event& e);
    void Terminate();
    void Accept();
    void Answer(int fd);
    json Request(const json& request);
    Station* Named(const std::string& name);
    void Dues();
    std::optional<SteadyClock::time_point> NextDue() const;
    void CheckReady();
    std::string Folder(const host::MachineProfile& p) const;

    ServeSettings settings_;
    Lines lines_;
    std::list<Station> stations_;
    int signals_ = -1;
    int listen_ = -1;
    std::string socketPath_;
    std::vector<int> clients_;
    bool terminating_ = false;
    bool reaping_ = false;  // reading the last words of a station that has ended
    bool ready_ = false;
    bool notify_ = false;
    std::optional<SteadyClock::duration> watchdog_;
    SteadyClock::time_point nextWatchdog_{};
    std::int64_t nextId_ = 1;
    std::unique_ptr<QueueStore> queueStore_;
    std::unique_ptr<LinePublisher> publisher_;
    std::unique_ptr<OtherLines> otherLines_;
    std::unique_ptr<WebLines> webLines_;
    std::unique_ptr<web::StoreJournal> webJournal_;
    std::unique_ptr<web::WebServer> web_;
};

std::string Supervisor::Folder(const host::MachineProfile& p) const {
    const std::filesystem::path folder(p.folder.empty() ? p.name : p.folder);
    return (std::filesystem::path(settings_.baseDir) / folder).lexically_normal().string();
}

bool Supervisor::Load(std::vector<host::MachineProfile>* wanted) {
    auto loaded = host::LoadMachineProfiles(settings_.config);
    if (!loaded.ok) {
        Log("kald serve", "kald.toml refused", loaded.error);
        return false;
    }
    wanted->clear();
    for (const std::string& name : settings_.names) {
        const auto it = std::find_if(loaded.machines.begin(), loaded.machines.end(),
                                     [&](const auto& p) { return p.name == name; });
        if (it == loaded.machines.end()) Log(name, "not served", settings_.config + " has no [machine." + name + "]");
        else wanted->push_back(*it);
    }
    if (settings_.names.empty()) *wanted = std::move(loaded.machines);
    return true;
}

void Supervisor::Start(Station& st) {
    st.startAt.reset();
    st.reported = false;
    st.lastReason.clear();
    const std::string name = st.profile.name;
    const std::string folder = Folder(st.profile);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int pair[2];
    if (ec || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        // Told as the reason the line is down, and tried again after a pause that grows, as a
        // line that cannot be opened is.
        st.lastReason = "not started: " +
                        (ec ? folder + ": " + ec.message() : std::string("socketpair: ") + std::strerror(errno));
        st.opened = false;
        Ended(std::find_if(stations_.begin(), stations_.end(), [&](const Station& s) { return &s == &st; }), -1);
        return;
    }
    // Everything the child needs is made before the fork: after it, only what is safe in a
    // child of a process that may have threads, up to the exec.
    std::vector<std::string> args = {"kald", "serve", "--station", name, "--control-fd", "3",
                                     "--config", settings_.config};
    if (settings_.journal.empty()) args.push_back("--no-journal");
    else args.insert(args.end(), {"--journal", settings_.journal});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = fork();
    if (pid == 0) {
        if (pair[1] == 3) fcntl(3, F_SETFD, 0);
        else dup2(pair[1], 3);
        if (chdir(folder.c_str()) != 0) _exit(126);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(settings_.program.c_str(), argv.data());
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        Log(name, "not started", std::string("fork: ") + std::strerror(errno));
        st.startAt = SteadyClock::now() + kLongestPause;
        return;
    }
    st.pid = pid;
    st.opened = false;
    st.channel = std::make_unique<SupervisorChannel>(pair[0]);
    Log(name, "started", "pid " + std::to_string(pid) + ", folder " + folder);
    LineState opening;
    opening.state = "opening";
    opening.since = UtcNow();
    lines_.SetState(name, opening);
    // What the station before it had not finished is its to send.
    for (const QueueItem& item : st.pending)
        if (!Tell(st, {Command::Op::Queue, item.id, item.path, item.name})) break;
}

// A station whose channel takes no more is not listening: it is ended, and started again.
bool Supervisor::Tell(Station& st, const Command& command) {
    if (!st.channel) return false;
    if (st.channel->Send(command)) return true;
    Log(st.profile.name, "not listening", "its channel takes no more; it is ended and started again");
    Stop(st);
    return false;
}

void Supervisor::Stop(Station& st) {
    if (st.pid < 0 || st.killAt) return;
    kill(st.pid, SIGTERM);
    st.killAt = SteadyClock::now() + kEndGrace;
}

void Supervisor::StopWhenIdle(Station& st) {
    if (st.pid < 0) {
        // Down and waiting to be started again: nothing is under way.
        auto it = std::find_if(stations_.begin(), stations_.end(), [&](const Station& s) { return &s == &st; });
        if (st.remove) {
            for (const QueueItem& item : st.pending)
                Log(st.profile.name, "send dropped",
                    item.name + " (#" + std::to_string(item.id) + "): the machine is no longer served");
            lines_.Remove(st.profile.name);
            stations_.erase(it);
        } else {
            st.profile = *st.next;
            st.next.reset();
            st.failures = 0;
            Start(st);
        }
        return;
    }
    const Line* line = lines_.Find(st.profile.name);
    if (line && Busy(line->state)) {
        Log(st.profile.name, st.remove ? "to be removed" : "to be restarted", "once the transfer under way has ended");
        return;
    }
    Stop(st);
}

void Supervisor::Reload() {
    std::vector<host::MachineProfile> wanted;
    if (!Load(&wanted)) {
        Log("kald serve", "reload refused", "the lines go on as they were");
        return;
    }
    Log("kald serve", "reloading", settings_.config);
    for (auto it = stations_.begin(); it != stations_.end();) {
        Station& st = *it++;
        const auto want = std::find_if(wanted.begin(), wanted.end(), [&](const auto& p) { return p.name == st.profile.name; });
        if (want == wanted.end()) {
            if (st.remove) continue;
            st.remove = true;
            Log(st.profile.name, "removed", "no longer in " + settings_.config);
            StopWhenIdle(st);
            continue;
        }
        // Back in the file before its station had ended: it stays, as the file now has it.
        const bool wasLeaving = st.remove;
        st.remove = false;
        if (*want == st.profile) {
            if (st.next || wasLeaving) Log(st.profile.name, "kept", "its table is as it was");
            st.next.reset();
        } else if (!st.next || *want != *st.next) {
            st.next = *want;
            Log(st.profile.name, "changed", "its table in " + settings_.config);
            StopWhenIdle(st);
        }
    }
    for (const auto& p : wanted) {
        if (Named(p.name)) continue;
        stations_.push_back(Station{});
        stations_.back().profile = p;
        lines_.Add(p.name);
        Log(p.name, "added");
        Start(stations_.back());
    }
}

Supervisor::Station* Supervisor::Named(const std::string& name) {
    for (Station& st : stations_)
        if (st.profile.name == name && !st.remove) return &st;
    return nullptr;
}

void Supervisor::Read(Station& st) {
    while (st.channel) {
        auto e = st.channel->Take();
        if (!e) break;
        Event(st, *e);
    }
}

void Supervisor::Event(Station& st, const serve::Event& e) {
    const std::string& name = st.profile.name;
    switch (e.kind) {
    case Event::Kind::State: {
        const Line* line = lines_.Find(name);
        const bool changed = !line || line->state.state != e.state.state;
        if (changed) {
            std::string what = e.state.program.empty() ? std::string() : e.state.program;
            if (!e.state.reason.empty()) what += (what.empty() ? "" : ": ") + e.state.reason;
            Log(name, e.state.state, what);
        }
        if (!e.state.reason.empty()) st.lastReason = e.state.reason;
        lines_.SetState(name, e.state);
        if (Busy(e.state) || e.state.state == "idle") st.opened = true;
        if (e.state.state != "opening") st.reported = true;
        if ((st.remove || st.next) && !Busy(e.state) && !reaping_) StopWhenIdle(st);
        CheckReady();
        break;
    }
    case Event::Kind::Queue: break;  // the supervisor's own list is what a restart sends again
    case Event::Kind::Done: {
        const auto it = std::find_if(st.pending.begin(), st.pending.end(), [&](const QueueItem& i) { return i.id == e.id; });
        const std::string what = it == st.pending.end() ? "#" + std::to_string(e.id) : it->name;
        if (it != st.pending.end()) st.pending.erase(it);
        lines_.SetQueue(name, st.pending);
        Log(name, "send " + e.result, what + (e.reason.empty() ? "" : ": " + e.reason));
        break;
    }
    case Event::Kind::Log: Log(name, e.text); break;
    }
}

void Supervisor::Reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        const auto it = std::find_if(stations_.begin(), stations_.end(), [&](const Station& s) { return s.pid == pid; });
        if (it != stations_.end()) Ended(it, status);
    }
}

// status -1: the station could not be started at all.
void Supervisor::Ended(std::list<Station>::iterator it, int status) {
    Station& st = *it;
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
        Log(name, "ended", status < 0 ? std::string() : serve::Ended(status));
        LineState down;
        down.state = "down";
        down.since = UtcNow();
        down.reason = "the server ends";
        lines_.SetState(name, down);
        return;
    }
    if (st.remove) {
        Log(name, "ended", "removed");
        for (const QueueItem& item : st.pending)
            Log(name, "send dropped", item.name + " (#" + std::to_string(item.id) + "): the machine is no longer served");
        lines_.Remove(name);
        stations_.erase(it);
        return;
    }
    // Told to end for a new table, or for not listening: it starts again at once.
    if (told || st.next) {
        if (st.next) st.profile = *st.next;
        st.next.reset();
        st.failures = 0;
        Start(st);
        return;
    }
    // A line that was open and then lost has not failed as one that cannot be opened fails:
    // its station is started again after the first pause, and the pause grows only while the
    // line stays out of reach.
    if (st.opened) st.failures = 0;
    const auto pause = std::min<SteadyClock::duration>(kFirstPause * (1 << std::min(st.failures, 6)), kLongestPause);
    ++st.failures;
    // Set before the line is told down, so that whoever shows it can say when it is tried again.
    st.startAt = SteadyClock::now() + pause;
    const std::string again =
        "again in " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s";
    const Line* line = lines_.Find(name);
    if (line && line->state.state == "down") {
        // The station said why before it ended.
        Log(name, "restart", again);
    } else {
        LineState down;
        down.state = "down";
        down.since = UtcNow();
        down.reason = !st.lastReason.empty() ? st.lastReason : status < 0 ? "not started" : serve::Ended(status);
        lines_.SetState(name, down);
        Log(name, "down", down.reason + "; " + again);
    }
    lines_.CountRestart(name);
    st.reported = true;
    CheckReady();
}

void Supervisor::Terminate() {
    if (terminating_) return;
    terminating_ = true;
    Log("kald serve", "ending", "every station the orderly way");
    if (notify_) sd_notify(0, "STOPPING=1");
    for (Station& st : stations_) {
        st.startAt.reset();
        Stop(st);
    }
    if (listen_ >= 0) {
        close(listen_);
        listen_ = -1;
        unlink(socketPath_.c_str());
    }
}

void Supervisor::CheckReady() {
    if (ready_ || terminating_) return;
    for (const Station& st : stations_)
        if (!st.reported) return;
    ready_ = true;
    Log("kald serve", "ready", lines_.Summary());
    if (notify_) sd_notify(0, ("READY=1\nSTATUS=" + lines_.Summary()).c_str());
}

void Supervisor::Accept() {
    for (;;) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!PeerIsOwnUser(fd)) {
            Log("kald serve", "a queue request refused", "it comes from another user");
            close(fd);
            continue;
        }
        clients_.push_back(fd);
    }
}

void Supervisor::Answer(int fd) {
    char probe;
    const ssize_t size = recv(fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::erase(clients_, fd);
    if (size > 0) {
        std::string text(static_cast<std::size_t>(size), '\0');
        if (recv(fd, text.data(), text.size(), MSG_DONTWAIT) == size) {
            json request = json::parse(text, nullptr, false);
            json answer = json{{"ok", false}, {"error", "not a JSON object"}};
            // A value of the wrong type is refused; it must not end the server.
            try {
                if (request.is_object()) answer = Request(request);
            } catch (const json::exception& e) {
                answer = json{{"ok", false}, {"error", std::string("a request not understood: ") + e.what()}};
            }
            const std::string reply = answer.dump(-1, ' ', false, json::error_handler_t::replace);
            send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
    close(fd);
}

json Supervisor::Request(const json& r) {
    const auto refuse = [](const std::string& why) { return json{{"ok", false}, {"error", why}}; };
    const std::string op = r.value("op", "");
    if (op == "list") {
        json lines = json::array();
        for (const Line& line : lines_.All()) {
            json queue = json::array();
            for (const auto& item : line.queue) queue.push_back({{"id", item.id}, {"name", item.name}, {"path", item.path}});
            lines.push_back({{"name", line.name}, {"state", StateJson(line.state)}, {"queue", queue},
                             {"restarts", line.restarts}});
        }
        return {{"ok", true}, {"lines", lines}};
    }
    const std::string machine = r.value("machine", "");
    Station* st = Named(machine);
    if (!st) return refuse("no machine " + machine + " is served");
    if (op == "queue") {
        const std::string path = r.value("path", "");
        if (path.empty() || path.front() != '/') return refuse("the file's path is not absolute");
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return refuse(path + ": cannot be read: " + std::strerror(errno));
        struct stat file {};
        const bool regular = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
        close(fd);
        // A directory or a device would only fail on the line, long after the caller was told
        // it was queued.
        if (!regular) return refuse(path + ": cannot be sent: not a regular file");
        QueueItem item{nextId_++, std::filesystem::path(path).filename().string(), path};
        st->pending.push_back(item);
        lines_.SetQueue(machine, st->pending);
        Tell(*st, {Command::Op::Queue, item.id, item.path, item.name});
        Log(machine, "queued", item.name + " as #" + std::to_string(item.id));
        return {{"ok", true}, {"id", item.id}, {"name", item.name}};
    }
    std::optional<std::int64_t> id;
    if (r.contains("id") && r["id"].is_number_integer()) id = r["id"].get<std::int64_t>();
    // The mirror holds every send of the line not yet ended, the one under way included.
    if (op == "cancel" && id &&
        std::none_of(st->pending.begin(), st->pending.end(), [&](const QueueItem& i) { return i.id == *id; }))
        return refuse("no send #" + std::to_string(*id) + " on " + machine);
    if (op == "cancel" && id && !st->channel) {
        std::erase_if(st->pending, [&](const QueueItem& i) { return i.id == *id; });
        lines_.SetQueue(machine, st->pending);
        Log(machine, "send cancelled", "#" + std::to_string(*id));
        return {{"ok", true}};
    }
    const Command::Op ops[] = {Command::Op::Pause, Command::Op::Resume, Command::Op::Cancel};
    const char* const names[] = {"pause", "resume", "cancel"};
    for (int i = 0; i < 3; ++i) {
        if (op != names[i]) continue;
        if (!Tell(*st, {ops[i], id, "", ""})) return refuse(machine + "'s line is down");
        Log(machine, std::string("asked to ") + names[i], id ? "#" + std::to_string(*id) : std::string());
        return {{"ok", true}};
    }
    return refuse("\"" + op + "\" is not queue, list, pause, resume or cancel");
}

// The web view listens before the first station starts, so that it shows every line from its
// first state on. Its picture of the lines is made here, on this thread, at every change.
int Supervisor::StartWebView() {
    if (settings_.http.empty()) return 0;
    std::string why;
    const auto listen = web::ParseListen(settings_.http, &why);
    // Servers share their lines through a database, as they share its journal.
    if (IsDatabaseUrl(settings_.journal)) otherLines_ = std::make_unique<OtherLines>(settings_.journal, settings_.server);
    webLines_ = std::make_unique<WebLines>(socketPath_, settings_.server, otherLines_.get());
    webJournal_ = std::make_unique<web::StoreJournal>(journal::StorePlace{settings_.journal, settings_.journalSpool});
    web_ = std::make_unique<web::WebServer>(*webLines_, *webJournal_, settings_.token);
    // The token is kept only as the view's digest of it.
    std::fill(settings_.token.begin(), settings_.token.end(), '\0');
    settings_.token.clear();
    if (!web_->Start(*listen, &why)) {
        Log("kald serve", "no web view", why);
        return 69;
    }
    lines_.Listen([this](const Line& line) { ShowOnWeb(line); });
    Log("kald serve", "web view", "http://" + (listen->address.find(':') != std::string::npos ? "[" + listen->address + "]" : listen->address) +
                                      ":" + std::to_string(web_->Port()) + "/");
    return 0;
}

void Supervisor::ShowOnWeb(const Line& line) {
    std::string folder;
    for (const Station& st : stations_)
        if (st.profile.name == line.name) folder = Folder(st.profile);
    webLines_->Update(line, folder, RetryAt(line.name));
}

// When a line that is down is tried again (UTC ISO 8601); empty: not known.
std::string Supervisor::RetryAt(const std::string& name) const {
    for (const Station& st : stations_) {
        if (st.profile.name != name || !st.startAt) continue;
        const auto due = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(*st.startAt - SteadyClock::now());
        const std::time_t t = std::chrono::system_clock::to_time_t(due);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return text;
    }
    return {};
}

std::optional<SteadyClock::time_point> Supervisor::NextDue() const {
    std::optional<SteadyClock::time_point> due;
    const auto consider = [&](const std::optional<SteadyClock::time_point>& t) {
        if (t && (!due || *t < *due)) due = t;
    };
    for (const Station& st : stations_) {
        consider(st.startAt);
        consider(st.killAt);
    }
    if (watchdog_) consider(nextWatchdog_);
    return due;
}

void Supervisor::Dues() {
    const auto now = SteadyClock::now();
    for (Station& st : stations_) {
        if (st.startAt && *st.startAt <= now) Start(st);
        if (st.killAt && *st.killAt <= now && st.pid > 0) {
            Log(st.profile.name, "killed", "it had not ended " +
                                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kEndGrace).count()) +
                                               " s after it was told to");
            kill(st.pid, SIGKILL);
            st.killAt = now + kEndGrace;
        }
    }
    if (watchdog_ && nextWatchdog_ <= now) {
        sd_notify(0, "WATCHDOG=1");
        nextWatchdog_ = now + *watchdog_;
    }
}

int Supervisor::Run() {
    std::vector<host::MachineProfile> wanted;
    if (!Load(&wanted)) return 2;
    if (wanted.empty()) {
        Log("kald serve", "nothing to serve", settings_.config + " has no machine to serve");
        return 2;
    }
    web::Listen listen;
    if (!settings_.http.empty()) {
        std::string why;
        const auto parsed = web::ParseListen(settings_.http, &why);
        if (!parsed) {
            Log("kald serve", "no web view at " + settings_.http, why);
            return 2;
        }
        if (const std::string refusal = web::RefusalToStart(*parsed, !settings_.token.empty()); !refusal.empty()) {
            Log("kald serve", "not started", refusal);
            return 2;
        }
    }
    notify_ = std::getenv("NOTIFY_SOCKET") != nullptr;
    if (std::uint64_t usec = 0; notify_ && sd_watchdog_enabled(0, &usec) > 0) {
        watchdog_ = std::chrono::microseconds(usec / 2);
        nextWatchdog_ = SteadyClock::now();
    }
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
        Log("kald serve", "not started", why);
        return 2;
    }
    if (listen_ < 0) Log("kald serve", "kald queue cannot reach this server", why);
    if (const int status = StartWebView(); status != 0) return status;
    if (!settings_.journal.empty()) {
        publisher_ = std::make_unique<LinePublisher>(journal::StorePlace{settings_.journal, {}}, settings_.server);
        lines_.Listen([this](const Line& line) { publisher_->Publish(line, RetryAt(line.name)); });
    }
    if (notify_)
        lines_.Listen([this](const Line&) {
            if (ready_) sd_notify(0, ("STATUS=" + lines_.Summary()).c_str());
        });

    for (const auto& p : wanted) {
        stations_.push_back(Station{});
        stations_.back().profile = p;
        lines_.Add(p.name);
    }
    queueStore_ = std::make_unique<QueueStore>(KeptQueueFile(), [](const std::string& text) { Log("kald serve", text); });
    for (Station& st : stations_) {
        // What a server before this one left: its recordings, and its sends, resumed in order.
        KeepLeftRecordings(Folder(st.profile), EndedResult(0), {settings_.journal, settings_.journalSpool},
                           [&](const std::string& text) { Log(st.profile.name, text); });
        st.pending = queueStore_->Kept(st.profile.name);
        lines_.SetQueue(st.profile.name, st.pending);
    }
    nextId_ = queueStore_->HighestId() + 1;
    lines_.Listen([this](const Line& line) {
        queueStore_->Keep(line.name, line.state.state == "removed" ? std::vector<QueueItem>{} : line.queue);
    });
    for (Station& st : stations_) Start(st);

    for (;;) {
        if (terminating_ && std::none_of(stations_.begin(), stations_.end(), [](const Station& s) { return s.pid > 0; }))
            break;
        std::vector<pollfd> fds = {{signals_, POLLIN, 0}};
        if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
        std::vector<Station*> polled;
        for (Station& st : stations_) {
            if (!st.channel || st.channel->Gone()) continue;
            fds.push_back({st.channel->Fd(), POLLIN, 0});
            polled.push_back(&st);
        }
        const std::size_t firstClient = fds.size();
        for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
        int timeout = -1;
        if (const auto due = NextDue()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - SteadyClock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            Log("kald serve", "poll failed", std::strerror(errno));
            return 70;
        }
        // Those polled, not those an accept adds now.
        const std::vector<int> clients(clients_);
        std::size_t i = 1;
        if (listen_ >= 0 && fds[i++].revents) Accept();
        for (Station* st : polled)
            if (fds[i++].revents) Read(*st);
        for (std::size_t c = 0; c < clients.size(); ++c)
            if (fds[firstClient + c].revents) Answer(clients[c]);
        if (fds[0].revents) {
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
    if (web_) web_->Stop();
    if (publisher_) {
        // The others' views show this server's lines as gone, not as down for ever.
        for (Line line : lines_.All()) {
            line.state.state = "gone";
            line.state.since = UtcNow();
            publisher_->Publish(line, {});
        }
        publisher_.reset();
    }
    otherLines_.reset();
    Log("kald serve", "ended", "every station has ended");
    return 0;
}

}  // namespace

int Supervise(ServeSettings settings) { return Supervisor(std::move(settings)).Run(); }

int ServeCommand(const host::Options& options) {
    std::error_code ec;
    const std::string config = std::filesystem::absolute(options.config, ec).string();
    const auto place = options.noJournal ? host::JournalPlace{} : host::JournalPlaceOf(options);
    if (!place.error.empty()) {
        commands::Say(place.error);
        return 2;
    }
    if (!options.station.empty())
        return RunStation({options.station, options.controlFd, config, place.where, place.spool, place.server});
    ServeSettings settings;
    settings.config = config;
    settings.names = options.files;
    settings.baseDir = std::filesystem::current_path(ec).string();
    const auto web = host::LoadWebSettings(config);
    if (!web.ok) {
        Log("kald serve", "kald.toml refused", web.error);
        return 2;
    }
    settings.http = options.http.empty() ? web.settings.http : options.http;
    // The token goes on in one place only (moved, never copied), and is wiped there once the
    // view holds its digest.
    settings.token = std::move(web.settings.token);
    if (!settings.token.empty() && web.settings.othersMayRead)
        Log("kald serve", "warning", config + " holds the web view's token and others may read it: chmod 600 it");
    settings.journal = place.where;
    settings.journalSpool = place.spool;
    settings.server = place.server;
    return Supervise(std::move(settings));
}

int QueueCommand(const host::Options& options) {
    json request;
    if (options.queueList) {
        request = {{"op", "list"}};
    } else if (!options.queueAction.empty()) {
        request = {{"op", options.queueAction}, {"machine", options.files.at(0)}};
        if (options.queueId) request["id"] = *options.queueId;
    } else {
        std::error_code ec;
        request = {{"op", "queue"},
                   {"machine", options.files.at(0)},
                   {"path", std::filesystem::absolute(options.files.at(1), ec).lexically_normal().string()}};
    }
    std::string why;
    const auto path = QueueSocketPath(&why);
    const auto text = path ? AskServer(*path, request.dump(-1, ' ', false, json::error_handler_t::replace), &why)
                           : std::nullopt;
    if (!text) {
        std::cerr << "kald queue: " << why << "\n";
        return 69;
    }
    const json answer = json::parse(*text, nullptr, false);
    if (!answer.is_object() || !answer.value("ok", false)) {
        std::cerr << "kald queue: "
                  << (answer.is_object() ? answer.value("error", "refused") : std::string("an answer not understood"))
                  << "\n";
        return 1;
    }
    if (options.queueList) {
        for (const json& line : answer["lines"]) {
            const json& s = line["state"];
            std::cout << line.value("name", "") << "  " << s.value("state", "");
            if (const std::string program = s.value("program", ""); !program.empty()) std::cout << " " << program;
            if (s.value("bytes", 0) > 0) {
                std::cout << " " << s.value("bytes", 0);
                if (s["total"].is_number()) std::cout << "/" << s["total"].get<std::int64_t>();
                std::cout << " bytes";
            }
            if (s["pausedBy"].is_string()) std::cout << " (paused by " << s["pausedBy"].get<std::string>() << ")";
            std::cout << " since " << s.value("since", "");
            if (const std::string reason = s.value("reason", ""); !reason.empty()) std::cout << ": " << reason;
            std::cout << "\n";
            for (const json& item : line["queue"])
                std::cout << "  #" << item.value("id", 0) << " " << item.value("name", "") << "  " << item.value("path", "")
                          << "\n";
        }
    } else if (options.queueAction.empty()) {
        std::cout << "queued " << answer.value("name", "") << " for " << options.files.at(0) << " as #"
                  << answer.value("id", 0) << "\n";
    }
    return 0;
}

}  // namespace kald::serve
