/*
 * Runs the mouse module over an INT 33h that is played by a spy, which records the registers of
 * each call as they came in. The fixture answers as a driver would, and its tests compare the
 * sequence of AX values the module sent. The last test leaves the interrupt unanswered and checks
 * that the operations raise an error without touching the screen.
 */
#include "mouse/mouse.h"

#include <gtest/gtest.h>

#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/interrupt_spy.h"
#include "support/manual_clock.h"
#include "support/raised.h"

namespace kald::testing {
namespace {

// A driver of our own behind INT 33h that answers the functions the module uses, and the
// module over it.
class MouseModuleTest : public ::testing::Test {
protected:
    // Functions without a case leave the registers as they came. The position is fixed, while the
    // buttons come from the field, so a test sets that before it asks.
    void Driver(int, RegistersX& r) {
        switch (r.ax) {
            case 0x0000: r.ax = 0xFFFF; r.bx = 2; break;
            case 0x0003: r.bx = buttons; r.cx = 639; r.dx = 399; break;
            default: break;
        }
    }
    // Reads the saved input, because Driver overwrites AX when it answers function 0000h.
    std::vector<std::uint16_t> Functions() const {
        std::vector<std::uint16_t> f;
        for (const auto& c : spy.calls) f.push_back(c.in.ax);
        return f;
    }
    std::uint16_t buttons = 0;
    // The order of the members from here on matters: each is built from ones declared above it, so
    // moving one up would hand out an object not yet constructed.
    InterruptDoor door;
    InterruptSpy spy{door, [this](int n, RegistersX& r) { Driver(n, r); }};
    testing::ManualClock clock;
    pc98::Pc98 machine{clock};
    CountingSteps steps;
    ErrorMechanism errors;
    Console console{machine, steps, errors};
    mouse::Mouse mouse{console, errors, door};
};

TEST_F(MouseModuleTest, ThePresenceTestAsksOnceAndShowAndHideReachTheDriverInTurn) {
    // Found only reports what is known so far: 0 until some operation has run the presence test,
    // -1 once a driver has answered it.
    EXPECT_EQ(mouse.Found(), 0);
    mouse.MouseHide();  // right after start: the pointer is already hidden
    EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0x0000})) << "only the presence test";
    EXPECT_EQ(mouse.Found(), -1);
    EXPECT_EQ(mouse.MousePresent(), -1);
    mouse.MouseShow();
    mouse.MouseShow();
    mouse.MouseHide();
    mouse.MouseHide();
    mouse.MouseShow();
    // Five requests send three calls, since a second show or hide in a row goes no further.
    // MousePresent adds none once the driver is found.
    EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0x0000, 0x0001, 0x0002, 0x0001}));
    EXPECT_EQ(mouse.Shown(), -1);
    for (const auto& c : spy.calls) {
        EXPECT_EQ(c.number, 0x33);
        // The OR is 0 only when all four registers are 0.
        EXPECT_EQ(c.in.bp | c.in.si | c.in.di | c.in.flags, 0);
    }
}

TEST_F(MouseModuleTest, TheFirstResetReachesTheDriverTwiceAndLeavesTheShownFlag) {
    mouse.MouseReset();
    // The presence test and the reset itself use the same function number, hence two equal
    // entries.
    EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0x0000, 0x0000}));
    mouse.MouseShow();
    mouse.MouseReset();
    EXPECT_EQ(mouse.Shown(), -1);
    EXPECT_EQ(Functions().back(), 0x0000);
}

TEST_F(MouseModuleTest, SetModeHidesClearsTheScreenAndSetsTheTextCursor) {
    // The pointer has to be visible first, or set mode would have nothing to hide and 0002h would
    // not be sent.
    mouse.MouseShow();
    machine.Vram().Set(3, 3, 'Z', 0x41);
    console.ConsoleSetColor(15);
    // Drops the presence test and the show, leaving just the calls of set mode.
    spy.calls.clear();
    mouse.MouseSetMode();
    EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0x0002, 0x000A}));
    const auto& mode = spy.calls.back().in;
    EXPECT_EQ(mode.bx, 0x0000);
    EXPECT_EQ(mode.cx, 0x70FF);
    EXPECT_EQ(mode.dx, 0x0500);
    EXPECT_EQ(machine.Vram().Code(3, 3), ' ');
    EXPECT_EQ(machine.Vram().Attr(3, 3), 0xE1);
}

TEST_F(MouseModuleTest, StateGivesThePositionAndBothButtonsIgnoringHigherBits) {
    struct Case {
        std::uint16_t bx;
        std::int16_t left, right;
    } cases[] = {{0x0000, 0, 0}, {0x0001, -1, 0}, {0x0002, 0, -1}, {0x0003, -1, -1}, {0xFFFC, 0, 0}, {0xFFFF, -1, -1}};
    for (const auto& c : cases) {
        buttons = c.bx;
        // The buttons start at 7, which is neither 0 nor -1, so a result that was never written
        // fails.
        std::int16_t y = 0, x = 0, left = 7, right = 7;
        mouse.MouseGetState(y, x, left, right);
        EXPECT_EQ(y, 399);
        EXPECT_EQ(x, 639);
        EXPECT_EQ(left, c.left) << c.bx;
        EXPECT_EQ(right, c.right) << c.bx;
    }
}

TEST(MouseModuleWithoutDriverTest, EveryOperationRaises68AndEachTestAsksAgain) {
    // Nothing answers INT 33h: the registers come back as they went, AX = 0.
    InterruptDoor door;
    InterruptSpy spy{door};
    testing::ManualClock clock;
    pc98::Pc98 machine(clock);
    CountingSteps steps;
    ErrorMechanism errors;
    Console console{machine, steps, errors};
    mouse::Mouse mouse{console, errors, door};
    EXPECT_EQ(mouse.MousePresent(), 0);
    EXPECT_EQ(mouse.MousePresent(), 0);
    machine.Vram().Set(1, 1, 'Z', 0x41);
    const std::vector<std::function<void()>> operations = {
        [&] { mouse.MouseReset(); }, [&] { mouse.MouseSetMode(); }, [&] { mouse.MouseShow(); },
        [&] { mouse.MouseHide(); },
        [&] {
            std::int16_t y, x, l, r;
            mouse.MouseGetState(y, x, l, r);
        },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(ErrorOf(operation), err::DeviceUnavailable);
    }
    EXPECT_EQ(mouse.Found(), 0);
    // Two calls from MousePresent and one from each of the five operations: a failed presence test
    // is not remembered.
    ASSERT_EQ(spy.calls.size(), 7u);
    for (const auto& c : spy.calls) EXPECT_EQ(c.in.ax, 0x0000) << "nothing but the presence test";
    EXPECT_EQ(machine.Vram().Code(1, 1), 'Z') << "set mode fails before it clears the screen";
}

}  // namespace
}  // namespace kald::testing
