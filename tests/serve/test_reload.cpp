// What a new reading of kald.toml means for each line the server runs.

#include "serve/reload.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kald::serve {
namespace {

// Profiles made here differ in their port alone, so any change Compare sees comes from there.
host::MachineProfile At(const std::string& port) {
    host::MachineProfile p;
    p.name = "lathe";
    p.port = port;
    return p;
}

TEST(Reload, EachLineIsKeptChangedOrRemovedByItsOwnTableAlone) {
    const auto a = At("/dev/ttyUSB0"), b = At("/dev/ttyUSB1");
    // The line runs with table a in each case. next is a change still waiting to take effect,
    // leaving says the line is already on its way out, and wanted is what the file now holds, null
    // if the machine is no longer in it.
    const struct {
        std::optional<host::MachineProfile> next;
        bool leaving;
        const host::MachineProfile* wanted;
        Reloaded fate;
    } cases[] = {
        {{}, false, &a, Reloaded::AsItWas},
        {{}, false, &b, Reloaded::Changed},
        {{}, false, nullptr, Reloaded::Removed},
        {{}, true, nullptr, Reloaded::AsItWas},  // leaving already
        {{}, true, &a, Reloaded::Kept},          // back before its station had ended
        {b, false, &a, Reloaded::Kept},          // the change called off
        {b, false, &b, Reloaded::AsItWas},       // the same change again
        {a, false, &b, Reloaded::Changed},
    };
    for (const auto& c : cases) {
        // c refers into the array, so the difference of the pointers is the row's index.
        SCOPED_TRACE(std::to_string(&c - cases));
        EXPECT_EQ(Compare(a, c.next, c.leaving, c.wanted), c.fate);
    }
}

TEST(Reload, TheMachinesNamedOrEveryOneOfTheFileAreServed) {
    testing::TempDir dir;
    dir.File("kald.toml", "[machine.lathe]\nport = \"/dev/ttyUSB0\"\n[machine.mill]\nport = \"/dev/ttyUSB1\"\n");
    // This machine has a baud rate but no port, and the file is refused.
    dir.File("bad.toml", "[machine.a]\nbaud = 9600\n");
    std::vector<host::MachineProfile> wanted;
    ASSERT_TRUE(LoadServed(dir / "kald.toml", {}, &wanted));
    EXPECT_EQ(wanted.size(), 2u);
    // A name the file does not hold, press, is passed over without failing the call. The list is
    // replaced, not added to: two entries become one.
    ASSERT_TRUE(LoadServed(dir / "kald.toml", {"mill", "press"}, &wanted));
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_EQ(wanted[0].port, "/dev/ttyUSB1");
    EXPECT_FALSE(LoadServed(dir / "bad.toml", {}, &wanted));
    EXPECT_EQ(wanted.size(), 1u) << "a file refused changes nothing";
}

}  // namespace
}  // namespace kald::serve
