#include "journal/query.h"

#include <charconv>

namespace kald::journal {

namespace {

// Texts as JSON wants them: the journal's own are UTF-8 already.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Json(const std::optional<std::string>& text) { return text ? Json(*text) : "null"; }

// "3,7,12" as [3,7,12]; what is not such a list as none.
std::string JsonList(const std::string& blocks) {
    if (blocks.find_first_not_of("0123456789,") != std::string::npos || blocks.starts_with(',') ||
        blocks.ends_with(',') || blocks.find(",,") != std::string::npos)
        return "[]";
    return "[" + blocks + "]";
}

std::optional<std::int64_t> Whole(const std::string& text) {
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// A time as the rows keep it, or a part of one from the left: "2027", "2027-01-02",
// "2027-01-02T08:30".
bool TimeText(const std::string& text) {
    static constexpr const char kShape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() < 4 || text.size() > sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Query> ParseQuery(const std::vector<std::pair<std::string, std::string>>& parameters, std::string* why) {
    Query q;
    q.limit = kRowsAPage;
    std::vector<std::string> seen;
    const auto refuse = [&](const std::string& what) {
        if (why) *why = what;
        return std::nullopt;
    };
    for (const auto& [name, value] : parameters) {
        for (const auto& s : seen)
            if (s == name) return refuse(name + ": given twice");
        seen.push_back(name);
        if (value.empty()) {
            if (name == "limit" || name == "offset") return refuse(name + ": not a whole number");
            continue;
        }
        if (name == "machine") q.machine = value;
        else if (name == "program") q.program = value;
        else if (name == "sha256") q.sha256 = value;
        else if (name == "result") q.result = value;
        else if (name == "direction") {
            if (value != "send" && value != "receive")
                return refuse("direction: \"" + value + "\" is not send or receive");
            q.direction = value;
        } else if (name == "since" || name == "until") {
            if (!TimeText(value)) return refuse(name + ": \"" + value + "\" is not a UTC time as 2027-01-02T08:30:00Z");
            (name == "since" ? q.since : q.until) = value;
        } else if (name == "limit") {
            const auto n = Whole(value);
            if (!n || *n < 1 || *n > kMostRows)
                return refuse("limit: not a count of rows from 1 to " + std::to_string(kMostRows));
            q.limit = *n;
        } else if (name == "offset") {
            const auto n = Whole(value);
            if (!n || *n < 0) return refuse("offset: not a count of rows from 0");
            q.offset = *n;
        } else {
            return refuse(name +
                          ": not a parameter of the journal (machine, program, direction, result, since, "
                          "until, sha256, limit, offset)");
        }
    }
    return q;
}

std::string RowJson(const Row& r) {
    return "{\"id\":" + std::to_string(r.id) + ",\"server\":" + Json(r.server) + ",\"started\":" + Json(r.started) +
           ",\"ended\":" + Json(r.ended) + ",\"direction\":" + Json(r.direction) + ",\"port\":" + Json(r.port) +
           ",\"settings\":" + Json(r.settings) + ",\"machine\":" + Json(r.machine) +
           ",\"host_path\":" + Json(r.hostPath) + ",\"dos_name\":" + Json(r.dosName) +
           ",\"line_bytes\":" + std::to_string(r.lineBytes) + ",\"program_bytes\":" + std::to_string(r.programBytes) +
           ",\"blocks\":" + std::to_string(r.blocks) + ",\"sha256\":" + Json(r.sha256) +
           ",\"parity_faults\":" + std::to_string(r.parityFaults) + ",\"parity_blocks\":" + JsonList(r.parityBlocks) +
           ",\"line_errors\":" + std::to_string(r.lineErrors) + ",\"result\":" + Json(r.result) + "}";
}

std::string PageJson(const Page& page) {
    std::string rows;
    for (const auto& r : page.rows) rows += (rows.empty() ? "" : ",") + RowJson(r);
    return "{\"rows\":[" + rows + "],\"waiting\":" + std::to_string(page.waiting) + "}";
}

}  // namespace kald::journal
