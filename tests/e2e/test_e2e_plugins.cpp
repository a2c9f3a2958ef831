// The parts of KALD that link a heavy library of their own are plugins beside the program (or
// in its installed plugin folder). A program without them still does all the rest, and each
// way that needs one says which it cannot load, and why, in one line.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace kald::e2e {
namespace {

namespace fs = std::filesystem;

class Plugins : public KaldFixture {
protected:
    // kald alone in a folder of its own: no plugin lies beside it, nor in ../lib/kald.
    SessionOptions Alone() {
        fs::create_directories(File("alone/bin"));
        const fs::path copy = File("alone/bin/kald");
        if (!fs::exists(copy)) fs::copy_file(KALD_BINARY, copy);
        SessionOptions options;
        options.program = copy.string();
        options.cols = 400;  // the loader's reason names the file by its whole path, on one row
        return options;
    }
};

TEST_F(Plugins, AWayThatNeedsAMissingPluginNamesItAndTheReasonAndTheRestStillWorks) {
    Write(File("O1001.NC"), "%\nO1001\nG01X1.\nM30\n%\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string plugin;  // the one it names; none: it needs none
        std::string shown;
    };
    const Case cases[] = {
        {{"--version"}, 0, "", "kald 1.0.0"},
        {{"check", "O1001.NC"}, 0, "", "O1001.NC: nothing the control rejects"},
        {{}, 78, "curses", "kald: the plugin curses cannot be loaded: "},
        {{"send", "--com1", "tcp://127.0.0.1:1", "--speed", "9600", "O1001.NC"}, 68, "gensio",
         "kald: COM1 (tcp://127.0.0.1:1): the plugin gensio cannot be loaded: "},
        {{"journal", "--journal", "postgresql://kald@127.0.0.1:1/journal"}, 1, "postgres",
         "the plugin postgres cannot be loaded: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "the menu" : c.args.front());
        auto& s = Start(c.args, Alone());
        ASSERT_EQ(s.WaitForExit(), c.status) << s.ScreenText();
        EXPECT_NE(s.ScreenText().find(c.shown), std::string::npos) << s.ScreenText();
        // The loader's own reason, with the file it looked for.
        if (!c.plugin.empty())
            EXPECT_NE(s.ScreenText().find("bin/" + c.plugin + ".so: cannot open shared object file"), std::string::npos)
                << s.ScreenText();
    }
}

TEST_F(Plugins, AServerWithoutTheWebViewsOrSystemdsPluginSaysSoAndServesItsLines) {
    Write(File("kald.toml"), "[machine.lathe]\nport = \"" + nc_.SlavePath() + "\"\nspeed = 9600\n");
    fs::create_directories(File("run"));
    fs::permissions(File("run"), fs::perms::owner_all);
    SessionOptions options = Alone();
    options.env["XDG_RUNTIME_DIR"] = File("run").string();
    options.env["NOTIFY_SOCKET"] = File("run/notify").string();
    auto& s = Start({"serve", "--http", "127.0.0.1:0", "--no-journal"}, options);
    EXPECT_TRUE(s.WaitForText("kald serve: no web view: the plugin http cannot be loaded: ")) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText("kald serve: no systemd notification: the plugin sdnotify cannot be loaded: ")) << s.ScreenText();
    EXPECT_TRUE(s.WaitForText("ready: 1 line: 1 idle")) << s.ScreenText();
}

}  // namespace
}  // namespace kald::e2e
