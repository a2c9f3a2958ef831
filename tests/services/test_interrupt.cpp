/*
 * Calls go through an InterruptDoor to a handler that stores the registers it was given and then
 * changes some of them. The first tests compare the stored copy with the caller's output record,
 * so both directions of the call are checked apart. The others cover a door with no handler, which
 * hands the input back, and the helpers for byte halves and the carry flag.
 */
#include "services/interrupt.h"

#include <gtest/gtest.h>

#include <vector>

namespace kald {
namespace {

// Keeps what each call brought and answers with registers of its own.
class Recorder : public InterruptHandler {
public:
    struct Call {
        int number;
        RegistersX regs;
    };
    std::vector<Call> calls;

    void Interrupt(int number, RegistersX& regs) override {
        // The copy has to be taken before the writes below, because regs is a reference and the
        // record would otherwise hold the answer in place of the input.
        calls.push_back({number, regs});
        regs.ax = static_cast<std::uint16_t>(regs.ax + 1);
        regs.di = 0xD1D1;
        regs.flags |= flag::Carry;
        regs.es = 0x2000;
    }
};

// All eight values differ, so a register passed in another's place shows up in the comparison.
Registers Loaded() { return Registers{0x0100, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707, 0x0800}; }

TEST(InterruptDoorTest, PassesEveryRegisterInAndTheAnswerOut) {
    Recorder recorder;
    InterruptDoor door(&recorder);

    Registers out{};
    door.Call(0x21, Loaded(), out);
    ASSERT_EQ(recorder.calls.size(), 1u);
    const RegistersX& seen = recorder.calls[0].regs;
    EXPECT_EQ(recorder.calls[0].number, 0x21);
    Registers in = Loaded();
    EXPECT_EQ(std::vector<std::uint16_t>({seen.ax, seen.bx, seen.cx, seen.dx, seen.bp, seen.si, seen.di, seen.flags}),
              std::vector<std::uint16_t>({in.ax, in.bx, in.cx, in.dx, in.bp, in.si, in.di, in.flags}));
    EXPECT_EQ(seen.ds, -1) << "a call without segments leaves them unchanged";
    EXPECT_EQ(seen.es, -1);
    EXPECT_EQ(out.ax, 0x0101);
    EXPECT_EQ(out.bx, 0x0202);
    EXPECT_EQ(out.di, 0xD1D1);
    EXPECT_TRUE(Carry(out));
}

TEST(InterruptDoorTest, OneRecordAsBothInAndOut) {
    Recorder recorder;
    InterruptDoor door(&recorder);

    Registers regs = Loaded();
    door.Call(0x33, regs, regs);
    EXPECT_EQ(recorder.calls.at(0).regs.ax, 0x0100);
    EXPECT_EQ(regs.ax, 0x0101);
    EXPECT_EQ(regs.dx, 0x0404);
    EXPECT_EQ(regs.di, 0xD1D1);

    RegistersX x;
    // Only the base part is assigned, so es keeps its -1 while ds is set by hand.
    static_cast<Registers&>(x) = Loaded();
    x.ds = 0x1000;
    door.Call(0x21, x, x);
    EXPECT_EQ(recorder.calls.at(1).regs.ds, 0x1000);
    EXPECT_EQ(recorder.calls.at(1).regs.es, -1);
    EXPECT_EQ(x.ax, 0x0101);
    EXPECT_EQ(x.ds, 0x1000);
    EXPECT_EQ(x.es, 0x2000);
}

TEST(InterruptDoorTest, WithoutAHandlerNothingAnswers) {
    InterruptDoor door;
    Registers out{};
    door.Call(0x33, Loaded(), out);
    EXPECT_EQ(out.ax, 0x0100);
    EXPECT_EQ(out.flags, 0x0800);
    EXPECT_EQ(out.di, 0x0707);
}

TEST(InterruptDoorTest, ByteHalves) {
    Registers r{};
    r.ax = 0x1234;
    SetAH(r, 0x05);
    EXPECT_EQ(r.ax, 0x0534);
    SetAL(r, 0xFF);
    EXPECT_EQ(r.ax, 0x05FF);
    EXPECT_EQ(AH(r), 0x05);
    EXPECT_EQ(AL(r), 0xFF);
    SetCarry(r, true);
    SetCarry(r, false);
    EXPECT_EQ(r.flags, 0);
}

}  // namespace
}  // namespace kald
