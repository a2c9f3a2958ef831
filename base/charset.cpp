#include "base/charset.h"

#include <iconv.h>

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

}  // namespace kald
