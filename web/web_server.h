#pragma once
// The server's web view: the pages, the live state of the lines as server-sent events, the
// same data as JSON, and the actions, over HTTP on a thread pool of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/access.h"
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

struct ConnectionLimits {
    // A kept-alive connection on which no request has begun is closed after this.
    std::chrono::milliseconds idle{5000};
    // A request's line and headers must be in this long after the connection began to wait
    // for them, however slowly they trickle in.
    std::chrono::milliseconds head{10000};
    // A body that is read, or an answer that is written, may make no progress for this long.
    std::chrono::milliseconds stall{10000};
    // Requests answered at once; the rest wait their turn without holding a connection's
    // place in the poll.
    std::size_t workers = 32;
    // Connections open at once, streams included: one more closes the one that has waited
    // longest for its request's headers, or itself when none waits.
    std::size_t mostConnections = 512;
    // Event streams open at once; one more is told to come back later.
    std::size_t mostStreams = 256;
};

struct WebOptions {
    // Host names the view is reached by besides its own address, the machine's names, IP
    // literals and localhost: a request for any other is refused, so that a page on a name
    // that merely resolves to this address (DNS rebinding) reads nothing here.
    std::vector<std::string> hostNames;
    ConnectionLimits limits;
    // The server's figures in Prometheus's text format, served at /metrics; none: not served.
    std::function<std::string()> metrics;
    // The named users besides the token's admin, each with a role that says what they may do.
    std::vector<Users::Entry> users;
};

// A line as /api/lines gives it, one JSON object: the server's other ways out say it so too.
std::string LineText(const LineView& line);
// The lines as /api/lines gives them, a JSON array.
std::string LinesText(const std::vector<LineView>& lines);

// The view as the server holds it.
class View {
public:
    virtual ~View() = default;
    virtual bool Start(const Listen& listen, std::string* why) = 0;
    virtual int Port() const = 0;
    virtual void Stop() = 0;
};

// The view of WebServer's arguments, made by the plugin that serves HTTP (http/, cpp-httplib),
// loaded only for a server with a web view; nullptr, with why, when it cannot be loaded.
std::unique_ptr<View> MakeView(Lines& lines, const JournalSource& journal, std::string_view token, WebOptions options,
                               std::string* why);

class WebServer final : public View {
public:
    // token: the admin's, which an action may carry as a named user's; with neither, no action
    // is let through. The server reads
    // lines and journal for as long as it runs.
    WebServer(Lines& lines, const JournalSource& journal, std::string_view token, WebOptions options = {});
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens (port 0: any free port) and serves on threads of its own; false, with why, when
    // it cannot listen there.
    bool Start(const Listen& listen, std::string* why) override;
    // The port it listens on, once started.
    int Port() const override;
    // Ends every open event stream and stops serving; waits for what is under way.
    void Stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kald::web

// The plugin's entry.
extern "C" kald::web::View* kald_http_view(kald::web::Lines& lines, const kald::web::JournalSource& journal,
                                          std::string_view token, kald::web::WebOptions& options);
