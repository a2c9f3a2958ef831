/*
 * Walks the tty directory, drops entries without a device or without a UART, and looks up a driver
 * for each port that remains. A second pass over the by-id links attaches stable names to those
 * ports, so it has to follow the first. Both lists are sorted at the end, and the printer lays the
 * result out as a table whose column widths are measured before a row is written.
 */
#include "host/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <system_error>

namespace kald::host {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a slot whose type cannot be read is not
// taken for an empty one.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The driver that owns the port. Newer kernels put generic serial-core port and controller
// devices in between; the name worth showing is the one above them.
std::string DriverOf(const fs::path& device) {
    std::error_code ec;
    fs::path dir = device;
    // Looks at the device itself and at most three directories above it; no driver found there
    // gives an empty name.
    for (int depth = 0; depth < 4; ++depth) {
        fs::path driver = fs::read_symlink(dir / "driver", ec);
        if (!ec) {
            if (driver.generic_string().find("/serial-base/") == std::string::npos)
                return driver.filename().string();
        }
        // The path may be a link, so the parent is that of the directory it leads to, not of the
        // one holding the link.
        dir = fs::canonical(dir / "..", ec);
        if (ec) break;
    }
    return {};
}

// Built-in UART slots are registered whether or not a UART answers there; the serial core
// gives those the port type 0.
bool IsEmptyUartSlot(const fs::path& ttyDir) {
    std::error_code ec;
    if (!fs::exists(ttyDir / "type", ec)) return false;
    return FirstLine(ttyDir / "type") == "0";
}

// "ttyS10" after "ttyS2": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // A run of zeros alone has no other digit to find; the min then erases it whole,
            // leaving an empty string that sorts as the smallest value.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // With leading zeros gone the longer run is the larger number: for ttyS10 and ttyS2,
            // "10" has two digits against one. Nothing is converted, so a long run cannot
            // overflow.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // The positions may differ after runs such as "01" and "1", so what is left of each name is
    // compared, not the full lengths.
    return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SerialPortRoots& roots) {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    // A directory that cannot be opened gives no entries, and so an empty list.
    for (const auto& entry : fs::directory_iterator(roots.sysClassTty, ec)) {
        fs::path dir = entry.path();
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(dir / "device", ec)) continue;
        if (IsEmptyUartSlot(dir)) continue;
        SerialPortInfo info;
        info.name = dir.filename().string();
        info.path = (roots.dev / info.name).string();
        info.driver = DriverOf(dir / "device");
        ports.push_back(std::move(info));
    }

    for (const auto& entry : fs::directory_iterator(roots.byId, ec)) {
        std::error_code linkError;
        fs::path target = fs::canonical(entry.path(), linkError);
        if (linkError) continue;
        for (auto& port : ports) {
            std::error_code portError;
            // Compares the files themselves, not their paths; a port whose node is missing sets
            // the error and matches nothing.
            if (fs::equivalent(target, port.path, portError)) port.stableNames.push_back(entry.path().string());
        }
    }

    for (auto& port : ports) std::sort(port.stableNames.begin(), port.stableNames.end());
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return NaturalLess(a.name, b.name); });
    return ports;
}

void PrintSerialPorts(std::ostream& out, const std::vector<SerialPortInfo>& ports) {
    if (ports.empty()) {
        out << "no serial devices found\n";
        return;
    }
    // Six is the length of both headings, the least width their columns may have.
    std::size_t pathWidth = 6, driverWidth = 6;
    for (const auto& p : ports) {
        pathWidth = std::max(pathWidth, p.path.size());
        driverWidth = std::max(driverWidth, std::max<std::size_t>(p.driver.size(), 1));
    }
    auto pad = [](const std::string& text, std::size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    out << pad("DEVICE", pathWidth) << "  " << pad("DRIVER", driverWidth) << "  STABLE NAME\n";
    for (const auto& p : ports) {
        std::string driver = p.driver.empty() ? "-" : p.driver;
        std::string line = pad(p.path, pathWidth) + "  " + pad(driver, driverWidth) + "  ";
        if (p.stableNames.empty()) {
            out << line << "-\n";
            continue;
        }
        // Further stable names go on lines of their own, indented by the width of the first two
        // columns.
        for (std::size_t i = 0; i < p.stableNames.size(); ++i)
            out << (i == 0 ? line : std::string(line.size(), ' ')) << p.stableNames[i] << '\n';
    }
}

void PrintSerialPorts(std::ostream& out) { PrintSerialPorts(out, ListSerialPorts()); }

}  // namespace kald::host
