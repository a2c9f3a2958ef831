// The refusals of a command line in our own words, whatever the parser found wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"

namespace kald {
namespace {

TEST(RefusalMessage, NamesTheOptionAndWhatWasWrongWithIt) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--count"}, "--count needs a value"},
        {{"--count", "many"}, "--count 'many': not a value it takes"},
        {{"--count=1.5"}, "--count '1.5': not a value it takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        CLI::App app;
        bool quiet = false;
        int count = 0;
        // CLI11 would otherwise read the yes in --quiet=yes as true and accept it, so the first
        // case would raise nothing.
        app.add_flag("--quiet", quiet)->disable_flag_override();
        // Bound to an int, so both "many" and "1.5" fail the conversion.
        app.add_option("--count", count);
        try {
            ParseInOrder(app, c.args);
            // Reached only when the parser accepts the arguments; it records a failure without
            // throwing, so the remaining cases still run.
            ADD_FAILURE() << "taken";
        } catch (const CLI::ParseError& e) {
            EXPECT_EQ(RefusalMessage(e), c.said);
        }
    }
}

}  // namespace
}  // namespace kald
