#pragma once
// The web view's keys of the [serve] table in kald.toml: where it listens and the token an
// action must carry. They are read with the rest of the shop's keys (host/profiles.cpp, the one
// reader of the file), and only here are they taken.

#include <filesystem>
#include <string>
#include <vector>

namespace kald::host {

// One [[serve.notify]] table: where a person is told of what a line did, and of what.
struct NotifyTarget {
    std::string url;                  // http:// or https://
    std::vector<std::string> events;  // of kNotifyEvents
    int heldAfter = 300;              // held: seconds an NC holds a send before it is told

    bool operator==(const NotifyTarget&) const = default;
};
inline constexpr const char* kNotifyEvents[] = {"failed", "down", "up", "review", "held", "sent", "received"};
// A named user of the view: what they may do, and their token known only by its SHA-256.
struct WebUser {
    std::string name;
    std::string role;          // "operator", "programmer" or "admin"
    std::string tokenSha256;   // 64 hex digits, lower case
};

// The roles a user may have, from the least allowed to the most.
inline constexpr const char* kRoleNames[] = {"operator", "programmer", "admin"};

struct WebSettings {
    std::string http;   // "ADDRESS:PORT"; empty: the file asks for no web view
    std::string token;  // empty: none; the admin's, named "admin"
    std::vector<WebUser> users;  // the [users.NAME] tables
    // Host names the view is also reached by (a proxy's, a name in the shop's DNS).
    std::vector<std::string> httpNames;
    // The MQTT broker the lines' states go to, "mqtt://HOST:PORT" or "mqtts://HOST:PORT";
    // empty: none. Its user, and the file its password is read from (never the command line).
    std::string mqtt;
    std::string mqttUser;
    std::string mqttPasswordFile;
    std::vector<NotifyTarget> notify;
    // Whether others than the file's owner may read it: a token there is then no secret.
    bool othersMayRead = false;
};

struct WebSettingsResult {
    bool ok = false;
    WebSettings settings;
    std::string error;  // when not ok: one line, "kald.toml:3: serve.token: ..."
};

// The shortest token taken: anything shorter is guessed too soon by someone on the network.
inline constexpr std::size_t kShortestToken = 16;

// A file that does not exist asks for nothing. The whole file is checked as the shop's keys
// are (LoadShopSettings); the machines' tables are left to their own check.
WebSettingsResult LoadWebSettings(const std::filesystem::path& file);
WebSettingsResult ParseWebSettings(const std::string& text, const std::string& file);

}  // namespace kald::host
