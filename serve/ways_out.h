#pragma once
// The ways out of the server that link a library of their own, each in a plugin loaded only
// when kald.toml asks for it: the MQTT publisher (mqtt/, libmosquitto) and the notifications
// (notify/, libcurl). Each hears the feed's events on the supervisor's thread and never makes
// it wait.

#include <memory>
#include <string>
#include <vector>

#include "host/web_settings.h"
#include "serve/event_feed.h"

namespace kald::serve {

class WayOut {
public:
    virtual ~WayOut() = default;
    virtual void Heard(const ServerEvent& event) = 0;
};

struct MqttSettings {
    std::string url;  // mqtt://HOST:PORT or mqtts://HOST:PORT
    std::string user, password;
    std::string server;
};

// Each connects or starts in the background; nullptr, with why, when its plugin cannot be
// loaded (missing is then set) or the client cannot even be set up.
std::unique_ptr<WayOut> PublishOverMqtt(const MqttSettings& settings, std::string* why, bool* missing);
std::unique_ptr<WayOut> Notify(const std::vector<host::NotifyTarget>& targets, const std::string& server, std::string* why);

}  // namespace kald::serve

// The plugins' entries.
extern "C" kald::serve::WayOut* kald_mqtt_publisher(const kald::serve::MqttSettings& settings, std::string* why);
extern "C" kald::serve::WayOut* kald_notifier(const std::vector<kald::host::NotifyTarget>& targets, const std::string& server);
