#pragma once
// The lines' states and events for an MQTT broker: each line's state, retained, at
// kald/SERVER/MACHINE/state (the JSON of /api/lines), each event at kald/SERVER/MACHINE/event,
// and kald/SERVER/status, retained, online while connected and offline by the broker's last
// will once the server is gone. The client runs on libmosquitto's own thread: a broker out of
// reach holds up no line; it is tried again after a pause that grows, and once it is back it is
// given every line's state as it is then.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "serve/ways_out.h"

struct mosquitto;

namespace kald::serve {

class MqttPublisher final : public WayOut {
public:
    // url: mqtt://HOST:PORT or mqtts://HOST:PORT (checked where kald.toml is read); user and
    // password may be empty.
    MqttPublisher(const std::string& url, const std::string& user, const std::string& password, std::string server);
    // Says the server is offline and leaves the broker.
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects in the background; false, with why, when the client cannot even be set up.
    bool Start(std::string* why);
    // On the supervisor's thread; never waits for the broker.
    void Heard(const ServerEvent& event) override;

private:
    void Connected(int rc);
    void Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0, int* mid = nullptr);
    std::string Topic(const std::string& machine, const char* what) const;

    std::string host_;
    int port_ = 1883;
    bool tls_ = false;
    std::string user_, password_;
    const std::string server_;
    mosquitto* client_ = nullptr;
    bool started_ = false;
    std::mutex mutex_;  // the states, read by the client's thread at each connection
    std::map<std::string, std::string> states_;
    std::atomic<bool> logged_ = false;  // a broker out of reach is said once, and again once it is back
};

}  // namespace kald::serve
