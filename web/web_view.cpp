/*
 * Turns line snapshots into JSON text, checks where the web view may listen, and obtains the view
 * itself from the HTTP plugin. Both text functions build their objects through one helper, so a
 * single line and a list of lines have the same shape. The functions here keep no state between
 * calls. Parsing an address does not judge whether it may be used without a token; that is a
 * separate check.
 */
#include "web/web_server.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/plugin.h"

// The HTTP server is the plugin's (http/), or linked in.
#pragma weak kald_http_view

namespace kald::web {

using nlohmann::json;

namespace {

json LineJson(const LineView& line) {
    json queue = json::array();
    for (const auto& item : line.queue) queue.push_back({{"id", item.id}, {"name", item.name}});
    // An unset total or pausedBy is written as null, so every object has the same keys.
    return {{"name", line.name},
            {"state", NameOf(line.state)},
            {"bytes", line.bytes},
            {"total", line.total ? json(*line.total) : json(nullptr)},
            {"program", line.program},
            {"file", line.file},
            {"pausedBy", line.pausedBy ? json(NameOf(*line.pausedBy)) : json(nullptr)},
            {"since", line.since},
            {"reason", line.reason},
            {"retryAt", line.retryAt},
            {"server", line.server},
            {"here", line.here},
            {"updated", line.updated},
            {"stale", line.stale},
            {"queue", queue}};
}

}  // namespace

std::string LinesText(const std::vector<LineView>& lines) {
    json out = json::array();
    for (const auto& line : lines) out.push_back(LineJson(line));
    // Invalid UTF-8 in a name or path becomes U+FFFD; the default handler would throw instead.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}


std::string LineText(const LineView& line) { return LineJson(line).dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<Listen> ParseListen(std::string_view text, std::string* why) {
    // The last colon splits the text, so "[::1]:8080" gives "[::1]" and "8080".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        if (why) *why = "give the address and port as ADDRESS:PORT";
        return std::nullopt;
    }
    Listen listen;
    std::string address(text.substr(0, colon));
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    // An empty address, as in ":8080", keeps the default 127.0.0.1.
    if (!address.empty()) listen.address = address;
    const std::string port(text.substr(colon + 1));
    // At most five digits keeps stoi within int: 99999 converts and then fails the range check,
    // while "" and "80a" never reach stoi.
    const bool digits = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit);
    if (!digits || std::stoi(port) > 65535) {
        if (why) *why = "the port must be a number from 0 to 65535";
        return std::nullopt;
    }
    listen.port = std::stoi(port);
    return listen;
}

std::string RefusalToStart(const Listen& listen, bool tokenSet) {
    if (tokenSet || IsLocalAddress(listen.address)) return {};
    return "the web view on " + listen.address +
           " is reached from other machines: set token = \"...\" in the [serve] table of kald.toml";
}

std::unique_ptr<View> MakeView(Lines& lines, const JournalSource& journal, std::string_view token, WebOptions options,
                               std::string* why) {
    auto* make = KALD_PLUGIN_ENTRY("http", kald_http_view, why);
    // The entry returns a raw pointer, which the caller owns from here on.
    return std::unique_ptr<View>(make ? make(lines, journal, token, options) : nullptr);
}

}  // namespace kald::web
