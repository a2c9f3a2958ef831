#include "base/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace kald {

namespace {

// iconv descriptors carry shift state, so each conversion resets its own one.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    bool ok = rc != static_cast<size_t>(-1) && inLeft == 0;
    if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    // iconv counts a character it had to approximate as irreversible: refuse those too.
    if (!ok || rc != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::optional<std::string> Utf8ToSjis(std::string_view utf8) { return Convert("CP932", "UTF-8", utf8); }

std::optional<std::string> SjisToUtf8(std::string_view sjis) { return Convert("UTF-8", "CP932", sjis); }

char32_t SjisCodeToUnicode(unsigned code) {
    std::string bytes;
    if (code > 0xFF) bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    else bytes = {static_cast<char>(code)};
    auto out = Convert("UTF-32LE", "CP932", bytes);
    if (!out || out->size() != 4) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(out->data());
    return static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<unsigned>(u[3]) << 24));
}

std::size_t Utf8Length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    // C0 and C1 would only begin a longer way of writing a character of one byte.
    const std::size_t n = b < 0x80 ? 1 : b < 0xC2 ? 0 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return n;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0, n = 0; i < s.size(); i += n)
        if ((n = Utf8Length(s.substr(i))) == 0) return false;
    return true;
}

std::string ForTerminal(std::string_view utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t n = Utf8Length(utf8.substr(i));
        // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
        bool control = b < 0x20 || b == 0x7F || (n == 2 && b == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0);
        if (n == 0 || control) {
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) {
                const auto c = static_cast<unsigned char>(utf8[i + k]);
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            i += std::max<std::size_t>(n, 1);
            continue;
        }
        out.append(utf8.substr(i, n));
        i += n;
    }
    return out;
}

std::string SjisForTerminal(std::string_view sjis) {
    if (auto utf8 = SjisToUtf8(sjis)) return ForTerminal(*utf8);
    // No conversion: the bytes as they are, escaped where they are no plain text.
    return ForTerminal(sjis);
}

}  // namespace kald
