// SHA-256 through Nettle, and a program's digest as the journal takes it in pieces.

#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kald {
namespace {

TEST(Sha256, APiecewiseDigestIsTheWholesAndAProgramsEndsAtItsEndOfFileByte) {
    const std::string content = "%\r\nO1001\r\nG01X1\r\n%\r\n";
    const std::string file = content + "\x1A";
    Sha256 pieces;
    for (const char c : content) pieces.Update(std::string(1, c));
    EXPECT_EQ(pieces.Hex(), Sha256Hex(content));
    // Taken anew after a digest.
    EXPECT_EQ(pieces.Hex(), Sha256Hex(""));
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // The 1Ah in a piece of its own, within a piece, or followed by more pieces: none counts.
    for (const auto& split : {std::pair<std::string, std::string>{content, "\x1A"},
                              {content.substr(0, 5), content.substr(5) + "\x1A" + "after"},
                              {file, "more after the end"}}) {
        ProgramDigest digest;
        digest.Update(split.first);
        digest.Update(split.second);
        EXPECT_EQ(digest.Hex(), Sha256Hex(content)) << split.second;
    }
    EXPECT_EQ(ProgramSha256(file), Sha256Hex(content));
    EXPECT_EQ(ProgramSha256(content), Sha256Hex(content));
    EXPECT_TRUE(SameDigest(Sha256Of("a"), Sha256Of("a")));
    EXPECT_FALSE(SameDigest(Sha256Of("a"), Sha256Of("b")));
}

}  // namespace
}  // namespace kald
