// kald queue and kald review: one request to the running server of this user, its answer on
// stdout.

#include <filesystem>
#include <iostream>

#include "host/options.h"
#include "serve/log.h"
#include "serve/protocol.h"
#include "serve/queue_socket.h"
#include "serve/supervisor.h"

namespace kald::serve {

namespace {

// Passed to Log as the name its lines go under; ReviewCommand passes its own, "kald review", to
// Ask.
constexpr const char* kClient = "kald queue";

// Builds the request from options, and gives nullopt with why only for an action it does not know.
// A list returns at once, before files is read, because it names no machine; otherwise files holds
// the machine first and, for a send, the file second. at() throws if either is missing.
std::optional<QueueRequest> RequestOf(const host::Options& options, std::string* why) {
    QueueRequest r;
    if (options.queueList) return r;
    r.machine = options.files.at(0);
    if (!options.queueAction.empty()) {
        const std::string& action = options.queueAction;
        if (action == "pause") r.op = QueueRequest::Op::Pause;
        else if (action == "resume") r.op = QueueRequest::Op::Resume;
        else if (action == "cancel") r.op = QueueRequest::Op::Cancel;
        else {
            *why = "--" + action + " is not an action";
            return std::nullopt;
        }
        // Copied for each action; for a cancel, no number means the send under way.
        r.id = options.queueId;
        return r;
    }
    std::error_code ec;
    r.op = QueueRequest::Op::Queue;
    // The path is made absolute here because a relative one has meaning only in this process's
    // working folder: from /home/op, ../nc/O1.NC becomes /home/nc/O1.NC. If that fails the path is
    // left empty, which the server refuses as not absolute.
    r.path = std::filesystem::absolute(options.files.at(1), ec).lexically_normal().string();
    return r;
}

void List(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        const LineState& s = line.state;
        std::cout << line.name << "  " << NameOf(s.state);
        if (!s.program.empty()) std::cout << " " << s.program;
        // With 1200 bytes of a known 5000 this prints 1200/5000 bytes, and without a total 1200
        // bytes. At 0 bytes the total is left out too.
        if (s.bytes > 0) {
            std::cout << " " << s.bytes;
            if (s.total) std::cout << "/" << *s.total;
            std::cout << " bytes";
        }
        if (s.pausedBy) std::cout << " (paused by " << NameOf(*s.pausedBy) << ")";
        std::cout << " since " << s.since;
        if (!s.reason.empty()) std::cout << ": " << s.reason;
        std::cout << "\n";
        for (const QueueItem& item : line.queue) std::cout << "  #" << item.id << " " << item.name << "  " << item.path << "\n";
    }
}

void ListWaiting(const std::vector<WaitingProgram>& waiting) {
    for (const WaitingProgram& w : waiting) {
        std::cout << w.machine << "  " << w.name << "  came " << w.came << "  " << w.bytes << " bytes  ";
        // The count of differing lines has meaning only against a released version, so a program
        // without one is shown as new instead.
        if (w.released) std::cout << w.differing << (w.differing == 1 ? " line differs" : " lines differ") << "\n";
        else std::cout << "new: none released yet\n";
    }
}

// The server's answer, or with status what the command ends with: 69 when no server answers,
// 1 when it refused.
std::optional<QueueAnswer> Ask(const char* client, const QueueRequest& request, int& status) {
    std::string why;
    const auto path = QueueSocketPath(&why);
    const auto text = path ? AskServer(*path, Encode(request), &why) : std::nullopt;
    // Either step may have failed, no socket path or no answer, and each has put its reason in
    // why.
    if (!text) {
        Log(client, why);
        status = 69;
        return std::nullopt;
    }
    auto answer = DecodeAnswer(*text, &why);
    // Set before the answer is judged, so that both an unreadable answer and a refusal end with 1.
    // Only an answer whose ok is set is returned, so the callers need not look at ok again.
    status = 1;
    if (!answer) Log(client, "an answer not understood", why);
    else if (!answer->ok) Log(client, answer->error);
    else status = 0;
    return status == 0 ? answer : std::nullopt;
}

}  // namespace

int ReviewCommand(const host::Options& options) {
    QueueRequest request;
    // An action other than "release" goes out as a rejection.
    request.op = options.reviewList               ? QueueRequest::Op::Waiting
                 : options.reviewAction == "release" ? QueueRequest::Op::Release
                                                     : QueueRequest::Op::Reject;
    if (!options.reviewList) {
        request.machine = options.files.at(0);
        request.program = options.files.at(1);
    }
    int status = 0;
    const auto answer = Ask("kald review", request, status);
    if (!answer) return status;
    // The name printed is the one the server answered with, not the one typed.
    if (options.reviewList) ListWaiting(answer->waiting);
    else std::cout << (options.reviewAction == "release" ? "released " : "rejected ") << answer->name << " on "
                   << request.machine << "\n";
    return 0;
}

// Returns 2 when no request could be made from the options, in which case nothing is sent;
// otherwise what Ask set. Pause, resume and cancel print nothing when they succeed.
int QueueCommand(const host::Options& options) {
    std::string why;
    const auto request = RequestOf(options, &why);
    if (!request) {
        Log(kClient, why);
        return 2;
    }
    int status = 0;
    const auto answer = Ask(kClient, *request, status);
    if (!answer) return status;
    if (request->op == QueueRequest::Op::List) List(answer->lines);
    else if (request->op == QueueRequest::Op::Queue)
        std::cout << "queued " << answer->name << " for " << request->machine << " as #" << answer->id.value_or(0) << "\n";
    return 0;
}

}  // namespace kald::serve
