#pragma once
// The serial line's settings as every layer speaks of them: what the port asks of a device,
// and what a machine's profile asks of the port in place of the program's own settings.

#include <algorithm>
#include <array>
#include <optional>

namespace kald {

enum class FlowControl {
    None,
    XonXoff,  // the NC's DC3 stops the line, its DC1 resumes it
    RtsCts,   // the NC drops CTS to stop the line
};

// The character format and the handshake a device is set to.
struct LineSettings {
    int speed = 9600;          // bit/s
    int dataBits = 8;          // 5 to 8
    char parity = 'N';         // 'N', 'O' or 'E'
    int stopBits = 1;          // 1 or 2 ("1.5" is set as 2, as the UART does for 5 data bits)
    bool parityCheck = false;  // a parity error counts as a line error
    FlowControl flow = FlowControl::None;
};

// One machine tool's line, as its profile gives it.
struct LineProfile {
    std::optional<int> speed;  // none: the transfer speed the program has configured
    int dataBits = 8;          // 7 or 8
    char parity = 'N';         // the UART's own: 'N', 'E' or 'O'
    int stopBits = 1;          // 1 or 2
    FlowControl flow = FlowControl::None;
    bool dsr = true;           // DSR is required, with its time-out per character
    int leader = 100;          // NULs before and after a sent program

    bool operator==(const LineProfile&) const = default;
};

// The speeds a line can be set to, those of termios, 50 to 115200 bit/s: what a profile, the
// command line and the port take. The program's own option text has its own few, those of the
// PC-98's timer (platform/com_options); a speed from here goes past the text.
inline constexpr std::array<int, 17> kLineSpeeds = {50,   75,   110,  134,  150,   200,   300,   600,  1200,
                                                    1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr const char* kLineSpeedsText = "50 to 115200";

constexpr bool IsLineSpeed(long long speed) {
    return std::find(kLineSpeeds.begin(), kLineSpeeds.end(), speed) != kLineSpeeds.end();
}

}  // namespace kald
