/*
 * Hashes bytes through Nettle, whole or in pieces, and gives digests raw or as hex. The one-shot
 * functions run on the same Sha256 object as the piecewise ones, and ProgramDigest cuts its input
 * at the first 1Ah as ProgramContent does, so both ways give one result. A digest taken twice with
 * nothing fed in between is, the second time, that of empty input.
 */
#include "base/sha256.h"

#include <nettle/memops.h>
#include <nettle/sha2.h>

namespace kald {

namespace {

constexpr char kEndOfFile = '\x1A';

std::string HexOf(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        // High half first: 1Ah becomes "1", then "a".
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<sha256_ctx>()) { sha256_init(ctx_.get()); }

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    sha256_update(ctx_.get(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Sha256Digest Sha256::Digest() {
    Sha256Digest digest{};
    sha256_digest(ctx_.get(), digest.size(), digest.data());  // and Nettle starts it anew
    return digest;
}

std::string Sha256::Hex() { return HexOf(Digest()); }

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256 sha;
    sha.Update(bytes);
    return sha.Digest();
}

std::string Sha256Hex(std::string_view bytes) { return HexOf(Sha256Of(bytes)); }

std::string_view ProgramContent(std::string_view file) { return file.substr(0, file.find(kEndOfFile)); }

void ProgramDigest::Update(std::string_view bytes) {
    if (ended_) return;
    const auto end = bytes.find(kEndOfFile);
    ended_ = end != std::string_view::npos;
    // Without a 1Ah, end is npos and the whole piece is hashed.
    sha_.Update(bytes.substr(0, end));
}

std::string ProgramDigest::Hex() {
    ended_ = false;
    return sha_.Hex();
}

std::string ProgramSha256(std::string_view file) { return Sha256Hex(ProgramContent(file)); }

bool SameDigest(const Sha256Digest& a, const Sha256Digest& b) {
    return nettle_memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace kald
