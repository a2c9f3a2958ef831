/*
 * Builds the text that restarts a program in its middle, by reading the blocks before the target
 * and remembering the codes still in force. MakeRestartTape splits the file into lines, breaks
 * each into words and feeds them to one Modal until it meets the wanted block number; Modal then
 * writes its state back as blocks. The target's own words are not fed in, because the tape carries
 * that block itself. A target past the main program's end or inside a canned cycle gives a refusal
 * instead of a tape.
 */
#include "serve/restart_tape.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace kald::serve {
namespace {

constexpr char kEndOfFile = 0x1A;

// One letter with its number, held twice: code is what comparisons use, text is what goes back on
// the tape, so that G01 is recognised as "1" yet repeated as "G01".
struct Word {
    char letter;
    std::string text;  // the letter and its number as the block writes them: "S1200", "F300."
    std::string code;  // the number without leading zeros: "1" for G01, "54.1" for G54.1
};

// The number of a word as a code: leading zeros gone, so that G1, G01 and G001 are one.
std::string Code(std::string_view number) {
    // The last digit stays, and so does a zero before the point: "00" gives "0" and "0.5" stays
    // "0.5". An empty number stays empty.
    std::size_t i = 0;
    while (i + 1 < number.size() && number[i] == '0' && number[i + 1] != '.') ++i;
    return std::string(number.substr(i));
}

// The words of one block, its comments and a block skip left out.
std::vector<Word> Words(std::string_view line) {
    std::vector<Word> words;
    bool comment = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        // Codes inside a comment must not count: "(G20 M30)" would otherwise change the units and
        // end the program. The flag starts afresh with each line, so an unclosed parenthesis
        // reaches no further than its own line.
        if (comment) {
            comment = c != ')';
            ++i;
            continue;
        }
        if (c == '(') {
            comment = true;
            ++i;
            continue;
        }
        if (c == ';') break;
        // Whatever is no letter here is passed over, which is how the "/" of a block skip drops
        // out: "/N30 M08" reads as N30 and M08, as if the skip were off.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::size_t j = i + 1;
        while (j < line.size() && (line[j] == ' ')) ++j;
        const std::size_t start = j;
        // A sign counts only as the first character of the number. Spaces between letter and
        // number are dropped, so "G 01" gives the text "G01" and the code "1".
        while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.' ||
                                   ((line[j] == '-' || line[j] == '+') && j == start)))
            ++j;
        const std::string_view number = line.substr(start, j - start);
        words.push_back({letter, std::string(1, letter) + std::string(number), Code(number)});
        i = j;
    }
    return words;
}

// The modal state the blocks before a restart leave in force, each kept as the program wrote
// it, empty where the program never set it.
struct Modal {
    std::string units, plane, distance, feedMode, offset, tool, lengthComp, spindleSpeed, spindle, coolant,
        motion, feed;
    bool toolChanged = false;
    bool cycle = false;  // a canned cycle stands
    bool ended = false;  // the main program has ended (M02, M30, M99)

    // Takes in one block of the main program. Later blocks overwrite what earlier ones set, so the
    // calls must follow the order of the program.
    void Block(const std::vector<Word>& words) {
        // P and H are collected before the codes are looked at, since they may stand on either
        // side of the code they belong to: "H5 G43" is kept as "G43 H5", and "G54.1 P3" keeps its
        // P.
        std::string p, h;
        for (const Word& w : words) {
            if (w.letter == 'P') p = w.text;
            if (w.letter == 'H') h = w.text;
        }
        for (const Word& w : words) {
            const std::string& c = w.code;
            switch (w.letter) {
                case 'G':
                    if (c == "20" || c == "21") units = w.text;
                    else if (c == "17" || c == "18" || c == "19") plane = w.text;
                    else if (c == "90" || c == "91") distance = w.text;
                    else if (c == "94" || c == "95") feedMode = w.text;
                    else if (c == "54.1") offset = p.empty() ? w.text : w.text + " " + p;
                    else if (c.size() == 2 && c[0] == '5' && c[1] >= '4' && c[1] <= '9') offset = w.text;
                    else if (c == "43" || c == "44") lengthComp = h.empty() ? w.text : w.text + " " + h;
                    else if (c == "49") lengthComp = w.text;
                    else if (c == "0" || c == "1" || c == "2" || c == "3") {
                        motion = w.text;
                        // A plain motion code ends a canned cycle just as G80 does; without this,
                        // blocks after a cycle left by G00 would be refused as lying inside it.
                        cycle = false;
                    } else if (c == "80") cycle = false;
                    else if (c == "73" || c == "74" || c == "76" ||
                             (c.size() == 2 && c[0] == '8' && c[1] >= '1' && c[1] <= '9'))
                        cycle = true;
                    break;
                case 'M':
                    if (c == "3" || c == "4" || c == "5") spindle = w.text;
                    else if (c == "6") toolChanged = true;
                    else if (c == "7" || c == "8" || c == "9") coolant = w.text;
                    else if (c == "2" || c == "30" || c == "99") ended = true;
                    break;
                case 'T': tool = w.text; break;
                case 'S': spindleSpeed = w.text; break;
                case 'F': feed = w.text; break;
                default: break;
            }
        }
    }

    // One block for each part of the state that stands, in the order the control needs them.
    std::vector<std::string> Blocks() const {
        std::vector<std::string> blocks;
        // State the program never set is an empty string and gives no block, so the control is not
        // told a default the program did not choose.
        const auto add = [&](const std::string& block) {
            if (!block.empty()) blocks.push_back(block);
        };
        const auto join = [](const std::string& a, const std::string& b) {
            return a.empty() ? b : b.empty() ? a : a + " " + b;
        };
        add(units);
        add(plane);
        add(distance);
        add(feedMode);
        add(offset);
        // M06 goes with the tool only if a tool change was read before the target; otherwise the T
        // word stands alone.
        if (!tool.empty()) add(toolChanged ? tool + " M06" : tool);
        add(lengthComp);
        // A stopped spindle is restored as M05 alone, without its speed. Otherwise speed and
        // direction share a block, as in "S1200 M03", or whichever of the two is known stands by
        // itself.
        if (!spindle.empty() && Code(spindle.substr(1)) == "5") add(spindle);
        else add(join(spindleSpeed, spindle));
        add(coolant);
        add(join(motion, feed));
        return blocks;
    }
};

// A view into the program's text, valid as long as that text. begin lets the rest of the file be
// copied from this line on, unaltered.
struct Line {
    std::size_t begin;     // of its text
    std::string_view text;  // without its CR LF
};

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line feed; it then ends with the text. A line feed at the
        // very end adds no empty line after it.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({at, line});
        at = next;
    }
    return lines;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A block that begins another program of the file: "O2000" or ":2000".
bool StartsProgram(std::string_view line) {
    line = Trimmed(line);
    return line.size() >= 2 && (line[0] == 'O' || line[0] == 'o' || line[0] == ':') &&
           std::isdigit(static_cast<unsigned char>(line[1]));
}

// The number counts only as the block's first word, so an N further along does not make the block
// a target.
std::optional<long> NumberOf(const std::vector<Word>& words) {
    if (words.empty() || words.front().letter != 'N') return std::nullopt;
    return ParseBlockNumber(words.front().text);
}

RestartRefusal Refuse(RestartRefusal::Why why, std::string reason) { return {why, std::move(reason)}; }

}  // namespace

std::optional<long> ParseBlockNumber(std::string_view text) {
    if (!text.empty() && (text.front() == 'N' || text.front() == 'n')) text.remove_prefix(1);
    // Nine digits at most: 999999999 still fits a 32-bit long, so the sum below cannot overflow.
    // Leading zeros count as digits but not as value, so "N0010" is block 10.
    if (text.empty() || text.size() > 9) return std::nullopt;
    long n = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::variant<RestartTape, RestartRefusal> MakeRestartTape(std::string_view program, long block,
                                                          std::span<const std::string> restartLines) {
    // What a send carries ends at the first end-of-file byte.
    if (const auto end = program.find(kEndOfFile); end != std::string_view::npos) program = program.substr(0, end);
    const std::vector<Line> lines = Lines(program);
    const std::string name = "N" + std::to_string(block);

    std::size_t i = 0;
    while (i < lines.size() && Trimmed(lines[i].text).empty()) ++i;
    if (i < lines.size() && Trimmed(lines[i].text).starts_with('%')) ++i;
    while (i < lines.size() && Trimmed(lines[i].text).empty()) ++i;
    // A second "%" directly after the first means an empty tape, not a first block.
    if (i >= lines.size() || Trimmed(lines[i].text).starts_with('%'))
        return Refuse(RestartRefusal::Why::kNoProgram, "the file holds no program");
    const std::size_t first = i;

    Modal modal;
    // The first block may itself hold modal codes, so it is read before the search starts after
    // it. Starting there also keeps the program's own "O" line from being taken for a second
    // program.
    modal.Block(Words(lines[first].text));
    // A restart at the first block is the whole program: nothing precedes it, so there is no
    // preamble and the restart lines are left out too.
    if (NumberOf(Words(lines[first].text)) == block) return RestartTape{std::string(program), {}};
    std::optional<std::size_t> target;
    std::string other;  // the first other program of the file, where a subprogram would be
    for (i = first + 1; i < lines.size(); ++i) {
        const std::string_view text = lines[i].text;
        if (Trimmed(text).starts_with('%')) break;
        if (StartsProgram(text) && other.empty()) other = std::string(Trimmed(text).substr(0, 6));
        const std::vector<Word> words = Words(text);
        // The first block with the number in file order decides. Its own words have not been read
        // into modal yet, so a target holding M30 is still accepted, while one holding the G80
        // that closes a cycle is refused.
        if (NumberOf(words) == block) {
            if (!other.empty() || modal.ended)
                return Refuse(RestartRefusal::Why::kInSubprogram,
                              name + " lies past the main program's end" + (other.empty() ? "" : ", in " + other));
            if (modal.cycle)
                return Refuse(RestartRefusal::Why::kInCannedCycle,
                              name + " lies inside a canned cycle: restart from its first block or after G80");
            target = i;
            break;
        }
        // State is gathered from the main program alone; the codes of a subprogram further down
        // must not pass for what is in force.
        if (other.empty() && !modal.ended) modal.Block(words);
    }
    if (!target) return Refuse(RestartRefusal::Why::kNoSuchBlock, "the program has no block " + name);

    RestartTape tape;
    for (const std::string& line : restartLines) tape.preamble += line + "\r\n";
    // For a program of "N10 G21 G90", "N20 T1 M06", "N30 G54 G00 S1200 M03" and "N40 G01 F300.", a
    // restart at N40 gives G21, G90, G54, T1 M06, S1200 M03 and G00. The G01 and its feed come
    // with N40 itself.
    for (const std::string& b : modal.Blocks()) tape.preamble += b + "\r\n";
    tape.text = "%\r\n" + std::string(lines[first].text) + "\r\n" + tape.preamble;
    // Everything from the target on is copied as it stands, including any subprograms after the
    // main program, which the remaining blocks may still call.
    tape.text += program.substr(lines[*target].begin);
    return tape;
}

}  // namespace kald::serve
