/*
 * Feeds raw terminal bytes to a KeyDecoder at made-up times and checks the key and mouse events
 * that come out. The tables of byte strings go through RunTable, which gives each row a fresh
 * decoder, lets its waits run out and compares the keys in order. The tests of timing, split reads
 * and the mouse drive a single decoder by hand, because held bytes and held buttons carry over
 * from one Feed to the next. Time is an argument of Feed and Expire, so nothing here sleeps.
 * Events are appended to the caller's vector, which is why it is cleared between steps.
 */
#include "curses/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kald::host {
namespace {

using namespace std::chrono_literals;
using Clock = KeyDecoder::Clock;
using K = SpecialKey;

// The constants below fill this by position, so the order shift, ctrl, alt must stay: {true, true,
// false} is CTRL+SHIFT.
struct Mods {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};
constexpr Mods kNone{};
constexpr Mods kShift{true, false, false};
constexpr Mods kCtrl{false, true, false};
constexpr Mods kAlt{false, false, true};
constexpr Mods kCtrlShift{true, true, false};
constexpr Mods kCtrlAlt{false, true, true};

// Leaves ch as HostKey makes it. ExpectKeys compares ch as well, so a special key that also
// carried a character would fail.
HostKey Key(SpecialKey s, Mods m = kNone) {
    HostKey k;
    k.special = s;
    k.shift = m.shift;
    k.ctrl = m.ctrl;
    k.alt = m.alt;
    return k;
}

// A character key is one whose special is None. A control character is expected as its own code
// with ctrl set: CTRL+A is Ch(0x01, kCtrl), not the letter a with ctrl.
HostKey Ch(char32_t c, Mods m = kNone) {
    HostKey k = Key(SpecialKey::None, m);
    k.ch = c;
    return k;
}

// Prints ch as a number, so that a control character can be read in a failure: CTRL+A ends in
// "ch=1 ctrl".
std::string Describe(const HostKey& k) {
    std::string s = "special=" + std::to_string(static_cast<int>(k.special)) + " ch=" + std::to_string(k.ch);
    if (k.shift) s += " shift";
    if (k.ctrl) s += " ctrl";
    if (k.alt) s += " alt";
    return s;
}

// Everything the bytes decode to once no more come.
std::vector<TerminalEvent> Decode(const std::string& bytes, KeyDecoder::Flavour flavour = KeyDecoder::Flavour::Standard) {
    // A new decoder for each call, so no held byte or button reaches the next row of a table.
    KeyDecoder d(flavour);
    std::vector<TerminalEvent> out;
    Clock::time_point t0{};
    d.Feed(bytes, t0, out);
    // One second is past both waits the tests below pin down, 25 ms for a lone ESC and 100 ms for
    // an unfinished sequence. Without this call a trailing "\x1b[" would still be held, and the
    // ALT+[ it stands for would not appear.
    d.Expire(t0 + 1s, out);
    return out;
}

// The order of the events counts, not only which ones came. A failed ASSERT leaves this helper
// alone and the calling test goes on; the size check comes first because the loop indexes both
// vectors.
void ExpectKeys(const std::string& name, const std::vector<TerminalEvent>& got, const std::vector<HostKey>& want) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].kind, TerminalEvent::Kind::Key) << name;
        const HostKey& g = got[i].key;
        const HostKey& w = want[i];
        // The five fields are judged together, so a mismatch prints both keys whole and only once.
        EXPECT_TRUE(g.special == w.special && g.ch == w.ch && g.shift == w.shift && g.ctrl == w.ctrl && g.alt == w.alt)
            << name << ": got " << Describe(g) << ", want " << Describe(w);
    }
}

// An empty keys list means that the bytes must give no event at all.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<HostKey> keys;
};

// A row that fails does not stop the rows after it, since the fatal checks return only from
// ExpectKeys.
void RunTable(const std::vector<Case>& table, KeyDecoder::Flavour flavour = KeyDecoder::Flavour::Standard) {
    for (const Case& c : table) ExpectKeys(c.name, Decode(c.bytes, flavour), c.keys);
}

// What xterm (TERM=xterm-256color) sends, in its normal and its application cursor mode.
TEST(KeyDecoder, XtermSequences) {
    // The number after the semicolon is one more than a sum of bits: 1 for SHIFT, 2 for ALT, 4 for
    // CTRL, 8 for META. So "1;6" is 5, CTRL and SHIFT, and "1;9" is 8, META, which is reported as
    // ALT. Keys sent by character code end up like their plain forms: 97 with CTRL becomes 0x01,
    // and SHIFT+Tab becomes BackTab with no shift flag left on it.
    RunTable({
        {"Up", "\x1b[A", {Key(K::Up)}},
        {"Down", "\x1b[B", {Key(K::Down)}},
        {"Right", "\x1b[C", {Key(K::Right)}},
        {"Left", "\x1b[D", {Key(K::Left)}},
        {"Up (application)", "\x1bOA", {Key(K::Up)}},
        {"Left (application)", "\x1bOD", {Key(K::Left)}},
        {"SHIFT+Up", "\x1b[1;2A", {Key(K::Up, kShift)}},
        {"ALT+Right", "\x1b[1;3C", {Key(K::Right, kAlt)}},
        {"CTRL+Left", "\x1b[1;5D", {Key(K::Left, kCtrl)}},
        {"CTRL+SHIFT+Down", "\x1b[1;6B", {Key(K::Down, kCtrlShift)}},
        {"META+Up", "\x1b[1;9A", {Key(K::Up, kAlt)}},
        {"Home", "\x1b[H", {Key(K::Home)}},
        {"Home (application)", "\x1bOH", {Key(K::Home)}},
        {"SHIFT+Home", "\x1b[1;2H", {Key(K::Home, kShift)}},
        {"End", "\x1b[F", {Key(K::End)}},
        {"End (application)", "\x1bOF", {Key(K::End)}},
        {"Insert", "\x1b[2~", {Key(K::Insert)}},
        {"Delete", "\x1b[3~", {Key(K::Delete)}},
        {"SHIFT+Delete", "\x1b[3;2~", {Key(K::Delete, kShift)}},
        {"PageUp", "\x1b[5~", {Key(K::PageUp)}},
        {"PageDown", "\x1b[6~", {Key(K::PageDown)}},
        {"CTRL+PageDown", "\x1b[6;5~", {Key(K::PageDown, kCtrl)}},
        {"F1", "\x1bOP", {Key(K::F1)}},
        {"F2", "\x1bOQ", {Key(K::F2)}},
        {"F3", "\x1bOR", {Key(K::F3)}},
        {"F4", "\x1bOS", {Key(K::F4)}},
        {"F5", "\x1b[15~", {Key(K::F5)}},
        {"F6", "\x1b[17~", {Key(K::F6)}},
        {"F7", "\x1b[18~", {Key(K::F7)}},
        {"F8", "\x1b[19~", {Key(K::F8)}},
        {"F9", "\x1b[20~", {Key(K::F9)}},
        {"F10", "\x1b[21~", {Key(K::F10)}},
        {"F11", "\x1b[23~", {Key(K::F11)}},
        {"F12", "\x1b[24~", {Key(K::F12)}},
        {"SHIFT+F1", "\x1b[1;2P", {Key(K::F1, kShift)}},
        {"SHIFT+F2", "\x1b[1;2Q", {Key(K::F2, kShift)}},
        {"SHIFT+F3", "\x1b[1;2R", {Key(K::F3, kShift)}},
        {"SHIFT+F4", "\x1b[1;2S", {Key(K::F4, kShift)}},
        {"SHIFT+F5", "\x1b[15;2~", {Key(K::F5, kShift)}},
        {"SHIFT+F10", "\x1b[21;2~", {Key(K::F10, kShift)}},
        {"CTRL+F1", "\x1b[1;5P", {Key(K::F1, kCtrl)}},
        {"SHIFT+F1 (old xterm)", "\x1bO2P", {Key(K::F1, kShift)}},
        {"F1 (VT220)", "\x1b[11~", {Key(K::F1)}},
        {"F4 (VT220)", "\x1b[14~", {Key(K::F4)}},
        {"SHIFT+F1 as F13", "\x1b[25~", {Key(K::F1, kShift)}},
        {"SHIFT+F8 as F20", "\x1b[34~", {Key(K::F8, kShift)}},
        {"BackTab", "\x1b[Z", {Key(K::BackTab)}},
        {"keypad Enter", "\x1bOM", {Key(K::Enter)}},
        {"keypad 7", "\x1bOw", {Ch(U'7')}},
        {"keypad minus", "\x1bOm", {Ch(U'-')}},
        {"CTRL+a (modifyOtherKeys)", "\x1b[27;5;97~", {Ch(0x01, kCtrl)}},
        {"CTRL+a (CSI u)", "\x1b[97;5u", {Ch(0x01, kCtrl)}},
        {"SHIFT+Enter (CSI u)", "\x1b[13;2u", {Key(K::Enter, kShift)}},
        {"SHIFT+Tab (CSI u)", "\x1b[9;2u", {Key(K::BackTab)}},
    });
}

// What tmux 3 passes on (TERM=tmux-256color or screen-256color inside it), as read back from
// `tmux send-keys`.
TEST(KeyDecoder, TmuxSequences) {
    // Home and End arrive here as codes 1 and 4 with a tilde, where the table above has the finals
    // H and F; both forms must give the same key.
    RunTable({
        {"Up", "\x1b[A", {Key(K::Up)}},
        {"SHIFT+Up", "\x1b[1;2A", {Key(K::Up, kShift)}},
        {"CTRL+Up", "\x1b[1;5A", {Key(K::Up, kCtrl)}},
        {"ALT+Up", "\x1b[1;3A", {Key(K::Up, kAlt)}},
        {"Home", "\x1b[1~", {Key(K::Home)}},
        {"End", "\x1b[4~", {Key(K::End)}},
        {"Insert", "\x1b[2~", {Key(K::Insert)}},
        {"Delete", "\x1b[3~", {Key(K::Delete)}},
        {"PageUp", "\x1b[5~", {Key(K::PageUp)}},
        {"PageDown", "\x1b[6~", {Key(K::PageDown)}},
        {"F1", "\x1bOP", {Key(K::F1)}},
        {"F4", "\x1bOS", {Key(K::F4)}},
        {"F5", "\x1b[15~", {Key(K::F5)}},
        {"F12", "\x1b[24~", {Key(K::F12)}},
        {"SHIFT+F1", "\x1b[1;2P", {Key(K::F1, kShift)}},
        {"SHIFT+F5", "\x1b[15;2~", {Key(K::F5, kShift)}},
        {"SHIFT+F10", "\x1b[21;2~", {Key(K::F10, kShift)}},
        {"BackTab", "\x1b[Z", {Key(K::BackTab)}},
        {"ALT+x", "\x1bx", {Ch(U'x', kAlt)}},
        {"CTRL+A", "\x01", {Ch(0x01, kCtrl)}},
        {"Backspace", "\x7f", {Key(K::Backspace)}},
        {"Enter", "\r", {Key(K::Enter)}},
        {"Tab", "\t", {Key(K::Tab)}},
    });
}

// In "\x1b[[A" the second bracket must not be taken for the end of the sequence, or the A would
// come out as typed text. The codes for SHIFT+F1 and up have gaps (25, 26, 28, 29, 31), so the key
// can't be had by subtracting one constant.
TEST(KeyDecoder, LinuxConsoleAndScreenSequences) {
    RunTable({
        {"F1", "\x1b[[A", {Key(K::F1)}},
        {"F2", "\x1b[[B", {Key(K::F2)}},
        {"F5", "\x1b[[E", {Key(K::F5)}},
        {"F6", "\x1b[17~", {Key(K::F6)}},
        {"Home", "\x1b[1~", {Key(K::Home)}},
        {"End", "\x1b[4~", {Key(K::End)}},
        {"SHIFT+F1", "\x1b[25~", {Key(K::F1, kShift)}},
        {"SHIFT+F2", "\x1b[26~", {Key(K::F2, kShift)}},
        {"SHIFT+F3", "\x1b[28~", {Key(K::F3, kShift)}},
        {"SHIFT+F4", "\x1b[29~", {Key(K::F4, kShift)}},
        {"SHIFT+F5", "\x1b[31~", {Key(K::F5, kShift)}},
        {"SHIFT+F8", "\x1b[34~", {Key(K::F8, kShift)}},
    });
}

// The modifier is in the last byte here: $ is SHIFT, ^ is CTRL and @ is both, while a small arrow
// letter means SHIFT after "[" and CTRL after "O". The flavour is needed where the same bytes mean
// two keys: "\x1b[25~" is SHIFT+F1 in Standard and SHIFT+F3 in Rxvt.
TEST(KeyDecoder, RxvtSequences) {
    // Understood whatever the flavour.
    RunTable({
        {"Home", "\x1b[7~", {Key(K::Home)}},
        {"End", "\x1b[8~", {Key(K::End)}},
        {"SHIFT+Up", "\x1b[a", {Key(K::Up, kShift)}},
        {"SHIFT+Left", "\x1b[d", {Key(K::Left, kShift)}},
        {"CTRL+Up", "\x1bOa", {Key(K::Up, kCtrl)}},
        {"CTRL+Right", "\x1bOc", {Key(K::Right, kCtrl)}},
        {"SHIFT+Insert", "\x1b[2$", {Key(K::Insert, kShift)}},
        {"CTRL+Delete", "\x1b[3^", {Key(K::Delete, kCtrl)}},
        {"CTRL+SHIFT+Home", "\x1b[7@", {Key(K::Home, kCtrlShift)}},
        {"CTRL+F1", "\x1b[11^", {Key(K::F1, kCtrl)}},
        {"SHIFT+F11", "\x1b[23$", {Key(K::F11, kShift)}},
    });
    // rxvt's SHIFT+F3..F10 are the others' F13..F20.
    RunTable(
        {
            {"SHIFT+F3", "\x1b[25~", {Key(K::F3, kShift)}},
            {"SHIFT+F4", "\x1b[26~", {Key(K::F4, kShift)}},
            {"SHIFT+F9", "\x1b[33~", {Key(K::F9, kShift)}},
            {"SHIFT+F10", "\x1b[34~", {Key(K::F10, kShift)}},
            {"F11", "\x1b[23~", {Key(K::F11)}},
        },
        KeyDecoder::Flavour::Rxvt);
    // The argument is a TERM value. Null must be accepted, as that is what getenv gives for a
    // variable that is not set, and it counts as Standard.
    EXPECT_EQ(KeyDecoder::FlavourOf("rxvt-unicode-256color"), KeyDecoder::Flavour::Rxvt);
    EXPECT_EQ(KeyDecoder::FlavourOf("xterm-256color"), KeyDecoder::Flavour::Standard);
    EXPECT_EQ(KeyDecoder::FlavourOf("tmux-256color"), KeyDecoder::Flavour::Standard);
    EXPECT_EQ(KeyDecoder::FlavourOf(nullptr), KeyDecoder::Flavour::Standard);
}

// Backspace, Tab and Enter are picked out before the general rule that a low byte is CTRL with a
// letter. The NUL row needs the counted string constructor, because a string made from a literal
// would end before its first NUL and test nothing.
TEST(KeyDecoder, ControlCharacters) {
    RunTable({
        {"CTRL+A", "\x01", {Ch(0x01, kCtrl)}},
        {"CTRL+C", "\x03", {Ch(0x03, kCtrl)}},
        {"CTRL+G", "\x07", {Ch(0x07, kCtrl)}},
        {"CTRL+K", "\x0b", {Ch(0x0B, kCtrl)}},
        {"CTRL+S", "\x13", {Ch(0x13, kCtrl)}},
        {"CTRL+Z", "\x1a", {Ch(0x1A, kCtrl)}},
        {"CTRL+\\", "\x1c", {Ch(0x1C, kCtrl)}},
        {"DEL is Backspace", "\x7f", {Key(K::Backspace)}},
        {"BS is Backspace", "\x08", {Key(K::Backspace)}},
        {"Tab", "\x09", {Key(K::Tab)}},
        {"CR is Enter", "\x0d", {Key(K::Enter)}},
        {"LF is CTRL+J, not Enter", "\x0a", {Ch(U'\x0a', kCtrl)}},
        {"NUL is nothing", std::string(1, '\0'), {}},
        {"printable", "a1 ~", {Ch(U'a'), Ch(U'1'), Ch(U' '), Ch(U'~')}},
    });
}

// One event comes for each code point, not for each byte: the nine bytes of the kanji row give
// three keys. For e3 81 82 the payload bits are 3, 1 and 2, and 3 * 4096 + 1 * 64 + 2 is 0x3042,
// the hiragana letter.
TEST(KeyDecoder, Utf8Text) {
    RunTable({
        {"hiragana", "\xe3\x81\x82", {Ch(U'あ')}},
        {"kanji", "日本語", {Ch(U'日'), Ch(U'本'), Ch(U'語')}},
        {"half-width katakana", "ｱ", {Ch(U'ｱ')}},
        {"two bytes", "\xc3\xa9", {Ch(U'é')}},
        {"four bytes", "\xf0\x9f\x98\x80", {Ch(U'\U0001F600')}},
        {"mixed", "aあb", {Ch(U'a'), Ch(U'あ'), Ch(U'b')}},
    });
}

// ESC marks the key after it with ALT, except where that byte could start a sequence: "[" and "O"
// become ALT keys only when nothing follows. A second ESC is not marked either; the first is given
// out as Escape and the second starts afresh, so an arrow after it is still read. The literal for
// ALT+1 is in two pieces because "\x1b1" would be read as one longer hex escape.
TEST(KeyDecoder, AltPrefix) {
    RunTable({
        {"ALT+x", "\x1bx", {Ch(U'x', kAlt)}},
        {"ALT+X", "\x1bX", {Ch(U'X', kAlt)}},
        {"ALT+1", "\x1b" "1", {Ch(U'1', kAlt)}},
        {"ALT+CTRL+A", "\x1b\x01", {Ch(0x01, kCtrlAlt)}},
        {"ALT+Backspace", "\x1b\x7f", {Key(K::Backspace, kAlt)}},
        {"ALT+Enter", "\x1b\r", {Key(K::Enter, kAlt)}},
        {"ALT+あ", "\x1b\xe3\x81\x82", {Ch(U'あ', kAlt)}},
        {"ALT+[ alone", "\x1b[", {Ch(U'[', kAlt)}},
        {"ALT+O alone", "\x1bO", {Ch(U'O', kAlt)}},
        {"ESC ESC", "\x1b\x1b", {Key(K::Escape), Key(K::Escape)}},
        {"ESC then an arrow", "\x1b\x1b[A", {Key(K::Escape), Key(K::Up)}},
    });
}

// Only the two markers vanish. The pasted text arrives as if typed, so the CR inside it is an
// Enter.
TEST(KeyDecoder, BracketedPasteMarkersAreIgnored) {
    RunTable({{"paste", "\x1b[200~ab\rc\x1b[201~", {Ch(U'a'), Ch(U'b'), Key(K::Enter), Ch(U'c')}}});
}

// A well-formed but unknown sequence is consumed whole, so none of its bytes turn up as typed
// text. A broken one loses only what came before the byte that broke it, and that byte is read
// afresh: "\xe3(" still gives the bracket. The final letter does not settle the key by itself:
// "12;40R" is dropped here, while "1;2R" is SHIFT+F3 above.
TEST(KeyDecoder, GarbageIsSwallowed) {
    RunTable({
        {"device attributes reply", "\x1b[?1;2c", {}},
        {"unknown tilde code", "\x1b[99~", {}},
        {"unknown final", "\x1b[5X", {}},
        {"focus in and out", "\x1b[I\x1b[O", {}},
        {"cursor position report", "\x1b[12;40R", {}},
        {"keypad 5", "\x1b[E\x1bOE", {}},
        {"intermediate byte", "\x1b[1 q", {}},
        {"invalid bytes", "\xff\xfe\x80\xc0\xc1", {}},
        {"surrogate", "\xed\xa0\x80", {}},
        {"overlong", "\xe0\x80\xaf", {}},
        {"C1 control as UTF-8", "\xc2\x9b", {}},
        {"broken UTF-8 then a key", "\xe3(", {Ch(U'(')}},
        {"sequence broken by a control", "\x1b[1;\x01", {Ch(0x01, kCtrl)}},
        {"sequence broken by ESC", "\x1b[12\x1b[B", {Key(K::Down)}},
        {"garbage between keys", "a\x1b[?25hb", {Ch(U'a'), Ch(U'b')}},
    });
}

// The decoder stops collecting at some length and takes the rest as typed characters, so the last
// event is a plain A and not Up. The test leaves the exact length open: it asks only that fewer
// than 200 events come from the 200 digits and the A.
TEST(KeyDecoder, AnEndlessSequenceIsCutOff) {
    auto out = Decode("\x1b[" + std::string(200, '1') + "A");
    ASSERT_FALSE(out.empty());
    for (const auto& e : out) EXPECT_EQ(e.key.special, K::None);
    EXPECT_EQ(out.back().key.ch, U'A');
    EXPECT_LT(out.size(), 200u);
}

// The seed is fixed, so a failure comes back with the same bytes on the next run.
TEST(KeyDecoder, RandomBytesNeverCrashAndTheDecoderRecovers) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255), len(1, 40);
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t{};
    for (int i = 0; i < 20000; ++i) {
        std::string chunk(len(rng), '\0');
        for (char& c : chunk) c = static_cast<char>(byte(rng));
        // Chunks are 1 ms apart, less than either wait, so a sequence cut off at the end of one
        // chunk goes on in the next. Every seventh round runs the waits out instead, which covers
        // the other path.
        t += 1ms;
        d.Feed(chunk, t, out);
        if (i % 7 == 0) d.Expire(t + 200ms, out);
        out.clear();
    }
    // Whatever the last chunk left held is flushed and thrown away first; otherwise the arrow's
    // bytes could join it and the final check would fail.
    t += 1s;
    d.Expire(t, out);
    out.clear();
    d.Feed("\x1b[A", t, out);
    d.Expire(t + 1s, out);
    ExpectKeys("after garbage", out, {Key(K::Up)});
}

// The deadline itself counts as expired: at 24 ms the ESC is still held, at 25 ms it is given out.
// A caller can therefore wait until HeldUntil and call Expire with just that time. With nothing
// held there is no deadline.
TEST(KeyDecoder, LoneEscapeWaitsForItsTimeout) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t0{};
    EXPECT_EQ(d.HeldUntil(), std::nullopt);
    d.Feed("\x1b", t0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.Holding());
    EXPECT_EQ(d.HeldUntil(), t0 + 25ms);
    d.Expire(t0 + 24ms, out);
    EXPECT_TRUE(out.empty());
    d.Expire(t0 + 25ms, out);
    ExpectKeys("escape", out, {Key(K::Escape)});
    EXPECT_EQ(d.HeldUntil(), std::nullopt);
    EXPECT_FALSE(d.Holding());
}

// Pieces at 0, 5 and 10 ms make one Up, and nothing is given out before the last of them. The
// second half does the same for ALT, with the x coming 20 ms after the ESC, inside its 25 ms.
TEST(KeyDecoder, EscapeJoinsBytesThatComeWithinItsTimeout) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t0{};
    d.Feed("\x1b", t0, out);
    d.Feed("[", t0 + 5ms, out);
    EXPECT_TRUE(out.empty());
    d.Feed("A", t0 + 10ms, out);
    ExpectKeys("split arrow", out, {Key(K::Up)});

    out.clear();
    d.Feed("\x1b", t0 + 1s, out);
    d.Feed("x", t0 + 1s + 20ms, out);
    ExpectKeys("ALT+x in two reads", out, {Ch(U'x', kAlt)});
}

TEST(KeyDecoder, BytesAfterTheTimeoutDoNotJoinTheEscape) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t0{};
    d.Feed("\x1b", t0, out);
    // Feed must compare the time with the held ESC's deadline before it takes the new byte. At 30
    // ms the ESC is already due, so it goes out first and the x carries no ALT.
    d.Feed("x", t0 + 30ms, out);  // nobody called Expire in between
    ExpectKeys("ESC then x", out, {Key(K::Escape), Ch(U'x')});
}

// Once more than the ESC has come, the wait is 100 ms instead of 25. What is held then is dropped
// and not turned into keys, unlike a lone ESC.
TEST(KeyDecoder, IncompleteSequencesTimeOut) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t0{};
    d.Feed("\x1b[1;5", t0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.HeldUntil(), t0 + 100ms);
    d.Expire(t0 + 99ms, out);
    EXPECT_TRUE(out.empty());
    d.Expire(t0 + 100ms, out);
    EXPECT_TRUE(out.empty());  // dropped
    EXPECT_FALSE(d.Holding());
    // Had "\x1b[1;5" still been held, this A would have completed it as CTRL+Up.
    d.Feed("A", t0 + 200ms, out);
    ExpectKeys("the next key", out, {Ch(U'A')});

    out.clear();
    // A character cut between its bytes is held like a sequence: two of the three bytes give
    // nothing until the third comes.
    d.Feed("\xe3\x81", t0 + 1s, out);
    EXPECT_TRUE(out.empty());
    d.Feed("\x82", t0 + 1s + 1ms, out);
    ExpectKeys("split UTF-8", out, {Ch(U'あ')});
}

// Row and column count from 0 here, while the reports count from 1 and name the column first:
// "10;5" is row 4, column 9.
void ExpectMouse(const char* name, const TerminalEvent& e, int row, int col, bool left, bool right) {
    ASSERT_EQ(e.kind, TerminalEvent::Kind::Mouse) << name;
    EXPECT_EQ(e.mouse.row, row) << name;
    EXPECT_EQ(e.mouse.col, col) << name;
    EXPECT_EQ(e.mouse.left, left) << name;
    EXPECT_EQ(e.mouse.right, right) << name;
}

// In this form a final M is a press or a move and a small m is a release. Button 0 is the left
// one, and 32 is added for motion, so 32 is a drag with the left button.
TEST(KeyDecoder, SgrMousePressDragRelease) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t{};
    d.Feed("\x1b[<0;10;5M", t, out);         // left down at column 10, row 5
    d.Feed("\x1b[<32;11;5M\x1b[<32;12;6M", t, out);  // dragged
    d.Feed("\x1b[<0;12;6m", t, out);         // left up
    // Fatal, because the lines below index out without looking at its size again.
    ASSERT_EQ(out.size(), 4u);
    ExpectMouse("press", out[0], 4, 9, true, false);
    ExpectMouse("drag", out[1], 4, 10, true, false);
    ExpectMouse("drag", out[2], 5, 11, true, false);
    ExpectMouse("release", out[3], 5, 11, false, false);
    EXPECT_FALSE(d.LeftHeld());
}

// Each event tells the state of both buttons, though a report names only one, so the decoder has
// to remember the other. 34 is 32 + 2, a drag with the right button, and the left still shows as
// held; the release of 0 then clears the left alone.
TEST(KeyDecoder, SgrMouseKeepsBothButtons) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t{};
    d.Feed("\x1b[<0;1;1M\x1b[<2;1;1M\x1b[<34;80;25M\x1b[<0;80;25m\x1b[<2;80;25m", t, out);
    ASSERT_EQ(out.size(), 5u);
    ExpectMouse("left", out[0], 0, 0, true, false);
    ExpectMouse("and right", out[1], 0, 0, true, true);
    ExpectMouse("right drag", out[2], 24, 79, true, true);
    ExpectMouse("left up", out[3], 24, 79, false, true);
    ExpectMouse("right up", out[4], 24, 79, false, false);
}

TEST(KeyDecoder, MouseOddities) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t{};
    d.Feed("\x1b[<64;5;5M\x1b[<65;5;5M", t, out);  // the wheel
    EXPECT_TRUE(out.empty());
    d.Feed("\x1b[<1;3;4M", t, out);  // the middle button: a position, no button
    ASSERT_EQ(out.size(), 1u);
    ExpectMouse("middle", out[0], 3, 2, false, false);
    out.clear();
    // 35 is 32 + 3, motion with no button. It has to clear the remembered left button, which would
    // otherwise stay down for good after a release that never arrived.
    d.Feed("\x1b[<0;2;2M\x1b[<35;3;3M", t, out);  // motion with nothing held after a lost release
    ASSERT_EQ(out.size(), 2u);
    ExpectMouse("no buttons", out[1], 2, 2, false, false);
    out.clear();
    d.Feed("\x1b[<0;7", t, out);  // split across reads
    EXPECT_TRUE(out.empty());
    d.Feed(";8M", t + 1ms, out);
    ASSERT_EQ(out.size(), 1u);
    ExpectMouse("split", out[0], 7, 6, true, false);
    out.clear();
    // The report is dropped whole; neither a position nor a key may be made from its two numbers.
    d.Feed("\x1b[<0;1M", t, out);  // too few numbers
    EXPECT_TRUE(out.empty());
}

// After "\x1b[M" come exactly three raw bytes, each 32 more than its value, so the decoder must
// count them and not look for a final letter. A space is button 0, "!" is 1, the double quote is
// 2, and "@" is 32, a left drag. "#" is 3, a release that names no button. The last form writes
// decimals and adds 32 to the button only: 34 is 2, the right one, at column 5, row 6.
TEST(KeyDecoder, LegacyMouseReports) {
    KeyDecoder d;
    std::vector<TerminalEvent> out;
    Clock::time_point t{};
    d.Feed("\x1b[M !!", t, out);       // left down at 1,1
    d.Feed("\x1b[M@\"!", t, out);      // left drag to column 2
    d.Feed("\x1b[M#\"!", t, out);      // release
    d.Feed("\x1b[34;5;6M", t, out);    // urxvt's form: right down at 5,6
    ASSERT_EQ(out.size(), 4u);
    ExpectMouse("press", out[0], 0, 0, true, false);
    ExpectMouse("drag", out[1], 0, 1, true, false);
    ExpectMouse("release", out[2], 0, 1, false, false);
    ExpectMouse("urxvt", out[3], 5, 4, false, true);
}

}  // namespace
}  // namespace kald::host
