/*
 * Reads program requests out of a text and makes what goes back. RequestsIn turns each PRG=
 * comment into a Request, and AnswerFor turns one Request into either the path of a file to send
 * as it is or a text made here: the listing, a restart tape, or a short program whose comment says
 * what was not found. The number RequestsIn gives is "O" and digits alone, so the file name built
 * from it is a plain leaf in the folder. Program comments and requests not understood pass through
 * ForTheControl before they enter a tape.
 */
#include "serve/request.h"

#include <algorithm>
#include <fstream>

#include "base/utc.h"
#include "host/regular_file.h"
#include "serve/filing.h"
#include "serve/restart_tape.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCommentLimit = 32;  // of a program's first comment in the listing
constexpr std::size_t kAskedLimit = 16;    // of what a request asked for, in the answer

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A file shorter than kProgramHead ends the read early, so gcount sets the length; one that cannot
// be opened gives an empty string.
std::string Head(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kProgramHead, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

}  // namespace

std::vector<Request> RequestsIn(std::string_view text) {
    std::vector<Request> requests;
    for (std::size_t at = 0; (at = text.find('(', at)) != std::string_view::npos;) {
        const auto close = text.find(')', at);
        std::string inside;
        // Blanks are dropped before the test, so "( prg = o12 )" reads as "PRG=O12"; a "(" with no
        // ")" takes all the text that is left.
        for (const char c : text.substr(at + 1, close == std::string_view::npos ? text.npos : close - at - 1))
            if (c != ' ' && c != '\t') inside += c;
        at = close == std::string_view::npos ? text.size() : close + 1;
        inside = Upper(inside);
        if (inside.compare(0, 4, "PRG=") != 0) continue;
        Request r;
        r.asked = inside.substr(4);
        if (r.asked == "DIRLIST") {
            r.kind = Request::Kind::DirList;
        } else {
            std::string digits = r.asked;
            const auto comma = digits.find(',');
            std::optional<long> block;
            if (comma != std::string::npos) {
                block = ParseBlockNumber(std::string_view(digits).substr(comma + 1));
                digits.resize(comma);
            }
            if (!digits.empty() && (digits.front() == 'O' || digits.front() == ':')) digits.erase(0, 1);
            // One to eight digits pass, after at most one "O" or ":". A comma must have a readable
            // block number behind it; without one the request is not taken as Program, rather than
            // sending the whole program when only a part was asked for.
            if (!digits.empty() && digits.size() <= 8 && digits.find_first_not_of("0123456789") == std::string::npos &&
                (comma == std::string::npos || block)) {
                r.kind = Request::Kind::Program;
                r.number = "O" + digits;
                r.fromBlock = block;
            }
        }
        requests.push_back(std::move(r));
    }
    return requests;
}

std::vector<Listed> ProgramsIn(const fs::path& folder) {
    std::vector<Listed> programs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string leaf = entry.path().filename().string();
        const std::string number = NumberOfFile(leaf);
        std::error_code ec;
        // A link is no program of the folder's, wherever it leads.
        if (number.empty() || !host::IsRegularFileIn(folder.string(), leaf)) continue;
        Listed l;
        l.number = number;
        l.size = entry.file_size(ec);
        l.modified = std::chrono::file_clock::to_sys(entry.last_write_time(ec));
        l.firstComment = FirstComment(Head(entry.path()));
        programs.push_back(std::move(l));
    }
    std::sort(programs.begin(), programs.end(), [](const Listed& a, const Listed& b) {
        // Shorter numbers come first, so 90 stands before 100, which plain text order would turn
        // round.
        return a.number.size() != b.number.size() ? a.number.size() < b.number.size() : a.number < b.number;
    });
    return programs;
}

// Each run of characters outside the kept set becomes one "-", with none at either end: "Face mill
// (10mm)" gives "FACE-MILL-10MM". The result may be empty, which both callers check for.
std::string ForTheControl(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char raw : Upper(text)) {
        const char c = raw == '\t' ? ' ' : raw;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view(".,-+/=*#").find(c) != std::string_view::npos;
        // The tape carries no spaces: words are joined by "-", which it does carry.
        const char put = kept && c != ' ' ? c : '-';
        if (put == '-' && (out.empty() || out.back() == '-')) continue;
        out += put;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // The cut can fall just behind a "-", so the end is trimmed once more: "FACE-MILL" with a
    // limit of 5 becomes "FACE-" and then "FACE".
    if (out.size() > limit) out.resize(limit);
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string DirListing(const std::string& number, const std::vector<Listed>& programs) {
    // Fields are parted by ",": the send leaves spaces out of the tape. No ":" in the time: a
    // control reads it as the start of a program number.
    std::string text = "%\r\n" + number + "(DIRLIST," + std::to_string(programs.size()) + ",PROGRAMS)\r\n";
    for (const Listed& p : programs) {
        std::string line =
            "(" + p.number + "," + std::to_string(p.size) + "B," + FormatUtc(p.modified, UtcForm::kListing);
        const std::string comment = ForTheControl(p.firstComment, kCommentLimit);
        if (!comment.empty()) line += "," + comment;
        text += line + ")\r\n";
    }
    return text + "M30\r\n%\r\n";
}

std::string NotThere(const std::string& number, const Request& request) {
    // What was asked may itself hold a "(" or a "%", which would upset the comment or the tape
    // around it.
    const std::string asked = ForTheControl(request.asked, kAskedLimit);
    const std::string block = request.fromBlock ? "-N" + std::to_string(*request.fromBlock) : "";
    // Number O12 with block 50 gives "O12-N50-NOT-FOUND"; the words are joined by "-" for the same
    // reason as in ForTheControl.
    const std::string what = request.kind == Request::Kind::Program ? request.number + block + "-NOT-FOUND"
                             : asked.empty()                        ? "PRG=-NAMES-NO-PROGRAM"
                                                                    : "PRG=" + asked + "-NOT-UNDERSTOOD";
    return "%\r\n" + number + "(" + what + ")\r\nM30\r\n%\r\n";
}

namespace {

// The tape that restarts the program of file from the request's block, or the answer that
// says why not.
Answer Restarted(const Request& request, const fs::path& file, const std::string& requestNumber,
                 std::span<const std::string> restartLines) {
    std::string program;
    const std::string block = "N" + std::to_string(*request.fromBlock);
    // A true result means the read failed; the pieces already in program are then dropped, so no
    // restart tape is made from part of a program.
    if (host::ReadRegularFileIn(file.parent_path().string(), file.filename().string(),
                                [&](std::string_view piece) { program += piece; }))
        return {{}, NotThere(requestNumber, request), file.filename().string() + " cannot be read", {}};
    auto made = MakeRestartTape(program, *request.fromBlock, restartLines);
    // The control gets the same NOT-FOUND text as for a missing file; the actual reason goes only
    // into the answer's description.
    if (const auto* refusal = std::get_if<RestartRefusal>(&made))
        return {{}, NotThere(requestNumber, request), file.filename().string() + ": " + refusal->reason, {}};
    return {{}, std::move(std::get<RestartTape>(made).text), file.filename().string() + " from " + block, file};
}

}  // namespace

Answer AnswerFor(const Request& request, const fs::path& folder, const std::string& requestNumber,
                 std::span<const std::string> restartLines) {
    if (request.kind == Request::Kind::DirList)
        return {{}, DirListing(requestNumber, ProgramsIn(folder)), "the listing"};
    if (request.kind == Request::Kind::Program) {
        // A control numbers its programs with four digits: PRG=12 asks for O0012 as well.
        std::vector<std::string> names = {request.number};
        // The size counts the "O", so this pads numbers of fewer than four digits: O12 has size 3
        // and gets two zeros. The name as asked is tried first, so O12.NC wins over O0012.NC when
        // both are there. Zeros are added but not taken away: a request for O0012 does not find
        // O12.NC.
        if (request.number.size() < 5)
            names.push_back("O" + std::string(5 - request.number.size(), '0') + request.number.substr(1));
        for (const std::string& name : names) {
            const fs::path file = folder / (name + ".NC");
            if (!host::IsRegularFileIn(folder.string(), file.filename().string())) continue;
            if (request.fromBlock) return Restarted(request, file, requestNumber, restartLines);
            return {file, {}, file.filename().string(), {}};
        }
        return {{}, NotThere(requestNumber, request), request.number + " is not there"};
    }
    return {{}, NotThere(requestNumber, request), "PRG=" + request.asked + " names no program"};
}

}  // namespace kald::serve
