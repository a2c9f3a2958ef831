/*
 * Prints a random token and, on a second line, the SHA-256 of its text, not of the raw bytes, as a
 * setting.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/sha256.h"
#include "commands/commands.h"

namespace kald::commands {

namespace {

// 24 bytes: 192 bits, 32 characters of the URL's own alphabet, nothing to escape in a header,
// a TOML string or a shell.
constexpr std::size_t kTokenBytes = 24;

std::string UrlSafe(const unsigned char* bytes, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Only whole groups of three are encoded, so size must be a multiple of 3: 24 bytes give 32
    // characters, without padding.
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        // Highest six bits first: bytes 0, 0, 1 become AAAB.
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(value >> shift) & 0x3F];
    }
    return out;
}

}  // namespace

int NewToken(std::ostream& out) {
    unsigned char bytes[kTokenBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may give fewer bytes than asked, or be interrupted by a signal; the loop goes
        // on from got.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Say(std::string("no random bytes from the system: ") + std::strerror(errno));
            return 1;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string token = UrlSafe(bytes, sizeof bytes);
    out << token << "\n" << "token-sha256 = \"" << Sha256Hex(token) << "\"\n";
    return out ? 0 : 1;
}

}  // namespace kald::commands
