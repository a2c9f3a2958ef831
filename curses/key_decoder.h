#pragma once
// The terminal's input bytes turned into keys and mouse events: UTF-8 text (the input
// method's Japanese arrives so), control characters, and the escape sequences of xterm,
// tmux, screen, rxvt and the Linux console, whatever TERM says. Pure and clock-free: the
// caller says what time it is, so tests can step time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc98/host_key.h"

namespace kald::host {

// The events the decoder makes are the machine's.
using pc98::HostKey;
using pc98::HostMouse;
using pc98::SpecialKey;
using pc98::TerminalEvent;

class KeyDecoder {
public:
    using Clock = std::chrono::steady_clock;

    // Where terminals give one code different meanings. rxvt's shifted function keys send
    // the codes of F11 to F20, which the others send for SHIFT+F1 to SHIFT+F8.
    enum class Flavour : std::uint8_t { Standard, Rxvt };
    static Flavour FlavourOf(const char* term);

    // A lone ESC is the ESC key when nothing has followed it for this long.
    static constexpr std::chrono::milliseconds kEscapeTimeout{25};
    // A sequence or UTF-8 character cut short is given up after this long (ESC and one more
    // byte then count as ALT + that byte; anything longer is dropped).
    static constexpr std::chrono::milliseconds kSequenceTimeout{100};

    explicit KeyDecoder(Flavour flavour = Flavour::Standard) : flavour_(flavour) {}

    // Decodes the bytes that arrived at `now`, appending events. An incomplete sequence at
    // the end is held for the next call; a held one whose time-out passed before these bytes
    // came is resolved first.
    void Feed(std::string_view bytes, Clock::time_point now, std::vector<TerminalEvent>& out);
    // Resolves held bytes whose time-out has passed.
    void Expire(Clock::time_point now, std::vector<TerminalEvent>& out);
    // When the held bytes time out; none when nothing is held.
    std::optional<Clock::time_point> HeldUntil() const;
    bool Holding() const { return !held_.empty(); }

    // The mouse buttons held, as the reports so far tell.
    bool LeftHeld() const { return left_; }
    bool RightHeld() const { return right_; }
    // Forgets held bytes and button state (the terminal was taken anew).
    void Reset();

private:
    struct Step {
        bool complete = true;    // false: the bytes so far start something not yet whole
        std::size_t length = 0;  // bytes taken when complete, whether or not they made an event
    };
    static Step Incomplete() { return Step{false, 0}; }
    static Step Taken(std::size_t n) { return Step{true, n}; }

    Step ParseOne(std::string_view s, std::vector<TerminalEvent>& out);
    Step ParsePlain(std::string_view s, bool alt, std::vector<TerminalEvent>& out);
    Step ParseCsi(std::string_view s, std::vector<TerminalEvent>& out);
    Step ParseSs3(std::string_view s, std::vector<TerminalEvent>& out);
    void Csi(std::string_view params, char final, std::vector<TerminalEvent>& out);
    void TildeKey(int code, int modifiers, std::vector<TerminalEvent>& out);
    void Mouse(int buttons, int x, int y, bool release, bool sgr, std::vector<TerminalEvent>& out);
    void ResolveHeld(std::vector<TerminalEvent>& out);
    Clock::duration HeldTimeout() const;

    Flavour flavour_;
    std::string held_;
    Clock::time_point heldSince_{};
    bool left_ = false;
    bool right_ = false;
};

}  // namespace kald::host
