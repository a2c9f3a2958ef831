#pragma once
// The server's web view: the pages, the live state of the lines as server-sent events, the
// same data as JSON, and the actions, over HTTP on a thread pool of its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/journal_search.h"
#include "web/lines.h"

namespace kald::web {

struct Listen {
    std::string address = "127.0.0.1";
    int port = 8080;
};

// "ADDRESS:PORT", "[::1]:8080" or ":8080" (this machine only); none, with why, when it is
// not one.
std::optional<Listen> ParseListen(std::string_view text, std::string* why);

// Why the view must not start there with that token (one line), or empty when it may: an
// address that others reach needs a token, or anyone on the network could act.
std::string RefusalToStart(const Listen& listen, bool tokenSet);

class WebServer {
public:
    // token: what an action must carry; empty: no action is let through. The server reads
    // lines and journal for as long as it runs. mostStreams: how many pages may watch the
    // lines at once (0: as many as its threads allow); one more is told to come back later.
    WebServer(Lines& lines, const JournalSource& journal, std::string_view token, std::size_t mostStreams = 0);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens (port 0: any free port) and serves on threads of its own; false, with why, when
    // it cannot listen there.
    bool Start(const Listen& listen, std::string* why);
    // The port it listens on, once started.
    int Port() const;
    // Ends every open event stream and stops serving; waits for what is under way.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kald::web
