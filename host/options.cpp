/*
 * Turns the command line into an Options value, a help text or a one-line refusal. ParseOptions
 * registers the menu's options and each command's with CLI11, binds them to one Options and one
 * Typed, runs the parser and then notes which command was given. Values that need more than text
 * wait in Typed and are judged after parsing, so that refusals carry KALD's own wording.
 * JudgeServer runs first and settles the actions of queue and review; Judge then checks the shared
 * values and, for send, receive and check, the transfer's own. A fault in either discards the
 * Options.
 */
#include "host/options.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/command_line.h"
#include "base/line.h"
#include "host/ports.h"

namespace kald::host {

namespace {

constexpr std::size_t kOptionColumn = 18;
// The longest silence --timeout waits for: a year.
constexpr long kLongestTimeout = 365L * 24 * 60 * 60;

// The values as typed, judged once the whole line has been read, and the options that gave
// them.
struct Typed {
    // Each entry is one L=DIR as typed. Judge tests these for emptiness in a loop of their own,
    // since the list of values below points at single strings.
    std::vector<std::string> drives;
    // Refused by Judge when given along with send, receive or check. --com1, --machine and the
    // journal options are left out, so they may stand before a command's name.
    std::vector<CLI::Option*> menuOnly;
    // The pointers lead into the Options and the Typed that ParseOptions holds, so neither may be
    // moved or copied in their place before Judge has run.
    std::vector<std::pair<CLI::Option*, std::string*>> values;  // a value each
    // One entry for each registration, as CLI11 counts the uses of each separately.
    std::vector<CLI::Option*> com1;                             // the menu's and each command's
    std::vector<CLI::Option*> journal, noJournal;               // likewise
    // With auto, typed or left standing, Judge leaves o.ambiguousWidth as it was.
    std::string ambiguous = "auto";
    CLI::Option* ambiguousOption = nullptr;
    // Empty means not given: an empty value typed for --speed is refused before this is looked at.
    std::string speed;
    std::string timeout;
    std::string maxBlock;
    // Kept beside its text because count() tells whether the option was given at all.
    CLI::Option* timeoutOption = nullptr;
    CLI::Option* maxBlockOption = nullptr;
    std::string last, id;  // kald journal's --last, kald queue's --id
    CLI::Option* lastOption = nullptr;
    CLI::Option* idOption = nullptr;
    // At most one of the three may be given; JudgeServer then moves its NAME into o.files.
    std::string pause, resume, cancel;  // kald queue's NAME for each
    // JudgeReview puts the NAME in front of PROGRAM in o.files.
    std::string release, reject;        // kald review's NAME for each
};

// Registers an option that takes one value and lists it in typed.values, which is how Judge comes
// to refuse an empty one. CLI11 keeps a reference to into, so the string must outlive the parsing.
CLI::Option* Value(CLI::App& app, Typed& typed, const char* name, std::string& into, const char* valueName,
                   const std::string& what) {
    CLI::Option* option = app.add_option(name, into, what)->option_text(valueName);
    typed.values.emplace_back(option, &into);
    return option;
}

// Naming the flag switches it on. Without disable_flag_override, --quiet=false would be accepted
// and switch it off.
CLI::Option* Flag(CLI::App& app, const char* name, bool& into, const std::string& what) {
    return app.add_flag(name, into, what)->disable_flag_override();
}

// The line's options: the same for the menu and every transfer.
void AddLineOptions(CLI::App& app, Options& o, Typed& typed) {
    // The menu, send and receive all write to the same o.com1, so the device may stand before or
    // after the command's name.
    typed.com1.push_back(Value(app, typed, "--com1", o.com1, "DEVICE",
                               "the serial device of COM1 (default /dev/ttyS0), for example /dev/ttyUSB0 or a "
                               "/dev/serial/by-id/... name; or a device server's rfc2217://HOST:PORT or "
                               "tcp://HOST:PORT"));
    Value(app, typed, "--machine", o.machine, "NAME", "the line as kald.toml's [machine.NAME] sets it up");
}

// Where the transfers are recorded: the same for the menu and every transfer.
void AddJournalOptions(CLI::App& app, Options& o, Typed& typed) {
    // Collected for Judge, which refuses --journal together with --no-journal even when one stands
    // before the command and the other after it.
    typed.journal.push_back(Value(app, typed, "--journal", o.journal, "PATH",
                                  "the journal of transfers: an SQLite file, or a postgresql:// URL (default "
                                  "$XDG_STATE_HOME/kald/journal.sqlite3, or kald.toml's journal)"));
    typed.noJournal.push_back(Flag(app, "--no-journal", o.noJournal, "keeps no journal of the transfers"));
}

// What a transfer adds: its speed, and how it reports.
void AddTransferOptions(CLI::App& app, Options& o, Typed& typed) {
    AddJournalOptions(app, o, typed);
    // Stays text until Judge has tested it with IsLineSpeed. o.speed is left unset when the option
    // is absent, and Judge's last check relies on that.
    Value(app, typed, "--speed", typed.speed, "N",
          "the line's speed in bit/s, a termios speed (50 to 115200), in place of the one in XFRCNF.CNF or "
          "the machine's profile");
    Flag(app, "--quiet", o.quiet, "no progress line on stderr");
    Flag(app, "--json", o.json, "the summary as one JSON object on stdout");
}

// Registers what kald accepts without a command. The line's and the journal's options come from
// the same helpers the commands use, so their texts and targets agree.
void AddMenuOptions(CLI::App& app, Options& o, Typed& typed) {
    AddLineOptions(app, o, typed);
    // Assigned as a whole, so an entry added before this point would be lost. expected(1) limits
    // each --drive to the one word after it, and TakeAll gathers the repeats: --drive A=/x --drive
    // B=/y gives two entries.
    typed.menuOnly = {
        app.add_option("--drive", typed.drives,
                       "makes drive L: the directory DIR (repeatable); without it A: is /, and its current "
                       "directory the one KALD started in")
            ->option_text("L=DIR")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll),
        Flag(app, "--demo", o.demo, "COM1 is a simulated NC inside KALD: try it without a machine"),
        Flag(app, "--no-mouse", o.noMouse,
             "leaves the terminal's mouse alone: the file dialog is worked from the keyboard, and the terminal "
             "selects text as usual"),
    };
    typed.ambiguousOption = app.add_option("--ambiguous-width", typed.ambiguous,
                                           "ambiguous width: auto (the terminal's answer), narrow or wide")
                                ->option_text("W");
    typed.menuOnly.push_back(typed.ambiguousOption);
    // Not made by Value(), so it is added by hand to the values that must not be empty.
    typed.values.emplace_back(typed.ambiguousOption, &typed.ambiguous);
    Flag(app, "--list-ports", o.listPorts, "prints the serial devices of this computer and exits");
    AddJournalOptions(app, o, typed);
    app.set_help_flag("-h,--help", "prints this text and exits");
    Flag(app, "--version", o.version, "prints the version and exits");
}

// Registers a command with its line in the help, its usage and its footer; the caller adds the
// options. The parent app owns what is returned, so the pointer holds only as long as the parent
// lives.
CLI::App* AddCommand(CLI::App& app, HelpFormatter& formatter, const char* name, const std::string& usage,
                     const std::string& what, const std::string& footer) {
    CLI::App* command = app.add_subcommand(name, what);
    formatter.Usage(command, usage);
    command->footer(footer);
    command->group("Commands");
    return command;
}

const char* const kSendStatus =
    "Exit status: 0 when every FILE was sent, the error number of the menu's report after an error (57, 68, "
    "24, ...; for a FILE: 53 missing, 75 not a regular file, 72 a read that fails, 64 a name with no Shift-JIS "
    "form), 3 for a program the check refuses, 2 for a bad command line (or no speed), 128+N after signal N.";
const char* const kReceiveStatus =
    "Exit status: 0 when the program came whole and has its name, the error number of the menu's report after "
    "an error (57, 68, 24, ...; 75 for a FILE that is not a regular file or cannot be given the program's name, "
    "64 a name with no Shift-JIS form), 58 for a FILE that exists (without --force), 4 when --timeout gave up, "
    "2 for a bad command line (or no speed), 128+N after signal N.";
const char* const kCheckStatus =
    "Exit status: 0 when nothing was found, 3 when something was, the menu's error number for a FILE that cannot "
    "be read (53 missing, 75 not a regular file, 72 a read that fails), 2 for a bad command line.";

// A whole number given to an option, at least `least`. The parser's own conversion would
// answer in its own terms: a range up to the largest double, or another option's name.
std::optional<std::string> WholeNumber(const CLI::Option* option, const std::string& text, std::int64_t least,
                                       const std::string& what, std::optional<std::int64_t>& into) {
    // An option left out is no fault and leaves into unset.
    if (!option || option->count() == 0) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: 12x stops short of the end, +5 and an empty text fail at
    // once, and a value too large for 64 bits sets ec. --last=-1 parses but lies below its least
    // of 0.
    if (ec != std::errc{} || end != text.data() + text.size() || n < least)
        return option->get_name() + " '" + text + "': not " + what;
    into = n;
    return std::nullopt;
}

// Checks the parsed line, moves the typed texts into o and returns the first fault, or nullopt.
// The order counts: the checks down to --last hold whatever the command, then the menu, serve,
// queue, review and journal leave, and the rest is for send, receive and check.
std::optional<std::string> Judge(Options& o, Typed& typed) {
    // Comes first so that a later test may read an empty text, such as typed.speed, as an option
    // left out.
    for (const auto& [option, value] : typed.values)
        if (option->count() > 0 && value->empty()) return option->get_name() + " needs a value";
    // True when --com1 was given in one of its places, even if it names the default device. The
    // speed rule at the end asks whether a device was named, which o.com1 alone cannot tell.
    for (const CLI::Option* com1 : typed.com1) o.com1Given = o.com1Given || com1->count() > 0;
    if (const auto fault = PortNameFault(o.com1)) return "--com1 '" + o.com1 + "': " + *fault + " (try --help)";
    const auto given = [](const std::vector<CLI::Option*>& options) {
        for (const CLI::Option* option : options)
            if (option->count() > 0) return true;
        return false;
    };
    if (given(typed.journal) && given(typed.noJournal)) return "--journal and --no-journal exclude each other";
    if (typed.ambiguous == "narrow") o.ambiguousWidth = AmbiguousWidth::Narrow;
    else if (typed.ambiguous == "wide") o.ambiguousWidth = AmbiguousWidth::Wide;
    else if (typed.ambiguous != "auto")
        return "--ambiguous-width takes auto, narrow or wide: not '" + typed.ambiguous + "'";
    for (const std::string& value : typed.drives) {
        if (value.empty()) return "--drive needs a value";
        // The shortest value is three characters, as in A=/ for the root. The letter is stored in
        // upper case, so b=/srv/nc becomes B with /srv/nc, and a second = is part of the
        // directory.
        if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))
            return "--drive takes LETTER=DIRECTORY, as in --drive B=/srv/nc: not '" + value + "'";
        o.drives.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))), value.substr(2));
    }
    // Must stand before the return below, since kald journal, the command that has --last, leaves
    // there.
    if (auto fault = WholeNumber(typed.lastOption, typed.last, 0, "a number of transfers (0 or more)", o.journalLast))
        return fault;
    if (o.command == Command::Menu || o.command == Command::Serve || o.command == Command::Queue ||
        o.command == Command::Review || o.listJournal)
        return std::nullopt;

    const std::string command = CommandName(o.command);
    // These can only have been given before the command's name: kald --demo send part.nc ends here
    // with "--demo is the menu's, not send's".
    for (const CLI::Option* option : typed.menuOnly)
        if (option->count() > 0) return option->get_name() + " is the menu's, not " + command + "'s";
    if (!typed.speed.empty()) {
        int speed = 0;
        const auto& text = typed.speed;
        // Parsed into a local first, so o.speed is set only by a number that IsLineSpeed accepts
        // too.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
        if (ec != std::errc{} || end != text.data() + text.size() || !IsLineSpeed(speed))
            return "--speed '" + text + "': not a speed of the line (" + kLineSpeedsText + " bit/s)";
        o.speed = speed;
    }
    if (typed.timeoutOption && typed.timeoutOption->count() > 0) {
        char* end = nullptr;
        // strtod takes fractions and exponents, so 0.5 and 1e3 pass, while 5s stops before the
        // end. It also reads inf and nan; since a comparison with nan is false, the test against 0
        // would let it through and isfinite has to refuse it.
        const double seconds = std::strtod(typed.timeout.c_str(), &end);
        if (end == typed.timeout.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
            return "--timeout '" + typed.timeout + "': not a number of seconds above 0";
        // A silence longer than a year is no time-out a script means, and a bound keeps every
        // deadline made of it within the clock's range.
        if (seconds > kLongestTimeout)
            return "--timeout '" + typed.timeout + "': longer than a year (" + std::to_string(kLongestTimeout) + " s)";
        o.timeoutSeconds = seconds;
    }
    if (typed.maxBlockOption && typed.maxBlockOption->count() > 0) {
        const auto& text = typed.maxBlock;
        // Written straight into o.maxBlock: 80x stores 80 before the test of end refuses it, which
        // does not matter because ParseOptions then drops o.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), o.maxBlock);
        if (ec != std::errc{} || end != text.data() + text.size() || o.maxBlock == 0)
            return "--max-block '" + text + "': not a number of characters above 0";
    }
    // FILE is not marked as required in CLI11, so its absence is refused here, in KALD's own
    // words.
    if (o.files.empty()) return command + " needs a FILE (try kald " + command + " --help)";
    // The parser gathers as many FILEs as are typed, so a second one for receive has to be counted
    // here.
    if (o.command == Command::Receive && o.files.size() > 1) return "receive takes one FILE";
    // The speed is the line's: given, the machine's, or that of XFRCNF.CNF for the device named.
    if ((o.command == Command::Send || o.command == Command::Receive) && !o.speed && !o.com1Given &&
        o.machine.empty())
        return command + ": no speed: give --speed N, --machine NAME or --com1 DEVICE";
    // By the rule above kald send part.nc is refused, while kald send --com1 /dev/ttyUSB0 part.nc
    // passes with o.speed still unset, for the caller to settle.
    return std::nullopt;
}

// kald serve and kald queue: the server of every machine's line, and its queue of sends.
struct ServerCommands {
    // The pointers in this struct belong to the CLI11 app in ParseOptions and are good only while
    // it lives.
    CLI::App* serve;
    CLI::App* queue;
    CLI::App* review;
    CLI::Option* controlFd;
    CLI::Option* id;
    // pause, resume and cancel in that order; JudgeServer pairs them by index with a table of its
    // own.
    std::vector<CLI::Option*> actions;
    // release, then reject; JudgeReview tells them apart by index.
    std::vector<CLI::Option*> reviews;
};

// Registers serve, queue and review and returns the handles the judging needs. The NAME behind an
// action goes to typed and not to o.files, because it can be merged with the words typed only once
// it is known which action was chosen.
ServerCommands AddServerCommands(CLI::App& app, HelpFormatter& formatter, Options& o, Typed& typed) {
    ServerCommands c{};
    c.serve = AddCommand(app, formatter, "serve", "Usage: kald serve [OPTION]... [NAME]...",
                         "serves the line of every machine of kald.toml (or of each NAME) until SIGTERM: stores "
                         "what each NC punches, answers its requests and drip-feeds what kald queue adds; "
                         "SIGHUP reads kald.toml again",
                         "Each machine's programs are kept in its folder (folder = \"...\" in its table, NAME/ "
                         "in the current directory unless given). One line an event goes to stderr.\n"
                         "Exit status: 0 after SIGTERM, 2 for a bad command line or kald.toml, or when another kald serve of "
                         "the same user runs, 69 when the web view cannot listen.");
    // What a station of the server is started with; nobody types these. (Added first, the
    // help's groups end with the options shown.)
    c.serve->add_option("--station", o.station)->group("");
    // The empty group keeps an option out of the help. JudgeServer demands this one when --station
    // is given.
    c.controlFd = c.serve->add_option("--control-fd", o.controlFd)->group("");
    Value(*c.serve, typed, "--config", o.config, "FILE", "the machines' profiles (default kald.toml)");
    AddJournalOptions(*c.serve, o, typed);
    Value(*c.serve, typed, "--http", o.http, "ADDRESS:PORT",
          "serves the web view there (kald.toml's [serve] http = \"...\" otherwise; none when neither "
          "gives one); an address other machines reach needs a token");
    // No count is enforced: with no NAME typed, o.files simply stays empty.
    c.serve->add_option("NAME", o.files, "the machines to serve (default: every one)");
    c.serve->set_help_flag("-h,--help", "prints this text and exits");

    c.queue = AddCommand(app, formatter, "queue", "Usage: kald queue NAME FILE | --list | --pause|--resume|--cancel NAME [--id N]",
                         "adds FILE to the sends of machine NAME of the running kald serve, or shows or steers them",
                         "It speaks to the server of the same user through $XDG_RUNTIME_DIR/kald/.\n"
                         "Exit status: 0 when the server did it, 1 when it refused, 2 for a bad command line, "
                         "69 when no server answers.");
    Flag(*c.queue, "--list", o.queueList, "shows each line's state and queue");
    c.actions = {
        c.queue->add_option("--pause", typed.pause, "holds the send under way on NAME's line")->option_text("NAME"),
        c.queue->add_option("--resume", typed.resume, "lets it go on")->option_text("NAME"),
        c.queue->add_option("--cancel", typed.cancel, "ends the send under way, or with --id the queued send N")
            ->option_text("NAME"),
    };
    c.id = typed.idOption = Value(*c.queue, typed, "--id", typed.id, "N", "the queued send --cancel means");
    // Both words land in o.files. None is allowed here too, because --list and the actions take
    // none; JudgeServer asks for exactly two when no action is given.
    c.queue->add_option("NAME FILE", o.files, "the machine and the program to send")->expected(0, 2);
    c.queue->set_help_flag("-h,--help", "prints this text and exits");
    // The actions were not made by Value(), so they are listed here for Judge's test: --pause ""
    // has a count of 1 but names no machine.
    typed.values.emplace_back(c.actions[0], &typed.pause);
    typed.values.emplace_back(c.actions[1], &typed.resume);
    typed.values.emplace_back(c.actions[2], &typed.cancel);

    c.review = AddCommand(app, formatter, "review", "Usage: kald review --list | --release|--reject NAME PROGRAM",
                          "shows the programs the running kald serve holds for review, or releases one (it becomes "
                          "what a request sends) or rejects one (it is set aside and kept)",
                          "It speaks to the server of the same user through $XDG_RUNTIME_DIR/kald/.\n"
                          "Exit status: 0 when the server did it, 1 when it refused (nothing of that name waits), "
                          "2 for a bad command line, 69 when no server answers.");
    Flag(*c.review, "--list", o.reviewList, "shows each program that waits: its machine, when it came, its size and "
                                            "the lines that differ from the released one");
    c.reviews = {
        c.review->add_option("--release", typed.release, "makes PROGRAM of machine NAME the released one, the one it "
                                                        "replaces kept as a numbered backup")
            ->option_text("NAME"),
        c.review->add_option("--reject", typed.reject, "sets PROGRAM of machine NAME aside in .review/rejected/")
            ->option_text("NAME"),
    };
    // One word at most, as the machine's NAME arrives as the value of --release or --reject.
    c.review->add_option("PROGRAM", o.files, "the program's number, as O1234")->expected(0, 1);
    c.review->set_help_flag("-h,--help", "prints this text and exits");
    typed.values.emplace_back(c.reviews[0], &typed.release);
    typed.values.emplace_back(c.reviews[1], &typed.reject);
    return c;
}

// Settles kald review: exactly one of --list, --release and --reject, and a PROGRAM with the last
// two only. Afterwards o.reviewAction holds the action's word, empty for --list, and o.files the
// NAME followed by the PROGRAM.
std::optional<std::string> JudgeReview(Options& o, const Typed& typed, const ServerCommands& c) {
    int given = o.reviewList ? 1 : 0;
    std::string machine;
    // Counts on after the first hit, so that both none and several are caught. With two actions
    // the second overwrites the first one's word and machine, but given is then 2 and the line is
    // refused.
    for (std::size_t i = 0; i < c.reviews.size(); ++i) {
        if (c.reviews[i]->count() == 0) continue;
        ++given;
        o.reviewAction = i == 0 ? "release" : "reject";
        machine = i == 0 ? typed.release : typed.reject;
    }
    if (given != 1) return std::string("review: give one of --list, --release, --reject (try kald review --help)");
    if (o.reviewList && !o.files.empty()) return std::string("review --list takes no PROGRAM");
    if (!o.reviewList && o.files.size() != 1) return "review --" + o.reviewAction + " needs NAME PROGRAM";
    // --release MILL O1234 leaves O1234 in o.files and MILL in machine; this makes the list MILL,
    // O1234. An empty NAME passes here and is refused by Judge afterwards.
    if (!o.reviewList) o.files.insert(o.files.begin(), machine);
    return std::nullopt;
}

// Checks what only serve, queue and review need and lets the other commands through. It runs
// before Judge, so the typed values may still be empty here.
std::optional<std::string> JudgeServer(Options& o, const Typed& typed, const ServerCommands& c) {
    if (o.command == Command::Serve) {
        // A negative descriptor counts as none given.
        if (!o.station.empty() && o.controlFd < 0) return std::string("--station needs --control-fd");
        return std::nullopt;
    }
    if (o.command == Command::Review) return JudgeReview(o, typed, c);
    if (o.command != Command::Queue) return std::nullopt;
    if (auto fault = WholeNumber(typed.idOption, typed.id, 1, "the number of a queued send (1 or more)", o.queueId))
        return fault;
    // Must keep the order of c.actions, as the loop below uses one index for both.
    const std::pair<const char*, const std::string*> actions[] = {
        {"pause", &typed.pause}, {"resume", &typed.resume}, {"cancel", &typed.cancel}};
    // For --cancel MILL --id 4 the loop ends with given 1, o.queueAction "cancel" and machine
    // MILL, and o.queueId is already 4. For MILL part.nc, given stays 0 and both words are in
    // o.files.
    int given = o.queueList ? 1 : 0;
    std::string machine;
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
        if (c.actions[i]->count() == 0) continue;
        ++given;
        o.queueAction = actions[i].first;
        machine = *actions[i].second;
    }
    if (given > 1) return std::string("queue: give one of NAME FILE, --list, --pause, --resume, --cancel");
    // Without an action o.queueAction is empty, so a plain send with --id, such as MILL part.nc
    // --id 4, is refused here as well.
    if (o.queueId && o.queueAction != "cancel") return std::string("queue: --id goes with --cancel");
    if (given == 1 && !o.files.empty())
        return "queue --" + (o.queueList ? std::string("list") : o.queueAction) + " takes no FILE";
    if (given == 0 && o.files.size() != 2) return std::string("queue needs NAME FILE (try kald queue --help)");
    // Puts the NAME of an action first in o.files, where a send has it too. An empty NAME skips
    // this and is refused by Judge.
    if (!machine.empty()) o.files = {machine};
    return std::nullopt;
}

}  // namespace

// There is no default label, so a compiler that checks switches over enums can point out a command
// added without its word. The menu has no word of its own and gets the program's name.
std::string CommandName(Command command) {
    switch (command) {
    case Command::Send: return "send";
    case Command::Receive: return "receive";
    case Command::Check: return "check";
    case Command::Serve: return "serve";
    case Command::Queue: return "queue";
    case Command::Review: return "review";
    case Command::Menu: break;
    }
    return "kald";
}

// Builds the parser, runs it and judges the outcome. The result holds an Options with no error
// text, or an empty optional with the refusal. app, o and typed live side by side here because the
// registered options write into the other two during the parsing.
OptionsResult ParseOptions(const std::vector<std::string>& args) {
    Options o;
    Typed typed;
    CLI::App app(
        "Moves NC part programs between this computer and an NC machine tool over a serial line. "
        "Without a command it shows its menu in the terminal.",
        "kald");
    auto formatter = std::make_shared<HelpFormatter>(kOptionColumn);
    formatter->Usage(&app,
                     "Usage: kald [--com1 DEVICE] [--machine NAME] [--drive L=DIR]... [--demo] "
                     "[--no-mouse] [--ambiguous-width W] [--list-ports] [--journal PATH | --no-journal] "
                     "[--help] [--version]\n"
                     "       kald send|receive|check [OPTION]... FILE...\n"
                     "       kald journal [--last N] [--json] [--journal PATH]\n"
                     "       kald token\n"
                     "       kald serve [OPTION]... [NAME]...\n"
                     "       kald queue NAME FILE | --list | --pause|--resume|--cancel NAME\n"
                     "       kald review --list | --release|--reject NAME PROGRAM");
    // Set before the first AddCommand, since a CLI11 subcommand takes over its parent's formatter
    // when it is added. The same holds for allow_extras below.
    app.formatter(formatter);
    // Words that no option or command claims are gathered instead of thrown as an error, so that
    // the check after the parsing can word the refusal.
    app.allow_extras();
    // A line without a command is allowed, since that is the menu.
    app.require_subcommand(0, 1);
    app.footer(
        "KALD reads its transfer speed from XFRCNF.CNF and its machine profiles from kald.toml, both in the "
        "current directory. 'kald COMMAND --help' tells of each command.\n"
        "Exit status: 0 after the normal end, the error number after an error report, 1 after a break "
        "(STOP), 2 for a bad command line, 78 when the menu's terminal cannot be loaded, 128+N after signal N.");
    AddMenuOptions(app, o, typed);

    CLI::App* send =
        AddCommand(app, *formatter, "send", "Usage: kald send [OPTION]... FILE...",
                   "sends each FILE to the NC, one after another, framed and converted as the menu's choice 2 does; "
                   "each is checked first (see kald check)",
                   kSendStatus);
    AddLineOptions(*send, o, typed);
    AddTransferOptions(*send, o, typed);
    Flag(*send, "--force", o.force, "sends a FILE even when the check finds what the control may reject");
    send->add_option("FILE", o.files, "the programs to send");
    send->set_help_flag("-h,--help", "prints this text and exits");

    CLI::App* receive = AddCommand(
        app, *formatter, "receive", "Usage: kald receive [OPTION]... FILE",
        "records what the NC punches into FILE, from its first '%' to its second, as the menu's choice 1 does; "
        "until the second '%' has come it is FILE.partial",
        kReceiveStatus);
    AddLineOptions(*receive, o, typed);
    AddTransferOptions(*receive, o, typed);
    typed.timeoutOption = Value(*receive, typed, "--timeout", typed.timeout, "S",
                                "gives up after S seconds of silence on the line (at most a year); what came "
                                "is kept");
    Flag(*receive, "--force", o.force, "replaces FILE when it exists and is a regular file");
    receive->add_option("FILE", o.files, "the file to store the program in");
    receive->set_help_flag("-h,--help", "prints this text and exits");

    CLI::App* check = AddCommand(
        app, *formatter, "check", "Usage: kald check [OPTION]... FILE...",
        "tells, with its line and column, what the NC's control may reject in each FILE, and how many carriage "
        "returns and spaces a send leaves out",
        kCheckStatus);
    typed.maxBlockOption = Value(*check, typed, "--max-block", typed.maxBlock, "N",
                                 "the longest block the control takes, in characters (256 unless given)");
    Flag(*check, "--json", o.json, "one JSON object a FILE on stdout");
    check->add_option("FILE", o.files, "the programs to check");
    check->set_help_flag("-h,--help", "prints this text and exits");

    CLI::App* list = AddCommand(app, *formatter, "journal", "Usage: kald journal [--last N] [--json] [--journal PATH]",
                                "prints the record of transfers, oldest first, as a table that fits 80 columns or as "
                                "one JSON object a line",
                                "Each transfer of the menu and of the subcommands is one row, written when it starts: "
                                "a row \"unfinished\" tells of a KALD that never reached the transfer's end.\n"
                                "Exit status: 0 when the journal was printed (or there is none yet), 1 when it "
                                "cannot be read, 2 for a bad command line.");
    // An option that kald journal does not define itself is offered to the parent app.
    list->fallthrough();
    typed.lastOption = Value(*list, typed, "--last", typed.last, "N", "only the last N transfers");
    Flag(*list, "--json", o.journalJson, "one JSON object a line in place of the table");
    // Writes to the same o.journal as the other registrations and joins their list, so Judge sees
    // it beside a --no-journal given before the command.
    typed.journal.push_back(Value(*list, typed, "--journal", o.journal, "PATH",
                                  "the journal to print (default $XDG_STATE_HOME/kald/journal.sqlite3, or "
                                  "kald.toml's journal)"));
    list->set_help_flag("-h,--help", "prints this text and exits");

    CLI::App* token = AddCommand(app, *formatter, "token", "Usage: kald token",
                                 "prints a new random token and the line for its user's table in kald.toml "
                                 "(token-sha256 = \"...\"); it keeps nothing itself",
                                 "Give the token to its user and the line to kald.toml's [users.NAME] table.\n"
                                 "Exit status: 0 when it was printed, 1 when the system gave no random bytes, 2 for a "
                                 "bad command line.");
    token->set_help_flag("-h,--help", "prints this text and exits");

    const ServerCommands server = AddServerCommands(app, *formatter, o, typed);
    try {
        // CallForHelp derives from ParseError, so its handler has to stay the first of the two;
        // otherwise --help would be answered as a bad command line.
        ParseInOrder(app, args);
    } catch (const CLI::CallForHelp&) {
        // The help is all that is asked for: what the options before it had set is not kept.
        Options help;
        // CLI11 passes this on to the command that was parsed, if there was one, so kald send
        // --help gives send's text and not the menu's.
        help.help = app.help();
        return {help, {}};
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, RefusalMessage(e) + " (try --help)"};
    }
    // With true the leftovers of the commands are collected too, so a stray word after kald token
    // is found as well. Only the first is named.
    if (const auto extra = app.remaining(true); !extra.empty())
        return {std::nullopt, UnexpectedMessage(extra.front()) + " (try --help)"};
    // At most one command can have been parsed, so the order of these tests does not matter. With
    // none, o.command keeps its initial value; journal and token set a flag of their own and leave
    // it alone too.
    if (send->parsed()) o.command = Command::Send;
    if (receive->parsed()) o.command = Command::Receive;
    if (check->parsed()) o.command = Command::Check;
    o.listJournal = list->parsed();
    o.newToken = token->parsed();
    if (server.serve->parsed()) o.command = Command::Serve;
    if (server.queue->parsed()) o.command = Command::Queue;
    if (server.review->parsed()) o.command = Command::Review;
    // The first fault found is the one told, so for queue and review a wrong set of actions is
    // named before an empty value.
    if (const auto error = JudgeServer(o, typed, server)) return {std::nullopt, *error};
    if (const auto error = Judge(o, typed)) return {std::nullopt, *error};
    return {o, {}};
}

}  // namespace kald::host
