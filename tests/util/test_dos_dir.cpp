#include "util/dos_dir.h"

#include <algorithm>
#include <filesystem>

#include "support/interrupt_spy.h"
#include "util/pc98_fixture.h"

namespace kald::testing {
namespace {

class DosDirTest : public Pc98Test {
protected:
    DosDirTest() {
        tmp.Dir("NC/DATA");
        tmp.File("NC/O1001.NC");
        tmp.File("NC/README");
        tmp.File("NC/o2002-second-operation.nc");
        tmp.File("TOP.NC");
    }

    // Every name a search finds, with its attribute, in the order found.
    std::vector<std::pair<std::string, int>> Listing(const std::string& pattern) {
        std::vector<std::pair<std::string, int>> found;
        std::int16_t attr = -7;
        for (std::string n = dos.DirFindFirst(pattern, attr); !n.empty(); n = dos.DirFindNext(attr))
            found.emplace_back(n, attr);
        std::sort(found.begin(), found.end());
        return found;
    }

    util::DosDir dos{services.memory, services.errors, services.interrupts};
};

TEST_F(DosDirTest, CurrentDriveDirectoriesAndDriveCount) {
    EXPECT_EQ(dos.GetCurDrive(), 0);
    EXPECT_EQ(dos.GetCurDir(1), "B:\\");
    ASSERT_EQ(drives.ChangeDir("B:\\NC\\DATA"), 0);
    EXPECT_EQ(dos.GetCurDir(1), "B:\\NC\\DATA\\");
    // A directory deeper than DOS's 64 bytes still has its text.
    const std::string deep(40, 'D');
    tmp.Dir(deep + "/" + deep);
    ASSERT_EQ(drives.ChangeDir("B:\\" + deep + "\\" + deep), 0);
    EXPECT_EQ(dos.GetCurDir(1), "B:\\" + deep + "\\" + deep + "\\");

    // D: is a drive letter (the count reaches it), C: is not a drive.
    TempDir other;
    ASSERT_TRUE(drives.Map('D', other.path(), nullptr));
    drives.SetCurrentDrive(1);
    EXPECT_EQ(dos.GetDriveCount(), 4);
    EXPECT_EQ(dos.GetCurDrive(), 1) << "counting the drives leaves the current one";
    struct Case {
        std::int16_t drive;
        std::int16_t exists;
    } cases[] = {{0, -1}, {1, -1}, {2, 0}, {3, -1}, {4, 0}, {25, 0}};
    for (const auto& c : cases) EXPECT_EQ(dos.DriveExists(c.drive), c.exists) << c.drive;
    EXPECT_EQ(ErrorOf([&] { dos.GetCurDir(2); }), err::DiskNotReady);
    EXPECT_EQ(dos.GetCurDir(3), "D:\\");
}

TEST_F(DosDirTest, SearchesGiveNamesWithTheirAttributes) {
    using L = std::vector<std::pair<std::string, int>>;
    struct Case {
        std::string pattern;
        L found;
    } cases[] = {
        // The root has no "." and "..".
        {"B:\\*.*", {{"NC", 0x10}, {"TOP.NC", 0x20}}},
        // A name without an extension comes without a dot; a host name longer than DOS's 12
        // characters comes whole.
        {"B:\\NC\\*.*",
         {{".", 0x10}, {"..", 0x10}, {"DATA", 0x10}, {"O1001.NC", 0x20}, {"README", 0x20},
          {"o2002-second-operation.nc", 0x20}}},
        {"B:\\NC\\*.NC", {{"O1001.NC", 0x20}, {"o2002-second-operation.nc", 0x20}}},
        {"B:\\NC\\DATA\\*.*", {{".", 0x10}, {"..", 0x10}}},
        {"B:\\NOWHERE\\*.*", {}},
        {"B:\\*.XYZ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Listing(c.pattern), c.found) << c.pattern;

    // No match, or a path too long for any directory: "" and attr as it was.
    for (const std::string& pattern : {std::string("B:\\*.XYZ"), "B:\\" + std::string(5000, 'X')}) {
        std::int16_t attr = 0x55;
        EXPECT_EQ(dos.DirFindFirst(pattern, attr), "");
        EXPECT_EQ(attr, 0x55);
    }
}

TEST_F(DosDirTest, TheSearchAsksForFilesAndDirectoriesWithTheFindAreaInstalledEachTime) {
    InterruptSpy spy{services.interrupts};
    std::int16_t attr = 0;
    dos.DirFindFirst("B:\\*.*", attr);
    dos.DirFindNext(attr);
    dos.DirFindFirst("B:\\NC\\*.*", attr);
    const auto setArea = spy.Of(0x21, 0x1A00);
    const auto first = spy.Of(0x21, 0x4E00);
    ASSERT_EQ(setArea.size(), 2u);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(setArea[0].in.dx, setArea[1].in.dx);
    EXPECT_EQ(first[0].in.cx, 0x30);
    EXPECT_EQ(services.memory.DataReadString(first[1].in.dx), "B:\\NC\\*.*");
    // The machine fills the area from byte 30 to its end: room for any host name.
    EXPECT_GE(machine.GetDataSegment().Room(setArea[0].in.dx), 30u + 256u);
}

}  // namespace
}  // namespace kald::testing
