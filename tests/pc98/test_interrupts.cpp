/*
 * Drives the machine's software interrupts (18h for keys, 21h for DOS calls, 33h for the mouse)
 * with hand-built register sets, then checks the registers, the data segment, the fake terminal
 * and the drives. The base fixture joins a temporary folder, a fake terminal, a listing counter
 * and a manual clock into one machine, and each call enters through its interrupt table. Strings
 * and search results travel through areas allocated in the data segment, so a test writes its
 * input there, makes the call and reads the answer back from the same offsets. DOS calls report
 * failure by the carry flag with a code in AX. Searches also depend on an earlier call that sets
 * the transfer area. The name matcher and the data segment are tested directly as well.
 */
#include "pc98/interrupts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/posix_drive.h"
#include "services/interrupt.h"
#include "pc98/terminal.h"
#include "pc98/data_segment.h"
#include "pc98/drives.h"
#include "pc98/pc98.h"
#include "pc98/mouse_driver.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace kald::pc98 {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The search tests create this folder under its host name and expect these two bytes back. Code
// that split a path at each 5Ch byte would cut the name in half.
const std::string kSo = "\x83\x5C";  // ソ: its trail byte is the separator "\"

using testing::FakeTerminal;
using testing::MouseEvent;

// The function number goes in the high byte of AX: 0x4E00 is AH = 4Eh with AL = 0. SI, DS and the
// flags keep their RegistersX defaults, so a test that needs others sets them on the result.
RegistersX Regs(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    RegistersX r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    return r;
}

// The host's drive, counting the listings it makes.
struct CountingDrive final : HostDrive {
    std::optional<std::string> WorkingDirectory(std::string& why) override { return real.WorkingDirectory(why); }
    std::optional<std::string> RealDirectory(const std::string& path, std::string& why) override {
        return real.RealDirectory(path, why);
    }
    Presence Look(const std::string& path) override { return real.Look(path); }
    std::vector<std::string> Names(const std::string& dir) override { return real.Names(dir); }
    std::optional<std::vector<HostEntry>> List(const std::string& dir) override {
        // Only List is counted; Names and the other look-ups pass through without touching the
        // count.
        ++listings;
        return real.List(dir);
    }
    std::uint16_t Enter(const std::string& path) override { return real.Enter(path); }
    host::PosixDrive real;
    int listings = 0;
};

// The whole machine side over a temporary folder mapped as drive B:, answering the program's interrupts.
class InterruptsTest : public ::testing::Test {
protected:
    explicit InterruptsTest(bool mouseInstalled = true)
        : machine(clock, {.terminal = &terminal, .drive = &disk, .mouseDriver = mouseInstalled}) {
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a failed mapping is
        // recorded here and the test body still runs.
        EXPECT_TRUE(drives.Map('B', tmp.path(), nullptr));
    }
    // The door the program's calls come through, straight to the machine's handlers.
    struct Door final : InterruptHandler {
        explicit Door(Pc98& m) : machine(m) {}
        void Interrupt(int number, RegistersX& regs) override { machine.GetInterrupts().Interrupt(number, regs); }
        Pc98& machine;
    };

    // The registers are taken by value: the caller's set stays as it was, and the answer is in the
    // returned copy.
    RegistersX Int(int number, RegistersX regs) {
        door.Interrupt(number, regs);
        return regs;
    }

    struct Listing {
        std::vector<std::string> names;
        std::vector<int> attributes;
        std::uint16_t end = 0;  // AX with the carry that ended the search
        // Sorts a copy, so that names stays in step with attributes, index by index.
        std::vector<std::string> Sorted() const {
            auto s = names;
            std::sort(s.begin(), s.end());
            return s;
        }
    };

    // Find first and find next until carry, the way the file dialog walks a directory.
    Listing Search(const std::string& pattern, std::uint16_t mask = 0x30, std::uint16_t area = 0) {
        // Offset 0 can stand for "the usual area" because no allocated area is expected to start
        // there; DataSegmentTest checks this for the first one.
        if (area == 0) area = findArea;
        // The closing NUL has to be written each time, or the tail of a longer earlier pattern
        // would still follow a shorter one. The area holds 128 bytes, so a pattern may have up to
        // 127.
        data.WriteBytes(patternArea, pattern + '\0');
        // Function 1Ah names the area that find first and find next fill, so it has to come before
        // them.
        Int(0x21, Regs(0x1A00, 0, 0, area));
        RegistersX r = Int(0x21, Regs(0x4E00, 0, mask, patternArea));
        Listing listing;
        // Each find next overwrites the same area, so the name and attribute are copied out before
        // the next call. If find first itself fails, the loop never runs and end holds that
        // failure's code.
        while (!Carry(r)) {
            listing.names.push_back(data.ReadString(static_cast<std::uint16_t>(area + dos::kFindName)));
            listing.attributes.push_back(*data.At(static_cast<std::uint16_t>(area + dos::kFindAttribute)));
            r = Int(0x21, Regs(0x4F00));
        }
        listing.end = r.ax;
        return listing;
    }

    // DL counts from 1 here (2 is B:) and 0 means the current drive. When the call fails, the
    // returned string is just what the buffer holds, so failing cases look at result instead.
    std::string CurrentDir(std::uint8_t dl, std::uint16_t buffer, RegistersX* result = nullptr) {
        RegistersX r = Regs(0x4700, 0, 0, dl);
        r.si = buffer;
        r = Int(0x21, r);
        if (result) *result = r;
        return data.ReadString(buffer);
    }

    TempDir tmp;
    FakeTerminal terminal;
    CountingDrive disk;
    testing::ManualClock clock;
    // The machine is given the clock and pointers to the terminal and drive, so those are
    // declared, and thus built, before it and destroyed after it. The references below point into
    // the machine and must follow it.
    Pc98 machine;
    Drives& drives = machine.GetDrives();
    DataSegment& data = machine.GetDataSegment();
    MouseDriver& mouse = machine.GetMouseDriver();
    Door door{machine};
    std::uint16_t patternArea = data.Allocate(128);
    std::uint16_t findArea = data.Allocate(dos::kFindAreaSize);
    std::uint16_t dirBuffer = data.Allocate(dos::kDirBufferSize);
};

TEST_F(InterruptsTest, KeyPollTakesOneKeyPerCallOldestFirst) {
    // Each word has the scan code in its high byte and the character in its low byte: 0x1E41 is
    // scan code 1Eh with "A" (41h).
    for (std::uint16_t data : {0x1E41, 0x1F53, 0x1C0D}) machine.PressKey(KeyPress{data, 0});
    for (std::uint16_t expected : {0x1E41, 0x1F53, 0x1C0D}) {
        RegistersX r = Int(0x18, Regs(0x0500));
        // Bit 0 of BH says whether AX holds a key, so it is checked before the key data means
        // anything.
        EXPECT_EQ(BH(r) & 1, 1);
        EXPECT_EQ(r.ax, expected);
    }
    RegistersX none = Int(0x18, Regs(0x0500));
    EXPECT_EQ(BH(none) & 1, 0);

    // A key the terminal has just delivered is seen by the very next poll.
    pc98::TerminalEvent typed;
    typed.key.ch = U'q';
    terminal.pending = {typed};
    RegistersX r = Int(0x18, Regs(0x0500));
    EXPECT_EQ(BH(r) & 1, 1);
    EXPECT_EQ(AL(r), 'q');
}

TEST_F(InterruptsTest, AnEmptyPollNeverTakesTheKeyThatEndsItsWait) {
    // A loop polled the buffer empty (a dialog closed with the mouse); however long after, the
    // next one empties the buffer before it reads keys. Its poll may sleep, but the key that
    // ends the sleep is the next poll's: taken now, it would be thrown away.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    // The byte in the pipe makes the descriptor readable, so a sleep on it ends at once instead of
    // hanging the test. The key itself comes from the fake terminal's events, not from this byte.
    ASSERT_EQ(write(input[1], "x", 1), 1);
    terminal.inputFd = input[0];
    // Uses up a first empty answer before any event is queued, which puts the machine in the state
    // where the next poll may sleep.
    ASSERT_EQ(BH(Int(0x18, Regs(0x0500))) & 1, 0);
    pc98::TerminalEvent typed;
    typed.key.ch = U'q';
    // The first batch is empty and the second holds the key, so "q" turns up only after the buffer
    // has been found empty.
    terminal.later = {{}, {typed}};
    EXPECT_EQ(BH(Int(0x18, Regs(0x0500))) & 1, 0);
    RegistersX r = Int(0x18, Regs(0x0500));
    EXPECT_EQ(BH(r) & 1, 1);
    EXPECT_EQ(AL(r), 'q');
    close(input[0]);
    close(input[1]);
}

TEST_F(InterruptsTest, AWaitGivenNoEndEndsOnActivityAndOneThatNothingCanEndFailsTheTest) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "x", 1), 1);
    terminal.inputFd = input[0];
    pc98::TerminalEvent typed;
    typed.key.ch = U'q';
    terminal.later = {{}, {typed}};
    // An empty WaitFor sets neither a condition nor a deadline, so the key has to be what ends
    // this wait.
    EXPECT_EQ(machine.Wait({}), WaitEnd::Ready);
    EXPECT_FALSE(machine.Keys().Empty()) << "the wait ended before anything happened";
    close(input[0]);
    close(input[1]);

    // No input to sleep on, no time, no other thread: the test's clock says so at once.
    terminal.inputFd = -1;
    WaitFor never;
    // A condition that stays false leaves the wait without any end of its own.
    never.ready = [] { return false; };
    Pc98 alone(clock);
    // The death test runs the call in a child process, so the abort does not take the other tests
    // with it. The text is matched against what the child prints on its error output.
    EXPECT_DEATH(alone.Wait(never), "without a deadline");
}

class DosSearchTest : public InterruptsTest {
protected:
    // The names cover the cases the searches must tell apart: with and without an extension, lower
    // case, too long for a DOS name field, hidden by a leading dot, and a double-byte name whose
    // second byte looks like a separator.
    DosSearchTest() {
        tmp.Dir("TWO");
        tmp.File("TWO/A.NC", "hello");
        tmp.File("TWO/B.NC");
        tmp.File("README");
        tmp.File("o1234.nc");
        tmp.File("a-much-longer-name.nc");
        tmp.File(".profile");
        tmp.Dir(".cache");
        tmp.Dir("ソ");
        tmp.File("ソ/X.NC");
    }
};

TEST_F(DosSearchTest, ASubdirectoryInHostOrderWithDotEntries) {
    Listing found = Search("B:\\TWO\\*.*");
    EXPECT_EQ(found.end, dos::kNoMoreFiles);
    std::vector<std::string> hostOrder;
    auto listed = drives.List("B:\\TWO");
    ASSERT_TRUE(listed);
    for (const auto& entry : *listed) hostOrder.push_back(entry.name);
    // Compared unsorted: the search must return entries in the order the drive lists them, which
    // differs between hosts, so the expected order is taken from the drive itself.
    EXPECT_EQ(found.names, hostOrder);
    // This has to be fatal, because the loop below takes the first character of each name.
    ASSERT_EQ(found.Sorted(), (std::vector<std::string>{".", "..", "A.NC", "B.NC"}));
    for (std::size_t i = 0; i < found.names.size(); ++i)
        EXPECT_EQ(found.attributes[i], found.names[i][0] == '.' ? 0x10 : 0x20) << found.names[i];
}

TEST_F(DosSearchTest, OnlyFilesAndDirectoriesComeBackAndLinksAsWhatTheyLeadTo) {
    tmp.Dir("ODD");
    // The FIFO, the two links to character devices and the dangling link lead to neither a file
    // nor a directory, so all four must be missing from the result.
    ASSERT_EQ(mkfifo((tmp / "ODD/FIFO.NC").c_str(), 0600), 0);
    fs::create_symlink("/dev/tty", tmp / "ODD/TTY.NC");
    fs::create_symlink("/dev/null", tmp / "ODD/NULL.NC");
    fs::create_symlink(tmp / "ODD/NOWHERE", tmp / "ODD/DANGLING.NC");
    fs::create_symlink(tmp / "README", tmp / "ODD/LINK.NC");
    fs::create_directory_symlink(tmp / "TWO", tmp / "ODD/LINKDIR");
    tmp.File("ODD/PLAIN.NC", "x");
    Listing found = Search("B:\\ODD\\*.*");
    EXPECT_EQ(found.Sorted(), (std::vector<std::string>{".", "..", "LINK.NC", "LINKDIR", "PLAIN.NC"}));
}

TEST_F(DosSearchTest, TheDialogsTwoSearchesOfAFolderListItOnce) {
    // Counted from here on, so listings made while the fixture was set up do not matter.
    const int before = disk.listings;
    Listing files = Search("B:\\*.*", 0);
    // Mask 10h adds directories to the plain files and does not replace them, which is why README
    // and o1234.nc appear in both results.
    Listing directories = Search("B:\\*.*", 0x10);
    EXPECT_EQ(disk.listings, before + 1);
    EXPECT_EQ(files.Sorted(), (std::vector<std::string>{"README", "o1234.nc"}));
    // Strings compare as unsigned bytes: upper case sorts before lower case, and the name starting
    // with 83h comes last.
    EXPECT_EQ(directories.Sorted(), (std::vector<std::string>{"README", "TWO", "o1234.nc", kSo}));

    // Anything else done between two searches, or a wait, and the folder is looked at anew.
    Int(0x21, Regs(0x1900));
    tmp.File("NEW.NC");
    // README, o1234.nc and the new file make three; a reused listing would still give two.
    EXPECT_EQ(Search("B:\\*.*", 0).names.size(), 3u);
    machine.Wait({});
    Search("B:\\*.*");
    // One listing for the first pair of searches, one after the drive query and one after the
    // wait.
    EXPECT_EQ(disk.listings, before + 3);
}

TEST_F(DosSearchTest, TheFindAreaCarriesTimeDateAndSize) {
    Search("B:\\TWO\\A.NC");
    const std::uint8_t* area = data.At(findArea, dos::kFindAreaSize);
    EXPECT_EQ(data.ReadString(static_cast<std::uint16_t>(findArea + dos::kFindName)), "A.NC");
    // The low word of the size, low byte first: "hello" is 5 bytes, so 5 | 0 << 8 gives 5.
    EXPECT_EQ(area[dos::kFindSize] | area[dos::kFindSize + 1] << 8, 5);
    // A DOS date keeps the years since 1980 in its top seven bits, so the high byte shifted right
    // by one is the year offset. A file made just now must give at least 20.
    EXPECT_GE(area[dos::kFindDate + 1] >> 1, 2000 - 1980);
}

TEST_F(DosSearchTest, PatternsMasksAndAreas) {
    // Leaves 64 bytes for the name and its NUL. The 21-byte name fits here but not in the usual
    // 13, so the same pattern finds one entry more.
    std::uint16_t roomy = data.Allocate(dos::kFindName + 64);
    struct Case {
        std::string pattern;
        // 10h lets directories in and 02h hidden names; plain files come back even with 0. So 32h
        // finds .cache and .profile, which 30h leaves out.
        std::uint16_t mask;
        std::uint16_t area;  // 0: DOS's own 43 bytes
        std::vector<std::string> names;
        // Tells an empty result from a bad path: "B:\TWO\" names an existing folder but no file
        // and ends with "no more files", while a missing folder or drive gives "path not found".
        std::uint16_t end;
    } cases[] = {
        // The root has neither "." nor ".."; hidden names stay out; a name longer than the
        // area's 13 bytes is left out rather than cut.
        {"B:\\*.*", 0x30, 0, {"README", "TWO", "o1234.nc", kSo}, dos::kNoMoreFiles},
        {"B:\\*.*", 0x30, roomy, {"README", "TWO", "a-much-longer-name.nc", "o1234.nc", kSo}, dos::kNoMoreFiles},
        {"B:\\*.*", 0x00, 0, {"README", "o1234.nc"}, dos::kNoMoreFiles},
        {"B:\\*.*", 0x32, 0, {".cache", ".profile", "README", "TWO", "o1234.nc", kSo}, dos::kNoMoreFiles},
        {"B:\\*", 0x30, 0, {"README", "TWO", kSo}, dos::kNoMoreFiles},
        {"B:\\" + kSo + "\\*.*", 0x30, 0, {".", "..", "X.NC"}, dos::kNoMoreFiles},
        {"B:\\O????.NC", 0x30, 0, {"o1234.nc"}, dos::kNoMoreFiles},
        {"b:\\two\\b.nc", 0x30, 0, {"B.NC"}, dos::kNoMoreFiles},
        {"B:\\NOTHING.*", 0x30, 0, {}, dos::kNoMoreFiles},
        {"B:\\TWO\\", 0x30, 0, {}, dos::kNoMoreFiles},
        {"B:\\MISSING\\*.*", 0x30, 0, {}, dos::kPathNotFound},
        {"Z:\\*.*", 0x30, 0, {}, dos::kPathNotFound},
    };
    for (const auto& c : cases) {
        Listing found = Search(c.pattern, c.mask, c.area);
        EXPECT_EQ(found.Sorted(), c.names) << c.pattern << " mask " << c.mask;
        EXPECT_EQ(found.end, c.end) << c.pattern;
    }
}

TEST_F(DosSearchTest, ARelativePatternSearchesTheCurrentDirectory) {
    // Drives count from 0 here, so 1 is B:, unlike DL in function 47h.
    drives.SetCurrentDrive(1);
    ASSERT_EQ(drives.ChangeDir("B:\\TWO"), 0);
    EXPECT_EQ(Search("*.NC").Sorted(), (std::vector<std::string>{"A.NC", "B.NC"}));
    // A drive letter without a separator still starts from that drive's current directory, here
    // TWO.
    EXPECT_EQ(Search("B:A.*").names, (std::vector<std::string>{"A.NC"}));
}

TEST_F(DosSearchTest, EachFindAreaContinuesItsOwnSearch) {
    std::uint16_t other = data.Allocate(dos::kFindAreaSize);
    auto nameIn = [&](std::uint16_t area) {
        return data.ReadString(static_cast<std::uint16_t>(area + dos::kFindName));
    };
    data.WriteBytes(patternArea, std::string("B:\\TWO\\?.NC") + '\0');
    Int(0x21, Regs(0x1A00, 0, 0, findArea));
    ASSERT_FALSE(Carry(Int(0x21, Regs(0x4E00, 0, 0x30, patternArea))));
    // Copied now, because find next will overwrite the name in this area.
    std::string first = nameIn(findArea);

    // Overwrites the first search's pattern, so the find next below can succeed only if the search
    // kept its own state and does not read the pattern again.
    data.WriteBytes(patternArea, std::string("B:\\*.*") + '\0');
    Int(0x21, Regs(0x1A00, 0, 0, other));
    ASSERT_FALSE(Carry(Int(0x21, Regs(0x4E00, 0, 0x30, patternArea))));

    // Pointing the transfer area back is all it takes to pick up the first search where it
    // stopped.
    Int(0x21, Regs(0x1A00, 0, 0, findArea));
    ASSERT_FALSE(Carry(Int(0x21, Regs(0x4F00))));
    // The host decides which of the two files comes first, so the pair is sorted before it is
    // compared.
    std::vector<std::string> both = {first, nameIn(findArea)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"A.NC", "B.NC"}));
    RegistersX end = Int(0x21, Regs(0x4F00));
    EXPECT_TRUE(Carry(end));
    EXPECT_EQ(end.ax, dos::kNoMoreFiles);
}

TEST_F(DosSearchTest, FindAreasThatHoldNoSearch) {
    // Find next in an area no find first has filled.
    Int(0x21, Regs(0x1A00, 0, 0, findArea));
    RegistersX next = Int(0x21, Regs(0x4F00));
    EXPECT_TRUE(Carry(next));
    EXPECT_EQ(next.ax, dos::kNoMoreFiles);

    // A transfer area outside every area of the data segment is never written.
    data.WriteBytes(patternArea, std::string("B:\\*.*") + '\0');
    // Set without a check: the bad area is reported by the find first that would have to fill it.
    Int(0x21, Regs(0x1A00, 0, 0, 0xFF00));
    RegistersX first = Int(0x21, Regs(0x4E00, 0, 0x30, patternArea));
    EXPECT_TRUE(Carry(first));
    EXPECT_EQ(first.ax, dos::kBadPointer);

    // A data segment the machine does not have.
    RegistersX foreign = Regs(0x4E00, 0, 0x30, patternArea);
    foreign.ds = 0xA000;
    // Puts back a usable transfer area, so that the foreign DS is the one thing left for the find
    // first to refuse.
    Int(0x21, Regs(0x1A00, 0, 0, findArea));
    foreign = Int(0x21, foreign);
    EXPECT_TRUE(Carry(foreign));
    EXPECT_EQ(foreign.ax, dos::kBadPointer);
}

TEST(DosNameMatchesTest, WildcardsByNameAndExtension) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "O1234.NC", true},
        {"*.*", "README", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.*", "archive.tar.gz", true},
        {"*", "README", true},
        {"*", "O1234.NC", false},
        {"*.NC", "o1234.nc", true},
        {"*.NC", "O1234.NCX", false},
        {"O????.NC", "O1234.NC", true},
        {"O????.NC", "O12.NC", true},
        {"O????.NC", "O123456.NC", false},
        {"A*Z.TXT", "ABC.TXT", true},  // "*" takes the rest of its part
        {"?.NC", "AB.NC", false},
        {"README", "README.TXT", false},
        {"\x83\x5C*.NC", "\x83\x5C" "A.NC", true},  // a double-byte character with "\" as its trail
        {"?.NC", "\x83\x5C.NC", true},
        {"?A.NC", "\x83\x41.NC", false},  // the trail byte 41h is not a letter of its own
    };
    for (const auto& c : cases) EXPECT_EQ(DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(InterruptsTest, CurrentDirectoryOfADrive) {
    tmp.Dir("NC/DATA");
    RegistersX r;
    // The root is reported as an empty string, and deeper paths come without a leading separator.
    EXPECT_EQ(CurrentDir(2, dirBuffer, &r), "");
    EXPECT_FALSE(Carry(r));

    ASSERT_EQ(drives.ChangeDir("B:\\NC\\DATA"), 0);
    EXPECT_EQ(CurrentDir(2, dirBuffer), "NC\\DATA");
    drives.SetCurrentDrive(1);
    EXPECT_EQ(CurrentDir(0, dirBuffer), "NC\\DATA") << "DL = 0 is the current drive";

    CurrentDir(26, dirBuffer, &r);
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.ax, dos::kInvalidDrive);

    // "NC\DATA" needs 7 bytes and a NUL, so an area of 4 must be refused rather than overrun.
    std::uint16_t small = data.Allocate(4);
    CurrentDir(2, small, &r);
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.ax, dos::kNoRoom);
}

TEST_F(InterruptsTest, DriveCountLeavesTheCurrentDrive) {
    ASSERT_EQ(drives.CurrentDrive(), 0);
    RegistersX current = Int(0x21, Regs(0x1900));
    EXPECT_EQ(AL(current), 0);
    // Function 0Eh selects the drive in DL and returns the number of drives in AL. Passing the
    // current drive back asks for the count without changing anything.
    RegistersX count = Int(0x21, Regs(0x0E00, 0, 0, AL(current)));
    EXPECT_EQ(AL(count), 2);
    EXPECT_EQ(drives.CurrentDrive(), 0);

    Int(0x21, Regs(0x0E00, 0, 0, 1));
    EXPECT_EQ(AL(Int(0x21, Regs(0x1900))), 1);
    Int(0x21, Regs(0x0E00, 0, 0, 7));
    EXPECT_EQ(drives.CurrentDrive(), 1) << "a drive that does not exist is ignored";
}

TEST_F(InterruptsTest, ChangeDirectory) {
    tmp.Dir("NC");
    tmp.Dir("LOCKED");
    auto change = [&](const std::string& path) {
        data.WriteBytes(patternArea, path + '\0');
        return Int(0x21, Regs(0x3B00, 0, 0, patternArea));
    };
    RegistersX ok = change("B:\\NC");
    EXPECT_FALSE(Carry(ok));
    EXPECT_EQ(drives.CurrentDir(1), "NC");

    RegistersX missing = change("B:\\NONE");
    EXPECT_TRUE(Carry(missing));
    EXPECT_EQ(missing.ax, dos::kPathNotFound);
    // A failed change must leave the earlier directory in force.
    EXPECT_EQ(drives.CurrentDir(1), "NC");

    // Permission bits do not stop the superuser, so the last check would fail for it. The checks
    // above have already run by then.
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may enter any directory";
    fs::permissions(tmp / "LOCKED", fs::perms::none);
    RegistersX denied = change("B:\\LOCKED");
    EXPECT_TRUE(Carry(denied));
    EXPECT_EQ(denied.ax, dos::kAccessDenied);
}

TEST_F(InterruptsTest, ConsoleOutputAndWhatTheMachineDoesNotProvide) {
    RegistersX out = Int(0x21, Regs(0x0600, 0, 0, 'K'));
    EXPECT_EQ(machine.Vram().Code(1, 1), 'K');
    EXPECT_EQ(AL(out), 'K');
    Int(0x21, Regs(0x0600, 0, 0, 0x07));
    EXPECT_EQ(terminal.bells, 1);

    RegistersX set = Int(0x21, Regs(0x3301, 0, 0, 0));
    EXPECT_FALSE(Carry(set));
    // AAh goes in as DL, so the 0 that comes back must be the stored flag and not the caller's own
    // value.
    EXPECT_EQ(DL(Int(0x21, Regs(0x3300, 0, 0, 0xAA))), 0);
    RegistersX keys = Regs(0x0000, 0, 0x000C);
    // Carry is set on the way in, so finding it clear proves that the handler cleared it.
    keys.flags = flag::Carry;
    EXPECT_FALSE(Carry(Int(0xDC, keys)));

    struct Case {
        int number;
        std::uint16_t ax;
        std::uint16_t dx;
    } unknown[] = {{0x10, 0x0E41, 0}, {0x21, 0x3000, 0}, {0x21, 0x0600, 0xFF}, {0x18, 0x0400, 0}, {0x33, 0x0004, 0}};
    for (const auto& c : unknown) {
        // BX and CX carry marker values, which shows that an unsupported call sets carry and
        // leaves these registers and AX untouched. In the 0600h row DL is FFh, which asks the
        // function for input instead of output.
        RegistersX r = Int(c.number, Regs(c.ax, 0x1111, 0x2222, c.dx));
        EXPECT_TRUE(Carry(r)) << std::hex << c.number << " " << c.ax;
        EXPECT_EQ(r.ax, c.ax);
        EXPECT_EQ(r.bx, 0x1111);
        EXPECT_EQ(r.cx, 0x2222);
    }
}

TEST(DataSegmentTest, AreasAndTheirBounds) {
    DataSegment data;
    std::uint16_t a = data.Allocate(43);
    std::uint16_t b = data.Allocate(3);
    EXPECT_NE(a, 0);
    EXPECT_GE(b, a + 43);
    // Areas start on even offsets: after 43 bytes at least one is skipped. Room still reports 43
    // for the first area, so the padding does not count as part of it.
    EXPECT_EQ(b % 2, 0);
    EXPECT_EQ(data.Room(a), 43u);
    EXPECT_EQ(data.Room(static_cast<std::uint16_t>(a + 30)), 13u);
    EXPECT_EQ(data.Room(static_cast<std::uint16_t>(b + 3)), 0u) << "past the last area";
    EXPECT_EQ(data.Room(0), 0u);

    // The length is given because the literal would otherwise stop at its NUL. ReadString ends at
    // that NUL, while ReadBytes returns all four bytes.
    data.WriteBytes(b, std::string("AB\0C", 4));
    EXPECT_EQ(data.ReadString(b), "AB");
    EXPECT_EQ(data.ReadBytes(b, 4), std::string("AB\0C", 4));

    // Two bytes at FFFEh end exactly at the top of the segment; the same two at FFFFh, or 17 at
    // FFF0h, run one past it and throw.
    data.WriteBytes(0xFFFE, "XY");
    EXPECT_EQ(data.ReadString(0xFFFE), "XY") << "no NUL before the end of the segment";
    EXPECT_THROW(data.WriteBytes(0xFFFF, "XY"), std::out_of_range);
    EXPECT_THROW(data.At(0xFFF0, 17), std::out_of_range);
    EXPECT_THROW(data.Allocate(DataSegment::kSize), std::bad_alloc);
}

class MouseTest : public InterruptsTest {
protected:
    bool PointerShown() {
        // The pointer's state reaches the terminal with a flush, so looking without one could show
        // an old state.
        machine.Flush();
        return terminal.pointerShown;
    }
};

TEST_F(MouseTest, ResetAnswersAndHidesThePointer) {
    Int(0x33, Regs(0x0001));
    ASSERT_TRUE(PointerShown());
    RegistersX r = Int(0x33, Regs(0x0000));
    // FFFFh says that a driver is present, and BX gives the number of buttons.
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(r.bx, 2);
    EXPECT_FALSE(PointerShown());
    EXPECT_FALSE(terminal.Reporting());
}

// The pointer shows while the counter is 0, and a reset leaves it at -1. Calls 2, 2, 1 go -2, -3,
// -2 and stay hidden; two more shows reach 0.
TEST_F(MouseTest, ShowAndHideFollowTheHideCounter) {
    struct Case {
        std::vector<std::uint16_t> calls;
        bool shown;
    } cases[] = {
        {{1}, true},
        {{1, 1}, true},
        {{1, 1, 2}, false},  // show counts no higher than 0: one hide hides again
        {{2, 2, 1}, false},
        {{2, 2, 1, 1, 1}, true},
    };
    for (const auto& c : cases) {
        // The reset gives each case the same starting counter.
        Int(0x33, Regs(0x0000));
        for (std::uint16_t f : c.calls) Int(0x33, Regs(f));
        EXPECT_EQ(PointerShown(), c.shown) << c.calls.size() << " calls";
        EXPECT_EQ(terminal.Reporting(), c.shown) << "the terminal reports the mouse only while the pointer shows";
    }
}

// A text cell is 8 by 16 pixels: row 3, column 10 gives x = 80 and y = 48. BX has the left button
// in bit 0 and the right in bit 1. Column 120 would be x = 960, so it is held at 639, and row 40
// at 399.
TEST_F(MouseTest, StateTakesTheTerminalsNewestReport) {
    Int(0x33, Regs(0x0001));
    struct Case {
        pc98::TerminalEvent event;
        std::uint16_t bx, cx, dx;
    } cases[] = {
        {MouseEvent(3, 10, true, true), 3, 80, 48},
        {MouseEvent(0, 0, false, true), 2, 0, 0},
        {MouseEvent(24, 79, true, false), 1, 632, 384},
        {MouseEvent(40, 120, false, false), 0, 639, 399},  // a terminal larger than the screen
    };
    for (const auto& c : cases) {
        terminal.pending = {c.event};
        RegistersX r = Int(0x33, Regs(0x0003));
        EXPECT_EQ(r.bx, c.bx);
        EXPECT_EQ(r.cx, c.cx);
        EXPECT_EQ(r.dx, c.dx);
    }
}

TEST_F(MouseTest, AButtonHeldWhileHiddenStillGetsItsRelease) {
    Int(0x33, Regs(0x0001));
    terminal.pending = {MouseEvent(5, 5, true, false)};
    ASSERT_EQ(Int(0x33, Regs(0x0003)).bx, 1);
    Int(0x33, Regs(0x0002));
    EXPECT_FALSE(PointerShown());
    EXPECT_TRUE(terminal.Reporting()) << "switching off now would lose the release";

    // The release comes when nobody asks the driver any more (the dialog has closed, the
    // menu reads keys): reporting still ends with it.
    terminal.pending = {MouseEvent(5, 5, false, false)};
    // Lets the machine read the terminal without any mouse call, as happens when the program has
    // stopped asking.
    machine.LookNow();
    EXPECT_FALSE(terminal.Reporting());
    EXPECT_EQ(Int(0x33, Regs(0x0003)).bx, 0);
}

TEST_F(MouseTest, TextCursorMasksAreKept) {
    // CX is the screen mask and DX the cursor mask; BX is 0 in this call.
    Int(0x33, Regs(0x000A, 0x0000, 0x70FF, 0x0500));
    EXPECT_EQ(mouse.ScreenMask(), 0x70FF);
    EXPECT_EQ(mouse.CursorMask(), 0x0500);
}

class NoMouseTest : public InterruptsTest {
protected:
    NoMouseTest() : InterruptsTest(false) {}
};

TEST_F(NoMouseTest, EveryCallComesBackAsItWent) {
    for (int i = 0; i < 2; ++i) {
        RegistersX r = Int(0x33, Regs(0x0000));
        // A present driver would answer FFFFh, so the unchanged 0 is how a program finds that
        // there is no mouse.
        EXPECT_EQ(r.ax, 0);
        EXPECT_EQ(r.bx, 0);
        EXPECT_FALSE(Carry(r));
    }
    Int(0x33, Regs(0x0001));
    EXPECT_FALSE(terminal.Reporting());
    machine.Flush();
    EXPECT_FALSE(terminal.pointerShown);
}

}  // namespace
}  // namespace kald::pc98
