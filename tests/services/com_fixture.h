#pragma once
// The port on a machine of its own for the tests of services/com: the reads, the checks and
// the errors (test_com.cpp), the close and the flow control on a profile's line
// (test_com_line.cpp).

#include "services/com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "host/eventfd_wake_up.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/fake_serial.h"
#include "support/manual_clock.h"
#include "support/raised.h"

namespace kald::com_test {

using pc98::line_error::Break;
using pc98::line_error::Framing;
using pc98::line_error::Gone;
using pc98::line_error::Overrun;
using pc98::line_error::Parity;
using testing::ErrorOf;
using testing::FakeSerialHost;

constexpr const char* kSendText = "COM1:9600,N,8,1,BIN,RS";
constexpr const char* kReceiveText = "COM1:9600,N,8,1,BIN,CS0,RS";
constexpr std::uint8_t kEsc = 0x1B;

// The port on a machine of its own, with the test as the NC and time passing only while the
// port waits.
class ComTest : public ::testing::Test {
protected:
    void Open(const char* text = kReceiveText, ChannelMode mode = ChannelMode::Input, int channel = 1) {
        com.ComOpen(channel, text, mode);
    }
    void Feed(std::string_view bytes) {
        ASSERT_TRUE(line.Receiving());
        line.Feed(bytes);
    }
    void Signal(unsigned bits) {
        ASSERT_TRUE(line.Receiving());
        line.Signal(bits);
    }
    // Delivers bytes once the waiting port has looked at DSR so many times.
    void FeedAfterLooks(int looks, std::string bytes) {
        line.eachDsrLook = [this, looks, bytes] {
            if (line.dsrLooks == looks) line.Feed(bytes);
        };
    }
    std::string Read(int n = 1) { return com.ComReadBytes(1, n); }
    testing::ManualClock clock;
    FakeSerialHost line;
    host::EventFdWakeUp wake;
    pc98::Pc98 machine{clock, {.serial = &line, .wake = &wake}};
    ChannelTable channels;
    testing::CountingSteps boundary;
    ErrorMechanism errors;
    Reasons reasons;
    Com com{machine, channels, boundary, errors, &reasons};
};

// The close and the flow control, on a line a machine's profile sets up.
class ComLineTest : public ComTest {
protected:
    void OpenFor(FlowControl flow, int speed = 1200) {
        LineProfile profile;
        profile.speed = speed;
        profile.flow = flow;
        com.SetLineProfile(profile);
        Open(kSendText, ChannelMode::Output);
    }
    // The close as the program makes it; the error it raises, BreakRequest as -1.
    int Close() {
        try {
            com.ComClose();
        } catch (const RuntimeError& e) {
            return e.number;
        } catch (const BreakRequest&) {
            return -1;
        }
        return 0;
    }
};

}  // namespace kald::com_test
