#include "commands/report.h"

#include <cstdio>

#include "base/charset.h"

namespace kald::commands {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

std::string Field(const char* name, std::uint64_t value) {
    return std::string(",\"") + name + "\":" + std::to_string(value);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
            ++i;
        } else if (const std::size_t n = Utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out + "\"";
}

std::string CheckText(const std::string& file, const app::CheckReport& report) {
    const std::string name = ForTerminal(file);
    std::string out;
    for (const app::Finding& f : report.findings)
        out += name + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.what + "\n";
    if (report.leftOut > 0) out += name + ": " + std::to_string(report.leftOut) + " more findings not listed\n";
    const std::size_t found = report.findings.size() + report.leftOut;
    out += name + ": " +
           (found == 0 ? "nothing the control rejects"
                       : std::to_string(found) + (found == 1 ? " finding" : " findings")) +
           "; " + std::to_string(report.blocks) + " blocks, the send leaves out " +
           std::to_string(report.carriageReturns) + " CR and " + std::to_string(report.spaces) + " spaces\n";
    return out;
}

std::string CheckJson(const std::string& file, const app::CheckReport& report) {
    std::string out = "{\"file\":" + JsonString(file) + ",\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const app::Finding& f = report.findings[i];
        out += (i ? "," : "") + std::string("{\"line\":") + std::to_string(f.line) +
               ",\"column\":" + std::to_string(f.column) + ",\"what\":" + JsonString(f.what) + "}";
    }
    out += "]" + Field("findings_left_out", report.leftOut) + Field("blocks", report.blocks) + Field("carriage_returns", report.carriageReturns) +
           Field("spaces", report.spaces) + Field("bytes_sent", report.bytesSent) + "}\n";
    return out;
}

std::string SummaryText(const Summary& s) {
    const Transfer& t = s.transfer;
    const double seconds = s.took.count();
    std::string out = s.command + " " + ForTerminal(s.file) + ": " + ResultText(t.result, t.number) + ", " +
                      std::to_string(t.programBytes) + " bytes of program (" + std::to_string(t.lineBytes) +
                      " on the line), " + std::to_string(t.blocks) + " blocks in " + Seconds(seconds) + " s";
    if (t.start.direction == TransferDirection::Receive)
        out += ", " + std::to_string(t.parityFaults) + " parity faults";
    return out + "\n";
}

std::string SummaryJson(const Summary& s) {
    const Transfer& t = s.transfer;
    std::string out = "{\"command\":" + JsonString(s.command) + ",\"file\":" + JsonString(s.file) +
                      ",\"result\":" + JsonString(ResultText(t.result, t.number)) +
                      ",\"status\":" + std::to_string(s.status) + ",\"port\":" + JsonString(t.start.port) +
                      ",\"settings\":" + JsonString(t.start.settings) + Field("program_bytes", t.programBytes) +
                      Field("line_bytes", t.lineBytes) + Field("blocks", t.blocks) +
                      Field("parity_faults", t.parityFaults) + ",\"fault_blocks\":[";
    for (std::size_t i = 0; i < t.faultBlocks.size(); ++i) out += (i ? "," : "") + std::to_string(t.faultBlocks[i]);
    return out + "],\"seconds\":" + Seconds(s.took.count()) + "}\n";
}

}  // namespace kald::commands
