#pragma once
// A web view over real HTTP on a port of its own, beside the server's model of its lines as far
// as the view asks it, and a journal written through the journal's own store.

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "journal/store.h"
#include "support/temp_dir.h"
#include "http/programs.h"
#include "web/queued_copy.h"
#include "web/web_server.h"

namespace kald::web::testing {

using kald::testing::TempDir;
using nlohmann::json;

constexpr const char* kToken = "the-token-of-this-shop";

// The server's model of its lines, as far as the view asks it: what the actions asked is kept.
class RecordingLines final : public Lines {
public:
    explicit RecordingLines(std::string folder) : folder_(std::move(folder)) {}

    std::vector<LineView> Snapshot() const override {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // One callback is held at a time: a later registration replaces the earlier one.
    Watch OnChange(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        changed_ = std::move(changed);
        return std::make_shared<int>(0);
    }
    std::optional<std::string> Folder(const std::string& machine) const override {
        if (machine != "lathe") return std::nullopt;
        return folder_;
    }
    // The tape is the server's to make: here, a program of the folder from N20 only, N30 refused.
    RestartResult Restart(const std::string& machine, const std::string& program,
                          const std::string& block) const override {
        using Status = RestartResult::Status;
        // The order of the checks decides the answer: N30 is refused before the folder is looked
        // at, so "lathe" with a missing program gives Refused for N30 but NotThere for N20.
        if (machine != "lathe") return {Status::NoSuchLine, "no machine " + machine, {}, {}, {}};
        if (block != "N20" && block != "N30") return {Status::NotThere, "no block " + block, {}, {}, {}};
        if (block == "N30") return {Status::Refused, "N30 lies inside a canned cycle", {}, {}, {}};
        if (!std::filesystem::exists(std::filesystem::path(folder_) / program))
            return {Status::NotThere, "no program " + program, {}, {}, {}};
        // The file only has to exist; its content is not read, and the tape is this same text for
        // whichever program was named.
        return {Status::Done, {}, block, "G90\r\n", "%\r\nO1\r\nG90\r\nN20 X1\r\n%\r\n"};
    }
    ActionResult Queue(const std::string& line, const std::string& path, const std::string& name,
                       const std::string& by) override {
        // The file is read during the call, so the note keeps what it held then, even if it is
        // removed later. With name O1, block N20 and content X the note is "queue O1 from N20 X";
        // without a block, "queue O1 X".
        const std::string from = QueuedCopyBlock(path);
        return Record(line, "queue " + name + (from.empty() ? "" : " from " + from) + " " + ReadFileText(path), by);
    }
    ActionResult Pause(const std::string& line, const std::string& by) override { return Record(line, "pause", by); }
    // No resume succeeds or is noted: "lathe" gets NotNow here, and Record turns down the other
    // names.
    ActionResult Resume(const std::string& line, const std::string& by) override {
        if (line == "lathe") return {ActionResult::Status::NotNow, "nothing is paused", std::nullopt};
        return Record(line, "resume", by);
    }
    // Without an id the note reads "cancel -"; with id 12, "cancel 12".
    ActionResult Cancel(const std::string& line, std::optional<std::int64_t> id, const std::string& by) override {
        return Record(line, "cancel " + (id ? std::to_string(*id) : std::string("-")), by);
    }
    // Only O1 waits for review here.
    ActionResult Release(const std::string& line, const std::string& program, const std::string& by) override {
        // The program is checked before the line: O2 on an unknown line gives NotThere, O1 gives
        // NoSuchLine.
        if (program != "O1") return {ActionResult::Status::NotThere, "no " + program + " waits", std::nullopt};
        return Record(line, "release " + program, by);
    }
    ActionResult Reject(const std::string& line, const std::string& program, const std::string& by) override {
        if (program != "O1") return {ActionResult::Status::NotThere, "no " + program + " waits", std::nullopt};
        return Record(line, "reject " + program, by);
    }

    void Set(std::vector<LineView> lines) {
        std::function<void()> changed;
        {
            std::lock_guard lock(mutex_);
            lines_ = std::move(lines);
            changed = changed_;
        }
        // Called with the mutex released, because a callback that asks for Snapshot would lock it
        // again and deadlock. It is empty until OnChange has been called.
        if (changed) changed();
    }
    std::vector<std::string> Asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Who asked each, in the same order.
    std::vector<std::string> Askers() const {
        std::lock_guard lock(mutex_);
        return askers_;
    }

private:
    static std::string ReadFileText(const std::string& path) { return ReadProgram(path).value_or("<unreadable>"); }
    // A refused line leaves no note. Both lists grow under one lock, so entry i of askers_ belongs
    // to entry i of asked_.
    ActionResult Record(const std::string& line, const std::string& what, const std::string& by) {
        if (line != "lathe") return {ActionResult::Status::NoSuchLine, "no line " + line, std::nullopt};
        std::lock_guard lock(mutex_);
        asked_.push_back(what);
        askers_.push_back(by);
        return {ActionResult::Status::Done, "", 7};
    }

    // Guards everything below except folder_, which is set once in the constructor and then only
    // read.
    mutable std::mutex mutex_;
    std::string folder_;
    std::vector<LineView> lines_;
    std::function<void()> changed_;
    std::vector<std::string> asked_;
    std::vector<std::string> askers_;
};

// A journal's rows, written as the transfers write them: through the journal's own store.
inline void AddRow(const std::string& path, const std::string& started, const std::string& direction, const std::string& machine,
            const std::string& file, const std::string& sha256, const char* result) {
    std::string why;
    auto store = journal::OpenStore({path, ""}, true, &why);
    // A failed ASSERT returns from AddRow only; the calling test runs on.
    ASSERT_TRUE(store) << why;
    // Counts through the whole process, not per test, so keys do not repeat within a run: row-1,
    // row-2 and so on.
    static int key = 0;
    journal::Row row;
    row.key = "row-" + std::to_string(++key);
    row.started = started;
    row.direction = direction;
    row.port = "/dev/ttyS0";
    row.settings = "9600 7E2";
    row.machine = machine;
    row.hostPath = "/srv/" + machine + "/" + file;
    row.dosName = file;
    row.programBytes = 10;
    row.sha256 = sha256;
    // A null result leaves the field as a new Row has it.
    if (result) row.result = result;
    ASSERT_EQ(store->Write(row, &why), journal::Written::Yes) << why;
}

// The state must be a name LineStatusNamed knows, since its result is dereferenced unchecked.
inline LineView Line(const std::string& name, const std::string& state) {
    LineView line;
    line.name = name;
    line.state = *LineStatusNamed(state);
    line.since = "2027-01-02T05:00:00Z";
    return line;
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Dir("lathe");
        lines_.Set({Line("lathe", "idle")});
        Start(kToken);
    }
    // Zero streams keeps the limit WebOptions comes with. A test may call Start again to replace
    // the server SetUp made.
    void Start(const char* token, std::size_t mostStreams = 0) {
        WebOptions options;
        if (mostStreams) options.limits.mostStreams = mostStreams;
        Start(token, options);
    }
    void Start(const char* token, const WebOptions& options) {
        // Assignment alone would build the new server while the old one still ran on the same
        // lines and journal.
        server_.reset();
        server_ = std::make_unique<WebServer>(lines_, journal_, token, options);
        std::string why;
        // Port 0 lets the system choose a free port, so the client can be made only after this,
        // from Port().
        ASSERT_TRUE(server_->Start({"127.0.0.1", 0}, &why)) << why;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    }
    // A failed expectation does not stop the test: no answer gives a null json, and a body that is
    // not JSON gives a discarded value instead of an exception.
    json Get(const std::string& path, int status = 200) {
        auto res = client_->Get(path.c_str());
        EXPECT_TRUE(res) << path;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        return json::parse(res->body, nullptr, false);
    }

    // Order matters: the next two members take their paths from dir_, and destruction in reverse
    // ends client and server before the lines, journal and folder they work on.
    TempDir dir_;
    RecordingLines lines_{dir_ / "lathe"};
    StoreJournal journal_{{dir_ / "journal.sqlite3", ""}};
    std::unique_ptr<WebServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace kald::web::testing
