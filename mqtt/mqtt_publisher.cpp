/*
 * Publishes the state of a server's lines and their events to an MQTT broker, over a connection
 * that the mosquitto client's own thread keeps up. Heard turns each event into a message: a state
 * is retained and also kept in states_, while another event is sent once. On every connection
 * Connected announces the server as online and sends the kept states again, which is how states
 * dropped during an outage still arrive. states_ is shared between Heard's caller and the client's
 * thread, under mutex_. Start must succeed before Heard does anything, and the destructor says
 * offline before it leaves.
 */
#include "mqtt/mqtt_publisher.h"

#include <mosquitto.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "serve/log.h"
#include "serve/web_lines.h"
#include "web/web_server.h"

namespace kald::serve {

namespace {

constexpr int kKeepAlive = 30;          // seconds
constexpr unsigned kFirstPause = 1;     // seconds before the first try again, doubling
constexpr unsigned kLongestPause = 60;  // and at most
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

}  // namespace

MqttPublisher::MqttPublisher(const std::string& url, const std::string& user, const std::string& password,
                             std::string server)
    : user_(user), password_(password), server_(std::move(server)) {
    tls_ = url.starts_with("mqtts://");
    std::string rest = url.substr(tls_ ? 8 : 7);
    if (const auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    port_ = tls_ ? 8883 : 1883;
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        try {
            port_ = std::stoi(rest.substr(colon + 1));
        } catch (...) {
        }
        rest.resize(colon);
    }
    if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
    host_ = rest;
}

std::string MqttPublisher::Topic(const std::string& machine, const char* what) const {
    return "kald/" + server_ + "/" + machine + "/" + what;
}

bool MqttPublisher::Start(std::string* why) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    if (!client_) {
        *why = "the MQTT client cannot be made";
        return false;
    }
    const std::string status = "kald/" + server_ + "/status";
    // The broker sends this will itself when the connection breaks without a goodbye. It travels
    // with the connect request, so it has to be set before connecting; retained, it replaces the
    // "online" left on the same topic.
    mosquitto_will_set(client_, status.c_str(), static_cast<int>(std::char_traits<char>::length(kOffline)), kOffline, 1,
                       true);
    if (!user_.empty()) mosquitto_username_pw_set(client_, user_.c_str(), password_.empty() ? nullptr : password_.c_str());
    if (tls_ && mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        *why = "TLS cannot be set up for the MQTT broker";
        return false;
    }
    mosquitto_reconnect_delay_set(client_, kFirstPause, kLongestPause, true);
    // The callbacks run on the client's thread and find this object through the pointer given to
    // mosquitto_new, so they are set before that thread starts.
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) { static_cast<MqttPublisher*>(self)->Connected(rc); });
    mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int rc) {
        auto& me = *static_cast<MqttPublisher*>(self);
        // An rc of 0 is a disconnect this side asked for. logged_ lets one outage write one line,
        // however many tries fail, until Connected clears it.
        if (rc != 0 && !me.logged_.exchange(true))
            Log(kServer, "MQTT broker lost", me.host_ + ":" + std::to_string(me.port_) + "; tried again");
    });
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        *why = "the MQTT client's thread cannot be started";
        return false;
    }
    started_ = true;
    // A broker not there yet is tried again by the client's thread, as one lost later.
    if (const int rc = mosquitto_connect_async(client_, host_.c_str(), port_, kKeepAlive); rc != MOSQ_ERR_SUCCESS) {
        // Set so that later failures stay quiet and Connected reports the broker as reached; a
        // first connection that simply works logs nothing.
        logged_ = true;
        Log(kServer, "MQTT broker out of reach", host_ + ":" + std::to_string(port_) + ": " +
                                                     (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
                                                     "; tried again");
    }
    return true;
}

// On the client's thread.
void MqttPublisher::Connected(int rc) {
    if (rc != 0) return;
    if (logged_.exchange(false)) Log(kServer, "MQTT broker reached", host_ + ":" + std::to_string(port_));
    Publish("kald/" + server_ + "/status", kOnline, true, 1);
    // A broker started again has lost what it retained: it is given every line as it is now.
    const std::lock_guard lock(mutex_);
    for (const auto& [machine, state] : states_) Publish(Topic(machine, "state"), state, true, 1);
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload, bool retain, int qos, int* mid) {
    // Not connected: dropped; the states are given again on the next connection.
    mosquitto_publish(client_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
}

void MqttPublisher::Heard(const ServerEvent& event) {
    if (!started_) return;
    const Line& line = event.line;
    if (event.kind == ServerEvent::Kind::State) {
        const std::string state = web::LineText(ViewOf(line, server_, event.retryAt));
        {
            const std::lock_guard lock(mutex_);
            // A line not met before starts with an empty text here, so its first state differs and
            // is published.
            auto& kept = states_[line.name];
            // A change of the queue or the restarts alone says nothing new of the state here.
            if (kept == state) return;
            kept = state;
            // The last state is still published below, but later connections no longer repeat it.
            if (line.state.state == LineStatus::Removed) states_.erase(line.name);
        }
        Publish(Topic(line.name, "state"), state, true, 1);
        return;
    }
    const std::string text = EventText(event, server_);
    // Not retained: a subscriber that joins later gets the current state, not an old event.
    if (!text.empty()) Publish(Topic(line.name, "event"), text, false, 1);
}

MqttPublisher::~MqttPublisher() {
    if (!client_) return;
    if (started_) {
        int mid = 0;
        // A clean disconnect makes the broker discard the will, so offline has to be published
        // here.
        Publish("kald/" + server_ + "/status", kOffline, true, 1, &mid);
        // What is queued goes out before the client leaves, for as long as a broker that
        // answers takes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (mosquitto_want_write(client_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mosquitto_disconnect(client_);
        // Without force this waits for the thread to end, which it does only after the disconnect
        // above.
        mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

}  // namespace kald::serve

extern "C" kald::serve::WayOut* kald_mqtt_publisher(const kald::serve::MqttSettings& settings, std::string* why) {
    auto publisher = std::make_unique<kald::serve::MqttPublisher>(settings.url, settings.user, settings.password,
                                                                  settings.server);
    // On success the caller owns the publisher. On failure it is destroyed here, and its
    // destructor frees a client that was only partly set up. A broker out of reach is no failure.
    return publisher->Start(why) ? publisher.release() : nullptr;
}
