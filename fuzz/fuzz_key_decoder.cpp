// The terminal's input bytes as they arrive: in pieces, with time passing between them.
// The input is a byte that picks the terminal (bit 0: rxvt), then pieces, each a byte of the
// milliseconds that pass before it (bit 7: the decoder's time-out is looked at first, as the
// machine's wait does when nothing arrives), a byte of length and that many bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expect.h"
#include "curses/key_decoder.h"

namespace {

using kald::fuzz::Expect;
using kald::host::KeyDecoder;
using kald::pc98::SpecialKey;
using kald::pc98::TerminalEvent;
using namespace std::chrono_literals;

struct Piece {
    int millis = 0;
    bool expireFirst = false;
    std::string bytes;
};

void ExpectSound(const std::vector<TerminalEvent>& events) {
    for (const TerminalEvent& e : events) {
        if (e.kind == TerminalEvent::Kind::Mouse) {
            Expect(e.mouse.row >= 0 && e.mouse.col >= 0, "a mouse report at a cell of the screen or beyond it");
            continue;
        }
        Expect(e.kind == TerminalEvent::Kind::Key, "keys and mouse reports only");
        const auto& k = e.key;
        Expect(k.special <= SpecialKey::Enter, "a key the machine knows");
        if (k.special != SpecialKey::None) {
            Expect(k.ch == 0, "a special key carries no character");
            continue;
        }
        Expect(k.ch != 0 && k.ch <= 0x10FFFF, "a character that is one");
        Expect(k.ch < 0xD800 || k.ch > 0xDFFF, "no surrogate");
        Expect(k.ch < 0x7F || k.ch >= 0xA0, "no DEL and no C1 control as a character");
        Expect(k.ch >= 0x20 || k.ctrl, "a control character only as CTRL + a key");
    }
}

bool Same(const std::vector<TerminalEvent>& a, const std::vector<TerminalEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto &x = a[i], &y = b[i];
        if (x.kind != y.kind) return false;
        if (x.kind == TerminalEvent::Kind::Mouse) {
            if (x.mouse.row != y.mouse.row || x.mouse.col != y.mouse.col || x.mouse.left != y.mouse.left ||
                x.mouse.right != y.mouse.right)
                return false;
        } else if (x.key.special != y.key.special || x.key.ch != y.key.ch || x.key.shift != y.key.shift ||
                   x.key.ctrl != y.key.ctrl || x.key.alt != y.key.alt) {
            return false;
        }
    }
    return true;
}

// The buttons a decoder says are held are those of its last mouse report.
void ExpectButtonsAsReported(const KeyDecoder& d, const std::vector<TerminalEvent>& events) {
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->kind != TerminalEvent::Kind::Mouse) continue;
        Expect(d.LeftHeld() == e->mouse.left && d.RightHeld() == e->mouse.right, "the buttons of the last report");
        return;
    }
    Expect(!d.LeftHeld() && !d.RightHeld(), "no button held without a report");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto flavour = (data[0] & 1) ? KeyDecoder::Flavour::Rxvt : KeyDecoder::Flavour::Standard;
    std::vector<Piece> pieces;
    for (std::size_t i = 1; i + 1 < size;) {
        Piece p;
        p.millis = data[i] & 0x7F;
        p.expireFirst = (data[i] & 0x80) != 0;
        std::size_t n = std::min<std::size_t>(data[i + 1], size - i - 2);
        p.bytes.assign(reinterpret_cast<const char*>(data + i + 2), n);
        pieces.push_back(std::move(p));
        i += 2 + n;
    }

    // As time passes: whatever is held is resolved once its time is up, never before.
    {
        KeyDecoder d(flavour);
        std::vector<TerminalEvent> events;
        KeyDecoder::Clock::time_point now{};
        for (const Piece& p : pieces) {
            now += std::chrono::milliseconds(p.millis);
            if (p.expireFirst) {
                d.Expire(now, events);
                Expect(!d.Holding() || *d.HeldUntil() > now, "nothing held past its time-out after a look");
            }
            // The terminal feeds what a read brought; a read brings at least a byte.
            if (p.bytes.empty()) continue;
            d.Feed(p.bytes, now, events);
            Expect(d.Holding() == d.HeldUntil().has_value(), "a time-out exactly when bytes are held");
            Expect(!d.Holding() || *d.HeldUntil() > now, "held bytes wait for a time-out still to come");
        }
        d.Expire(now + 1s, events);
        Expect(!d.Holding(), "nothing held once every time-out has passed");
        ExpectSound(events);
        ExpectButtonsAsReported(d, events);
    }

    // Within one moment, how the bytes were cut into reads changes nothing.
    {
        KeyDecoder inPieces(flavour), whole(flavour);
        std::vector<TerminalEvent> a, b;
        std::string all;
        const KeyDecoder::Clock::time_point now{};
        for (const Piece& p : pieces) {
            inPieces.Feed(p.bytes, now, a);
            all += p.bytes;
        }
        whole.Feed(all, now, b);
        inPieces.Expire(now + 1s, a);
        whole.Expire(now + 1s, b);
        Expect(Same(a, b), "the same keys from the same bytes however they were read");
        Expect(inPieces.LeftHeld() == whole.LeftHeld() && inPieces.RightHeld() == whole.RightHeld(),
               "the same buttons held");
    }
    return 0;
}
