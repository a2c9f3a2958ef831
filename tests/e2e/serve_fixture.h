#pragma once
// The server started with the real binaries in a folder of its own: its kald.toml, simulated
// NCs on lines of their own, kald queue and the web view, for the tests of kald serve.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

namespace kald::e2e {

namespace fs = std::filesystem;

// A program as the NC holds it, which it punches and the server stores as StoredFromTape.
inline std::string Program(int number, int blocks = 20) {
    std::string text = "%\nO" + std::to_string(number) + "(LINE " + std::to_string(number) + ")\n";
    for (int n = 1; n <= blocks; ++n) text += "N" + std::to_string(n) + "G01X" + std::to_string(n * number % 97) + ".5\n";
    return text + "M30\n%\n";
}

class Serve : public ::testing::Test {
protected:
    Serve() {
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all);
    }
    static void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    fs::path Runtime() const { return folder_.path() / "run"; }
    fs::path Path(const std::string& rel) const { return folder_.path() / rel; }

    SessionOptions In(std::string program, std::vector<std::string> args) const {
        SessionOptions o;
        o.program = std::move(program);
        o.args = std::move(args);
        o.cwd = folder_.path();
        o.env["XDG_RUNTIME_DIR"] = Runtime().string();
        // The server keeps its queue in the state folder: the test's own, never the tester's.
        o.env["XDG_STATE_HOME"] = (folder_.path() / "state").string();
        o.env["STATE_DIRECTORY"] = std::nullopt;
        o.env["NOTIFY_SOCKET"] = std::nullopt;
        o.rows = 80;
        o.cols = 200;
        return o;
    }

    // A simulated NC on a line of its own that punches program number once the PC has had the
    // line for delay milliseconds.
    KaldSession& Nc(int number, std::vector<std::string> more = {}, int delay = 1500, int blocks = 20) {
        const std::string file = Path("nc" + std::to_string(number) + ".txt").string();
        Write(file, Program(number, blocks));
        const fs::path store = Path("nc" + std::to_string(number));
        fs::create_directories(store);
        std::vector<std::string> args = {"--punch", file, "--punch-delay", std::to_string(delay), "--store", store.string()};
        args.insert(args.end(), more.begin(), more.end());
        ncs_.push_back(std::make_unique<KaldSession>(In(NCSIM_BINARY, args)));
        return *ncs_.back();
    }
    static std::string LineOf(KaldSession& nc) { return NcsimLine(nc); }

    // Each machine's port, and what more its table says.
    void Config(const std::map<std::string, std::string>& ports, const std::string& more = {}) const {
        std::string text;
        for (const auto& [name, port] : ports) text += "[machine." + name + "]\nport = \"" + port + "\"\n" + more;
        Write(Path("kald.toml"), text);
    }

    KaldSession& StartServer(std::vector<std::string> args = {}) {
        if (std::find(args.begin(), args.end(), "--journal") == args.end()) args.insert(args.begin(), "--no-journal");
        args.insert(args.begin(), "serve");
        server_ = std::make_unique<KaldSession>(In(KALD_BINARY, args));
        return *server_;
    }

    // kald queue with these arguments: its status and what it printed.
    std::pair<int, std::string> Queue(std::vector<std::string> args) const {
        args.insert(args.begin(), "queue");
        KaldSession q(In(KALD_BINARY, args));
        const auto status = q.WaitForExit();
        return {status.value_or(-1), q.ScreenText()};
    }

    // The pids the server's log names as started for the machine, in order.
    std::vector<int> Started(const std::string& name) const {
        const std::regex started("^" + name + R"(: started: pid (\d+))");
        std::vector<int> pids;
        for (int row = 1; row <= 80; ++row) {
            std::smatch m;
            const std::string text = server_->RowUtf8(row);
            if (std::regex_search(text, m, started)) pids.push_back(std::stoi(m[1].str()));
        }
        return pids;
    }
    bool Shown(const std::string& text) { return server_->WaitForText(text); }
    // The web view of the server started with --http 127.0.0.1:0, at the port its log names.
    std::unique_ptr<httplib::Client> View() const {
        std::smatch m;
        const std::string screen = server_->ScreenText();
        if (!std::regex_search(screen, m, std::regex(R"(web view: http://127\.0\.0\.1:(\d+)/)"))) return nullptr;
        return std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1].str()));
    }
    bool Stored(const std::string& file, const std::string& bytes) const {
        return server_->WaitUntil([&] { return fs::exists(Path(file)) && ReadFile(Path(file)) == bytes; });
    }

    TempDir folder_;
    std::vector<std::unique_ptr<KaldSession>> ncs_;
    std::unique_ptr<KaldSession> server_;
};

}  // namespace kald::e2e
