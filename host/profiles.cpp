#include "host/profiles.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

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
            } else {
                Refuse(k.source(), full,
                       "not a key of a machine (port, speed, data-bits, parity, stop-bits, flow, dsr, leader)");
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
    std::int64_t Integer(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        const auto* v = node.as_integer();
        if (!v) Refuse(where, key, "not a whole number");
        return v->get();
    }

    std::string file_;
};

}  // namespace

namespace {

// The file checked once: the shop's own keys at the top, and its machines too when one of them
// is asked for (a line set up by hand does not care for a machine's fault).
struct Parsed {
    std::vector<MachineProfile> machines;
    ShopSettings shop;
};

Parsed Parse(const std::string& text, const std::string& file, bool machines) {
    const Checker check(file);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        const auto line = e.source().begin.line;
        throw Refusal{file + (line ? ":" + std::to_string(line) : std::string()) + ": not TOML: " +
                      std::string(e.description())};
    }
    Parsed parsed;
    for (auto&& [k, node] : root) {
        const std::string key(k.str());
        if (key == "journal") {
            const auto* v = node.as_string();
            if (!v) check.Refuse(node.source(), key, "not a string in quotes");
            if (v->get().empty()) check.Refuse(node.source(), key, "an empty path");
            parsed.shop.journal = v->get();
            continue;
        }
        if (key == "serve") {
            const auto* serve = node.as_table();
            if (!serve) check.Refuse(k.source(), key, "not a table ([serve])");
            for (auto&& [s, value] : *serve) {
                const std::string full = "serve." + std::string(s.str());
                if (s.str() != "server") check.Refuse(s.source(), full, "not a key of [serve] (server)");
                const auto* v = value.as_string();
                if (!v) check.Refuse(value.source(), full, "not a string in quotes");
                if (v->get().empty()) check.Refuse(value.source(), full, "an empty name");
                parsed.shop.server = v->get();
            }
            continue;
        }
        if (key != "machine")
            check.Refuse(k.source(), key, "not a key of this file (journal, [serve], [machine.NAME] tables)");
        const auto* tables = node.as_table();
        if (!tables) check.Refuse(k.source(), "machine", "not a table of machines ([machine.NAME])");
        if (!machines) continue;
        for (auto&& [m, table] : *tables) {
            const std::string machineName(m.str());
            const auto* t = table.as_table();
            if (!t) check.Refuse(m.source(), "machine." + machineName, "not a table ([machine." + machineName + "])");
            parsed.machines.push_back(check.Pc98(machineName, *t));
        }
    }
    return parsed;
}

std::optional<std::string> Read(const std::filesystem::path& file, std::string* error) {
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

ProfileResult ParseMachineProfile(const std::string& text, const std::string& file, const std::string& name) {
    try {
        Parsed parsed = Parse(text, file, true);
        std::string names;
        for (auto& p : parsed.machines) {
            if (p.name == name) return {std::move(p), {}};
            names += (names.empty() ? "" : ", ") + p.name;
        }
        return {std::nullopt,
                file + ": machine." + name + ": no such machine" +
                    (names.empty() ? std::string(" (the file has none)") : " (the file has " + names + ")")};
    } catch (const Refusal& r) {
        return {std::nullopt, r.message};
    }
}

ShopResult ParseShopSettings(const std::string& text, const std::string& file) {
    try {
        return {Parse(text, file, false).shop, {}};
    } catch (const Refusal& r) {
        return {std::nullopt, r.message};
    }
}

ShopResult LoadShopSettings(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {ShopSettings{}, {}};
    std::string error;
    const auto text = Read(file, &error);
    if (!text) return {std::nullopt, error};
    return ParseShopSettings(*text, file.string());
}

ProfileResult LoadMachineProfile(const std::filesystem::path& file, const std::string& name) {
    std::string error;
    const auto text = Read(file, &error);
    if (!text) return {std::nullopt, error};
    return ParseMachineProfile(*text, file.string(), name);
}

}  // namespace kald::host
