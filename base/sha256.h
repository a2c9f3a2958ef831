#pragma once
// SHA-256, the one that sha256sum gives, through Nettle: it asks for no set-up of a library,
// so a process that makes one transfer pays for its bytes only. The journal's rows and the web
// view's versions and token are all hashed here.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sha256_ctx;

namespace kald {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest taken in pieces, as the bytes of a transfer come.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // The digest of everything given since the start or the last digest; it starts anew.
    Sha256Digest Digest();
    std::string Hex();  // Digest() in lower-case hex

private:
    std::unique_ptr<sha256_ctx> ctx_;
};

Sha256Digest Sha256Of(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// A program's content: its file up to the first end-of-file byte (1Ah), as DOS reads it and a
// send carries it. What follows (a reception's own 1Ah, anything after it) is no part of it.
std::string_view ProgramContent(std::string_view file);

// A program's digest, wherever it is counted: of ProgramContent, taken in pieces. A reception
// and the send of the file it made give the same.
class ProgramDigest {
public:
    void Update(std::string_view bytes);
    std::string Hex();  // and it starts anew

private:
    Sha256 sha_;
    bool ended_ = false;  // the 1Ah has come: nothing after it counts
};

std::string ProgramSha256(std::string_view file);

// Whether two digests are the same, in a time that does not depend on where they differ.
bool SameDigest(const Sha256Digest& a, const Sha256Digest& b);

}  // namespace kald
