#pragma once
// The words for what a served line is doing and who holds it, spelled here once: the server's
// processes, its JSON, the journal's line states and the web view's pages (a script of these
// names is made from this table when the program is built) all read them from here.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kald {

enum class LineStatus {
    Opening,    // the station is opening its port, or listening again after a transfer
    Idle,       // listening for a punch
    Receiving,  // a punch has begun
    Sending,    // a queued send or an answer to a request
    Paused,     // a send held (see Holder)
    Down,       // the line cannot be had; its station is tried again later
    Removed,    // the machine is no longer served (the last word of its line)
    Gone,       // its server has ended (the last word of each of its lines)
};

// Who holds a paused send: the operator (kald queue --pause, the view), or the NC by its DC3
// or by dropping CTS.
enum class Holder { Operator, Dc3, Cts };

inline constexpr std::array<std::pair<LineStatus, std::string_view>, 8> kLineStatusNames = {{
    {LineStatus::Opening, "opening"},
    {LineStatus::Idle, "idle"},
    {LineStatus::Receiving, "receiving"},
    {LineStatus::Sending, "sending"},
    {LineStatus::Paused, "paused"},
    {LineStatus::Down, "down"},
    {LineStatus::Removed, "removed"},
    {LineStatus::Gone, "gone"},
}};

inline constexpr std::array<std::pair<Holder, std::string_view>, 3> kHolderNames = {{
    {Holder::Operator, "operator"},
    {Holder::Dc3, "dc3"},
    {Holder::Cts, "cts"},
}};

template <typename E, std::size_t N>
constexpr std::string_view NameIn(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, name] : table)
        if (e == value) return name;
    return {};
}

template <typename E, std::size_t N>
constexpr std::optional<E> NamedIn(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view name) {
    for (const auto& [e, n] : table)
        if (n == name) return e;
    return std::nullopt;
}

constexpr std::string_view NameOf(LineStatus s) { return NameIn(kLineStatusNames, s); }
constexpr std::string_view NameOf(Holder h) { return NameIn(kHolderNames, h); }
constexpr std::optional<LineStatus> LineStatusNamed(std::string_view name) { return NamedIn(kLineStatusNames, name); }
constexpr std::optional<Holder> HolderNamed(std::string_view name) { return NamedIn(kHolderNames, name); }

// A transfer is under way: the line is not to be ended or restarted under it.
constexpr bool Busy(LineStatus s) {
    return s == LineStatus::Receiving || s == LineStatus::Sending || s == LineStatus::Paused;
}

// A state a station reports of its own line; removed and gone are the server's words.
constexpr bool StationReports(LineStatus s) { return s != LineStatus::Removed && s != LineStatus::Gone; }

}  // namespace kald
