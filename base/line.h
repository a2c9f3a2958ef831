#pragma once
// The serial line's settings as every layer speaks of them: what the port asks of a device,
// and what a machine's profile asks of the port in place of the program's own settings.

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

inline constexpr int kLowestSpeed = 50;
inline constexpr int kHighestSpeed = 115200;

}  // namespace kald
