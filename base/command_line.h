#pragma once
// What the command lines of KALD and kald-ncsim share: the look of --help (a usage line of our
// own words, the options in their groups, every text wrapped to fit 80 columns) and the words
// a bad command line is refused with.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kald {

// Text filled into lines of at most `width` columns, words kept whole; a line break in the text
// is kept, and a line that begins with a space is laid out already and kept as it is. Every
// line after the first begins with `indent` spaces (counted in the width).
inline std::string WrapText(const std::string& text, std::size_t width, std::size_t indent = 0) {
    std::string out, line;
    std::size_t lineStart = 0;
    const auto flush = [&] {
        out += line;
        line.clear();
    };
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) {
            out += "\n" + std::string(indent, ' ');
            lineStart = out.size() - indent;
        }
        firstParagraph = false;
        if (paragraph.starts_with(" ")) {
            out += paragraph;
            continue;
        }
        std::istringstream words(paragraph);
        std::string word;
        bool firstWord = true;
        while (words >> word) {
            const std::size_t used = out.size() - lineStart + line.size();
            if (!firstWord && used + 1 + word.size() > width) {
                flush();
                out += "\n" + std::string(indent, ' ');
                lineStart = out.size() - indent;
                firstWord = true;
            }
            line += (firstWord ? "" : " ") + word;
            firstWord = false;
        }
        flush();
    }
    return out;
}

// What went wrong, in one line of our own words: the library's messages speak its own terms.
inline std::string RefusalMessage(const CLI::ParseError& e) {
    const std::string what = e.what();
    // A value the option's type cannot hold: "Could not convert: --id = abc".
    const std::string unconverted = "Could not convert: ";
    if (dynamic_cast<const CLI::ConversionError*>(&e) && what.starts_with(unconverted)) {
        const std::size_t equals = what.find(" = ", unconverted.size());
        if (equals != std::string::npos) {
            // A hidden option goes unnamed there.
            const std::string option = what.substr(unconverted.size(), equals - unconverted.size());
            return (option.empty() ? "" : option + " ") + "'" + what.substr(equals + 3) + "': not a value " +
                   (option.empty() ? "its option" : "it") + " takes";
        }
    }
    std::string name = what.substr(0, what.find_first_of(": "));
    if (!name.starts_with("-")) name = "--" + name;
    // A flag given "=value", or a value missing ("--com1" last, or followed by an option).
    if (dynamic_cast<const CLI::ConversionError*>(&e) ||
        (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.find("flag") != std::string::npos))
        return name + " takes no value";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return name + " needs a value";
    return what;
}

// The first argument that nothing took, as it was typed.
inline std::string UnexpectedMessage(const std::string& arg) {
    return (arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + arg + "'";
}

// Parses the arguments (without the program's name) in the order given.
inline void ParseInOrder(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
}

class HelpFormatter : public CLI::Formatter {
public:
    static constexpr std::size_t kWidth = 79;

    explicit HelpFormatter(std::size_t column) { column_width(column); }

    // The usage line of an app (and its subcommands), in place of the one made of its options.
    void Usage(const CLI::App* app, std::string text) { usage_[app] = std::move(text); }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::string out = make_usage(app, name);
        if (!app->get_description().empty()) out += "\n" + make_description(app);
        if (const std::string groups = make_groups(app, mode); !groups.empty()) out += "\n" + groups;
        out += make_subcommands(app, mode);
        if (!app->get_footer().empty()) out += "\n" + make_footer(app);
        return out;
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        const auto it = usage_.find(app);
        if (it == usage_.end()) return std::string();
        // Each line of the usage on its own, continued under the first word after "Usage:".
        std::string out, line;
        std::istringstream lines(it->second);
        while (std::getline(lines, line)) out += WrapText(line, kWidth, 12) + "\n";
        return out;
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string& d = app->get_description();
        return d.empty() ? std::string() : WrapText(d, kWidth) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string f = app->get_footer();
        return f.empty() ? std::string() : WrapText(f, kWidth) + "\n";
    }
    // A group of options; the groups are parted by a blank line.
    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override {
        std::string out = group + ":\n";
        for (const CLI::Option* o : options) out += make_option(o, positional);
        return out;
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        return WrapText(opt->get_description(), kWidth - get_column_width());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(),
                                 WrapText(sub->get_description(), kWidth - get_column_width()), get_column_width());
        return out.str();
    }

private:
    std::map<const CLI::App*, std::string> usage_;
};

}  // namespace kald
