// kald queue: one request to the running server of this user, its answer on stdout.

#include <filesystem>
#include <iostream>

#include "host/options.h"
#include "serve/log.h"
#include "serve/protocol.h"
#include "serve/queue_socket.h"
#include "serve/supervisor.h"

namespace kald::serve {

namespace {

constexpr const char* kClient = "kald queue";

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
        r.id = options.queueId;
        return r;
    }
    std::error_code ec;
    r.op = QueueRequest::Op::Queue;
    r.path = std::filesystem::absolute(options.files.at(1), ec).lexically_normal().string();
    return r;
}

void List(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        const LineState& s = line.state;
        std::cout << line.name << "  " << NameOf(s.state);
        if (!s.program.empty()) std::cout << " " << s.program;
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

}  // namespace

int QueueCommand(const host::Options& options) {
    std::string why;
    const auto request = RequestOf(options, &why);
    if (!request) {
        Log(kClient, why);
        return 2;
    }
    const auto path = QueueSocketPath(&why);
    const auto text = path ? AskServer(*path, Encode(*request), &why) : std::nullopt;
    if (!text) {
        Log(kClient, why);
        return 69;
    }
    const auto answer = DecodeAnswer(*text, &why);
    if (!answer) {
        Log(kClient, "an answer not understood", why);
        return 1;
    }
    if (!answer->ok) {
        Log(kClient, answer->error);
        return 1;
    }
    if (request->op == QueueRequest::Op::List) List(answer->lines);
    else if (request->op == QueueRequest::Op::Queue)
        std::cout << "queued " << answer->name << " for " << request->machine << " as #" << answer->id.value_or(0) << "\n";
    return 0;
}

}  // namespace kald::serve
