// What the menu's transfers tell a watcher: the counts of a reception and of a send, the
// parity faults of the recording window with their blocks, and each way a transfer ends.

#include <filesystem>
#include <functional>

#include "program/program_fixture.h"
#include "base/sjis.h"
#include "support/dialog_script.h"
#include "support/interrupt_spy.h"

namespace kald::testing {
namespace {

using pc98::SpecialKey;


// Keeps the notifications as short texts in arrival order, so one comparison covers both which
// came and in what order. The transfer is copied into last at its end alone, so last says nothing
// about one that still runs or waits for its name.
struct Recorder final : TransferWatcher {
    std::vector<std::string> events;
    std::string program;
    Transfer last;
    void TransferStarted(const Transfer&) override { events.push_back("start"); }
    void ProgramBytes(const Transfer&, std::string_view bytes) override { program += bytes; }
    void ParityFault(const Transfer&, std::uint64_t block) override { events.push_back("fault " + std::to_string(block)); }
    void TransferEnded(const Transfer& t) override {
        events.push_back("end " + ResultText(t.result, t.number));
        last = t;
    }
    void TransferMoved(const Transfer& t) override { events.push_back("moved " + t.start.hostPath); }
};

// Runs the whole program from its menu against scripted keys and screens, with the recorder
// listening. A test sets up the serial line and its files first, then calls RunWatched, and reads
// the recorder afterwards.
class WatchTest : public ProgramTest {
protected:
    WatchTest() { WriteFile("XFRCNF.CNF", "4800\r\n"); }

    int RunWatched(std::vector<Step> steps) {
        script = std::make_unique<DialogScript>(std::move(steps));
        return RunServices(
            script->Script(),
            [this](Services& services) -> Body {
                services.watch.SetMachine("lathe");
                services.watch.Listen(recorder);
                auto spy = std::make_shared<InterruptSpy>(services.interrupts);
                script->Watch(spy.get());
                auto program = std::make_shared<app::Program>(services);
                return [this, program, spy] {
                    program->StartUp();
                    // The script holds a bare pointer to the spy, so it is cleared before the
                    // closure that shares ownership of the spy is gone.
                    script->Watch(nullptr);
                };
            },
            [this](pc98::Drives& d) { EXPECT_TRUE(d.Map('A', Folder().path(), nullptr)); });
    }

    Recorder recorder;
    std::unique_ptr<DialogScript> script;
};

TEST_F(WatchTest, AReceptionCountsTheParityFaultsOfItsWindowByBlockAndStoresThemUnchanged) {
    // Faults before the first "%" are outside the program and not counted; "1" (31h) and "X"
    // (58h) came without their parity bit.
    const std::string line = std::string("\0\x31\0", 3) + "\xA5\x0A" "G0\x31\x0A" "\x58\x0A" "\xA5" + "\x31";
    serial.incoming = line;
    const int status = RunWatched({
        {AtMenu, Typed(U"1")},
        {AtNamePrompt, Typed(U"OUT.NC\r")},
        {AtMenu, Typed(U"4")},
    });
    EXPECT_EQ(status, 0);
    // Each line feed is stored as CR LF, and CR LF and 1Ah follow the closing "%" though the line
    // carried neither.
    const std::string stored = "%\r\nG01\r\nX\r\n%\r\n\x1A";
    EXPECT_EQ(ReadFile("OUT.NC"), stored);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "fault 2", "fault 3", "end done"}));
    EXPECT_EQ(recorder.program, stored);
    const Transfer& t = recorder.last;
    EXPECT_EQ(t.start.direction, TransferDirection::Receive);
    EXPECT_EQ(t.start.dosName, "OUT.NC");
    EXPECT_EQ(t.start.hostPath, Folder() / "OUT.NC");
    EXPECT_EQ(t.start.settings, "4800,N,8,1,BIN,CS0,RS");
    EXPECT_EQ(t.start.machine, "lathe");
    EXPECT_EQ(t.lineBytes, line.size() - 1);  // the byte after the second "%" is never read
    EXPECT_EQ(t.programBytes, stored.size());
    // The three blocks are "%", "G01" and "X", which is why the faults in the last two carry the
    // numbers 2 and 3; the closing "%" adds none.
    EXPECT_EQ(t.blocks, 3u);
    EXPECT_EQ(t.parityFaults, 2u);
    EXPECT_EQ(t.faultBlocks, (std::vector<std::uint64_t>{2, 3}));
}

// Twelve blocks of two bad characters each give 24 faults. The opening "%" is block 1, so the bad
// blocks are 2 to 13, and the list stops at its tenth entry, 11. A block's number goes in once,
// although both its characters are faulty.
TEST_F(WatchTest, OnlyTheFirstTenBlocksWithFaultsAreKeptButEveryFaultIsCounted) {
    std::string line = "\xA5\x0A";
    for (int i = 0; i < 12; ++i) line += "\x31\x31\x0A";
    serial.incoming = line + "\xA5";
    RunWatched({{AtMenu, Typed(U"1")}, {AtNamePrompt, Typed(U"OUT.NC\r")}, {AtMenu, Typed(U"4")}});
    EXPECT_EQ(recorder.last.parityFaults, 24u);
    EXPECT_EQ(recorder.last.faultBlocks, (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// However the reception is cut off, the watcher gets one start and one end, even when the name is
// empty. The characters sent here all have an even count of ones, so no parity fault comes between
// the two.
TEST_F(WatchTest, EveryWayAReceptionEndsIsTold) {
    struct Case {
        const char* name;
        std::u32string typed;  // the file's name
        std::vector<pc98::TerminalEvent> during;
        std::string end;
        int status;
    };
    const Case cases[] = {
        {"ESC on a silent line", U"A.NC\r", {Special(SpecialKey::Escape)}, "end given up", 0},
        {"the STOP key", U"A.NC\r", {Special(SpecialKey::F12)}, "end break", 1},
        {"no name", U"\r", {}, "end error 64", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder{};
        serial.incoming = std::string("\xA5\x0A" "G0\xB1\x0A", 6);
        std::vector<Step> steps = {{AtMenu, Typed(U"1")}, {AtNamePrompt, Typed(c.typed)}};
        if (!c.during.empty()) {
            // The key waits until "G01" is on the screen. The input has no closing "%", so the
            // reception is still waiting for more and cannot have ended by itself.
            steps.push_back({[](const pc98::TextVram& v) { return Receiving(v) && Shows(14, 1, "G01")(v); }, c.during});
            steps.push_back({AtMenu, Typed(U"4")});
        }
        const int status = RunWatched(std::move(steps));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", c.end}));
    }
}

// With EndWhenNamed set, End(Done) is held back and the next call decides: Moved tells the end and
// then the move, NotMoved turns it into an error with its number, and a new Start gives the
// waiting transfer up before telling its own start. The second End changes nothing.
TEST(TransferWatchNaming, AWholeTransferWaitingForItsNameEndsOnlyWhenItHasItOrCannotHaveIt) {
    struct Case {
        const char* name;
        std::function<void(TransferWatch&)> after;  // what follows the transfer's whole end
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"named", [](TransferWatch& w) { w.Moved("/nc/A.NC"); }, {"start", "end done", "moved /nc/A.NC"}},
        {"the name refused", [](TransferWatch& w) { w.NotMoved(75); }, {"start", "end error 75"}},
        {"the next transfer first", [](TransferWatch& w) { w.Start({}); }, {"start", "end given up", "start"}},
        {"nothing yet", [](TransferWatch&) {}, {"start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWatch watch;
        Recorder recorder;
        watch.Listen(recorder);
        watch.EndWhenNamed(true);
        watch.Start({});
        watch.End(TransferResult::Done);
        watch.End(TransferResult::GivenUp);  // as the program's end does: the transfer is over
        c.after(watch);
        EXPECT_EQ(recorder.events, c.events);
    }

    // Only a whole transfer waits: one cut short is told at once.
    TransferWatch watch;
    Recorder recorder;
    watch.Listen(recorder);
    watch.EndWhenNamed(true);
    watch.Start({});
    watch.End(TransferResult::Error, 57);
    // The error has already been told, so the refused name that follows adds no second end.
    watch.NotMoved(75);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end error 57"}));
}

TEST_F(WatchTest, ALineErrorIsCountedAndItsErrorEndsTheReception) {
    serial.incoming = std::string("\xA5\x0A" "G0\xB1\x0A", 6);
    const int status = RunWatched({
        {AtMenu, Typed(U"1")},
        {AtNamePrompt, Typed(U"A.NC\r")},
        {[&](const pc98::TextVram& v) {
             // The condition does the work of this step: it stays false until the block is on the
             // screen, then raises the error and lets the step pass with no keys to type.
             if (!Receiving(v) || !Shows(14, 1, "G01")(v)) return false;
             serial.Signal(pc98::line_error::Framing);
             return true;
         },
         {}},
    });
    EXPECT_EQ(status, err::DeviceIoError);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end error 57"}));
    EXPECT_EQ(recorder.last.lineErrors, 1u);
}

// Three sizes are kept apart here. The program told is the 15 bytes before the 1Ah; programSize is
// the whole file, 11 more for the 1Ah and the ten bytes after it; lineBytes is what the port was
// given.
TEST_F(WatchTest, ASendTellsTheProgramAsReadAndEveryByteOnTheLine) {
    const std::string text = "%\r\nG01 X10\r\n%\r\n";
    WriteFile("O1001.NC", text + "\x1A" + "NOT SENT\r\n");
    const auto inDialog = [](const pc98::TextVram& v) {
        return Shows(1, 18, SJ("＝＝＝パソコンからＮＣへ転送＝＝＝"))(v) && Shows(9, 7, "A:\\O1001.NC")(v);
    };
    const int status = RunWatched({
        {AtMenu, Typed(U"2")},
        {inDialog, {Special(SpecialKey::Enter)}},
        {AtMenu, Typed(U"4")},
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end done"}));
    EXPECT_EQ(recorder.program, text);
    const Transfer& t = recorder.last;
    EXPECT_EQ(t.start.direction, TransferDirection::Send);
    EXPECT_EQ(t.start.dosName, "A:\\O1001.NC");
    EXPECT_EQ(t.start.hostPath, Folder() / "O1001.NC");
    EXPECT_EQ(t.start.programSize, text.size() + 11);
    EXPECT_EQ(t.lineBytes, serial.written.size());
    EXPECT_EQ(t.blocks, 3u);
    EXPECT_EQ(t.parityFaults, 0u);
}

TEST_F(WatchTest, ASendCutShortCountsOnlyTheBytesThatLeftTheLine) {
    // The device keeps the last 40 characters it took: they never reach the NC.
    WriteFile("O1002.NC", "%\r\nG01 X10\r\n%\r\n");
    serial.queued = 40;
    const int status = RunWatched({
        {AtMenu, Typed(U"2")},
        {[](const pc98::TextVram& v) { return Shows(9, 7, "A:\\O1002.NC")(v); }, {Special(SpecialKey::Enter)}},
        {AtMenu, Typed(U"4")},
    });
    EXPECT_EQ(status, err::DeviceTimeout);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "end error 24"}));
    // Guards the subtraction below: the sizes are unsigned, and a shorter output would wrap round
    // to a huge number. The file has 15 bytes, so passing 40 takes bytes sent besides the program.
    ASSERT_GT(serial.written.size(), 40u);
    EXPECT_EQ(recorder.last.lineBytes, serial.written.size() - 40);
}

}  // namespace
}  // namespace kald::testing
