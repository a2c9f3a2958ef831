/*
 * Turns one host key into the key presses a PC-98 keyboard would give. MapHostKey tries the
 * special keys first, then control codes, then printable ASCII through a table built at compile
 * time, and last wider characters as Shift-JIS bytes. The order matters, since each step relies on
 * the earlier ones having taken their values. The result may hold no key, one key or several,
 * which the caller must play in order.
 */
#include "pc98/keymap.h"

#include <array>
#include <string>

#include "base/charset.h"

namespace kald::pc98 {

namespace {

// A default entry has no key: the control codes and 0x7F stay that way in the table.
struct AsciiKey {
    std::uint8_t scan = scan::None;
    bool shifted = false;
};

// Where each printable ASCII character sits on the PC-98 keyboard.
constexpr std::array<AsciiKey, 128> BuildAsciiTable() {
    std::array<AsciiKey, 128> t{};
    // One row of keys from its first scan code; a letter key gives its upper case with SHIFT
    // and its lower case without.
    auto row = [&t](const char* keys, std::uint8_t first, bool shifted) {
        for (int i = 0; keys[i]; ++i) {
            auto c = static_cast<unsigned char>(keys[i]);
            auto code = static_cast<std::uint8_t>(first + i);
            bool letter = c >= 'A' && c <= 'Z';
            t[c] = {code, shifted || letter};
            // ASCII lower case lies 32 above upper case: 'A' (65) is stored as shifted, 'a' (97)
            // as the same scan code without SHIFT.
            if (letter) t[c + 32] = {code, false};
        }
    };
    // Position in the string is the data: '-' is the eleventh character, so it gets 0x01 + 10 =
    // 0x0B. A character inserted here moves every later one to another key.
    row("1234567890-^\\", 0x01, false);
    row("!\"#$%&'()", 0x01, true);
    row("QWERTYUIOP@[", 0x10, false);
    row("ASDFGHJKL;:]", 0x1D, false);
    row("ZXCVBNM,./_", 0x29, false);
    // Shifted characters that share a key with one placed above: '=' is SHIFT with '-', both 0x0B.
    t['='] = {0x0B, true};
    t['`'] = {0x1A, true};
    t['~'] = {0x0C, true};
    t['|'] = {0x0D, true};
    t['{'] = {0x1B, true};
    t['}'] = {0x28, true};
    t['+'] = {0x26, true};
    t['*'] = {0x27, true};
    t['<'] = {0x30, true};
    t['>'] = {0x31, true};
    t['?'] = {0x32, true};
    t[' '] = {scan::Space, false};
    return t;
}

constexpr std::array<AsciiKey, 128> kAscii = BuildAsciiTable();

MappedKey Key(std::uint8_t scanCode, std::uint8_t ch, std::uint8_t shiftByte) {
    return {{static_cast<std::uint16_t>(scanCode << 8 | ch), shiftByte}, false};
}

// Host ALT plays GRPH; the Caps and Kana bits are never set here.
std::uint8_t Modifiers(const HostKey& key) {
    std::uint8_t s = 0;
    if (key.shift) s |= shift::Shift;
    if (key.ctrl) s |= shift::Ctrl;
    if (key.alt) s |= shift::Grph;
    return s;
}

}  // namespace

std::vector<MappedKey> MapHostKey(const HostKey& key) {
    
    const std::uint8_t mods = Modifiers(key);
    switch (key.special) {
        case SpecialKey::Up: return {Key(scan::Up, 0x1E, mods)};
        case SpecialKey::Down: return {Key(scan::Down, 0x1F, mods)};
        case SpecialKey::Left: return {Key(scan::Left, 0x1D, mods)};
        case SpecialKey::Right: return {Key(scan::Right, 0x1C, mods)};
        case SpecialKey::Home: return {Key(scan::HomeClr, 0x0B, mods)};
        case SpecialKey::End: return {Key(scan::Help, 0x01, mods)};
        case SpecialKey::Insert: return {Key(scan::Ins, 0x12, mods)};
        case SpecialKey::Delete: return {Key(scan::Del, 0x7F, mods)};
        case SpecialKey::PageDown: return {Key(scan::RollUp, 0x18, mods)};
        case SpecialKey::PageUp: return {Key(scan::RollDown, 0x19, mods)};
        case SpecialKey::F11: return {Key(scan::Xfer, 0x00, mods)};
        // The stop flag makes PressHostKey request a break, so this press reaches neither the key
        // hook nor the buffer.
        case SpecialKey::F12: return {{{static_cast<std::uint16_t>(scan::Stop << 8), mods}, true}};
        case SpecialKey::Escape: return {Key(scan::Esc, 0x1B, mods)};
        case SpecialKey::Backspace: return {Key(scan::Bs, 0x08, mods)};
        case SpecialKey::Tab: return {Key(scan::Tab, 0x09, mods)};
        // The host reports a distinct key here, so SHIFT is added even if its shift flag is clear.
        case SpecialKey::BackTab: return {Key(scan::Tab, 0x09, static_cast<std::uint8_t>(mods | shift::Shift))};
        case SpecialKey::Enter: return {Key(scan::Return, 0x0D, mods)};
        case SpecialKey::None: break;
        default: {
            // F1 to F10 are found by offset, which needs both the enumerators and the scan codes
            // to run consecutively; F11 and F12 have cases of their own. Any other value gives no
            // key.
            int index = static_cast<int>(key.special) - static_cast<int>(SpecialKey::F1);
            if (index >= 0 && index < 10) return {Key(static_cast<std::uint8_t>(scan::F1 + index), 0x00, mods)};
            return {};
        }
    }

    char32_t ch = key.ch;
    // Must precede the control-code branch, which would otherwise deliver this as an ordinary key.
    if (ch == 0x1C) return {{{static_cast<std::uint16_t>(scan::Stop << 8), mods}, true}};  // CTRL+\ plays STOP
    if (ch < 0x20) {
        // CTRL with a letter or one of @ [ ] ^ _: the key of that character, CTRL held.
        char32_t base = ch + 0x40;
        // For example 0x03 + 0x40 is 'C', scan code 0x2B, giving the word 0x2B03. The table's
        // shifted flag is ignored, so CTRL with a letter does not gain SHIFT.
        std::uint8_t scanCode = base < 128 ? kAscii[base].scan : scan::None;
        return {Key(scanCode, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(mods | shift::Ctrl))};
    }
    if (ch < 0x7F) {
        const AsciiKey& where = kAscii[ch];
        std::uint8_t s = mods;
        // SHIFT is only added, never removed: 'A' always carries it, while 'a' carries it only if
        // the host reported it.
        if (where.shifted) s |= shift::Shift;
        return {Key(where.scan, static_cast<std::uint8_t>(ch), s)};
    }
    if (ch == 0x7F) return {Key(scan::Bs, 0x08, mods)};

    // Text from an input method: its Shift-JIS bytes, one key each; a character Shift-JIS
    // does not have is dropped rather than turned into some other one.
    std::string utf8;
    // UTF-8 by hand, two to four bytes; ASCII has already returned, so no one-byte form is needed.
    // U+3042 becomes E3 81 82.
    if (ch < 0x800) {
        utf8 = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
    } else if (ch < 0x10000) {
        utf8 = {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                static_cast<char>(0x80 | (ch & 0x3F))};
    } else {
        utf8 = {static_cast<char>(0xF0 | (ch >> 18)), static_cast<char>(0x80 | ((ch >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((ch >> 6) & 0x3F)), static_cast<char>(0x80 | (ch & 0x3F))};
    }
    auto sjis = Utf8ToSjis(utf8);
    std::vector<MappedKey> out;
    if (!sjis) return out;
    // Lead byte goes before trail byte, as U+3042 gives 0x82 then 0xA0. These keys have no scan
    // code, and the host's modifiers are dropped.
    for (unsigned char b : *sjis) out.push_back(Key(scan::None, b, 0));
    return out;
}

}  // namespace kald::pc98
