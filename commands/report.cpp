/*
 * Formats check reports and transfer summaries, as text for an operator or as one line of JSON for
 * a script. The text forms pass file names through ForTerminal. The JSON forms build an ordered
 * object, so that the keys come out as written here, and hand it to Line, which rewrites the
 * escapes of the finished dump. Nothing is printed here: the callers get strings, with the newline
 * included except from JsonString.
 */
#include "commands/report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "base/charset.h"

namespace kald::commands {

namespace {

using Json = nlohmann::ordered_json;

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

// A JSON line as a terminal may show it: every control written \u00XX, the ones JSON has a
// short escape for and DEL (which JSON leaves raw) among them, so that no byte of the line
// acts on the terminal and a script reads the same escapes as ever. Bytes that are no UTF-8
// become U+FFFD.
std::string Line(const Json& value) {
    // Indent -1 keeps the dump on one line, and false leaves non-ASCII text as UTF-8 instead of
    // escaping it. With the default error handler, a file name that is not UTF-8 would throw.
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    const auto escaped = [&](unsigned char c) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", c);
        out += text;
    };
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const char c = dumped[i];
        if (c == '\x7F') {
            escaped(0x7F);
        } else if (c != '\\' || i + 1 == dumped.size()) {
            out += c;
        } else {
            // Every backslash of the dump begins an escape: the pair is taken whole.
            const char e = dumped[++i];
            const std::string_view shorts = "btnvfr";  // 08h to 0Dh
            if (const auto at = shorts.find(e); at != std::string_view::npos)
                escaped(static_cast<unsigned char>(8 + at));
            else (out += '\\') += e;
        }
    }
    return out;
}

// Seconds to one decimal, as a number.
double Tenths(double s) { return std::round(s * 10) / 10; }

}  // namespace

std::string JsonString(std::string_view text) { return Line(Json(std::string(text))); }

std::string CheckText(const std::string& file, const app::CheckReport& report) {
    const std::string name = ForTerminal(file);
    std::string out;
    for (const app::Finding& f : report.findings)
        out += name + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.what + "\n";
    if (report.leftOut > 0) out += name + ": " + std::to_string(report.leftOut) + " more findings not listed\n";
    // Counts the unlisted findings too: 100 listed and 5 left out are reported as 105.
    const std::size_t found = report.findings.size() + report.leftOut;
    out += name + ": " +
           (found == 0 ? "nothing the control rejects"
                       : std::to_string(found) + (found == 1 ? " finding" : " findings")) +
           "; " + std::to_string(report.blocks) + " blocks, the send leaves out " +
           std::to_string(report.carriageReturns) + " CR and " + std::to_string(report.spaces) + " spaces\n";
    return out;
}

std::string CheckJson(const std::string& file, const app::CheckReport& report) {
    // Made an array explicitly, so that a program without findings gives [] and not null.
    Json findings = Json::array();
    // A braced list whose entries are all pairs led by a string becomes a JSON object, so each
    // finding is an object with three keys.
    for (const app::Finding& f : report.findings)
        findings.push_back({{"line", f.line}, {"column", f.column}, {"what", f.what}});
    const Json out = {{"file", file},
                      {"findings", std::move(findings)},
                      {"findings_left_out", report.leftOut},
                      {"blocks", report.blocks},
                      {"carriage_returns", report.carriageReturns},
                      {"spaces", report.spaces},
                      {"bytes_sent", report.bytesSent}};
    return Line(out) + "\n";
}

std::string SummaryText(const Summary& s) {
    const Transfer& t = s.transfer;
    const double seconds = s.took.count();
    std::string out = s.command + " " + ForTerminal(s.file) + ": " + ResultText(t.result, t.number) + ", " +
                      std::to_string(t.programBytes) + " bytes of program (" + std::to_string(t.lineBytes) +
                      " on the line), " + std::to_string(t.blocks) + " blocks in " + Seconds(seconds) + " s";
    // Parity faults are told only for a reception; the JSON form gives the count in both
    // directions, so its keys stay the same.
    if (t.start.direction == TransferDirection::Receive)
        out += ", " + std::to_string(t.parityFaults) + " parity faults";
    return out + "\n";
}

std::string SummaryJson(const Summary& s) {
    const Transfer& t = s.transfer;
    const Json out = {{"command", s.command},
                      {"file", s.file},
                      {"result", ResultText(t.result, t.number)},
                      {"status", s.status},
                      {"port", t.start.port},
                      {"settings", t.start.settings},
                      {"program_bytes", t.programBytes},
                      {"line_bytes", t.lineBytes},
                      {"blocks", t.blocks},
                      {"parity_faults", t.parityFaults},
                      {"fault_blocks", t.faultBlocks},
                      {"seconds", Tenths(s.took.count())}};
    return Line(out) + "\n";
}

}  // namespace kald::commands
