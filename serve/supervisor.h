#pragma once
// kald serve: the supervisor of a station process per machine line, and the entry points of
// the server's two commands.

#include <string>
#include <vector>

#include "host/web_settings.h"

namespace kald::host {
struct Options;
}

namespace kald::serve {

struct ServeSettings {
    std::string config;              // kald.toml, absolute
    std::vector<std::string> names;  // the machines to serve; empty: every one of the file
    std::string journal;             // absolute; empty: no journal
    std::string baseDir;             // where a machine's folder is when its profile gives none
    std::string program = "/proc/self/exe";  // what a station is started as
    std::string server;        // the name this server's rows and lines carry in the journal
    std::string journalSpool;  // where this host's rows wait for a database: the view counts them
    std::string http;   // the web view's ADDRESS:PORT; empty: none
    std::string token;  // what its actions must carry; empty: none may act
    std::vector<std::string> httpNames;  // host names the view answers besides its own
    std::string mqtt;          // the broker's mqtt:// or mqtts:// URL; empty: none
    std::string mqttUser;
    std::string mqttPassword;  // as read from its file
    std::vector<host::NotifyTarget> notify;
    std::vector<host::WebUser> users;    // the named users of the view, by their tokens' digests
};

// Runs until SIGTERM or SIGINT; 0 then, 2 when kald.toml or the names cannot be served.
int Supervise(ServeSettings settings);

// kald serve, as the supervisor or (with --station) as one of its stations.
int ServeCommand(const host::Options& options);
// kald queue: a request to the running server of this user, its answer on stdout.
int QueueCommand(const host::Options& options);
// kald review: what the running server holds for review, or a release or a rejection of it.
int ReviewCommand(const host::Options& options);

}  // namespace kald::serve
