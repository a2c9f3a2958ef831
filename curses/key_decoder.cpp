#include "curses/key_decoder.h"

#include <string_view>

namespace kald::host {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// Longer than any sequence a terminal sends as input: a sequence is dropped there, and
// what follows is read as keys.
constexpr std::size_t kMaxSequence = 48;

void EmitKey(std::vector<TerminalEvent>& out, const HostKey& key) {
    TerminalEvent e;
    e.kind = TerminalEvent::Kind::Key;
    e.key = key;
    out.push_back(e);
}

// The final letters that the CSI and SS3 forms of xterm's keys share.
SpecialKey CursorOrFunctionKey(char final) {
    switch (final) {
    case 'A': return SpecialKey::Up;
    case 'B': return SpecialKey::Down;
    case 'C': return SpecialKey::Right;
    case 'D': return SpecialKey::Left;
    case 'H': return SpecialKey::Home;
    case 'F': return SpecialKey::End;
    case 'P': return SpecialKey::F1;
    case 'Q': return SpecialKey::F2;
    case 'R': return SpecialKey::F3;
    case 'S': return SpecialKey::F4;
    default: return SpecialKey::None;
    }
}

HostKey Special(SpecialKey s) {
    HostKey k;
    k.special = s;
    return k;
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
void ApplyModifiers(HostKey& k, int modifiers) {
    if (modifiers < 2) return;
    int bits = modifiers - 1;
    k.shift = k.shift || (bits & 1);
    k.alt = k.alt || (bits & 2) || (bits & 8);
    k.ctrl = k.ctrl || (bits & 4);
}

// The key a C0 control byte is, as terminals send it for a key.
bool ControlKey(std::uint8_t b, HostKey& k) {
    switch (b) {
    case 0x08: case 0x7F: k.special = SpecialKey::Backspace; return true;
    case 0x09: k.special = SpecialKey::Tab; return true;
    // RETURN sends CR; LF is CTRL+J, which must not confirm anything.
    case 0x0D: k.special = SpecialKey::Enter; return true;
    case 0x1B: k.special = SpecialKey::Escape; return true;
    case 0x00: return false;  // CTRL+@ / CTRL+SPACE: no PC-98 key of its own
    default:
        if (b < 0x20) {
            k.ch = b;
            k.ctrl = true;
            return true;
        }
        return false;
    }
}

// The numeric parameters of a CSI sequence; sub-parameters (after ':') are dropped. False
// when the parameter bytes are not numbers.
bool Numbers(std::string_view params, std::vector<int>& out) {
    out.clear();
    if (params.empty()) return true;
    int value = -1;  // -1: omitted
    bool sub = false;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            if (sub) continue;
            value = value < 0 ? c - '0' : (value < 100000 ? value * 10 + (c - '0') : value);
        } else if (c == ';') {
            out.push_back(value);
            value = -1;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else {
            return false;
        }
    }
    out.push_back(value);
    return true;
}

int Param(const std::vector<int>& p, std::size_t i, int fallback) {
    return i < p.size() && p[i] >= 0 ? p[i] : fallback;
}

// A code point from a CSI u or modifyOtherKeys report.
void CodePointKey(int code, int modifiers, std::vector<TerminalEvent>& out) {
    HostKey k;
    switch (code) {
    case 9: k.special = SpecialKey::Tab; break;
    case 13: k.special = SpecialKey::Enter; break;
    case 27: k.special = SpecialKey::Escape; break;
    case 8: case 127: k.special = SpecialKey::Backspace; break;
    default:
        if (code <= 0 || code > 0x10FFFF || (code >= 0x80 && code < 0xA0) || (code >= 0xD800 && code <= 0xDFFF))
            return;
        if (code < 0x20) {
            if (!ControlKey(static_cast<std::uint8_t>(code), k)) return;
            break;
        }
        k.ch = static_cast<char32_t>(code);
        break;
    }
    ApplyModifiers(k, modifiers);
    if (k.special == SpecialKey::Tab && k.shift) {
        k.special = SpecialKey::BackTab;
        k.shift = false;
    }
    // CTRL+letter arrives as the control character, as the legacy encoding gives it.
    if (k.special == SpecialKey::None && k.ctrl && ((k.ch >= U'a' && k.ch <= U'z') || (k.ch >= U'A' && k.ch <= U'Z')))
        k.ch &= 0x1F;
    EmitKey(out, k);
}

}  // namespace

KeyDecoder::Flavour KeyDecoder::FlavourOf(const char* term) {
    std::string_view t = term ? term : "";
    return t.substr(0, 4) == "rxvt" ? Flavour::Rxvt : Flavour::Standard;
}

void KeyDecoder::Reset() {
    held_.clear();
    left_ = right_ = false;
}

KeyDecoder::Clock::duration KeyDecoder::HeldTimeout() const {
    return held_ == "\x1b" ? Clock::duration(kEscapeTimeout) : Clock::duration(kSequenceTimeout);
}

void KeyDecoder::Feed(std::string_view bytes, Clock::time_point now, std::vector<TerminalEvent>& out) {
    if (bytes.empty()) return;
    if (!held_.empty() && now - heldSince_ >= HeldTimeout()) ResolveHeld(out);
    std::string buffer = std::move(held_);
    held_.clear();
    buffer.append(bytes);
    std::string_view rest = buffer;
    while (!rest.empty()) {
        Step step = ParseOne(rest, out);
        if (!step.complete) {
            held_.assign(rest);
            heldSince_ = now;
            return;
        }
        rest.remove_prefix(step.length);
    }
}

void KeyDecoder::Expire(Clock::time_point now, std::vector<TerminalEvent>& out) {
    if (!held_.empty() && now - heldSince_ >= HeldTimeout()) ResolveHeld(out);
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::HeldUntil() const {
    if (held_.empty()) return std::nullopt;
    return heldSince_ + HeldTimeout();
}

void KeyDecoder::ResolveHeld(std::vector<TerminalEvent>& out) {
    if (held_ == "\x1b") {
        EmitKey(out, Special(SpecialKey::Escape));
    } else if (held_.size() == 2 && static_cast<std::uint8_t>(held_[0]) == kEsc && held_[1] >= 0x20 && held_[1] < 0x7F) {
        // ESC [ and ESC O that nothing followed: ALT+[ and ALT+O.
        HostKey k;
        k.ch = static_cast<char32_t>(held_[1]);
        k.alt = true;
        EmitKey(out, k);
    }
    held_.clear();
}

KeyDecoder::Step KeyDecoder::ParseOne(std::string_view s, std::vector<TerminalEvent>& out) {
    if (static_cast<std::uint8_t>(s[0]) != kEsc) return ParsePlain(s, false, out);
    if (s.size() == 1) return Incomplete();
    char c = s[1];
    if (c == '[') return ParseCsi(s, out);
    if (c == 'O') return ParseSs3(s, out);
    if (static_cast<std::uint8_t>(c) == kEsc) {
        // Two ESCs: the first is the key; the second starts anew.
        EmitKey(out, Special(SpecialKey::Escape));
        return Taken(1);
    }
    // ESC before a key: that key with ALT (the meta-sends-escape convention).
    Step step = ParsePlain(s.substr(1), true, out);
    if (!step.complete) return step;
    return Taken(step.length + 1);
}

KeyDecoder::Step KeyDecoder::ParsePlain(std::string_view s, bool alt, std::vector<TerminalEvent>& out) {
    auto b = static_cast<std::uint8_t>(s[0]);
    HostKey k;
    k.alt = alt;
    if (b < 0x20 || b == 0x7F) {
        if (ControlKey(b, k)) EmitKey(out, k);
        return Taken(1);
    }
    if (b < 0x80) {
        k.ch = b;
        EmitKey(out, k);
        return Taken(1);
    }
    // UTF-8, strictly: no overlong forms, no surrogates, nothing past U+10FFFF.
    std::size_t need;
    char32_t cp;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return Taken(1);
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return Incomplete();
        auto c = static_cast<std::uint8_t>(s[i]);
        std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) return Taken(i);  // drop the broken start; c is read anew
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp >= 0xA0) {  // C1 controls are no keys
        k.ch = cp;
        EmitKey(out, k);
    }
    return Taken(need + 1);
}

KeyDecoder::Step KeyDecoder::ParseCsi(std::string_view s, std::vector<TerminalEvent>& out) {
    if (s.size() < 3) return Incomplete();
    if (s[2] == '[') {
        // The Linux console's F1..F5: ESC [ [ A..E.
        if (s.size() < 4) return Incomplete();
        char f = s[3];
        if (f >= 'A' && f <= 'E') {
            EmitKey(out, Special(static_cast<SpecialKey>(static_cast<int>(SpecialKey::F1) + (f - 'A'))));
            return Taken(4);
        }
        return Taken(f >= 0x20 && f < 0x7F ? 4 : 3);
    }
    if (s[2] == 'M') {
        // The old mouse report: ESC [ M and three bytes, each value + 32.
        if (s.size() < 6) return Incomplete();
        Mouse(static_cast<std::uint8_t>(s[3]) - 32, static_cast<std::uint8_t>(s[4]) - 32,
              static_cast<std::uint8_t>(s[5]) - 32, false, false, out);
        return Taken(6);
    }
    std::size_t i = 2;
    while (i < s.size() && i < kMaxSequence && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    std::size_t paramsEnd = i;
    // rxvt ends its shifted keys with '$', which is an intermediate byte elsewhere.
    while (i < s.size() && i < kMaxSequence && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
    if (i >= kMaxSequence) return Taken(i);
    if (i >= s.size()) return Incomplete();
    char f = s[i];
    if (f == '$' || (f >= 0x40 && f <= 0x7E)) {
        if (i == paramsEnd) Csi(s.substr(2, paramsEnd - 2), f, out);
        return Taken(i + 1);
    }
    // A byte that cannot be part of a sequence: what came before it is dropped and the byte
    // is read anew. Right after ESC [ that was ALT+[.
    if (i == 2) {
        HostKey k;
        k.ch = U'[';
        k.alt = true;
        EmitKey(out, k);
    }
    return Taken(i);
}

KeyDecoder::Step KeyDecoder::ParseSs3(std::string_view s, std::vector<TerminalEvent>& out) {
    if (s.size() < 3) return Incomplete();
    std::size_t i = 2;
    while (i < s.size() && i < kMaxSequence && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i >= kMaxSequence) return Taken(i);
    if (i >= s.size()) return Incomplete();
    // Some terminals put the modifier here: ESC O 2 P, ESC O 1;2 P.
    std::vector<int> p;
    int modifiers = 1;
    if (Numbers(s.substr(2, i - 2), p) && !p.empty()) modifiers = Param(p, p.size() - 1, 1);
    char f = s[i];
    HostKey k;
    if (SpecialKey shared = CursorOrFunctionKey(f); shared != SpecialKey::None) k.special = shared;
    else switch (f) {
    // rxvt's CTRL+arrows.
    case 'a': k.special = SpecialKey::Up; k.ctrl = true; break;
    case 'b': k.special = SpecialKey::Down; k.ctrl = true; break;
    case 'c': k.special = SpecialKey::Right; k.ctrl = true; break;
    case 'd': k.special = SpecialKey::Left; k.ctrl = true; break;
    // The keypad in application mode.
    case 'M': k.special = SpecialKey::Enter; break;
    case 'I': k.special = SpecialKey::Tab; break;
    case ' ': k.ch = U' '; break;
    case 'X': k.ch = U'='; break;
    default:
        if (f >= 'j' && f <= 'y') {
            k.ch = static_cast<char32_t>("*+,-./0123456789"[f - 'j']);
            break;
        }
        if (f > 0x20 && f < 0x7F) return Taken(i + 1);  // keypad 5 (E) and the unknown
        if (i == 2) {
            // ESC O before something that ends no sequence: that was ALT+O.
            HostKey alt;
            alt.ch = U'O';
            alt.alt = true;
            EmitKey(out, alt);
            return Taken(2);
        }
        return Taken(i);
    }
    ApplyModifiers(k, modifiers);
    EmitKey(out, k);
    return Taken(i + 1);
}

void KeyDecoder::Csi(std::string_view params, char final, std::vector<TerminalEvent>& out) {
    if (!params.empty() && params[0] >= 0x3C && params[0] <= 0x3F) {
        if (params[0] != '<' || (final != 'M' && final != 'm')) return;  // replies and private forms
        std::vector<int> p;
        if (!Numbers(params.substr(1), p) || p.size() < 3) return;
        Mouse(Param(p, 0, 0), Param(p, 1, 1), Param(p, 2, 1), final == 'm', true, out);
        return;
    }
    std::vector<int> p;
    if (!Numbers(params, p)) return;
    int modifiers = p.size() >= 2 ? Param(p, 1, 1) : 1;
    HostKey k;
    if (final == 'R' && p.size() >= 2 && Param(p, 0, 1) != 1) return;  // a cursor position report
    if (SpecialKey shared = CursorOrFunctionKey(final); shared != SpecialKey::None) k.special = shared;
    else switch (final) {
    case 'Z': k.special = SpecialKey::BackTab; break;
    // rxvt's SHIFT+arrows.
    case 'a': k.special = SpecialKey::Up; k.shift = true; break;
    case 'b': k.special = SpecialKey::Down; k.shift = true; break;
    case 'c': k.special = SpecialKey::Right; k.shift = true; break;
    case 'd': k.special = SpecialKey::Left; k.shift = true; break;
    case '~': {
        int code = Param(p, 0, 0);
        if (code == 27) {  // xterm's modifyOtherKeys: ESC [ 27 ; modifiers ; code ~
            CodePointKey(Param(p, 2, 0), modifiers, out);
            return;
        }
        TildeKey(code, modifiers, out);
        return;
    }
    // rxvt: the same codes ended by $ (shift), ^ (ctrl) and @ (ctrl+shift).
    case '$': TildeKey(Param(p, 0, 0), 2, out); return;
    case '^': TildeKey(Param(p, 0, 0), 5, out); return;
    case '@': TildeKey(Param(p, 0, 0), 6, out); return;
    case 'u': CodePointKey(Param(p, 0, 0), modifiers, out); return;  // CSI u (fixterms, kitty)
    case 'M':
        // urxvt's mouse report: ESC [ b+32 ; x ; y M.
        if (p.size() == 3) Mouse(Param(p, 0, 32) - 32, Param(p, 1, 1), Param(p, 2, 1), false, false, out);
        return;
    default:
        return;  // keypad 5 (E), focus reports (I, O), anything unknown
    }
    ApplyModifiers(k, modifiers);
    EmitKey(out, k);
}

void KeyDecoder::TildeKey(int code, int modifiers, std::vector<TerminalEvent>& out) {
    HostKey k;
    auto shifted = [&](SpecialKey key) {
        k.special = key;
        k.shift = true;
    };
    auto f = [](int n) { return static_cast<SpecialKey>(static_cast<int>(SpecialKey::F1) + n - 1); };
    const bool rxvt = flavour_ == Flavour::Rxvt;
    switch (code) {
    case 1: case 7: k.special = SpecialKey::Home; break;
    case 2: k.special = SpecialKey::Insert; break;
    case 3: k.special = SpecialKey::Delete; break;
    case 4: case 8: k.special = SpecialKey::End; break;
    case 5: k.special = SpecialKey::PageUp; break;
    case 6: k.special = SpecialKey::PageDown; break;
    case 11: case 12: case 13: case 14: case 15: k.special = f(code - 10); break;
    case 17: case 18: case 19: case 20: case 21: k.special = f(code - 11); break;
    case 23: k.special = SpecialKey::F11; break;
    case 24: k.special = SpecialKey::F12; break;
    // F13..F20, which is what SHIFT+F1..F8 send in xterm's VT220 mode and on the Linux
    // console; rxvt sends them for SHIFT+F3..F10.
    case 25: shifted(f(rxvt ? 3 : 1)); break;
    case 26: shifted(f(rxvt ? 4 : 2)); break;
    case 28: shifted(f(rxvt ? 5 : 3)); break;
    case 29: shifted(f(rxvt ? 6 : 4)); break;
    case 31: shifted(f(rxvt ? 7 : 5)); break;
    case 32: shifted(f(rxvt ? 8 : 6)); break;
    case 33: shifted(f(rxvt ? 9 : 7)); break;
    case 34: shifted(f(rxvt ? 10 : 8)); break;
    default: return;  // 200 and 201 (bracketed paste), and anything unknown
    }
    ApplyModifiers(k, modifiers);
    EmitKey(out, k);
}

void KeyDecoder::Mouse(int buttons, int x, int y, bool release, bool sgr, std::vector<TerminalEvent>& out) {
    if (buttons < 0 || (buttons & 64) || (buttons & 128)) return;  // the wheel and extra buttons
    int button = buttons & 3;
    bool motion = (buttons & 32) != 0;
    if (!sgr && button == 3) {
        // The old reports do not say which button went up.
        left_ = right_ = false;
    } else if (release) {
        if (button == 0) left_ = false;
        if (button == 2) right_ = false;
    } else if (motion && button == 3) {
        left_ = right_ = false;  // moving with no button held
    } else {
        if (button == 0) left_ = true;
        if (button == 2) right_ = true;
    }
    TerminalEvent e;
    e.kind = TerminalEvent::Kind::Mouse;
    e.mouse.row = y > 0 ? y - 1 : 0;
    e.mouse.col = x > 0 ? x - 1 : 0;
    e.mouse.left = left_;
    e.mouse.right = right_;
    out.push_back(e);
}

}  // namespace kald::host
