#include "host/profiles.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "host/net_address.h"

namespace kald::host {

namespace {

// The speeds termios can set, 50 to 115200 bit/s.
constexpr std::array<int, 17> kSpeeds = {50,   75,   110,  134,  150,   200,   300,   600,   1200,
                                         1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr std::int64_t kMostLeader = 10000;

struct Refusal {
    std::string message;
};

class Checker {
public:
    explicit Checker(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void Refuse(const toml::source_region& where, const std::string& key, const std::string& what) const {
        std::string line = file_;
        if (where.begin.line != 0) line += ":" + std::to_string(where.begin.line);
        throw Refusal{line + ": " + key + ": " + what};
    }

    MachineProfile Pc98(const std::string& name, const toml::table& table) const {
        MachineProfile p;
        p.name = name;
        const std::string prefix = "machine." + name + ".";
        for (auto&& [k, node] : table) {
            const std::string key(k.str());
            const std::string full = prefix + key;
            const auto& where = node.source().begin.line != 0 ? node.source() : k.source();
            if (key == "port") {
                p.port = String(node, where, full);
                if (p.port.empty()) Refuse(where, full, "an empty path");
                if (std::string why; IsNetworkName(p.port) && !ParseNetAddress(p.port, &why))
                    Refuse(where, full, "\"" + p.port + "\": " + why);
            } else if (key == "speed") {
                const auto v = Integer(node, where, full);
                if (std::find(kSpeeds.begin(), kSpeeds.end(), v) == kSpeeds.end())
                    Refuse(where, full, std::to_string(v) + " is not a termios speed (50 to 115200)");
                p.line.speed = static_cast<int>(v);
            } else if (key == "data-bits") {
                const auto v = Integer(node, where, full);
                if (v != 7 && v != 8) Refuse(where, full, std::to_string(v) + " is not 7 or 8");
                p.line.dataBits = static_cast<int>(v);
            } else if (key == "parity") {
                const std::string v = String(node, where, full);
                if (v == "none") p.line.parity = 'N';
                else if (v == "even") p.line.parity = 'E';
                else if (v == "odd") p.line.parity = 'O';
                else Refuse(where, full, "\"" + v + "\" is not \"none\", \"even\" or \"odd\"");
            } else if (key == "stop-bits") {
                const auto v = Integer(node, where, full);
                if (v != 1 && v != 2) Refuse(where, full, std::to_string(v) + " is not 1 or 2");
                p.line.stopBits = static_cast<int>(v);
            } else if (key == "flow") {
                const std::string v = String(node, where, full);
                if (v == "none") p.line.flow = FlowControl::None;
                else if (v == "xon-xoff") p.line.flow = FlowControl::XonXoff;
                else if (v == "rts-cts") p.line.flow = FlowControl::RtsCts;
                else Refuse(where, full, "\"" + v + "\" is not \"none\", \"xon-xoff\" or \"rts-cts\"");
            } else if (key == "dsr") {
                const auto* v = node.as_boolean();
                if (!v) Refuse(where, full, "not true or false");
                p.line.dsr = v->get();
            } else if (key == "leader") {
                const auto v = Integer(node, where, full);
                if (v < 0 || v > kMostLeader)
                    Refuse(where, full, std::to_string(v) + " is not a count of NULs from 0 to 10000");
                p.line.leader = static_cast<int>(v);
            } else if (key == "folder") {
                p.folder = String(node, where, full);
                if (p.folder.empty()) Refuse(where, full, "an empty path");
            } else if (key == "request-number") {
                p.requestNumber = ProgramNumber(node, where, full);
            } else {
                Refuse(k.source(), full,
                       "not a key of a machine (port, speed, data-bits, parity, stop-bits, flow, dsr, leader, "
                       "folder, request-number)");
            }
        }
        return p;
    }

private:
    std::string String(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        const auto* v = node.as_string();
        if (!v) Refuse(where, key, "not a string in quotes");
        return v->get();
    }
    // A program number as "O1234", from "O1234", ":1234", "1234" or 1234: 1 to 9999.
    std::string ProgramNumber(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        std::string digits;
        if (const auto* n = node.as_integer()) {
            digits = std::to_string(n->get());
        } else if (const auto* t = node.as_string()) {
            digits = t->get();
            if (!digits.empty() && (digits[0] == 'O' || digits[0] == 'o' || digits[0] == ':')) digits.erase(0, 1);
        } else {
            Refuse(where, key, "not a program number (\"O9999\" or 9999)");
        }
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(digits) == 0)
            Refuse(where, key, "not a program number from O1 to O9999");
        return "O" + digits;
    }
    std::int64_t Integer(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        const auto* v = node.as_integer();
        if (!v) Refuse(where, key, "not a whole number");
        return v->get();
    }

    std::string file_;
};

}  // namespace

ProfilesResult ParseMachineProfiles(const std::string& text, const std::string& file) {
    const Checker check(file);
    ProfilesResult result;
    try {
        toml::table root;
        try {
            root = toml::parse(text, file);
        } catch (const toml::parse_error& e) {
            const auto line = e.source().begin.line;
            result.error =
                file + (line ? ":" + std::to_string(line) : std::string()) + ": not TOML: " + std::string(e.description());
            return result;
        }
        for (auto&& [k, node] : root) {
            // The server's own table: its keys are checked by those who read them.
            if (k.str() == "serve") continue;
            if (k.str() != "machine")
                check.Refuse(k.source(), std::string(k.str()), "not a key of this file (only [machine.NAME] and [serve] tables)");
            const auto* machines = node.as_table();
            if (!machines) check.Refuse(k.source(), "machine", "not a table of machines ([machine.NAME])");
            for (auto&& [m, table] : *machines) {
                const std::string machineName(m.str());
                const auto* t = table.as_table();
                if (!t) check.Refuse(m.source(), "machine." + machineName, "not a table ([machine." + machineName + "])");
                result.machines.push_back(check.Pc98(machineName, *t));
            }
        }
        result.ok = true;
    } catch (const Refusal& r) {
        result.machines.clear();
        result.error = r.message;
    }
    return result;
}

ProfileResult ParseMachineProfile(const std::string& text, const std::string& file, const std::string& name) {
    auto all = ParseMachineProfiles(text, file);
    if (!all.ok) return {std::nullopt, all.error};
    std::string names;
    for (auto& p : all.machines) {
        if (p.name == name) return {std::move(p), {}};
        names += (names.empty() ? "" : ", ") + p.name;
    }
    return {std::nullopt, file + ": machine." + name + ": no such machine" +
                              (names.empty() ? std::string(" (the file has none)") : " (the file has " + names + ")")};
}

namespace {

std::optional<std::string> ReadText(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file.string() + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProfilesResult LoadMachineProfiles(const std::filesystem::path& file) {
    ProfilesResult result;
    const auto text = ReadText(file, &result.error);
    return text ? ParseMachineProfiles(*text, file.string()) : result;
}

ProfileResult LoadMachineProfile(const std::filesystem::path& file, const std::string& name) {
    std::string error;
    const auto text = ReadText(file, &error);
    return text ? ParseMachineProfile(*text, file.string(), name) : ProfileResult{std::nullopt, error};
}

}  // namespace kald::host
