/*
 * Looks up each plugin's entry by name and puts the object it makes into a unique_ptr, so that the
 * caller owns it.
 */
#include "serve/ways_out.h"

#include "base/plugin.h"

// Linked in where the tests link the plugins' code.
#pragma weak kald_mqtt_publisher
#pragma weak kald_notifier

namespace kald::serve {

std::unique_ptr<WayOut> PublishOverMqtt(const MqttSettings& settings, std::string* why, bool* missing) {
    auto* make = KALD_PLUGIN_ENTRY("mqtt", kald_mqtt_publisher, why);
    *missing = make == nullptr;
    // A null result with missing false means that the plugin loaded but its own set-up failed.
    return std::unique_ptr<WayOut>(make ? make(settings, why) : nullptr);
}

std::unique_ptr<WayOut> Notify(const std::vector<host::NotifyTarget>& targets, const std::string& server, std::string* why) {
    auto* make = KALD_PLUGIN_ENTRY("notify", kald_notifier, why);
    return std::unique_ptr<WayOut>(make ? make(targets, server) : nullptr);
}

}  // namespace kald::serve
