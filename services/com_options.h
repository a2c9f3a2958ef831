#pragma once
// The option text of COM1 ("COM1:speed,parity,data,stop,options...") and what it sets.

#include <optional>
#include <string>
#include <string_view>

namespace kald {

struct ComOptions {
    int speed = 300;          // bit/s
    char parity = 'E';        // 'N', 'O', 'E'; 'M' and 'S' are parsed but never accepted
    int dataBits = 7;         // 5 to 8
    int stopBitsTimes2 = 2;   // 2 = 1, 3 = 1.5, 4 = 2 stop bits
    bool binary = true;       // bytes pass untouched both ways
    bool rtsFlag = false;     // "RS" was given
    int ctsTimeout = 1000;    // ms; 0 = the line is not checked
    int dsrTimeout = 1000;
    int cdTimeout = 0;
    int openTimeout = 10000;  // stored only: the open waits for no line
    int rxBufferSize = 32639;
    int txBufferSize = 512;
    bool lineFeed = false;
    bool parityCheck = false;  // "PE": a parity error counts as a line error

    bool operator==(const ComOptions&) const = default;
};

// The settings of an option text, or nullopt when the text is refused (error 64); why then
// says what in it was refused, for the operator.
std::optional<ComOptions> ParseComOptions(std::string_view text, std::string* why = nullptr);

// Whether the port can be set up as parsed: 8 data bits only without parity, no mark or
// space parity, one of the speeds the port's timer can divide to. False means error 64,
// and why says which.
bool ComOptionsAcceptable(const ComOptions& options, std::string* why = nullptr);

}  // namespace kald
