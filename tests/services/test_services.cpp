#include <gtest/gtest.h>

#include "pc98/pc98.h"
#include "services/services.h"
#include "support/fake_serial.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"

namespace kald {
namespace {

TEST(Services, AnInterruptCallIsAStepAndTrappedKeysNeverReachTheKeyboardBios) {
    testing::ManualClock clock;
    pc98::Pc98 m(clock);
    Services services(m);
    int bells = 0;
    services.traps.KeyTrapDefine(15, std::string{'\x10', '\x2B'});
    services.traps.KeyTrapSetHandler(15, [&] { ++bells; });
    services.traps.KeyTrapOn(15);

    m.PressHostKey(testing::CtrlKey('C').key);
    m.PressHostKey(testing::Char(U'A').key);
    Registers regs{};
    regs.ax = 0x0500;
    services.interrupts.Call(0x18, regs, regs);
    EXPECT_EQ(bells, 1);               // the pending trap ran when the call returned
    EXPECT_EQ(regs.ax & 0xFF, 'A');    // and the key poll saw only the other key
    EXPECT_EQ(BH(regs) & 1, 1);

    regs = {};
    regs.ax = 0x0500;
    services.interrupts.Call(0x18, regs, regs);
    EXPECT_EQ(BH(regs) & 1, 0);
}

}  // namespace
}  // namespace kald
