/*
 * Turns the program's arguments into a filled MachineOptions, or into one line of refusal text.
 * CLI11 writes most values straight into the options object while it parses. The drives and the
 * ambiguous width go through local strings, because they need checks and conversions of their own
 * afterwards. Those later checks run in a fixed order and the first failure is returned alone, so
 * a caller gets either options with an empty error or no options with a message.
 */
#include "platform/host/options.h"

#include <cctype>
#include <memory>

#include "base/command_line.h"

namespace kald::host {

namespace {

constexpr std::size_t kOptionColumn = 18;

// A value typed as "--name=" is as missing as one not typed at all.
bool Empty(const CLI::Option* option, const std::string& value, std::string& error) {
    // An option that was never typed passes even if its default is empty, and `error` is written
    // only on failure.
    if (option->count() == 0 || !value.empty()) return false;
    error = option->get_name() + " needs a value";
    return true;
}

}  // namespace

OptionsResult ParseMachineOptions(const std::vector<std::string>& args) {
    MachineOptions o;
    CLI::App app("Moves NC part programs between this computer and an NC machine tool over a serial line.",
                 "kald");
    auto formatter = std::make_shared<HelpFormatter>(kOptionColumn);
    formatter->Usage(&app, "Usage: kald [--com1 DEVICE] [--machine NAME] [--drive L=DIR]... [--demo] "
                           "[--no-mouse] [--ambiguous-width W] [--list-ports] [--journal PATH | --no-journal] "
                           "[--help] [--version]");
    app.formatter(formatter);
    // Leftover words are collected instead of thrown, so the check after parsing can word the
    // refusal. A subcommand copies this setting and the formatter when it is created, so both must
    // be set before `add_subcommand`.
    app.allow_extras();
    app.footer(
        "KALD reads its transfer speed from XFRCNF.CNF and its machine profiles from kald.toml, both in the "
        "current directory.\n"
        "Exit status: 0 after the normal end, the error number after an error report, 1 after a break "
        "(STOP), 2 for a bad command line, 128+N after signal N.");

    auto* com1 = app.add_option("--com1", o.com1,
                                "the serial device of COM1 (default /dev/ttyS0), for example /dev/ttyUSB0 or a "
                                "/dev/serial/by-id/... name")
                     ->option_text("DEVICE");
    auto* machine = app.add_option("--machine", o.machine,
                                   "the line as kald.toml's [machine.NAME] sets it up")
                        ->option_text("NAME");
    std::vector<std::string> drives;
    // A vector option would otherwise go on taking the plain words after it. With one value per
    // use, "--drive A=/x B=/y" leaves "B=/y" over as an unexpected word, while repeated uses add
    // up in the order typed.
    app.add_option("--drive", drives,
                                 "makes drive L: the directory DIR (repeatable); without it A: is /, and its current "
                                 "directory the one KALD started in")
                      ->option_text("L=DIR")
                      ->expected(1)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Without the override ban, "--demo=false" would be accepted as a value for the flag; now it
    // is a parse error.
    app.add_flag("--demo", o.demo, "COM1 is a simulated NC inside KALD: try it without a machine")
        ->disable_flag_override();
    app.add_flag("--no-mouse", o.noMouse,
                 "leaves the terminal's mouse alone: the file dialog is worked from the keyboard, and the terminal "
                 "selects text as usual")
        ->disable_flag_override();
    std::string ambiguous = "auto";
    auto* ambiguousOption =
        app.add_option("--ambiguous-width", ambiguous,
                       "ambiguous width: auto (the terminal's answer), narrow or wide")
            ->option_text("W");
    app.add_flag("--list-ports", o.listPorts, "prints the serial devices of this computer and exits")
        ->disable_flag_override();
    auto* journal = app.add_option("--journal", o.journal,
                                   "the journal of transfers, an SQLite database (default kald-journal.sqlite3 in "
                                   "the directory KALD starts in)")
                        ->option_text("PATH");
    auto* noJournal = app.add_flag("--no-journal", o.noJournal, "keeps no journal of the transfers")->disable_flag_override();
    auto* list = app.add_subcommand("journal", "prints the record of transfers, oldest first, as a table that fits 80 "
                                               "columns or as one JSON object a line");
    formatter->Usage(list, "Usage: kald journal [--last N] [--json] [--journal PATH]");
    // What the subcommand doesn't know is passed up to the app: "kald journal --journal PATH" thus
    // fills the same `o.journal` as the plain option does.
    list->fallthrough();
    list->set_help_flag("-h,--help", "prints this text and exits");
    list->footer("Each transfer of the menu and of the subcommands is one row, written when it starts: a row "
                 "\"unfinished\" tells of a KALD that never reached the transfer's end.");
    // Zero passes the check; -1 is refused as a parse error.
    list->add_option("--last", o.journalLast, "only the last N transfers")->option_text("N")->check(CLI::NonNegativeNumber);
    list->add_flag("--json", o.journalJson, "one JSON object a line in place of the table")->disable_flag_override();
    app.set_help_flag("-h,--help", "prints this text and exits");
    app.add_flag("--version", o.version, "prints the version and exits")->disable_flag_override();

    // CallForHelp derives from ParseError, so its handler must come first, or a request for help
    // would be reported as a bad command line.
    try {
        ParseInOrder(app, args);
    } catch (const CLI::CallForHelp&) {
        // The help is all that is asked for: what the options before it had set is not kept.
        MachineOptions help;
        // CLI11 hands this call on to a parsed subcommand, so "kald journal --help" gives the
        // journal's text.
        help.help = app.help();
        return {help, {}};
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, RefusalMessage(e) + " (try --help)"};
    }
    if (const auto extra = app.remaining(); !extra.empty()) return {std::nullopt, UnexpectedMessage(extra.front()) + " (try --help)"};

    std::string error;
    if (Empty(com1, o.com1, error) || Empty(machine, o.machine, error)) return {std::nullopt, error};
    // `o.com1` alone cannot tell a typed device from the default, even where both are the same
    // path.
    o.com1Given = com1->count() > 0;
    if (Empty(ambiguousOption, ambiguous, error)) return {std::nullopt, error};
    // "auto" matches neither branch and leaves `o.ambiguousWidth` at its initial value.
    if (ambiguous == "narrow") o.ambiguousWidth = AmbiguousWidth::Narrow;
    else if (ambiguous == "wide") o.ambiguousWidth = AmbiguousWidth::Wide;
    else if (ambiguous != "auto")
        return {std::nullopt, "--ambiguous-width takes auto, narrow or wide: not '" + ambiguous + "'"};
    if (Empty(journal, o.journal, error)) return {std::nullopt, error};
    if (journal->count() > 0 && noJournal->count() > 0) return {std::nullopt, "--journal and --no-journal exclude each other"};
    o.listJournal = list->parsed();
    for (const std::string& value : drives) {
        if (value.empty()) return {std::nullopt, "--drive needs a value"};
        // Three characters are the least that hold a letter, "=" and a directory: "B=/" passes,
        // "B=" and "1=/x" do not. The cast matters because `isalpha` is undefined for negative
        // char values.
        if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))
            return {std::nullopt, "--drive takes LETTER=DIRECTORY, as in --drive B=/srv/nc: not '" + value + "'"};
        // "b=/srv/nc" is stored as 'B' and "/srv/nc". A letter given twice yields two entries, and
        // whether the directory exists is not checked here.
        o.drives.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))), value.substr(2));
    }
    return {o, {}};
}

}  // namespace kald::host
