#pragma once
// What the terminal delivers, before the machine turns it into PC-98 key data.

#include <cstdint>

namespace kald::pc98 {

enum class SpecialKey : std::uint8_t {
    None,  // an ordinary character: see HostKey::ch
    Up, Down, Left, Right,
    Home, End, Insert, Delete, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Escape, Backspace, Tab, BackTab, Enter,
};

struct HostKey {
    SpecialKey special = SpecialKey::None;
    char32_t ch = 0;     // the character (Unicode) when special is None; CTRL+letter arrives as 01h-1Ah
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

struct HostMouse {
    int row = 0;  // cell, counted from 0
    int col = 0;
    bool left = false;  // buttons held after this event
    bool right = false;
};

struct TerminalEvent {
    enum class Kind : std::uint8_t { Key, Mouse, Resize, Closed } kind = Kind::Key;
    HostKey key{};
    HostMouse mouse{};
};

}  // namespace kald::pc98
