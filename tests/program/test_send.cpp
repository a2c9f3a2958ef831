// Sending from the menu on the scripted machine: the tape on the line and the file on the
// screen, a cancel that opens nothing, and the ways a send fails.

#include <filesystem>

#include "program/program_fixture.h"
#include "base/sjis.h"
#include "support/dialog_script.h"
#include "support/interrupt_spy.h"
#include "support/tape.h"

namespace kald::testing {
namespace {

using pc98::SpecialKey;

const auto InDialog = [](const std::string& selected) {
    return Both(Shows(1, 18, SJ("＝＝＝パソコンからＮＣへ転送＝＝＝")), Selection(selected));
};

class SendTest : public ProgramTest {
protected:
    SendTest() {
        WriteFile("XFRCNF.CNF", "4800\r\n");
        std::filesystem::create_directory(Folder() / "NC");
    }

    // The program from its start with drive A: the test's folder; its current directory is
    // that folder, so the dialog opens at A:\. The steps as DialogScript gives them; keep,
    // when given, is made once the services are there and lives as long as they run.
    int RunProgram(std::vector<Step> steps, std::function<std::shared_ptr<void>(Services&)> keep = {}) {
        script = std::make_unique<DialogScript>(std::move(steps));
        return RunServices(
            script->Script(),
            [this, keep](Services& services) -> Body {
                std::shared_ptr<void> kept = keep ? keep(services) : nullptr;
                auto spy = std::make_shared<InterruptSpy>(services.interrupts);
                script->Watch(spy.get());
                auto program = std::make_shared<app::Program>(services);
                return [this, program, spy, kept] {
                    program->StartUp();
                    script->Watch(nullptr);
                };
            },
            [this](pc98::Drives& d) { EXPECT_TRUE(d.Map('A', Folder().path(), nullptr)); });
    }

    // The NC end of the line.
    FakeSerialHost& nc = serial;
    bool Closed() const { return nc.opens() > 0 && !nc.open; }
    std::unique_ptr<DialogScript> script;
};

TEST_F(SendTest, TheTapeGoesOutAndTheFileShowsAsTextUpToItsEndMark) {
    // CR and space are left out, and so are 8Dh and A0h, here the lead byte of 工 and the
    // trail byte of 唖; nothing after the 1Ah goes out or shows.
    WriteFile("NC/O1001.NC", "%\r\nG01 X10\r\n" + SJ("(加工唖)") + "\r\n%\r\n\x1A" + "NOT SENT\r\n");
    const std::string body = "\xA5\x0A\x47\x30\xB1\xD8\xB1\x30\x0A\x28\x89\xC1\x48\x88\xA9\x0A\xA5\x0A";
    nc.pauseAt = 1 + 100 + body.size();
    pc98::TextVram echoed;
    int bellsDuringSend = -1;
    const int status = RunProgram({
        {AtMenu, Typed(U"2")},
        {InDialog("A:\\XFRCNF.CNF"), {Special(SpecialKey::Tab)}},
        {InDialog("A:\\NC\\"), {Special(SpecialKey::Enter)}},
        {InDialog("A:\\NC\\..\\"), {Special(SpecialKey::Tab)}},
        {InDialog("A:\\NC\\O1001.NC"), {Special(SpecialKey::Enter)}},
        // At the trailer: ESC and other keys do nothing to the send, CTRL+C rings.
        {[&](const pc98::TextVram& v) { return nc.written.size() == nc.pauseAt && (echoed = v, true); },
         {Special(SpecialKey::Escape), Char(U'x'), CtrlKey('C')}},
        {[&](const pc98::TextVram& v) { return AtMenu(v) && Closed() && (bellsDuringSend = terminal.bells, true); },
         Typed(U"4")},
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(script->Unfinished(), 0u) << script->Stuck();
    EXPECT_EQ(nc.written, Tape(body));
    EXPECT_EQ(nc.opens(), 1);
    ASSERT_TRUE(nc.settings.has_value());
    EXPECT_EQ(nc.settings->speed, 4800);
    EXPECT_EQ(bellsDuringSend, 1);

    // Every byte read shows where the dialog left the cursor: CR and LF each end a line, a
    // double-byte character shows as the character it is.
    std::string shown;
    for (int r = 1; r <= 24; ++r) shown += RowBytes(echoed, r);
    for (const std::string& text : {std::string("G01 X10"), SJ("(加工唖)")})
        EXPECT_NE(shown.find(text), std::string::npos) << text;
    EXPECT_EQ(shown.find("NOT SENT"), std::string::npos);
    int row = 1;
    while (row < 24 && RowBytes(echoed, row, 1, 7) != "G01 X10") ++row;
    EXPECT_EQ(RowBytes(echoed, row - 2, 1, 1), "%");
    EXPECT_EQ(RowBytes(echoed, row + 2, 1, 8), SJ("(加工唖)"));
    EXPECT_EQ(echoed.Code(row + 2, 2), 0x89C1);
    EXPECT_EQ(RowBytes(echoed, row + 4, 1, 1), "%");
    EXPECT_EQ(echoed.Attr(row, 1) & 0xFF, 0xE1);
}

TEST_F(SendTest, StopPressedInTheDialogBreaksNoLaterSend) {
    // Nothing in the dialog acts on the break; it is gone when the line begins to wait.
    WriteFile("O1001.NC", "%\r\n%\r\n");
    const int status = RunProgram({
        {AtMenu, Typed(U"2")},
        {InDialog("A:\\O1001.NC"), {Special(SpecialKey::F12)}},
        {InDialog("A:\\O1001.NC"), {Special(SpecialKey::Enter)}},
        {[&](const pc98::TextVram& v) { return AtMenu(v) && Closed(); }, Typed(U"4")},
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(script->Unfinished(), 0u) << script->Stuck();
    EXPECT_EQ(nc.written, Tape("\xA5\x0A\xA5\x0A"));
}

TEST_F(SendTest, CancelClearsTheScreenAndOpensNothing) {
    WriteFile("O1001.NC", "%\r\n%\r\n");
    int cancels = 0;
    const int status = RunProgram({
        {AtMenu, Typed(U"2")},
        {InDialog("A:\\O1001.NC"), {Special(SpecialKey::Escape)}},
        {[&](const pc98::TextVram& v) { return AtMenu(v) && ++cancels; }, Typed(U"2")},
        {InDialog("A:\\O1001.NC"), {MouseEvent(20, 62, true)}},
        {[](const pc98::TextVram& v) { return (v.Attr(21, 61) & 0xFF) == 0xC5; }, {MouseEvent(20, 62, false)}},
        {[&](const pc98::TextVram& v) { return AtMenu(v) && ++cancels; }, Typed(U"4")},
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(nc.opens(), 0);
}

TEST_F(SendTest, AFileGoneBeforeItIsOpenedEndsWithError53AfterThePortOpened) {
    WriteFile("O1001.NC", "%\r\n%\r\n");
    const int status = RunProgram({
        {AtMenu, Typed(U"2")},
        {[&](const pc98::TextVram& v) { return InDialog("A:\\O1001.NC")(v) && std::filesystem::remove(Folder() / "O1001.NC"); },
         {Special(SpecialKey::Enter)}},
    });
    EXPECT_EQ(status, err::FileNotFound);
    EXPECT_EQ(nc.opens(), 1);
    EXPECT_EQ(nc.written, "");
}

TEST_F(SendTest, WithoutAMouseDriverSendingEndsWithError68BeforeAnythingIsShown) {
    WriteFile("O1001.NC", "%\r\n%\r\n");
    bool titleShown = false;
    const auto watchTitle = [&](const pc98::TextVram& v) {
        titleShown = titleShown || Shows(1, 18, SJ("＝＝＝パソコンからＮＣへ転送＝＝＝"))(v);
        return false;
    };
    // Nothing answers INT 33h; everything else is answered as before.
    const int status = RunProgram({{AtMenu, Typed(U"2")}, {watchTitle, {}}}, [](Services& s) -> std::shared_ptr<void> {
        InterruptHandler* machine = s.interrupts.Handler();
        return std::make_shared<InterruptSpy>(s.interrupts, [machine](int number, RegistersX& regs) {
            if (number != 0x33) machine->Interrupt(number, regs);
        });
    });
    EXPECT_EQ(status, err::DeviceUnavailable);
    EXPECT_FALSE(titleShown);
    EXPECT_EQ(nc.opens(), 0);
    std::string report;
    for (int r = 1; r <= 24; ++r) report += RowBytes(screen, r);
    EXPECT_NE(report.find(SJ("デバイスが準備されていません(ERR=68)")), std::string::npos);
}

}  // namespace
}  // namespace kald::testing
