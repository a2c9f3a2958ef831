/*
 * Serves the web view over HTTP: page shells and static files, JSON about lines, programs and the
 * journal, a live event stream, and the actions on lines and reviews. Routes ties each path to a
 * handler of Impl, and Admit judges a request by its headers before its handler runs, so the POST
 * handlers count on a token and role already checked. Handlers ask Lines, the journal and the
 * machine's folder, and answer through SendJson or Refuse. The constructor binds the routes, Start
 * opens the port, watches the lines and starts the serving thread, and Stop takes these down
 * again.
 */
#include "web/web_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "journal/query.h"
#include "web/access.h"
#include "http/connections.h"
#include "web/diff.h"
#include "http/machines.h"
#include "web/pages.h"
#include "http/programs.h"
#include "web/queued_copy.h"

namespace kald::web {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The largest program an action may queue, and the most any other request may carry.
constexpr std::size_t kMostProgramBytes = 16u << 20;
// This is 65,536 bytes. Admit holds a declared length against it, and Action and Review count what
// really arrives, since a chunked body declares no length.
constexpr std::size_t kMostOtherBody = 64u << 10;

constexpr const char* kJson = "application/json; charset=utf-8";

json Optional(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

void SendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    // By default dump throws on text that is not UTF-8. File names and journal values may hold
    // such bytes, so they are replaced and the answer still goes out.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

void Refuse(httplib::Response& res, int status, const std::string& why) { SendJson(res, {{"error", why}}, status); }

// A refusal after which the connection is closed: whatever body the request carries is never
// read.
void RefuseAndClose(httplib::Response& res, int status, const std::string& why) {
    Refuse(res, status, why);
    // httplib adds a header rather than replacing one, so a handler that has already set
    // Cache-Control would otherwise send it twice.
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    res.set_header("Connection", "close");
    ConnectionServer::CloseAfterAnswer();
}

// The body's length as the request declares it: 0 with neither Content-Length nor chunks (a
// request without either has no body), none when chunked.
std::optional<std::size_t> DeclaredLength(const httplib::Request& req) {
    // Chunks are looked for first, so a request with both headers counts as one of unknown length.
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    if (!req.has_header("Content-Length")) return 0;
    const std::string text = req.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // A length that is no whole number, or too large for size_t, becomes the largest value, which
    // is over each limit here. "12x" parses as 12 but leaves the x, so a POST with it is refused
    // with 413 and a GET with 400.
    if (ec != std::errc() || end != text.data() + text.size()) return std::numeric_limits<std::size_t>::max();
    return length;
}

// Tells a header that is absent from one that is empty. The view points into the request's own
// headers, so it must not outlive req.
std::optional<std::string_view> Header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    const auto& headers = req.headers;
    const auto found = headers.find(name);
    return std::string_view(found->second);
}

// A punch held for review, released or rejected: /api/review/MACHINE/O1234/release.
constexpr const char* kReviewAction = "/api/review/([^/]+)/([^/]+)/(release|reject)";

int StatusOf(ActionResult::Status status) {
    switch (status) {
        case ActionResult::Status::Done: return 200;
        case ActionResult::Status::NoSuchLine:
        case ActionResult::Status::NotThere: return 404;
        case ActionResult::Status::NotNow: return 409;
        case ActionResult::Status::Failed: break;
    }
    // Failed ends here with any value the switch does not name.
    return 500;
}

}  // namespace

struct WebServer::Impl {
    // Members are initialised in the order they are declared, not as listed here. users must stay
    // before options, since it reads o.users before o is moved away, and http must stay after
    // options, whose limits it is given.
    Impl(Lines& l, const JournalSource& j, std::string_view t, WebOptions o)
        : lines(l), journal(j), users(t, o.users), options(std::move(o)), http(options.limits, [this] { return LinesText(lines.Snapshot()); }) {}

    // Held by reference, like the journal below: whoever makes the server must keep both alive
    // until it is destroyed.
    Lines& lines;
    const JournalSource& journal;
    const Users users;
    WebOptions options;
    ConnectionServer http;
    std::thread thread;
    int port = 0;
    Lines::Watch watch;
    // Start fills this before it binds the port, so Admit reads it without a lock while requests
    // are served.
    std::vector<std::string> hostNames;  // those given, the machine's and the address listened on
    ProgramDigests digests;              // of the programs the machines' pages have shown

    void Routes();
    bool Admit(const httplib::Request& req, httplib::Response& res);
    void Page(const httplib::Request& req, httplib::Response& res);
    void Events(httplib::Response& res);
    void Journal(const httplib::Request& req, httplib::Response& res);
    void Program(const httplib::Request& req, httplib::Response& res);
    void Programs(const httplib::Request& req, httplib::Response& res);
    void Difference(const httplib::Request& req, httplib::Response& res);
    void Raw(const httplib::Request& req, httplib::Response& res);
    void Me(const httplib::Request& req, httplib::Response& res);
    void Action(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
    void Review(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
    // A program of the machine's folder restarted from a block: shown, or queued.
    std::optional<RestartResult> Restarted(const httplib::Request& req, httplib::Response& res);
    void ShowRestart(const httplib::Request& req, httplib::Response& res);
    void QueueRestart(const httplib::Request& req, httplib::Response& res);
};

void WebServer::Impl::Routes() {
    // No page of the view may be shown inside another site's, nor run what it did not bring.
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'none'"}});
    // httplib has one limit for all routes, so this is the larger of the two; the smaller is kept
    // by Admit and by the handlers that count bytes.
    http.set_payload_max_length(kMostProgramBytes);
    // Whom a request is for, and whether it may send a body, is settled on its headers alone,
    // before a byte of the body is read, and before a client that waits is told to go on.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Handled means that res, as Admit filled it, is the answer and no route is tried.
        return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        // 100 tells the client to send its body; any other status ends the request with the
        // refusal. Admit can run again for the same request in the handler above, so it must leave
        // no trace of a request it lets through.
        return Admit(req, res) ? 100 : res.status;
    });

    // Page looks at neither the path nor its captures: a machine or program that does not exist
    // still gets the shell, and it is the API routes that answer 404.
    auto page = [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); };
    http.Get("/", page);
    http.Get("/journal", page);
    http.Get("/programs/([^/]+)/([^/]+)", page);
    http.Get("/machines/([^/]+)", page);
    http.Get("/static/([^/]+)", [](const httplib::Request& req, httplib::Response& res) {
        const auto file = FindPageFile(req.matches[1].str());
        // index.html is unknown under this path because it goes out through Page, which sets its
        // language first.
        if (!file || file->name == "index.html") {
            res.status = 404;
            return;
        }
        // no-cache lets a browser keep the file but makes it ask before using it again, so a
        // changed file is not hidden by an old copy.
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(file->bytes), std::string(file->type));
    });

    http.Get("/api/lines", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(LinesText(lines.Snapshot()), kJson);
    });
    // Without a metrics function the route does not exist, and the path answers 404 like any
    // unknown one.
    if (options.metrics)
        http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(options.metrics(), "text/plain; version=0.0.4; charset=utf-8");
        });
    http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { Events(res); });
    http.Get("/api/journal", [this](const httplib::Request& req, httplib::Response& res) { Journal(req, res); });
    // A pattern must match the whole path and [^/]+ crosses no slash, so the shorter program route
    // below cannot swallow /diff or /raw, whatever the order.
    http.Get("/api/programs/([^/]+)/([^/]+)/diff",
             [this](const httplib::Request& req, httplib::Response& res) { Difference(req, res); });
    http.Get("/api/programs/([^/]+)/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) { Program(req, res); });
    http.Get("/api/lines/([^/]+)/restart", [this](const httplib::Request& req, httplib::Response& res) { ShowRestart(req, res); });
    http.Get("/api/programs/([^/]+)/([^/]+)/raw", [this](const httplib::Request& req, httplib::Response& res) { Raw(req, res); });
    http.Get("/api/machines/([^/]+)/programs",
             [this](const httplib::Request& req, httplib::Response& res) { Programs(req, res); });
    http.Get("/api/me", [this](const httplib::Request& req, httplib::Response& res) { Me(req, res); });
    // With a ContentReader the handler gets the body unread and pulls it itself. That lets Action
    // write a program to disk piece by piece, and obliges each handler either to read the body or
    // to close the connection.
    http.Post("/api/lines/([^/]+)/(queue|pause|resume|cancel)",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
                  Action(req, res, body);
              });
    http.Post(kReviewAction, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
        Review(req, res, body);
    });
}

// Checks run from the cheap and general to the particular: host, method and path, origin, token,
// role, size. Each refusal closes the connection, because the body may still be on its way and
// would be taken for the next request. When it returns true, res is untouched.
bool WebServer::Impl::Admit(const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Host") && !HostAllowed(req.get_header_value("Host"), hostNames)) {
        RefuseAndClose(res, 421, "this server does not answer for " + req.get_header_value("Host") +
                                     ": reach it by its address or a name in http-names of kald.toml");
        return false;
    }
    // Compiled once, on the first request, and shared after that. The two patterns must be kept in
    // step with the POST routes: a new route that neither of them matches is answered 405 before
    // its handler is reached.
    static const std::regex action("/api/lines/[^/]+/(queue|pause|resume|cancel)");
    static const std::regex review(kReviewAction);
    const auto length = DeclaredLength(req);
    if (req.method == "GET" || req.method == "HEAD") {
        // An empty optional is unequal to 0, so a chunked body is refused here just as a declared
        // one is.
        if (length != 0u) RefuseAndClose(res, 400, "a request to read sends no body");
        return length == 0u;
    }
    if (req.method != "POST" || !(std::regex_match(req.path, action) || std::regex_match(req.path, review))) {
        RefuseAndClose(res, 405, "nothing here takes " + req.method);
        return false;
    }
    // Origin and Sec-Fetch-Site go in as optionals, so that FromOwnPages can tell a client that
    // sends neither from one that sends them empty.
    if (!FromOwnPages(Header(req, "Origin"), Header(req, "Sec-Fetch-Site"), req.get_header_value("Host"))) {
        RefuseAndClose(res, 403, "an action is taken only from this server's own pages");
        return false;
    }
    // With no user set no token could ever be right, so this is a 403 with the reason rather than
    // a 401 that asks for one.
    if (!users.Any()) {
        RefuseAndClose(res, 403, "no token is set in the [serve] table of kald.toml: nothing may be changed here");
        return false;
    }
    const auto who = users.Who(req.get_header_value("Authorization"));
    if (!who) {
        // HTTP requires a 401 to name the scheme the client should use.
        res.set_header("WWW-Authenticate", "Bearer");
        RefuseAndClose(res, 401, "the token is missing or wrong");
        return false;
    }
    // A queue from a block is a restart, which not every role may take.
    const bool restart = req.path.ends_with("/queue") && req.has_param("from");
    // The last part of the path is the verb: /api/lines/L1/pause gives "pause" and
    // /api/review/M1/O1234/reject gives "reject", while /api/lines/L1/queue?from=N100 gives
    // "restart". A verb that ActionNamed does not know is refused for every role, so a new action
    // must be added there too.
    const std::string verb = restart ? std::string("restart") : req.path.substr(req.path.rfind('/') + 1);
    if (const auto named = ActionNamed(verb); !named || !Allowed(who->role, *named)) {
        RefuseAndClose(res, 403, who->name + " is " + std::string(RoleName(who->role)) + ", and may not " + verb);
        return false;
    }
    const std::size_t most = req.path.ends_with("/queue") ? kMostProgramBytes : kMostOtherBody;
    // A chunked body has no length to compare and passes; the handlers stop it once it has grown
    // past its limit.
    if (length && *length > most) {
        RefuseAndClose(res, 413, "the body is larger than the " + std::to_string(most) + " bytes this action takes");
        return false;
    }
    return true;
}

void WebServer::Impl::Page(const httplib::Request& req, httplib::Response& res) {
    // Each page is made from this one file, so index.html must be among those FindPageFile knows.
    const auto shell = FindPageFile("index.html");
    std::string html(shell->bytes);
    const std::string language = PageLanguage(req.get_header_value("Accept-Language"));
    const std::string mark = "lang=\"en\"";
    // Only the first mark is replaced. A shell without it goes out as it is.
    if (const auto at = html.find(mark); at != std::string::npos) html.replace(at, mark.size(), "lang=\"" + language + "\"");
    res.set_header("Cache-Control", "no-cache");
    // The same address gives different bytes by language, so a cache has to keep them apart.
    res.set_header("Vary", "Accept-Language");
    res.set_content(html, std::string(shell->type));
}

void WebServer::Impl::Events(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // Places for streams are limited, since each one holds its connection open. A page that gets
    // none is told to come back in 30 seconds.
    if (!http.TakeStreamPlace()) {
        res.set_header("Retry-After", "30");
        // Its connection is given back at once: a refused page holds nothing here.
        return RefuseAndClose(res, 503, "too many pages are watching the lines; close one");
    }
    // The stream is written by the connections' own thread from here on; this answer is its
    // head and the state as it is now, so that a new page has it at once.
    const std::uint64_t shown = http.StreamVersion();
    // The version is read before the snapshot. A change between the two is then already in this
    // text and is at worst sent again; the other way round it would count as shown without being
    // in it. LinesText must hold no line break, which would end the data field early.
    auto first = std::make_shared<std::string>("event: lines\ndata: " + LinesText(lines.Snapshot()) + "\n\n");
    // The provider runs after this method has returned, so it shares ownership of the text.
    // Returning false without calling done ends httplib's part with no closing chunk, which leaves
    // the chunked answer open for the events that follow.
    res.set_chunked_content_provider("text/event-stream", [first](std::size_t, httplib::DataSink& sink) {
        sink.write(first->data(), first->size());
        return false;
    });
    ConnectionServer::BecomeStream(shown);
}

// The journal's own query and its own JSON: the same parameters and rows as every tool of the
// journal reads.
void WebServer::Impl::Journal(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> parameters(req.params.begin(), req.params.end());
    std::string why;
    const auto query = journal::ParseQuery(parameters, &why);
    if (!query) return Refuse(res, 400, why);
    const auto page = journal.List(*query, &why);
    // A bad query is the client's error and gives 400; a journal that cannot be read is the
    // server's state and gives 503.
    if (!page) return Refuse(res, 503, "the journal cannot be read: " + why);
    res.set_header("Cache-Control", "no-store");
    res.set_content(journal::PageJson(*page), kJson);
}

void WebServer::Impl::Program(const httplib::Request& req, httplib::Response& res) {
    const std::string machine = req.matches[1].str(), name = req.matches[2].str();
    const auto folder = lines.Folder(machine);
    if (!folder) return Refuse(res, 404, "no machine " + machine);
    const auto versions = Versions(*folder, name);
    if (versions.empty()) return Refuse(res, 404, "no program " + name + " for " + machine);
    // The version shown: the newest, or the one asked for by its file's name.
    const std::string wanted = req.has_param("version") ? req.get_param_value("version") : versions.front().file;
    // wanted is compared with the listed files and never made into a path itself, so a request can
    // reach only what Versions has found. Difference and Raw keep the same rule.
    const auto shown = std::find_if(versions.begin(), versions.end(), [&](const ProgramVersion& v) { return v.file == wanted; });
    if (shown == versions.end()) return Refuse(res, 404, "no version " + wanted + " of " + name);
    const auto bytes = ReadProgram(fs::path(*folder) / shown->file);
    // The file was there when Versions looked, so a failure now means it changed or went away in
    // between.
    if (!bytes) return Refuse(res, 500, "cannot read " + shown->file);

    json list = json::array();
    for (const auto& v : versions)
        list.push_back({{"file", v.file}, {"number", v.number}, {"size", v.size}, {"modified", v.modified}, {"sha256", v.sha256},
                        {"waiting", v.waiting}});
    // Which machine was given which version when: every send of one of its versions, known by
    // its SHA-256 whatever name the send went by, and every send by its name of a version no
    // longer kept.
    std::map<std::int64_t, journal::Row, std::greater<>> found;
    std::string why;
    // field picks the column to filter on. Rows are kept by their id, newest first, so a send
    // found both by its digest and by its name is listed once. A journal that cannot be read adds
    // no rows, and the program is still shown.
    auto look = [&](std::optional<std::string> journal::Query::*field, const std::string& value) {
        journal::Query query;
        query.*field = value;
        query.direction = "send";
        query.limit = journal::kMostRows;
        const auto page = journal.List(query, &why);
        for (const auto& row : page ? page->rows : std::vector<journal::Row>{}) found.emplace(row.id, row);
    };
    for (const auto& v : versions) look(&journal::Query::sha256, v.sha256);
    look(&journal::Query::program, name);
    json sends = json::array();
    for (const auto& [id, row] : found) {
        // A send is tied to a version by content, not by name: if the bytes sent are now those of
        // backup 2, version is "O1234.NC.~2~". When two versions have the same digest the earlier
        // in the list wins, and when none has it version is null.
        const auto version = std::find_if(versions.begin(), versions.end(),
                                          [&](const ProgramVersion& v) { return row.sha256 && v.sha256 == *row.sha256; });
        sends.push_back({{"id", row.id},
                         {"server", Optional(row.server)},
                         {"machine", Optional(row.machine)},
                         {"started", row.started},
                         {"result", Optional(row.result)},
                         {"sha256", row.sha256.value_or("")},
                         {"version", version == versions.end() ? json(nullptr) : json(version->file)}});
    }
    res.set_header("Cache-Control", "no-store");
    SendJson(res, {{"machine", machine},
                   {"name", name},
                   {"file", shown->file},
                   {"text", TextForPage(*bytes)},
                   {"sha256", shown->sha256},
                   {"size", shown->size},
                   {"versions", list},
                   {"sends", sends}});
}

// A machine's programs, a page at a time: ?q= a part of a number or a comment, ?waiting=yes
// those waiting for review only, ?offset=, ?limit=.
void WebServer::Impl::Programs(const httplib::Request& req, httplib::Response& res) {
    const std::string machine = req.matches[1].str();
    const auto folder = lines.Folder(machine);
    if (!folder) return Refuse(res, 404, "no machine " + machine);
    ProgramsQuery query;
    query.q = req.get_param_value("q");
    query.waitingOnly = req.get_param_value("waiting") == "yes";
    // Each name is paired with the field it fills, and a parameter not given leaves the default,
    // offset 0 or limit 200.
    for (auto [name, field] : {std::pair{"offset", &query.offset}, std::pair{"limit", &query.limit}}) {
        if (!req.has_param(name)) continue;
        const std::string text = req.get_param_value(name);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *field);
        // The whole text must be a number: "20x" stops before its end, while "-1" and an empty
        // value do not parse at all, so all three give 400.
        if (ec != std::errc() || end != text.data() + text.size())
            return Refuse(res, 400, std::string(name) + " must be a number");
    }
    ProgramsPage page = ListPrograms(*folder, query, &digests);
    std::string why;
    // A journal that cannot be read does not fail the request: the programs are still sent.
    MarkTransfers(page.programs, machine, journal, &why);
    res.set_header("Cache-Control", "no-store");
    res.set_content(ProgramsJson(machine, page, query.offset), kJson);
}

void WebServer::Impl::Difference(const httplib::Request& req, httplib::Response& res) {
    const std::string machine = req.matches[1].str(), name = req.matches[2].str();
    const auto folder = lines.Folder(machine);
    if (!folder) return Refuse(res, 404, "no machine " + machine);
    const auto versions = Versions(*folder, name);
    auto text = [&](const std::string& file) -> std::optional<std::string> {
        const bool known = std::any_of(versions.begin(), versions.end(), [&](const ProgramVersion& v) { return v.file == file; });
        if (!known) return std::nullopt;
        return ReadProgram(fs::path(*folder) / file);
    };
    // A missing parameter reads as an empty string, which is no version's file, so it ends in the
    // same 404 as an unknown one.
    const auto from = text(req.get_param_value("from")), to = text(req.get_param_value("to"));
    if (!from || !to) return Refuse(res, 404, "give two versions of " + name + " as from= and to=");
    // Written out line by line rather than built as a tree of JSON first: a long program's
    // difference costs the server little more than the text of its answer.
    auto quoted = [](const std::string& value) { return json(value).dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string body = "{\"from\":" + quoted(req.get_param_value("from")) + ",\"lines\":[";
    bool first = true;
    for (const auto& line : Diff(TextForPage(*from), TextForPage(*to))) {
        body += first ? "{\"op\":\"" : ",{\"op\":\"";
        // op is written without escaping, so it must never be something JSON would need to escape,
        // such as a quote or a backslash.
        body += line.op;
        body += "\",\"text\":" + quoted(line.text) + "}";
        first = false;
    }
    body += "],\"to\":" + quoted(req.get_param_value("to")) + "}";
    res.set_content(body, kJson);
}

// A version's bytes as the folder holds them, for a tool to fetch or a page to queue again.
void WebServer::Impl::Raw(const httplib::Request& req, httplib::Response& res) {
    const std::string machine = req.matches[1].str(), name = req.matches[2].str();
    const auto folder = lines.Folder(machine);
    if (!folder) return Refuse(res, 404, "no machine " + machine);
    const auto versions = Versions(*folder, name);
    // The default is the released file itself. When only a punch waits for review, name is not in
    // the list and the answer is 404, whereas Program then shows the waiting one, the first of its
    // list.
    const std::string wanted = req.has_param("version") ? req.get_param_value("version") : name;
    const bool known = std::any_of(versions.begin(), versions.end(), [&](const ProgramVersion& v) { return v.file == wanted; });
    const auto bytes = known ? ReadProgram(fs::path(*folder) / wanted) : std::nullopt;
    if (!bytes) return Refuse(res, 404, "no version " + wanted + " of " + name);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment");
    res.set_content(*bytes, "application/octet-stream");
}

void WebServer::Impl::Me(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // Admit checks no token on a GET, so it is done here. The request has no body, so a plain
    // Refuse is enough and the connection can be used again.
    const auto who = users.Who(req.get_header_value("Authorization"));
    if (!who) {
        res.set_header("WWW-Authenticate", "Bearer");
        return Refuse(res, 401, "the token is missing or wrong");
    }
    json may = json::array();
    for (const auto action : AllowedActions(who->role)) may.push_back(action);
    SendJson(res, {{"name", who->name}, {"role", RoleName(who->role)}, {"may", may}});
}

// A refusal made while a body is still unread must close the connection; once the body has been
// read, or when there is none, Refuse keeps it open. Keep to this when adding a check, or leftover
// bytes will be read as the next request.
void WebServer::Impl::Action(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
    res.set_header("Cache-Control", "no-store");
    const std::string line = req.matches[1].str(), what = req.matches[2].str();
    // A request without Content-Length or chunks has no body: reading one would wait for bytes
    // that never come.
    const bool hasBody = DeclaredLength(req) != 0u;
    // Admitted already: the token names a user.
    const std::string by = users.Who(req.get_header_value("Authorization")).value_or(Signed{}).name;
    ActionResult result;
    if (what == "queue" && req.has_param("from")) {
        // The tape is made here of the folder's own program: a body would be bytes of another.
        if (hasBody) return RefuseAndClose(res, 400, "a send restarted from a block takes no body");
        return QueueRestart(req, res);
    }
    if (what == "queue") {
        const std::string name = req.get_param_value("name");
        // Checked before the name takes any part in a path.
        if (!IsPlainName(name)) return RefuseAndClose(res, 400, "give the program's file name as ?name=O1234.NC");
        if (!hasBody) return Refuse(res, 400, "the program's bytes are the request's body; it is empty");
        const auto folder = lines.Folder(line);
        if (!folder) return RefuseAndClose(res, 404, "no line " + line);
        std::string why;
        const auto path = QueuedCopyFile(*folder, name, {}, &why);
        if (!path) return RefuseAndClose(res, 500, why);
        // This removes the directory the copy lies in, not just the file, so it counts on
        // QueuedCopyFile giving each copy a directory of its own.
        auto forget = [&] {
            std::error_code ec;
            fs::remove_all(path->parent_path(), ec);
        };
        // The bytes go to the file as they come, so that a program costs no memory here.
        std::size_t size = 0;
        {
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            const bool read = body([&](const char* data, std::size_t length) {
                size += length;
                out.write(data, static_cast<std::streamsize>(length));
                // Returning false stops the reading. A program of exactly 16,777,216 bytes still
                // passes; one byte more does not.
                return size <= kMostProgramBytes && out.good();
            });
            // Closed before it is tested, because the last buffered bytes are written only now and
            // a full disk may not show until then.
            out.close();
            if (!read || !out) {
                forget();
                ConnectionServer::CloseAfterAnswer();
                // Too large a body and a failed write both make read false as well, so they are
                // told apart first; what is left is a client that stopped sending.
                if (size > kMostProgramBytes) return Refuse(res, 413, "the program is larger than " + std::to_string(kMostProgramBytes) + " bytes");
                if (!out) return Refuse(res, 500, "cannot write " + path->string());
                return Refuse(res, 400, "the program's bytes did not all come");
            }
        }
        // A chunked body counts as a body until it is read, so an empty one is found out only
        // here.
        if (size == 0) {
            forget();
            return Refuse(res, 400, "the program's bytes are the request's body; it is empty");
        }
        result = lines.Queue(line, path->string(), name, by);
        // A queued send still needs its copy, so the file goes only when the line did not take it.
        if (result.status != ActionResult::Status::Done) forget();
    } else {
        // What else an action is sent with means nothing to it, but is read, so that the
        // connection's next request starts where it should.
        std::size_t size = 0;
        if (hasBody && !body([&](const char*, std::size_t length) { return (size += length) <= kMostOtherBody; }))
            return RefuseAndClose(res, 413, "this action takes no body");
        if (what == "pause") {
            result = lines.Pause(line, by);
        } else if (what == "resume") {
            result = lines.Resume(line, by);
        } else {
            std::optional<std::int64_t> id;
            if (req.has_param("id")) {
                try {
                    // stoll throws both for text that does not start with a number and for a
                    // number out of range, and either gives 400. With no id at all, Cancel is
                    // given none.
                    id = std::stoll(req.get_param_value("id"));
                } catch (const std::exception&) {
                    return Refuse(res, 400, "id must be a number");
                }
            }
            result = lines.Cancel(line, id, by);
        }
    }
    if (result.status != ActionResult::Status::Done) return Refuse(res, StatusOf(result.status), result.reason);
    json answer = {{"line", line}, {"action", what}};
    if (result.id) answer["id"] = *result.id;
    // 202 for a queue, because the program has been accepted but not yet sent; the other actions
    // are done by now.
    SendJson(res, answer, what == "queue" ? 202 : 200);
}

void WebServer::Impl::Review(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
    res.set_header("Cache-Control", "no-store");
    const std::string line = req.matches[1].str(), program = req.matches[2].str(), what = req.matches[3].str();
    std::size_t size = 0;
    if (DeclaredLength(req) != 0u && !body([&](const char*, std::size_t length) { return (size += length) <= kMostOtherBody; }))
        return RefuseAndClose(res, 413, "this action takes no body");
    const std::string by = users.Who(req.get_header_value("Authorization")).value_or(Signed{}).name;
    // The route's pattern lets through only release and reject, so whatever is not release is a
    // reject.
    const ActionResult result = what == "release" ? lines.Release(line, program, by) : lines.Reject(line, program, by);
    if (result.status != ActionResult::Status::Done) return Refuse(res, StatusOf(result.status), result.reason);
    SendJson(res, {{"line", line}, {"program", program}, {"action", what}});
}

// When this returns none, the refusal is already in res and the caller has only to return.
// ShowRestart and QueueRestart share it, so what is shown and what is queued are made the same
// way.
std::optional<RestartResult> WebServer::Impl::Restarted(const httplib::Request& req, httplib::Response& res) {
    const std::string line = req.matches[1].str(), program = req.get_param_value("program");
    if (!IsPlainName(program)) {
        Refuse(res, 400, "give the program's file name as ?program=O1234.NC");
        return std::nullopt;
    }
    RestartResult made = lines.Restart(line, program, req.get_param_value("from"));
    using Status = RestartResult::Status;
    switch (made.status) {
        case Status::Done: return made;
        case Status::BadBlock: Refuse(res, 400, made.reason); break;
        case Status::NoSuchLine:
        case Status::NotThere: Refuse(res, 404, made.reason); break;
        // The request is understood and the block is there: it is the program that forbids it.
        case Status::Refused: Refuse(res, 422, made.reason); break;
    }
    return std::nullopt;
}

void WebServer::Impl::ShowRestart(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const auto made = Restarted(req, res);
    if (!made) return;
    // Nothing is written or queued here. from is the block as Restart reports it, not the
    // parameter's text, and bytes is the length of the tape that would be sent.
    SendJson(res, {{"line", req.matches[1].str()},
                   {"program", req.get_param_value("program")},
                   {"from", made->block},
                   {"preamble", made->preamble},
                   {"bytes", made->tape.size()}});
}

void WebServer::Impl::QueueRestart(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string line = req.matches[1].str(), program = req.get_param_value("program");
    const std::string by = users.Who(req.get_header_value("Authorization")).value_or(Signed{}).name;
    // The tape is made anew from the folder's program as it is now, not taken from an earlier
    // ShowRestart.
    const auto made = Restarted(req, res);
    if (!made) return;
    const auto folder = lines.Folder(line);
    if (!folder) return Refuse(res, 404, "no line " + line);
    const std::string& from = made->block;
    std::string why;
    const auto path = QueuedCopyFile(*folder, program, from, &why);
    if (!path) return Refuse(res, 500, why);
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << made->tape;
    out.close();
    ActionResult result;
    // A failed write becomes a result like any other, so one path below removes the copy and
    // refuses. As in Action, the file is closed before it is tested.
    if (!out) {
        result = {ActionResult::Status::Failed, "cannot write " + path->string(), std::nullopt};
    } else {
        result = lines.Queue(line, path->string(), program, by);
    }
    if (result.status != ActionResult::Status::Done) {
        std::error_code ec;
        fs::remove_all(path->parent_path(), ec);
        return Refuse(res, StatusOf(result.status), result.reason);
    }
    json answer = {{"line", line}, {"action", "queue"}, {"program", program}, {"from", from}};
    if (result.id) answer["id"] = *result.id;
    SendJson(res, answer, 202);
}

WebServer::WebServer(Lines& lines, const JournalSource& journal, std::string_view token, WebOptions options)
    : impl_(std::make_unique<Impl>(lines, journal, token, std::move(options))) {
    impl_->Routes();
}

// A std::thread destroyed while still joinable ends the process, so the server is stopped first.
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const Listen& listen, std::string* why) {
    Impl& s = *impl_;
    // Assigned afresh, so names from an earlier Start do not pile up.
    s.hostNames = s.options.hostNames;
    for (auto& name : MachineNames()) s.hostNames.push_back(std::move(name));
    s.hostNames.push_back(listen.address);
    s.port = s.http.Bind(listen.address, listen.port);
    if (s.port < 0) {
        if (why) *why = "cannot listen on " + listen.address + ":" + std::to_string(listen.port) + ": " + std::strerror(errno);
        return false;
    }
    // Set only once the port is bound, so a failed Start leaves no watch behind. Each change of
    // the lines wakes the event streams from here on.
    s.watch = s.lines.OnChange([&s] { s.http.Changed(); });
    // The thread uses Impl by reference, which holds because Stop joins it before Impl is
    // destroyed.
    s.thread = std::thread([&s] { s.http.Serve(); });
    // A stop before the server has begun to listen would be lost, and the thread never end:
    // the server is running, as far as a stop can tell, before this returns (a matter of
    // microseconds, once).
    while (!s.http.is_running()) std::this_thread::yield();
    return true;
}

// 0 before the first Start, and negative after one that could not bind.
int WebServer::Port() const { return impl_->port; }

// May be called again, or without a Start: with no thread to join it does nothing. The order
// matters: the listener ends and its thread is joined, then the watch is dropped so that no change
// can call Changed any more, and last the connection server itself is stopped.
void WebServer::Stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    s.http.stop();
    s.thread.join();
    s.watch.reset();
    s.http.Stop();
}

}  // namespace kald::web

// C linkage keeps the name unmangled, so it can be looked up by its plain text. The caller owns
// the view returned, which does not listen until it is started, and options is left moved from.
extern "C" kald::web::View* kald_http_view(kald::web::Lines& lines, const kald::web::JournalSource& journal,
                                          std::string_view token, kald::web::WebOptions& options) {
    return new kald::web::WebServer(lines, journal, token, std::move(options));
}
