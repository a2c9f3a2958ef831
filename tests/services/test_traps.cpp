/*
 * A key press goes through two stages here: Hook decides whether it belongs to a trap and leaves
 * it pending, and Dispatch later runs the handler. The tests call both by hand, and the fixture's
 * step object also calls Dispatch when a step ends, so switching a trap on can run a handler at
 * once. Handlers set through Define append their trap number to a shared list, which shows what
 * ran and in which order.
 */
#include <gtest/gtest.h>

#include "services/traps.h"
#include "support/counting_steps.h"
#include "support/raised.h"

namespace kald {
namespace {

class TrapsTest : public ::testing::Test {
protected:
    ErrorMechanism errors;
    // The traps' own operations end their steps too, and pending handlers run there.
    testing::CountingSteps steps{[this] { traps.Dispatch(); }};
    // The lambda above uses this member, which is declared later, so no step may end before it is
    // built.
    KeyTraps traps{errors, steps};
    std::vector<int> fired;

    void Define(int trap, std::uint8_t shift, std::uint8_t scan) {
        traps.KeyTrapDefine(trap, std::string{static_cast<char>(shift), static_cast<char>(scan)});
        traps.KeyTrapSetHandler(trap, [this, trap] { fired.push_back(trap); });
    }
};

TEST_F(TrapsTest, MatchesTheWholeShiftByteAndOnlyWhileNotOff) {
    Define(17, 0x00, 0x00);
    EXPECT_FALSE(traps.Hook(0x00, 0x00));  // off: the key goes to the buffer
    traps.KeyTrapOn(17);
    EXPECT_FALSE(traps.Hook(0x04, 0x00));  // KANA lock: not the trap's key
    EXPECT_TRUE(traps.Hook(0x00, 0x00));
    EXPECT_TRUE(fired.empty());  // nothing runs inside the hook
    traps.Dispatch();
    EXPECT_EQ(fired, std::vector<int>{17});
    traps.Dispatch();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TrapsTest, StopHoldsThePressAndOnFiresIt) {
    Define(15, 0x10, 0x2B);
    traps.KeyTrapStop(15);
    EXPECT_TRUE(traps.Hook(0x10, 0x2B));
    traps.Dispatch();
    EXPECT_TRUE(fired.empty());
    traps.KeyTrapOn(15);  // the step boundary of KeyTrapOn runs the held press
    EXPECT_EQ(fired, std::vector<int>{15});
}

TEST_F(TrapsTest, OffForgetsAPendingPress) {
    Define(15, 0x10, 0x2B);
    traps.KeyTrapStop(15);
    traps.Hook(0x10, 0x2B);
    // Off drops the press held by Stop, so On has nothing left to fire.
    traps.KeyTrapOff(15);
    traps.KeyTrapOn(15);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TrapsTest, AHandlersOwnTrapIsHeldWhileItRunsAndFiresAfter) {
    int runs = 0;
    traps.KeyTrapDefine(15, std::string{'\x10', '\x2B'});
    traps.KeyTrapSetHandler(15, [&] {
        ++runs;
        EXPECT_EQ(traps.State(15), TrapState::TrapStop);
        // Only the first run presses the key again; doing so in each run would keep refiring the
        // trap.
        if (runs == 1) {
            traps.Hook(0x10, 0x2B);  // pressed again while the handler runs
            traps.Dispatch();             // a step of the handler: its own trap does not fire
            EXPECT_EQ(runs, 1);
        }
    });
    traps.KeyTrapOn(15);
    traps.Hook(0x10, 0x2B);
    traps.Dispatch();
    // The press made during the first run fires within the same outer Dispatch.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(traps.State(15), TrapState::TrapOn);
}

TEST_F(TrapsTest, AnotherTrapRunsBetweenTheStepsOfAHandler) {
    Define(16, 0x12, 0x2B);
    traps.KeyTrapOn(16);
    traps.KeyTrapDefine(15, std::string{'\x10', '\x2B'});
    traps.KeyTrapSetHandler(15, [&] {
        traps.Hook(0x12, 0x2B);
        traps.Dispatch();
        fired.push_back(15);
    });
    traps.KeyTrapOn(15);
    traps.Hook(0x10, 0x2B);
    traps.Dispatch();
    // The inner Dispatch runs trap 16 to its end before the handler of 15 records itself.
    EXPECT_EQ(fired, (std::vector<int>{16, 15}));
}

TEST_F(TrapsTest, AHandlerThatLeavesForANamedPointKeepsItsTrapUsable) {
    traps.KeyTrapDefine(17, std::string{'\x00', '\x00'});
    traps.KeyTrapSetHandler(17, [] { throw JumpToPoint{1}; });
    traps.KeyTrapOn(17);
    traps.Hook(0, 0);
    EXPECT_THROW(traps.Dispatch(), JumpToPoint);
    // The stop that holds during a handler is undone even when it leaves by an exception, and the
    // press is not kept.
    EXPECT_EQ(traps.State(17), TrapState::TrapOn);
    EXPECT_FALSE(traps.Pending(17));
}

TEST_F(TrapsTest, NothingIsDispatchedWhileTheErrorHandlerRuns) {
    Define(15, 0x10, 0x2B);
    traps.KeyTrapOn(15);
    errors.ErrorTrapSet([&] {
        traps.Hook(0x10, 0x2B);
        traps.Dispatch();
        EXPECT_TRUE(fired.empty());
        // Raising the same error again ends the handler, and Handle gives back error 53.
        errors.RaiseError(errors.LastError());
    });
    RuntimeError reported = errors.Handle(RuntimeError{53, {}});
    EXPECT_EQ(reported.number, 53);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TrapsTest, BadArgumentsRaiseError5) {
    const auto number = testing::ErrorOf;
    EXPECT_EQ(number([&] { traps.KeyTrapDefine(14, std::string(2, '\0')); }), 5);
    EXPECT_EQ(number([&] { traps.KeyTrapDefine(26, std::string(2, '\0')); }), 5);
    EXPECT_EQ(number([&] { traps.KeyTrapDefine(15, "x"); }), 5);
    EXPECT_EQ(number([&] { traps.KeyTrapOn(30); }), 5);
    // Codes 0 and 256 cannot be raised and become error 5, while 255 passes as itself.
    EXPECT_EQ(number([&] { errors.RaiseError(0); }), 5);
    EXPECT_EQ(number([&] { errors.RaiseError(256); }), 5);
    EXPECT_EQ(number([&] { errors.RaiseError(255); }), 255);
}

}  // namespace
}  // namespace kald
