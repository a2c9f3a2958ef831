/*
 * Turns the parameters of a journal request into a Query and rows into JSON text. ParseQuery goes
 * through the name and value pairs once, checks each value before it stores it, and stops at the
 * first one it refuses. RowJson and PageJson both build their objects with RowObject, so a row
 * looks the same alone and in a page, and both write them out through Dumped. Nothing here touches
 * a store or keeps state between calls.
 */
#include "journal/query.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "journal/columns.h"

namespace kald::journal {

namespace {

// The keys in the order the row's columns have: a reader scanning the lines finds each where
// the one before had it.
using Json = nlohmann::ordered_json;

// "3,7,12" as [3,7,12]; what is not such a list as none.
Json Blocks(const std::string& blocks) {
    // Starts as an array, not null, so a row without faults gives [] and a reader can loop over it
    // either way.
    Json list = Json::array();
    if (blocks.empty()) return list;
    for (std::size_t from = 0;;) {
        const auto comma = blocks.find(',', from);
        const std::string part = blocks.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
        // One bad part drops the whole list: "3,,7", "3," and "3,x" all give [], never a shortened
        // list that looks complete. The minus sign needs its own test because from_chars accepts
        // it for a signed number.
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || part[0] == '-')
            return Json::array();
        list.push_back(n);
        if (comma == std::string::npos) return list;
        from = comma + 1;
    }
}

// Every column read back but the key, which is the stores' own.
Json RowObject(const Row& r) {
    Json object{{"id", r.id}};
    for (const Column& c : TransferColumns()) {
        if (!c.read || std::string_view(c.name) == "key") continue;
        const Value v = c.value(r);
        // The block list is picked out by name before the general cases, which would give it as
        // plain text. An integer column without a value becomes 0, a text column without one null.
        if (std::string_view(c.name) == "parity_blocks") object[c.name] = Blocks(r.parityBlocks);
        else if (c.integer) object[c.name] = std::stoll(v.text.value_or("0"));
        else object[c.name] = v.text ? Json(*v.text) : Json(nullptr);
    }
    return object;
}

// A path is bytes to the system, not always UTF-8: what is not is shown replaced, never
// refused, so that one odd name does not hide a page of rows.
std::string Dumped(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "12x" is caught by the end test, and a number too large for 64 bits by the error.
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
    // The shape's closing NUL is not counted, so 24 characters is the longest time taken and a
    // bare year the shortest.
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
        // Repeats are looked for before empty values are passed over, so "machine=&machine=A" is
        // refused too.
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
            // Generic because the two arrays differ in length and so in type.
            const auto known = [&](const auto& words) {
                return std::find(std::begin(words), std::end(words), value) != std::end(words);
            };
            if (!known(kTransferDirections) && !known(kActionDirections))
                return refuse("direction: \"" + value + "\" is not send, receive, release, reject, pause, resume or cancel");
            q.direction = value;
        } else if (name == "since" || name == "until") {
            if (!TimeText(value)) return refuse(name + ": \"" + value + "\" is not a UTC time as 2027-01-02T08:30:00Z");
            (name == "since" ? q.since : q.until) = value;
        } else if (name == "limit") {
            const auto n = Whole(value);
            // A limit above the most is refused, not lowered: 1000 passes, 1001 does not.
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

std::string RowJson(const Row& r) { return Dumped(RowObject(r)); }

std::string PageJson(const Page& page) {
    // An empty page still has "rows":[].
    Json rows = Json::array();
    for (const auto& r : page.rows) rows.push_back(RowObject(r));
    return Dumped(Json{{"rows", std::move(rows)}, {"waiting", page.waiting}});
}

}  // namespace kald::journal
