#include "host/ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kald::host {
namespace {

TEST(Ports, ANameGetsItsBackEndAndOnlyANameThatCanBeALineIsTried) {
    struct Case {
        std::string name;
        std::optional<PortKind> kind;  // nothing: a name refused for its form has none to speak of
        std::optional<std::string> refusal;  // what PortRefusal says; nothing: tried
    } cases[] = {
        {"/dev/ttyUSB0", PortKind::Device, std::nullopt},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", PortKind::Device, std::nullopt},
        {"rfc2217://ser2net.shop:2001", PortKind::Rfc2217, std::nullopt},
        {"TCP://10.0.0.7:4001", PortKind::RawTcp, std::nullopt},
        {"rfc2217://nc7", std::nullopt, "no port"},
        {"ftp://nc7:21", std::nullopt, "\"ftp\" is neither rfc2217 nor tcp"},
        {"", std::nullopt, "an empty name"},
        // Whatever terminal the process has: it is never the NC's line.
        {"/dev/tty", PortKind::Device, "the terminal KALD runs in; give the serial device of the NC's cable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind) EXPECT_EQ(KindOf(c.name), *c.kind);
        const auto refusal = PortRefusal(c.name);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << refusal.value_or("");
        if (c.refusal) {
            EXPECT_EQ(refusal->rfind(*c.refusal, 0), 0u) << *refusal;
        }
        // The form alone is judged without looking at the file system.
        EXPECT_EQ(PortNameFault(c.name).has_value(), c.refusal && c.name != "/dev/tty");
    }
}

}  // namespace
}  // namespace kald::host
