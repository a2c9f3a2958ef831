#pragma once
// The one fixture of the end-to-end tests: a working folder of its own, the real kald started
// in it in a terminal of its own, and what every test needs to read and judge what it shows.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "support/tape.h"

namespace kald::e2e {

inline const std::string kMenuPrompt = "処理を選択して下さい。";
inline const std::string kReceiveTitle = "＝＝＝ＮＣからパソコンへ転送＝＝＝";
inline const std::string kSendTitle = "＝＝＝パソコンからＮＣへ転送＝＝＝";
inline const std::string kNamePrompt = "保存するファイル名を入力して下さい。";
inline const std::string kKeyPrompt = "何かキーを押してください";
inline const std::string kF12 = "\x1b[24~";
inline const std::string kCtrlBackslash = "\x1c";

using testing::InEvenParity;
using testing::Tape;

// The file the operator should get for a program the NC holds as text: its tape from the first
// "%" to the second, without CR and spaces, each block ending CR LF, the ":" some NCs punch for
// the "O" of the program number as "O", and the end-of-file mark after the last line end.
std::string StoredFromTape(std::string_view text);

void ExpectSettingsAsBefore(const termios& before, const termios& after);

// Once the program has gone the terminal still shows its last screen, with the cursor shown
// at the start of a row below everything on it, where the shell's prompt overwrites nothing.
void ExpectLastScreenKept(const KaldSession& s, const std::vector<std::string>& shown);

// The error report and the break wait for a key, taken only after a pause that empties the
// keyboard: one is typed again and again until the program has ended.
std::optional<int> PressKeysUntilExit(KaldSession& s);

// The row whose text begins with the given text; 0 when none does.
int RowStarting(const KaldSession& s, const std::string& text);

// The line kald-ncsim prints first: a device's path, or a URL when it listens on TCP; empty
// when it printed none in time.
std::string NcsimLine(KaldSession& nc);

// What the command prints on stdout, which must end with status 0 and have every line within
// 79 columns, as a help has.
std::string OutputWithinEightyColumns(const std::string& command);

class KaldFixture : public ::testing::Test {
protected:
    void WriteConfig(const std::string& content) const { Write(File("XFRCNF.CNF"), content); }
    std::string Config() const { return ReadFile(File("XFRCNF.CNF")); }
    std::filesystem::path File(const std::string& name) const { return folder_.path() / name; }
    std::filesystem::path StateFolder() const { return state_.path(); }
    std::filesystem::path JournalFile() const { return StateFolder() / "kald" / "journal.sqlite3"; }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // kald with these arguments in the working folder (or the options' own); a session still
    // running is ended first.
    KaldSession& Start(std::vector<std::string> args, SessionOptions options = {}) {
        session_.reset();
        options.args = std::move(args);
        if (options.cwd.empty()) options.cwd = folder_.path();
        // The journal is kept in the user's state folder: the test's own, never the tester's.
        options.env.try_emplace("XDG_STATE_HOME", StateFolder().string());
        session_ = std::make_unique<KaldSession>(options);
        return *session_;
    }
    // With a line of its own whose other end the test plays.
    KaldSession& StartWithPeer(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--com1", nc_.SlavePath()};
        args.insert(args.end(), more.begin(), more.end());
        return Start(std::move(args));
    }
    bool AtMenu() { return session_->WaitForText(kMenuPrompt); }

    // The file dialog's selection line shows the text.
    bool Selected(const std::u32string& text) const {
        std::u32string line = text;
        line.resize(60, U' ');
        return session_->RowText(9).substr(6, 60) == line;
    }
    // A key typed while the dialog still finishes the one before is dropped as typed ahead,
    // as it is for any typist; so a key is typed again until its effect shows.
    bool Press(std::string_view key, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            session_->SendKeys(key);
            if (session_->WaitUntil(done, 1500ms)) return true;
        }
        return false;
    }

    // Menu choice 1 and the file's name; returns once the program listens on the line. It
    // creates the file (in the working folder, or where created says) only after it has
    // emptied the port of what came before, so from then on every byte the NC sends belongs
    // to the reception.
    void BeginReception(const std::string& name, std::filesystem::path created = {}) {
        auto& s = *session_;
        if (created.empty()) created = File(name);
        ASSERT_TRUE(s.WaitForText(kMenuPrompt)) << s.ScreenText();
        s.SendKeys("1");
        ASSERT_TRUE(s.WaitForText(kNamePrompt)) << s.ScreenText();
        s.SendKeys(name + "\r");
        if (!s.WaitUntil([&] { return std::filesystem::exists(created); })) {
            // Why the port did not open is told once the error report has been left.
            const std::string report = s.ScreenText();
            PressKeysUntilExit(s);
            FAIL() << report << s.ScreenText();
        }
    }

    TempDir folder_;
    TempDir state_{"kald-state"};  // the user's state folder, away from the programs
    NcPeer nc_;
    std::unique_ptr<KaldSession> session_;
};

}  // namespace kald::e2e
