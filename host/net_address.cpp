#include "host/net_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kald::host {

namespace {

constexpr std::string_view kSeparator = "://";

std::optional<NetAddress> Refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return std::nullopt;
}

// The cast matters: isalnum is undefined for a negative char other than EOF.
bool HostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

// A colon within the host marks IPv6, so ::1 with port 4000 gives [::1]:4000, while db-1 gives
// db-1:4000.
std::string NetAddress::Where() const {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

bool IsNetworkName(const std::string& name) { return name.find(kSeparator) != std::string::npos; }

std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* why) {
    const auto separator = name.find(kSeparator);
    if (separator == std::string::npos) return Refuse(why, "not a network address");
    std::string scheme = name.substr(0, separator);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    NetAddress address;
    if (scheme == "rfc2217") address.kind = NetAddress::Kind::Rfc2217;
    else if (scheme == "tcp") address.kind = NetAddress::Kind::RawTcp;
    else return Refuse(why, "\"" + scheme + "\" is neither rfc2217 nor tcp");

    std::string rest = name.substr(separator + kSeparator.size());
    // A trailing slash is what a URL often carries; anything after it is not a line's address.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return Refuse(why, "an IPv6 address goes in brackets, followed by :PORT");
        // For [::1]:4000 close is 4, so the host is the three characters from 1 and the port's
        // text starts at 6.
        address.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
        const bool v6 = !address.host.empty() && std::all_of(address.host.begin(), address.host.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
        if (!v6) return Refuse(why, "\"" + address.host + "\" is not an IPv6 address");
    } else {
        // The last colon splits host from port. An unbracketed ::1:4000 yields the host ::1, whose
        // colons HostCharacter refuses.
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return Refuse(why, "no port");
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (address.host.empty()) return Refuse(why, "no host");
        if (!std::all_of(address.host.begin(), address.host.end(), HostCharacter))
            return Refuse(why, "\"" + address.host + "\" is not a host name or address");
    }
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so 4000x is caught by end,
    // 99999999999 by ec and 70000 by the range. The test for an empty text must come before
    // front().
    if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() || port < 1 ||
        port > 65535 || !std::isdigit(static_cast<unsigned char>(portText.front())))
        return Refuse(why, "the port \"" + portText + "\" is not a number from 1 to 65535");
    address.port = port;
    return address;
}

}  // namespace kald::host
