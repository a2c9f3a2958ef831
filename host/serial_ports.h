#pragma once
// The serial devices of this machine, for the operator choosing which one is COM1.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace kald::host {

struct SerialPortInfo {
    std::string name;                  // "ttyUSB0"
    std::string path;                  // "/dev/ttyUSB0"
    std::string driver;                // "ftdi_sio", "serial"; empty when unknown
    std::vector<std::string> stableNames;  // the /dev/serial/by-id links that lead to it
};

struct SerialPortRoots {
    std::filesystem::path sysClassTty = "/sys/class/tty";
    std::filesystem::path dev = "/dev";
    std::filesystem::path byId = "/dev/serial/by-id";
};

// Ports backed by hardware, in natural order (ttyS2 before ttyS10). Built-in UART slots that
// the kernel registers without a UART behind them are left out.
std::vector<SerialPortInfo> ListSerialPorts(const SerialPortRoots& roots = {});

void PrintSerialPorts(std::ostream& out, const std::vector<SerialPortInfo>& ports);
void PrintSerialPorts(std::ostream& out);

}  // namespace kald::host
