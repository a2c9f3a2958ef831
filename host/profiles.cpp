/*
 * Turns the settings file, a TOML text, into machine profiles, shop settings or web settings. The
 * loaders read a bounded regular file, ParseToml checks its nesting before the parser sees it, and
 * ParseAll or ParseShop walks the tables. The first fault found there is thrown as a Refusal by
 * Checker and caught by the same two, which hand back an error and no partial result. Reading
 * machines also checks the shop's keys, while reading the shop's settings looks no further into
 * the machines than that they are a table. An absent file means defaults to the shop and web
 * loaders but is an error to the machine loaders.
 */
#include "host/profiles.h"

#include <sys/stat.h>

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ports.h"
#include "host/regular_file.h"
#include "host/web_settings.h"

namespace kald::host {

namespace {

// The refusal in Pc98 spells this number out in its text, so the two must change together.
constexpr std::int64_t kMostLeader = 10000;

// Carries a finished message from Checker::Refuse up to ParseAll or ParseShop. Checker's methods,
// Users and ShopKey may throw it at any depth, so they must be called inside such a try block.
struct Refusal {
    std::string message;
};

// The file is a few tables of a few keys; these bounds are far beyond any such file, and
// keep a text made to exhaust the parser (its recursion, the memory of what it builds) from
// reaching it.
constexpr std::uint64_t kMostBytes = 1024 * 1024;
// Counted as dots in one key and as brackets open at once: the 32nd dot or the 33rd open bracket
// is refused.
constexpr std::size_t kMostNesting = 32;

// Where the text nests keys (dots in a key) or values (arrays, inline tables) deeper than
// kMostNesting: the line and what, or nothing. It knows TOML only as far as it must to tell
// a key from a value and text in quotes or a comment from the rest; what is not TOML at all
// is the parser's to refuse.
std::optional<std::pair<std::size_t, std::string>> TooDeep(std::string_view text) {
    std::size_t line = 1;
    // Arrays and inline tables still open, innermost last. Its size is the depth of values, and
    // its top tells whether a comma is followed by a key or by another value.
    std::vector<char> open;  // '[' an array, '{' an inline table
    // In "a.b = [[1.5]]" the first dot is counted while this is true; the "=" clears it, so the
    // brackets count as values and the dot of 1.5 is not counted. In a header such as "[a.b]" the
    // opening bracket is met while it is true and is not taken for an array.
    bool inKey = true;       // where a key stands: a line's start, a header, an inline table
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            // A line break inside an array does not begin a key, so the state is reset only when
            // no value is open.
            if (open.empty()) {
                inKey = true;
                dots = 0;
            }
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // Quoted text is skipped whole, in keys as in values, so that dots, brackets and "#"
            // inside it count for nothing. Three quotes in a row open a multi-line string, which
            // ends only at three more.
            const bool triple = text.substr(i, 3) == std::string(3, c);
            const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
            // Starts behind the opening quotes and stops on the first closing one, or at the end
            // of the text if the string is never closed. For "" it stops at once. Backslashes
            // matter only in double quotes; in single quotes TOML takes them literally.
            for (i += close.size(); i < text.size() && text.substr(i, close.size()) != close; ++i) {
                if (text[i] == '\n') ++line;
                if (c == '"' && text[i] == '\\') ++i;  // an escape: the next character is no quote
            }
            // A closing """ may be followed by up to two quotes of the string's own.
            if (triple) while (i + 3 < text.size() && text[i + 3] == c) ++i;
            // Leaves i on the last closing quote, as the outer loop's own step then moves past it.
            i += close.size() - 1;
        } else if (inKey) {
            if (c == '.' && ++dots >= kMostNesting)
                return std::pair{line, "a key nested more than " + std::to_string(kMostNesting) + " deep"};
            // The "=" ends a key before its value, the "]" ends one in a table header.
            if (c == '=' || c == ']') inKey = false;
        } else if (c == '[' || c == '{') {
            // Pushed before the test, so 32 open brackets pass and the next one is refused.
            open.push_back(c);
            if (open.size() > kMostNesting)
                return std::pair{line, "values nested more than " + std::to_string(kMostNesting) + " deep"};
            if (c == '{') {
                inKey = true;
                dots = 0;
            }
        } else if (c == ']' || c == '}') {
            // The second "]" of a header like [[serve.notify]] arrives here with nothing open,
            // because the first one has already ended the key.
            if (!open.empty()) open.pop_back();
        } else if (c == ',' && !open.empty() && open.back() == '{') {
            // In {a = 1, b.c = 2} the comma brings the next key, whose dots are counted afresh. In
            // an array a comma merely parts two values, and dots there stay uncounted.
            inKey = true;
            dots = 0;
        }
    }
    return std::nullopt;
}

// Reads single values out of TOML nodes, keeping no state but the file's name for its messages.
// Its readers return a value of the right type or leave through Refuse, so their callers use the
// result without testing it.
class Checker {
public:
    explicit Checker(std::string file) : file_(std::move(file)) {}

    // Builds messages such as "shop.toml:12: machine.lathe.speed: not a whole number". A line of 0
    // means the node carries no position, and the number is then left out. Being noreturn, it lets
    // callers use a pointer right after refusing a null one.
    [[noreturn]] void Refuse(const toml::source_region& where, const std::string& key, const std::string& what) const {
        std::string line = file_;
        if (where.begin.line != 0) line += ":" + std::to_string(where.begin.line);
        throw Refusal{line + ": " + key + ": " + what};
    }

    bool Boolean(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        const auto* v = node.as_boolean();
        if (!v) Refuse(where, key, "not true or false");
        return v->get();
    }

    // Starts from MachineProfile's defaults and overwrites what the table names, so a key left out
    // keeps its default. An unknown key is refused, which keeps a misspelt one from passing
    // unnoticed as a default.
    MachineProfile Pc98(const std::string& name, const toml::table& table) const {
        MachineProfile p;
        p.name = name;
        const std::string prefix = "machine." + name + ".";
        for (auto&& [k, node] : table) {
            const std::string key(k.str());
            const std::string full = prefix + key;
            // The value's position if it has one, otherwise its key's, so that the message can
            // still name a line.
            const auto& where = node.source().begin.line != 0 ? node.source() : k.source();
            if (key == "port") {
                p.port = String(node, where, full);
                if (p.port.empty()) Refuse(where, full, "an empty path");
                if (const auto fault = PortNameFault(p.port)) Refuse(where, full, "\"" + p.port + "\": " + *fault);
            } else if (key == "speed") {
                const auto v = Integer(node, where, full);
                if (!IsLineSpeed(v))
                    Refuse(where, full, std::to_string(v) + " is not a termios speed (" + kLineSpeedsText + ")");
                p.line.speed = static_cast<int>(v);
            } else if (key == "data-bits") {
                const auto v = Integer(node, where, full);
                // Compared as 64 bits and narrowed only afterwards: 4294967304 is refused here,
                // whereas narrowed to 32 bits first it would become 8 and pass.
                if (v != 7 && v != 8) Refuse(where, full, std::to_string(v) + " is not 7 or 8");
                p.line.dataBits = static_cast<int>(v);
            } else if (key == "parity") {
                const std::string v = String(node, where, full);
                if (v == "none") p.line.parity = 'N';
                else if (v == "even") p.line.parity = 'E';
                else if (v == "odd") p.line.parity = 'O';
                else Refuse(where, full, "\"" + v + "\" is not \"none\", \"even\" or \"odd\"");
            } else if (key == "stop-bits") {
                const auto v = Integer(node, where, full);
                if (v != 1 && v != 2) Refuse(where, full, std::to_string(v) + " is not 1 or 2");
                p.line.stopBits = static_cast<int>(v);
            } else if (key == "flow") {
                const std::string v = String(node, where, full);
                if (v == "none") p.line.flow = FlowControl::None;
                else if (v == "xon-xoff") p.line.flow = FlowControl::XonXoff;
                else if (v == "rts-cts") p.line.flow = FlowControl::RtsCts;
                else Refuse(where, full, "\"" + v + "\" is not \"none\", \"xon-xoff\" or \"rts-cts\"");
            } else if (key == "dsr") {
                p.line.dsr = Boolean(node, where, full);
            } else if (key == "leader") {
                const auto v = Integer(node, where, full);
                // Both ends are allowed; 0 is a valid leader. The bound also makes the cast to int
                // lossless.
                if (v < 0 || v > kMostLeader)
                    Refuse(where, full, std::to_string(v) + " is not a count of NULs from 0 to 10000");
                p.line.leader = static_cast<int>(v);
            } else if (key == "folder") {
                p.folder = String(node, where, full);
                if (p.folder.empty()) Refuse(where, full, "an empty path");
            } else if (key == "request-number") {
                p.requestNumber = ProgramNumber(node, where, full);
            } else if (key == "parity-limit") {
                const auto v = Integer(node, where, full);
                if (v < 0 || v > 1'000'000) Refuse(where, full, std::to_string(v) + " is not from 0 to 1000000");
                p.parityLimit = static_cast<int>(v);
            } else if (key == "restart-lines") {
                p.restartLines = RestartLines(node, where, full);
            } else if (key == "review") {
                // The profile cannot show afterwards whether this key was given, so ParseAll asks
                // the table itself before it applies the shop's setting.
                p.review = Boolean(node, where, full);
            } else {
                // The message lists the keys by hand: a new branch above needs its name added
                // here.
                Refuse(k.source(), full,
                       "not a key of a machine (port, speed, data-bits, parity, stop-bits, flow, dsr, leader, "
                       "folder, request-number, parity-limit, restart-lines, review)");
            }
        }
        return p;
    }

private:
    // Each goes to the control as a block of its own, ahead of a restarted tape: a "%" would
    // end the tape there, and a byte the control cannot print it cannot take.
    std::vector<std::string> RestartLines(const toml::node& node, const toml::source_region& where,
                                          const std::string& key) const {
        const auto* list = node.as_array();
        if (!list) Refuse(where, key, "not a list of blocks in quotes");
        // An empty list is accepted and gives no lines; an empty block within the list is refused.
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto* line = list->get(i)->as_string();
            if (!line) Refuse(where, key, "not a list of blocks in quotes");
            const std::string& text = line->get();
            if (text.empty()) Refuse(where, key, "an empty block");
            // Bytes from 0x80 up are refused whether char is signed (they are then below the
            // space) or unsigned (above the tilde). Tabs and line breaks fall below the space too,
            // so a block cannot hold a second line.
            for (const char c : text)
                if (c < ' ' || c > '~' || c == '%')
                    Refuse(where, key, "\"" + text + "\": a block holds printable ASCII and no %");
            lines.push_back(text);
        }
        return lines;
    }

    std::string String(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        // An empty string passes here; callers that cannot take one, such as port and folder, test
        // for it themselves.
        const auto* v = node.as_string();
        if (!v) Refuse(where, key, "not a string in quotes");
        return v->get();
    }
    // A program number as "O1234", from "O1234", ":1234", "1234" or 1234: 1 to 9999.
    std::string ProgramNumber(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        std::string digits;
        if (const auto* n = node.as_integer()) {
            // A negative number keeps its minus sign in the text and fails the digit test below.
            digits = std::to_string(n->get());
        } else if (const auto* t = node.as_string()) {
            digits = t->get();
            // Only one leading mark is taken off, so "OO12" becomes "O12" and is refused by the
            // digit test.
            if (!digits.empty() && (digits[0] == 'O' || digits[0] == 'o' || digits[0] == ':')) digits.erase(0, 1);
        } else {
            Refuse(where, key, "not a program number (\"O9999\" or 9999)");
        }
        // The order matters: std::stoi throws on empty text or on a number too large for it, so it
        // is reached only with one to four digits. It then catches zero in each spelling, such as
        // "0" and "0000".
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(digits) == 0)
            Refuse(where, key, "not a program number from O1 to O9999");
        // Leading zeros stay as written: "0012" gives "O0012", the integer 12 gives "O12".
        return "O" + digits;
    }
    std::int64_t Integer(const toml::node& node, const toml::source_region& where, const std::string& key) const {
        // TOML keeps integers and floats apart, so 9600.0 is refused although its value is whole.
        const auto* v = node.as_integer();
        if (!v) Refuse(where, key, "not a whole number");
        return v->get();
    }

    std::string file_;
};

// The [users.NAME] tables: each user's role and the digest of their token. The whole table is
// checked whoever asks, so that a mistake shows whichever command reads the file first.
void Users(const Checker& check, const toml::node& node, WebSettings* web) {
    const auto* users = node.as_table();
    if (!users) check.Refuse(node.source(), "users", "not a table of users ([users.NAME])");
    // Users that passed every check so far. They serve the search for a repeated digest and reach
    // web only when the whole table is good.
    std::vector<WebUser> taken;
    for (auto&& [u, value] : *users) {
        WebUser user{std::string(u.str()), {}, {}};
        const std::string prefix = "users." + user.name;
        const auto* table = value.as_table();
        if (!table) check.Refuse(u.source(), prefix, "not a table ([" + prefix + "])");
        for (auto&& [k, v] : *table) {
            const std::string full = prefix + "." + std::string(k.str());
            const auto& where = v.source().begin.line != 0 ? v.source() : k.source();
            const auto* text = v.as_string();
            // The name is judged before the type, so an unknown key is reported as unknown
            // whatever its value.
            if (k.str() != "role" && k.str() != "token-sha256")
                check.Refuse(k.source(), full, "not a key of a user (role, token-sha256)");
            if (!text) check.Refuse(where, full, "not a text in quotes");
            if (k.str() == "role") {
                user.role = text->get();
                if (std::find(std::begin(kRoleNames), std::end(kRoleNames), user.role) == std::end(kRoleNames))
                    check.Refuse(where, full, "\"" + user.role + "\" is not \"operator\", \"programmer\" or \"admin\"");
            } else {
                user.tokenSha256 = text->get();
                const bool hex = user.tokenSha256.size() == 64 &&
                                 user.tokenSha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
                if (!hex) check.Refuse(where, full, "not 64 hex digits (the SHA-256 that kald token prints)");
                // Hex digits may come in either case. Lowering them before the comparison below
                // makes "AB..." and "ab..." the same digest, so a repeated token is found however
                // it was typed.
                std::transform(user.tokenSha256.begin(), user.tokenSha256.end(), user.tokenSha256.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                // The current user joins taken only at the end of its own round, so it is never
                // compared with itself.
                for (const auto& other : taken)
                    if (other.tokenSha256 == user.tokenSha256)
                        check.Refuse(where, full, "the same digest as users." + other.name + ": give each user a token of their own");
            }
        }
        // A key that was left out has left its field empty. This can be told only after the loop,
        // when all of the user's keys have been seen.
        if (user.role.empty()) check.Refuse(u.source(), prefix, "no role (operator, programmer or admin)");
        if (user.tokenSha256.empty()) check.Refuse(u.source(), prefix, "no token-sha256 (kald token prints one)");
        taken.push_back(std::move(user));
    }
    // Without web the users have been checked all the same and are dropped here.
    if (web) web->users = std::move(taken);
}

// One of the shop's own keys at the top, checked and taken into shop: whether key is one. The
// web view's keys are checked and taken only when web asks for them, so that the token is held
// where the view is started and nowhere else.
bool ShopKey(const Checker& check, const std::string& key, const toml::node& node, ShopSettings& shop,
             WebSettings* web) {
    // True means the key was the shop's and its value is good; a bad value does not return but
    // throws. False leaves the key to the caller, which then tries "machine".
    if (key == "journal") {
        const auto* v = node.as_string();
        if (!v) check.Refuse(node.source(), key, "not a string in quotes");
        if (v->get().empty()) check.Refuse(node.source(), key, "an empty path");
        shop.journal = v->get();
        return true;
    }
    if (key == "users") {
        Users(check, node, web);
        return true;
    }
    if (key != "serve") return false;
    const auto* serve = node.as_table();
    if (!serve) check.Refuse(node.source(), key, "not a table ([serve])");
    for (auto&& [s, value] : *serve) {
        const std::string full = "serve." + std::string(s.str());
        if (s.str() == "http" || s.str() == "token") {
            // Without web these two are passed over unchecked, even as to their type, unlike the
            // mqtt keys below, which are checked in either case.
            if (!web) continue;
            const auto* v = value.as_string();
            if (!v) check.Refuse(value.source(), full, "not a text in quotes");
            // The token is never repeated in a message, not even in part.
            if (s.str() == "token" && v->get().size() < kShortestToken)
                check.Refuse(value.source(), full, "shorter than " + std::to_string(kShortestToken) + " characters");
            (s.str() == "http" ? web->http : web->token) = v->get();
            continue;
        }
        if (s.str() == "mqtt" || s.str() == "mqtt-user" || s.str() == "mqtt-password-file") {
            const auto* v = value.as_string();
            if (!v) check.Refuse(value.source(), full, "not a text in quotes");
            if (v->get().empty()) check.Refuse(value.source(), full, "empty");
            // Only the scheme is tested, and in lower case; whether a host and port follow is not
            // looked at here.
            if (s.str() == "mqtt" && !v->get().starts_with("mqtt://") && !v->get().starts_with("mqtts://"))
                check.Refuse(value.source(), full, "not mqtt://HOST:PORT or mqtts://HOST:PORT");
            if (web) (s.str() == "mqtt" ? web->mqtt : s.str() == "mqtt-user" ? web->mqttUser : web->mqttPasswordFile) = v->get();
            continue;
        }
        if (s.str() == "notify") {
            // Each [[serve.notify]] header adds one table to this array, and each table becomes
            // one target.
            const auto* tables = value.as_array();
            if (!tables) check.Refuse(value.source(), full, "not a list of tables ([[serve.notify]])");
            for (std::size_t i = 0; i < tables->size(); ++i) {
                const auto* t = tables->get(i)->as_table();
                if (!t) check.Refuse(tables->get(i)->source(), full, "not a table ([[serve.notify]])");
                NotifyTarget target;
                for (auto&& [k, v] : *t) {
                    const std::string key = full + "." + std::string(k.str());
                    if (k.str() == "url") {
                        const auto* url = v.as_string();
                        if (!url || !(url->get().starts_with("http://") || url->get().starts_with("https://")))
                            check.Refuse(v.source(), key, "not an http:// or https:// URL in quotes");
                        target.url = url->get();
                    } else if (k.str() == "events") {
                        // A value that is no array gives null, which skips the loop. An unknown
                        // word sets list to null as well and so ends the loop, and both cases meet
                        // in the one refusal below. An empty list passes and adds no events.
                        const auto* list = v.as_array();
                        for (std::size_t e = 0; list && e < list->size(); ++e) {
                            const auto* word = list->get(e)->as_string();
                            const bool known = word && std::find_if(std::begin(kNotifyEvents), std::end(kNotifyEvents),
                                                                    [&](const char* n) { return word->get() == n; }) !=
                                                           std::end(kNotifyEvents);
                            if (!known) list = nullptr;
                            else target.events.push_back(word->get());
                        }
                        if (!list)
                            check.Refuse(v.source(), key,
                                         "not a list of failed, down, up, review, held, sent or received");
                    } else if (k.str() == "held-after") {
                        const auto* whole = v.as_integer();
                        if (!whole) check.Refuse(v.source(), key, "not a whole number");
                        const std::int64_t n = whole->get();
                        // The range is tested on the 64-bit value, so the cast that follows loses
                        // nothing.
                        if (n < 1 || n > 86400) check.Refuse(v.source(), key, "not from 1 to 86400 seconds");
                        target.heldAfter = static_cast<int>(n);
                    } else {
                        check.Refuse(k.source(), key, "not a key of [[serve.notify]] (url, events, held-after)");
                    }
                }
                // Tested after the loop, since the url may stand anywhere among the table's keys.
                if (target.url.empty()) check.Refuse(t->source(), full, "a table without its url");
                // Targets go to web one by one, so a later fault in the file finds some already
                // stored; ParseShop clears web in that case.
                if (web) web->notify.push_back(std::move(target));
            }
            continue;
        }
        if (s.str() == "http-names") {
            const auto* names = value.as_array();
            // Filled as the names are read. As with events above, a bad name sets the list to
            // null, which stops the loop and leads to the refusal, so web gets the full list or
            // nothing.
            std::vector<std::string> taken;
            for (std::size_t i = 0; names && i < names->size(); ++i) {
                const auto* name = names->get(i)->as_string();
                if (!name || name->get().empty()) names = nullptr;
                else taken.push_back(name->get());
            }
            if (!names) check.Refuse(value.source(), full, "not a list of host names in quotes");
            if (web) web->httpNames = std::move(taken);
            continue;
        }
        if (s.str() == "review") {
            // The shop-wide setting, which ParseAll hands to machines that have no review key of
            // their own.
            shop.review = check.Boolean(value, value.source(), full);
            continue;
        }
        // Every other key has gone on to the next round by now, so what remains must be "server".
        // A new key needs a branch above this line and its name in the message.
        if (s.str() != "server") check.Refuse(s.source(), full, "not a key of [serve] (server, http, http-names, token, mqtt, mqtt-user, mqtt-password-file, notify, review)");
        const auto* v = value.as_string();
        if (!v) check.Refuse(value.source(), full, "not a string in quotes");
        if (v->get().empty()) check.Refuse(value.source(), full, "an empty name");
        shop.server = v->get();
    }
    return true;
}

constexpr const char* kNotAKey = "not a key of this file (journal, [serve], [users.NAME], [machine.NAME] tables)";

// The file's table, or in error why it is none: nested too deep for the parser to be given it,
// or not TOML, in the parser's own words.
std::optional<toml::table> ParseToml(const std::string& text, const std::string& file, std::string& error) {
    // Must come before the parser, whose recursion it is there to limit.
    if (const auto deep = TooDeep(text)) {
        error = file + ":" + std::to_string(deep->first) + ": " + deep->second;
        return std::nullopt;
    }
    try {
        return toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        // A line of 0 is no position and is left out of the message.
        const auto line = e.source().begin.line;
        error = file + (line ? ":" + std::to_string(line) : std::string()) + ": not TOML: " + std::string(e.description());
        return std::nullopt;
    }
}

// Every machine of the file, or a refusal whose words may come from the file (a value quoted,
// the parser's own description of what it could not read).
ProfilesResult ParseAll(const std::string& text, const std::string& file) {
    const Checker check(file);
    ProfilesResult result;
    const auto root = ParseToml(text, file, result.error);
    if (!root) return result;
    try {
        ShopSettings shop;
        // Held as indices because result.machines may move its elements as it grows. With three
        // machines of which only the second sets review, this ends as 0 and 2.
        std::vector<std::size_t> unset;  // the machines without a review of their own
        for (auto&& [k, node] : *root) {
            // The null keeps the web view's settings, the token among them, out of a reading that
            // is after machines.
            if (ShopKey(check, std::string(k.str()), node, shop, nullptr)) continue;
            if (k.str() != "machine") check.Refuse(k.source(), std::string(k.str()), kNotAKey);
            const auto* machines = node.as_table();
            if (!machines) check.Refuse(k.source(), "machine", "not a table of machines ([machine.NAME])");
            for (auto&& [m, table] : *machines) {
                const std::string machineName(m.str());
                const auto* t = table.as_table();
                if (!t) check.Refuse(m.source(), "machine." + machineName, "not a table ([machine." + machineName + "])");
                result.machines.push_back(check.Pc98(machineName, *t));
                if (!t->contains("review")) unset.push_back(result.machines.size() - 1);
            }
        }
        // [serve] may stand after the machines: its review is known only once all is read.
        for (const std::size_t i : unset) result.machines[i].review = shop.review;
        // Set last, so that ok stands only for a file read to its end without a refusal.
        result.ok = true;
    } catch (const Refusal& r) {
        // Machines read before the fault are dropped: a caller gets all of them or none.
        result.machines.clear();
        result.error = r.message;
    }
    return result;
}

// Read without waiting, and only a regular file of a sane size: a FIFO named so would hold
// the command, a link to a device fill its memory.
std::optional<std::string> ReadText(const std::filesystem::path& file, std::string* error) {
    // Grows piece by piece as the file is read. A refusal partway throws away what was gathered,
    // whereas an empty file is a success with empty text.
    std::string text;
    if (const auto refused = ReadRegularFile(file, [&](std::string_view piece) { text += piece; }, kMostBytes)) {
        *error = file.string() + ": cannot be read: " + refused->why;
        return std::nullopt;
    }
    return text;
}

// A refusal is one line, whatever the file put into it.
std::string OneLine(std::string error) {
    // The cast keeps bytes from 0x80 up, and with them names in UTF-8; as signed chars they would
    // be negative and turn into spaces.
    for (char& c : error)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return error;
}

// The shop's keys, and the web view's too when web is given.
ShopResult ParseShop(const std::string& text, const std::string& file, WebSettings* web) {
    const Checker check(file);
    std::string error;
    const auto root = ParseToml(text, file, error);
    if (!root) return {std::nullopt, OneLine(error)};
    try {
        ShopSettings shop;
        for (auto&& [k, node] : *root) {
            if (ShopKey(check, std::string(k.str()), node, shop, web)) continue;
            if (k.str() != "machine") check.Refuse(k.source(), std::string(k.str()), kNotAKey);
            // What the machine tables hold is not looked at, so a wrong key in one of them does
            // not keep the shop's settings from being read.
            if (!node.as_table()) check.Refuse(k.source(), "machine", "not a table of machines ([machine.NAME])");
        }
        return {shop, {}};
    } catch (const Refusal& r) {
        // ShopKey may have filled part of web before the fault; emptying it leaves no token or
        // user behind from a refused file.
        if (web) *web = {};
        return {std::nullopt, OneLine(r.message)};
    }
}

// The file's text, or none when it is not there; error says why it could not be read.
std::optional<std::string> ReadShopText(const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    // Returns with error untouched. An empty error beside no text is how the loaders tell a file
    // that is not there from one that could not be read.
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    return ReadText(file, error);
}

}  // namespace

ProfilesResult ParseMachineProfiles(const std::string& text, const std::string& file) {
    ProfilesResult result = ParseAll(text, file);
    // Covers both sources of an error, the parser's and the checks', since ParseAll returns them
    // through the same field.
    result.error = OneLine(std::move(result.error));
    return result;
}

ProfileResult ParseMachineProfile(const std::string& text, const std::string& file, const std::string& name) {
    // The whole file is read and checked for the sake of one machine, so a mistake in another
    // machine's table refuses this one too.
    auto all = ParseMachineProfiles(text, file);
    if (!all.ok) return {std::nullopt, all.error};
    std::string names;
    for (auto& p : all.machines) {
        if (p.name == name) return {std::move(p), {}};
        // Gathers the names passed over, for the refusal: with "lathe" and "mill" in the file,
        // asking for "saw" ends in "(the file has lathe, mill)".
        names += (names.empty() ? "" : ", ") + p.name;
    }
    return {std::nullopt, file + ": machine." + name + ": no such machine" +
                              (names.empty() ? std::string(" (the file has none)") : " (the file has " + names + ")")};
}

ShopResult ParseShopSettings(const std::string& text, const std::string& file) {
    return ParseShop(text, file, nullptr);
}

ShopResult LoadShopSettings(const std::filesystem::path& file) {
    std::string error;
    const auto text = ReadShopText(file, &error);
    // With no text and no error the file is not there, and the defaults are a valid answer.
    if (!text) return error.empty() ? ShopResult{ShopSettings{}, {}} : ShopResult{std::nullopt, error};
    return ParseShopSettings(*text, file.string());
}

WebSettingsResult ParseWebSettings(const std::string& text, const std::string& file) {
    WebSettingsResult result;
    // ParseShop writes the web settings straight into result and empties them again if it refuses
    // the file. The shop's own settings it returns serve here only to tell whether the reading
    // succeeded.
    const auto shop = ParseShop(text, file, &result.settings);
    result.ok = shop.settings.has_value();
    result.error = shop.error;
    return result;
}

WebSettingsResult LoadWebSettings(const std::filesystem::path& file) {
    WebSettingsResult result;
    const auto text = ReadShopText(file, &result.error);
    if (!text) {
        result.ok = result.error.empty();
        return result;
    }
    // Replaces the whole result, so othersMayRead has to be set after it.
    result = ParseWebSettings(*text, file.string());
    struct stat st {};
    // True when the group or everyone else may read the file: mode 0640 sets it, 0600 does not. If
    // stat fails the field keeps its default.
    if (result.ok && ::stat(file.c_str(), &st) == 0)
        result.settings.othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return result;
}

ProfilesResult LoadMachineProfiles(const std::filesystem::path& file) {
    ProfilesResult result;
    // Goes to ReadText directly, without asking first whether the file exists, so a missing file
    // ends in an error here and not in an empty list.
    const auto text = ReadText(file, &result.error);
    return text ? ParseMachineProfiles(*text, file.string()) : result;
}

ProfileResult LoadMachineProfile(const std::filesystem::path& file, const std::string& name) {
    std::string error;
    const auto text = ReadText(file, &error);
    return text ? ParseMachineProfile(*text, file.string(), name) : ProfileResult{std::nullopt, error};
}

}  // namespace kald::host
