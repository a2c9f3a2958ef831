/*
 * Runs a table of network line names through IsNetworkName and ParseNetAddress, checking either
 * the parts of the address or that a refusal gives a reason.
 */
#include "host/net_address.h"

#include <gtest/gtest.h>

namespace kald::host {
namespace {

TEST(NetAddress, ReadsTheUrlsOfALineOnAServerAndRefusesAnythingElse) {
    using Kind = NetAddress::Kind;
    // The kind of a refused row is only a filler, since the loop moves on before comparing it.
    struct Case {
        const char* name;
        bool ok;
        Kind kind;
        const char* host;
        int port;
        const char* where;
    } cases[] = {
        {"rfc2217://ser2net.shop:2001", true, Kind::Rfc2217, "ser2net.shop", 2001, "ser2net.shop:2001"},
        {"TCP://10.0.0.7:4001/", true, Kind::RawTcp, "10.0.0.7", 4001, "10.0.0.7:4001"},
        {"rfc2217://[fe80::1]:65535", true, Kind::Rfc2217, "fe80::1", 65535, "[fe80::1]:65535"},
        {"telnet://host:23", false, {}, "", 0, ""},
        {"rfc2217://host", false, {}, "", 0, ""},
        {"rfc2217://:2001", false, {}, "", 0, ""},
        {"rfc2217://host:0", false, {}, "", 0, ""},
        {"rfc2217://host:65536", false, {}, "", 0, ""},
        {"rfc2217://host:+80", false, {}, "", 0, ""},
        {"rfc2217://host:80/path", false, {}, "", 0, ""},
        {"rfc2217://user@host:80", false, {}, "", 0, ""},
        {"rfc2217://a,b:80", false, {}, "", 0, ""},
        {"rfc2217://[::1:80", false, {}, "", 0, ""},
        {"rfc2217://[host]:80", false, {}, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds for the refused rows too: a bad URL still counts as a network name, so its fault
        // can be told as one.
        EXPECT_TRUE(IsNetworkName(c.name));
        std::string why;
        const auto address = ParseNetAddress(c.name, &why);
        ASSERT_EQ(address.has_value(), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(address->kind, c.kind);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        // Where puts back the brackets that host has lost; without them the port of "fe80::1"
        // could not be told from the address.
        EXPECT_EQ(address->Where(), c.where);
    }
    // Neither is a URL, though the second has "rfc2217:" inside its path.
    EXPECT_FALSE(IsNetworkName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkName("/dev/serial/by-id/usb-FTDI_rfc2217:x"));
}

}  // namespace
}  // namespace kald::host
