/*
 * Turns the option text into a ComOptions in one left-to-right pass, and separately judges whether
 * the result can be set up on the port. Speed, parity, data bits and stop bits come by position,
 * then the lettered options. The text may end after any of these fields, and a field left empty
 * keeps the default from ComOptions. One Reader holds the position for the whole pass, and a
 * refusal ends it with a reason in words. Parsing accepts more than the port does, so a successful
 * parse still needs ComOptionsAcceptable.
 */
#include "services/com_options.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kald {

namespace {

constexpr int kMaxNumber = 65535;
constexpr std::array<int, 8> kSpeeds = {75, 150, 300, 600, 1200, 2400, 4800, 9600};

// Reads the text left to right; letters are compared in upper case, blanks and tabs
// between items are passed over.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const {
        // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
        // above 127 can be where char is signed.
        return AtEnd() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
    }
    char Take() {
        char c = Peek();
        if (!AtEnd()) ++pos_;
        return c;
    }
    bool TakeIf(char c) {
        if (AtEnd() || Peek() != c) return false;
        ++pos_;
        return true;
    }
    // Only the text is raised to upper case, so word must be given in capitals. On a mismatch
    // nothing is consumed.
    bool TakeWord(std::string_view word) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (pos_ + i >= text_.size()) return false;
            if (std::toupper(static_cast<unsigned char>(text_[pos_ + i])) != word[i]) return false;
        }
        pos_ += word.size();
        return true;
    }
    bool AtDigit() const { return !AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    std::size_t Position() const { return pos_; }
    // The text from a position on, for the operator.
    std::string From(std::size_t at) const { return std::string(text_.substr(std::min(at, text_.size()))); }

    // A decimal number that fits in 16 bits; nullopt when there are no digits here,
    // a value above 65535 marks the whole text as refused.
    std::optional<int> Number() {
        if (!AtDigit()) return std::nullopt;
        long value = 0;
        while (AtDigit()) {
            // Clamping at 65536 keeps value from overflowing however many digits follow, while
            // still marking it as too large: 70000 becomes 65536, and a further digit leaves it
            // there.
            value = std::min<long>(value * 10 + (text_[pos_] - '0'), kMaxNumber + 1L);
            ++pos_;
        }
        // The flag is never cleared, and the clamped 65536 is still returned, so callers check
        // TooLarge() before relying on the number.
        if (value > kMaxNumber) tooLarge_ = true;
        return static_cast<int>(value);
    }
    bool TooLarge() const { return tooLarge_; }

    // Ends a field: blanks, then a comma (true: more follows) or the end of the text (false).
    // Anything else refuses the text.
    std::optional<bool> FieldEnd() {
        SkipBlanks();
        if (AtEnd()) return false;
        if (TakeIf(',')) return true;
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool tooLarge_ = false;
};

// The options after the stop bits, in any order. Returns false when the text is refused,
// with why saying what was refused.
bool ParseOptionList(Reader& in, ComOptions& o, bool& openGiven, std::string& why) {
    bool sawCs = false, sawRs = false;
    int modeCount = 0;  // BIN and ASC together
    for (;;) {
        in.SkipBlanks();
        const std::size_t at = in.Position();
        char first = in.Take();
        char second = in.Take();
        auto refuse = [&](const std::string& what) {
            why = what;
            return false;
        };
        // Blanks may stand between the letters and the number. An option named without a number
        // does not keep its default: "CS" alone gives 0, not 1000.
        auto number = [&](int whenMissing) {
            in.SkipBlanks();
            return in.Number().value_or(whenMissing);
        };
        // The two letters are packed into one int, as << binds tighter than |. At the end of the
        // text both are '\0', which falls to default, so a comma with no option after it is
        // refused.
        switch (first << 8 | second) {
        case 'R' << 8 | 'S': sawRs = true; o.rtsFlag = true; break;
        case 'C' << 8 | 'S': sawCs = true; o.ctsTimeout = number(0); break;
        case 'D' << 8 | 'S': o.dsrTimeout = number(0); break;
        case 'C' << 8 | 'D': o.cdTimeout = number(0); break;
        case 'O' << 8 | 'P': o.openTimeout = number(10000); openGiven = true; break;
        // A size of 0, or none given, leaves the default buffer size in place.
        case 'R' << 8 | 'B': if (int n = number(0); n != 0) o.rxBufferSize = n; break;
        case 'T' << 8 | 'B': if (int n = number(0); n != 0) o.txBufferSize = n; break;
        case 'L' << 8 | 'F': o.lineFeed = true; break;
        case 'P' << 8 | 'E': o.parityCheck = true; break;
        case 'B' << 8 | 'I':
            if (!in.TakeIf('N')) return refuse("an option that is not one the port knows, at \"" + in.From(at) + "\"");
            o.binary = true;
            ++modeCount;
            break;
        case 'A' << 8 | 'S':
            if (!in.TakeIf('C')) return refuse("an option that is not one the port knows, at \"" + in.From(at) + "\"");
            o.binary = false;
            ++modeCount;
            break;
        default: return refuse("an option that is not one the port knows, at \"" + in.From(at) + "\"");
        }
        if (modeCount > 1) return refuse("BIN and ASC given together, or one of them twice");
        // One check covers whichever number the option carried. The oversized value is already in
        // o, but the refusal discards o.
        if (in.TooLarge()) return refuse("a number above 65535");
        auto more = in.FieldEnd();
        if (!more) return refuse("something other than a comma after an option, at \"" + in.From(at) + "\"");
        if (!*more) break;
    }
    // Decided after the loop because the options come in any order: "RS" alone turns the CTS check
    // off, while "CS500,RS" and "RS,CS500" both keep 500.
    if (sawRs && !sawCs) o.ctsTimeout = 0;
    return true;
}

std::optional<ComOptions> Parse(std::string_view text, std::string& why);

}  // namespace

// why may be null, and is written only on a refusal.
std::optional<ComOptions> ParseComOptions(std::string_view text, std::string* why) {
    std::string reason;
    auto parsed = Parse(text, reason);
    if (!parsed && why) *why = reason;
    return parsed;
}

namespace {

std::optional<ComOptions> Parse(std::string_view text, std::string& why) {
    Reader in(text);
    auto refuse = [&](const std::string& what) -> std::optional<ComOptions> {
        why = what;
        return std::nullopt;
    };
    in.SkipBlanks();
    if (!in.TakeWord("COM1:")) return refuse("it does not begin with \"COM1:\"");

    ComOptions o;
    bool stopGiven = false, openGiven = false;
    // Every successful exit goes through here, since these two defaults depend on the final values
    // of other fields.
    auto done = [&]() -> std::optional<ComOptions> {
        // "COM1:75" keeps 7 data bits and gets 2 stop bits (4); with 5 data bits it would get 1.5
        // (3).
        if (!stopGiven && o.speed <= 110) o.stopBitsTimes2 = o.dataBits == 5 ? 3 : 4;
        // With the defaults this is 10 * 1000 = 10000; "DS30000" would give 300000 and is capped
        // at 65535.
        if (!openGiven) o.openTimeout = std::min(10 * std::max(o.cdTimeout, o.dsrTimeout), kMaxNumber);
        return o;
    };

    // Speed.
    in.SkipBlanks();
    std::size_t at = in.Position();
    if (auto n = in.Number()) o.speed = *n;
    // Tested before FieldEnd, so that an oversized speed is reported as such.
    if (in.TooLarge()) return refuse("a speed above 65535");
    auto more = in.FieldEnd();
    if (!more) return refuse("a speed that is not a number, at \"" + in.From(at) + "\"");
    if (!*more) return done();

    // Parity.
    in.SkipBlanks();
    at = in.Position();
    if (!in.AtEnd() && in.Peek() != ',') {
        char p = in.Take();
        // M and S pass here and are refused later by ComOptionsAcceptable.
        if (std::string_view("NOEMS").find(p) == std::string_view::npos)
            return refuse("a parity other than N, O, E, M or S, at \"" + in.From(at) + "\"");
        o.parity = p;
    }
    more = in.FieldEnd();
    if (!more) return refuse("more than one letter for the parity, at \"" + in.From(at) + "\"");
    if (!*more) return done();

    // Data bits.
    in.SkipBlanks();
    at = in.Position();
    if (auto n = in.Number()) {
        if (*n < 5 || *n > 8) return refuse("data bits other than 5 to 8, at \"" + in.From(at) + "\"");
        o.dataBits = *n;
    }
    more = in.FieldEnd();
    if (!more) return refuse("data bits that are not a number, at \"" + in.From(at) + "\"");
    if (!*more) return done();

    // Stop bits.
    in.SkipBlanks();
    at = in.Position();
    // Counted in half bits: "1" gives 2 and "1.5" gives 3. "1." is refused, and "15" fails at
    // FieldEnd.
    if (in.TakeIf('1')) {
        o.stopBitsTimes2 = 2;
        if (in.TakeIf('.')) {
            if (!in.TakeIf('5')) return refuse("stop bits other than 1, 1.5 or 2, at \"" + in.From(at) + "\"");
            o.stopBitsTimes2 = 3;
        }
        stopGiven = true;
    } else if (in.TakeIf('2')) {
        o.stopBitsTimes2 = 4;
        stopGiven = true;
    }
    more = in.FieldEnd();
    if (!more) return refuse("stop bits other than 1, 1.5 or 2, at \"" + in.From(at) + "\"");
    if (!*more) return done();

    if (!ParseOptionList(in, o, openGiven, why)) return std::nullopt;
    return done();
}

}  // namespace

bool ComOptionsAcceptable(const ComOptions& options, std::string* why) {
    auto refuse = [why](const std::string& what) {
        if (why) *why = what;
        return false;
    };
    if (options.parity != 'N' && options.parity != 'O' && options.parity != 'E')
        return refuse(std::string("the parity ") + options.parity + ", which the port does not have");
    // "COM1:9600,,8" is refused here, because the empty parity field keeps the default 'E'; 8 data
    // bits need an explicit N.
    if (options.dataBits == 8 && options.parity != 'N') return refuse("8 data bits with a parity bit");
    // Parsing takes any speed up to 65535, so 110 gets through Parse and is stopped here.
    if (std::find(kSpeeds.begin(), kSpeeds.end(), options.speed) == kSpeeds.end())
        return refuse("the speed " + std::to_string(options.speed) +
                      ", which is not one of 75, 150, 300, 600, 1200, 2400, 4800 and 9600 bit/s");
    return true;
}

}  // namespace kald
