// A program checked as the file is read, in pieces split anywhere: the same report as the
// whole text gives, and within the bounds of what it counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "program/check.h"
#include "expect.h"

using kald::fuzz::Expect;

namespace {

bool Same(const kald::app::CheckReport& a, const kald::app::CheckReport& b) {
    if (a.findings.size() != b.findings.size() || a.leftOut != b.leftOut || a.blocks != b.blocks ||
        a.carriageReturns != b.carriageReturns || a.spaces != b.spaces || a.bytesSent != b.bytesSent)
        return false;
    for (std::size_t i = 0; i < a.findings.size(); ++i)
        if (a.findings[i].line != b.findings[i].line || a.findings[i].column != b.findings[i].column ||
            a.findings[i].what != b.findings[i].what)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first bytes choose the block limit and the size of the pieces.
    const std::size_t maxBlock = 1 + data[0] % 16;
    const std::size_t piece = 1 + data[1] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    const auto whole = kald::app::CheckProgram(text, maxBlock);
    kald::app::ProgramCheck check(maxBlock);
    for (std::size_t at = 0; at < text.size(); at += piece) check.Feed(text.substr(at, piece));
    Expect(Same(check.Finish(), whole), "the same report in pieces as whole");

    Expect(whole.bytesSent <= text.size(), "no more bytes sent than the text holds");
    Expect(whole.findings.size() <= kald::app::CheckReport::kMostListed + 4, "a bounded list of findings");
    for (std::size_t i = 1; i < whole.findings.size(); ++i) {
        const auto& a = whole.findings[i - 1];
        const auto& b = whole.findings[i];
        Expect(a.line < b.line || (a.line == b.line && a.column <= b.column), "findings in the order of the text");
    }
    return 0;
}
