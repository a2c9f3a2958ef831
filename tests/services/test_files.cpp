/*
 * Runs the Files services against a real temporary folder mapped as drive A and compares the
 * results with what the host's own file functions see. Requests pass from Files through the
 * simulated machine to its drive and file host, and host refusals come back as run-time error
 * numbers. Channels are shared with ports through one table, and output is collected in buffers,
 * so several tests look at when bytes reach the disk as well as which bytes. The FIFO tests check
 * that a file that is not ready is waited for inside the machine, where STOP and signals are still
 * heard.
 */
#include "services/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/dos_codes.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "pc98/drives.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/fake_terminal.h"
#include "support/manual_clock.h"
#include "support/raised.h"
#include "support/temp_dir.h"

// Declared outside the namespace, because it must name the C library's variable; posix_spawn below
// passes it on.
extern char** environ;

namespace kald {
namespace {

namespace fs = std::filesystem;

const std::string kSo = "\x83\x5C";  // ソ: its trail byte is the separator "\"

using testing::TempDir;

using testing::ErrorOf;
using testing::ReadFile;

void Put(const std::string& path, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the function returns. Binary mode keeps line ends and 1Ah as given.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// A: stands for a fresh temporary folder and starts at its root.
class FilesTest : public ::testing::Test {
protected:
    // The members are all built before this body runs, so the reference to the machine's drives is
    // already valid.
    FilesTest() { EXPECT_TRUE(drives.Map('A', tmp.path(), nullptr)); }

    TempDir tmp;
    testing::ManualClock clock;
    testing::FakeTerminal terminal;
    host::PosixDrive disk;
    host::PosixFiles host;
    pc98::Pc98 machine{clock, {.terminal = &terminal, .drive = &disk, .files = &host}};
    // Refers into the machine, so it must be declared after it.
    pc98::Drives& drives = machine.GetDrives();
    ChannelTable channels;
    testing::CountingSteps boundary;
    ErrorMechanism errors;
    // Declared last and so destroyed first: its destructor still writes out open files and needs
    // the channels and the machine for that.
    Files files{machine, channels, boundary, errors};
};

TEST_F(FilesTest, TheFileEndsAtItsPhysicalEndOrTheFirst1Ah) {
    // The literals are split after 1Ah because a hex escape takes every hex digit that follows,
    // and C and D would become part of the number.
    struct Case {
        std::string content;
        std::string readable;
    } cases[] = {
        {"AB\x1A" "CD", "AB"},
        {"\x1A" "CD", ""},
        {"", ""},
        {std::string(512, 'x') + "\x1A" "yy", std::string(512, 'x')},  // the mark opens the second buffer
        {std::string(1300, 'z'), std::string(1300, 'z')},
    };
    for (const auto& c : cases) {
        Put(tmp / "IN.TXT", c.content);
        files.FileOpenInput(1, "IN.TXT");
        // One byte per call lets the end test run before each read. It answers 0 while bytes
        // remain and -1 at the end, and asking does not use up a byte.
        std::string got;
        while (files.FileAtEnd(1) == 0) got += files.FileReadBytes(1, 1);
        EXPECT_EQ(got, c.readable);
        EXPECT_EQ(ErrorOf([&] { files.FileReadBytes(1, 1); }), err::InputPastEnd);
        EXPECT_EQ(files.FileAtEnd(1), -1);
        files.CloseFiles();
    }
}

TEST_F(FilesTest, ReadingMoreBytesThanRemainRaises62) {
    Put(tmp / "IN.TXT", std::string(700, 'q'));
    files.FileOpenInput(1, "IN.TXT");
    EXPECT_EQ(files.FileReadBytes(1, 600), std::string(600, 'q'));
    // After 600 of the 700 bytes, 100 remain. Asking for 101 raises the error instead of returning
    // a short text.
    EXPECT_EQ(ErrorOf([&] { files.FileReadBytes(1, 101); }), err::InputPastEnd);
}

TEST_F(FilesTest, TextItems) {
    // Leading spaces and tabs are skipped, and a comma or a line end closes an item, with CR LF
    // counting as one end. Two commas in a row give an empty item. Quotes keep commas and line
    // ends inside the item, and what stands between the closing quote and the next comma is
    // dropped, as the z here.
    struct Case {
        std::string content;
        std::vector<std::string> items;  // then the next read finds the end
    } cases[] = {
        {" 2400,more", {"2400", "more"}},
        {"4800\r\n", {"4800"}},
        {"\t 9600\r\n1200\r\n", {"9600", "1200"}},
        {"300\n", {"300"}},
        {"x\r", {"x"}},
        {"a,,b", {"a", "", "b"}},
        {"\"x, y\r\n\"z,next", {"x, y\r\n", "next"}},
        {"\"open", {"open"}},
        {"12\x1A" "34", {"12"}},
        {std::string(300, 'A') + ",B", {std::string(300, 'A'), "B"}},
        {"", {}},
        {"  \t ", {}},
    };
    for (const auto& c : cases) {
        Put(tmp / "XFRCNF.CNF", c.content);
        files.FileOpenInput(9, "XFRCNF.CNF");
        for (const auto& item : c.items) EXPECT_EQ(files.FileReadItem(9), item) << c.content;
        // A separator after the last item does not start another: 4800 with its line end is one
        // item, and the next read is past the end.
        EXPECT_EQ(ErrorOf([&] { files.FileReadItem(9); }), err::InputPastEnd) << c.content;
        files.CloseFiles();
    }
}

TEST_F(FilesTest, WrittenBytesReachTheFileFromItsStart) {
    Put(tmp / "OUT.NC", "0123456789 old and longer");
    files.FileOpenOutput(2, "OUT.NC");
    files.FileWrite(2, "%");
    files.FileWriteLine(2, "");
    std::string program;
    for (int i = 0; i < 1000; ++i) program += static_cast<char>('0' + i % 10);
    // A thousand separate writes cross the buffer's edge in the middle of the program, where a
    // byte could be lost or doubled.
    for (char b : program) files.FileWrite(2, std::string(1, b));
    files.FileWriteLine(2, "%");
    files.CloseFiles();
    EXPECT_EQ(ReadFile(tmp / "OUT.NC"), "%\r\n" + program + "%\r\n");
    EXPECT_FALSE(files.IsFile(2));
}

TEST_F(FilesTest, AnExistingFileIsCutOnlyByTheFirstBytesWrittenToIt) {
    // Opened and closed again without a byte (a reception given up before its program
    // began), whichever way it is closed: the old program is still there.
    Put(tmp / "OLD.NC", "old contents");
    files.FileOpenOutput(1, "OLD.NC");
    files.CloseFiles();
    files.FileOpenOutput(1, "OLD.NC");
    // The quiet close returns its error number instead of raising it, and 0 means that none
    // occurred.
    EXPECT_EQ(files.CloseFilesQuietly(), 0);
    EXPECT_EQ(ReadFile(tmp / "OLD.NC"), "old contents");

    // New contents shorter than the old leave nothing of the old behind.
    files.FileOpenOutput(1, "OLD.NC");
    files.FileWrite(1, "new");
    files.CloseFiles();
    EXPECT_EQ(ReadFile(tmp / "OLD.NC"), "new");
}

TEST_F(FilesTest, AWrittenLineReachesTheFileAtOnceAndTheRestWhenTheBuffersAreWrittenOut) {
    files.FileOpenOutput(2, "REC.NC");
    files.FileWrite(2, "%");
    files.FileWrite(2, "\r\n");
    files.FileWrite(2, "G01");
    // The kernel has the finished line, not yet the block under way.
    EXPECT_EQ(ReadFile(tmp / "REC.NC"), "%\r\n");
    files.WriteOutBuffers();
    EXPECT_EQ(ReadFile(tmp / "REC.NC"), "%\r\nG01");
    files.CloseFiles();
    // The close must not write again what has already been written out.
    EXPECT_EQ(ReadFile(tmp / "REC.NC"), "%\r\nG01");
}

TEST_F(FilesTest, EveryWayOutWritesOutWhatWasRecorded) {
    for (bool quietly : {true, false}) {
        std::string name = quietly ? "QUIET.NC" : "GONE.NC";
        {
            ChannelTable table;
            // With a table of its own, this Files leaves the fixture's channels alone. It is
            // declared after the table, so the table still exists when its destructor runs.
            Files local(machine, table, boundary, errors);
            local.FileOpenOutput(2, name);
            // Of the 700 bytes, 512 go out when the buffer fills. The other 188 depend on the
            // quiet close or, in the second round, on the destructor at the end of this block.
            for (int i = 0; i < 700; ++i) local.FileWrite(2, "G");
            if (quietly) {
                EXPECT_EQ(local.CloseFilesQuietly(), 0);
                EXPECT_FALSE(table.IsOpen(2));
            }
        }
        EXPECT_EQ(ReadFile(tmp / name), std::string(700, 'G')) << name;
    }
}

TEST_F(FilesTest, OpenFailuresMapToDosErrors) {
    fs::create_directory(tmp / "SUB");
    Put(tmp / "FILE.TXT", "x");
    // A terminal is no file, whatever its name: it would take the keys for the program sent,
    // or show the NC's bytes as its own commands.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Both calls must come before the other side of the terminal is opened by name. Otherwise the
    // open could fail for that reason and not because a terminal is refused.
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    fs::create_symlink(ptsname(terminal), tmp / "TTY.NC");
    // A plain missing name appears only for input, since output would create it. A file used as a
    // folder counts as a path that is not found, and a folder opened as a file as an access error.
    struct Case {
        bool output;
        std::string name;
        int error;
    } cases[] = {
        {false, "NOFILE.TXT", err::FileNotFound},
        {false, "NODIR\\F.TXT", err::PathNotFound},
        {true, "NODIR\\F.TXT", err::PathNotFound},
        {false, "FILE.TXT\\X", err::PathNotFound},
        {true, "FILE.TXT\\X", err::PathNotFound},
        {false, "SUB", err::PathAccessError},
        {true, "SUB", err::PathAccessError},
        {false, "", err::BadFileName},
        {true, "\x85\x40", err::BadFileName},
        {true, "Q:\\X.NC", err::PathNotFound},
        {false, "TTY.NC", err::PathAccessError},
        {true, "TTY.NC", err::PathAccessError},
    };
    for (const auto& c : cases) {
        // The cases all use channel 1, so a failed open has to give the channel back, or the next
        // case would find it already open.
        int error = ErrorOf([&] {
            if (c.output) files.FileOpenOutput(1, c.name);
            else files.FileOpenInput(1, c.name);
        });
        EXPECT_EQ(error, c.error) << c.name << (c.output ? " for output" : " for input");
        EXPECT_FALSE(files.IsFile(1)) << c.name;
        EXPECT_FALSE(channels.IsOpen(1)) << c.name;
    }
    // The names are unchanged, so no refused open left a new file behind.
    EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"FILE.TXT", "SUB", "TTY.NC"}));
    close(terminal);
}

TEST_F(FilesTest, ChannelMisuse) {
    Put(tmp / "IN.TXT", "data");
    files.FileOpenInput(1, "IN.TXT");
    files.FileOpenOutput(2, "OUT.TXT");
    // Channel 3 now belongs to a port. The file services must neither use it nor close it.
    channels.Claim(3, ChannelOwner::Port, ChannelMode::Input, errors, Site::current());

    EXPECT_EQ(ErrorOf([&] { files.FileOpenInput(1, "IN.TXT"); }), err::FileAlreadyOpen);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenOutput(3, "X.TXT"); }), err::FileAlreadyOpen);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenInput(16, "IN.TXT"); }), err::BadFileNumber);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenInput(0, "IN.TXT"); }), err::BadFileNumber);
    // Numbers outside 1 to 15, a channel held by a port and a channel that is not open all give
    // the same error.
    for (int channel : {0, 3, 4, 16}) {
        EXPECT_EQ(ErrorOf([&] { files.FileReadBytes(channel, 1); }), err::BadFileNumber) << channel;
        EXPECT_EQ(ErrorOf([&] { files.FileAtEnd(channel); }), err::BadFileNumber) << channel;
        EXPECT_EQ(ErrorOf([&] { files.FileWrite(channel, "x"); }), err::BadFileNumber) << channel;
    }
    // Channel 2 is open, but for output, so reading from it counts as reading past the end and not
    // as a bad number. Writing to the input channel has an error of its own, 54.
    EXPECT_EQ(ErrorOf([&] { files.FileReadBytes(2, 1); }), err::InputPastEnd);
    EXPECT_EQ(ErrorOf([&] { files.FileReadItem(2); }), err::InputPastEnd);
    EXPECT_EQ(ErrorOf([&] { files.FileAtEnd(2); }), err::InputPastEnd);
    EXPECT_EQ(ErrorOf([&] { files.FileWriteLine(1, "x"); }), 54);
    // A count of zero is refused even on a channel that is open for input.
    EXPECT_EQ(ErrorOf([&] { files.FileReadBytes(1, 0); }), err::IllegalFunctionCall);

    // None of it disturbed the open channels.
    EXPECT_EQ(files.FileReadBytes(1, 4), "data");
    files.CloseFiles();
    EXPECT_TRUE(channels.IsOpen(3));
    EXPECT_EQ(ReadFile(tmp / "OUT.TXT"), "");
}

TEST_F(FilesTest, AFullDiskRaises61WhenTheBufferIsWrittenOut) {
    // On Linux, writing to /dev/full fails as if the disk had no space, while opening it succeeds.
    ASSERT_TRUE(drives.Map('D', "/dev", nullptr));
    files.FileOpenOutput(1, "D:\\full");
    // These 511 bytes still fit in the buffer, so no error shows yet. The next two make 513, a
    // full block has to be written, and the refusal appears in that call.
    files.FileWrite(1, std::string(511, 'x'));
    EXPECT_EQ(ErrorOf([&] { files.FileWrite(1, "yz"); }), err::DiskFull);

    // Closing still closes every channel, then reports the first error.
    files.FileOpenOutput(2, "OK.TXT");
    files.FileWrite(2, "ok");
    // Channel 1 still holds bytes that cannot be written. Its failure must not keep channel 2 from
    // being written out and closed, so the error is raised only after both.
    EXPECT_EQ(ErrorOf([&] { files.CloseFiles(); }), err::DiskFull);
    EXPECT_FALSE(files.IsFile(1));
    EXPECT_FALSE(files.IsFile(2));
    EXPECT_EQ(ReadFile(tmp / "OK.TXT"), "ok");

    files.FileOpenOutput(1, "D:\\full");
    files.FileWrite(1, "x");
    EXPECT_EQ(files.CloseFilesQuietly(), err::DiskFull);
    EXPECT_FALSE(files.IsFile(1));
}

TEST_F(FilesTest, ShiftJisNamesWithASeparatorTrailByte) {
    // The host's name is in UTF-8, while the program's name below is in Shift JIS, so opening it
    // also tests the conversion.
    fs::create_directory(tmp / "ソ");
    Put(tmp / "ソ/O1.NC", "G01");
    // The path has to be split by characters. Split by bytes, the 5Ch inside the name would count
    // as a separator and cut the folder's name in half.
    files.FileOpenInput(1, "A:\\" + kSo + "\\O1.NC");
    EXPECT_EQ(files.FileReadBytes(1, 3), "G01");
    files.FileOpenOutput(2, kSo + "\\" + kSo + ".NC");
    files.FileWrite(2, "M30");
    files.CloseFiles();
    EXPECT_EQ(ReadFile(tmp / "ソ/ソ.NC"), "M30");
}

TEST_F(FilesTest, ChangeDirMakesRelativeNamesFollow) {
    fs::create_directories(tmp / "NC/WORK");
    Put(tmp / "NC/WORK/IN.TXT", "w");
    Put(tmp / "IN.TXT", "r");
    files.ChangeDir("\\NC\\WORK");
    files.FileOpenInput(1, "IN.TXT");
    EXPECT_EQ(files.FileReadBytes(1, 1), "w");
    // The folder is two levels deep, so the third step up starts from the root and stays there.
    files.ChangeDir("..\\..\\..");
    // Channel 2 is used because channel 1 is still open; changing the folder does not close files.
    files.FileOpenInput(2, "IN.TXT");
    EXPECT_EQ(files.FileReadBytes(2, 1), "r");
    EXPECT_EQ(ErrorOf([&] { files.ChangeDir("\\NOPE"); }), err::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.ChangeDir("Q:\\"); }), err::PathNotFound);
    // The two refused changes must leave the current folder where it was.
    EXPECT_EQ(drives.CurrentDir(0), "");
}

TEST_F(FilesTest, EachServiceEndsItsStepOnlyWhenItSucceeds) {
    Put(tmp / "IN.TXT", "1,2");
    files.FileOpenInput(1, "IN.TXT");
    // Takes the 1 and its comma, which leaves a single byte for the read below. The first refused
    // call after the count then finds the end of the file.
    files.FileReadItem(1);
    files.FileAtEnd(1);
    files.FileReadBytes(1, 1);
    files.FileOpenOutput(2, "OUT.TXT");
    files.FileWrite(2, "a");
    files.FileWriteLine(2, "b");
    files.ChangeDir("\\");
    files.FileOpenOutputReplacing(3, "NEW.TXT");
    // Nine services have succeeded up to here, from the first open to the replacing one.
    EXPECT_EQ(boundary.steps, 9);
    ErrorOf([&] { files.FileReadBytes(1, 1); });
    ErrorOf([&] { files.FileOpenInput(4, "NONE"); });
    ErrorOf([&] { files.ChangeDir("\\NONE"); });
    files.CloseFiles();  // the close of all channels ends its step once the port is closed too
    EXPECT_EQ(boundary.steps, 9);
}

TEST_F(FilesTest, ReplacingPutsTheNewContentsInPlaceOnlyWhenClosed) {
    Put(tmp / "XFRCNF.CNF", "4800\r\n");
    fs::permissions(tmp / "XFRCNF.CNF", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    files.FileOpenOutputReplacing(9, "XFRCNF.CNF");
    files.FileWriteLine(9, "9600");
    // A finished line goes straight to an ordinary output file, but a replacement stays out of
    // sight until it is closed.
    EXPECT_EQ(ReadFile(tmp / "XFRCNF.CNF"), "4800\r\n");
    files.CloseFiles();
    EXPECT_EQ(ReadFile(tmp / "XFRCNF.CNF"), "9600\r\n");
    // The new file takes over the old one's permissions, and the listing after it shows that no
    // working file is left beside it.
    EXPECT_EQ(fs::status(tmp / "XFRCNF.CNF").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"XFRCNF.CNF"});

    // A missing file is created; a link keeps pointing at the file it names.
    Put(tmp / "real.cnf", "1200\r\n");
    fs::create_symlink("real.cnf", tmp / "LINK.CNF");
    files.FileOpenOutputReplacing(8, "NEW.CNF");
    files.FileOpenOutputReplacing(9, "LINK.CNF");
    files.FileWrite(8, "new");
    files.FileWrite(9, "2400");
    files.CloseFiles();
    EXPECT_EQ(ReadFile(tmp / "NEW.CNF"), "new");
    EXPECT_TRUE(fs::is_symlink(tmp / "LINK.CNF"));
    // The new contents went to the file behind the link. Putting them in place under the link's
    // own name would have turned the link into a plain file and left this one at 1200.
    EXPECT_EQ(ReadFile(tmp / "real.cnf"), "2400");
    EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"LINK.CNF", "NEW.CNF", "XFRCNF.CNF", "real.cnf"}));
}

TEST_F(FilesTest, ReplacingThatCannotFinishLeavesTheOldFile) {
    Put(tmp / "XFRCNF.CNF", "4800\r\n");

    // The program ends before the close: the new contents may be incomplete.
    files.FileOpenOutputReplacing(9, "XFRCNF.CNF");
    files.FileWrite(9, "96");
    // An ordinary output file is written out by the quiet close, but a replacement is given up.
    // That is no error, so the result is 0.
    EXPECT_EQ(files.CloseFilesQuietly(), 0);
    EXPECT_EQ(ReadFile(tmp / "XFRCNF.CNF"), "4800\r\n");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"XFRCNF.CNF"});

    // The disk fills up: a file size limit gives the same refusal.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit also sends SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with EFBIG, which is reported as a full disk.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    files.FileOpenOutputReplacing(9, "XFRCNF.CNF");
    // With 1000 bytes the buffer fills during this call, so the refusal comes here and not only at
    // the close.
    int atWrite = ErrorOf([&] { files.FileWrite(9, std::string(1000, 'x')); });
    // The close reports the failure again and must drop the incomplete replacement instead of
    // putting it in place.
    int atClose = ErrorOf([&] { files.CloseFiles(); });
    // The limit holds for the whole process, so it is lifted before anything is checked, as the
    // checks may write output themselves.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(atWrite, err::DiskFull);
    EXPECT_EQ(atClose, err::DiskFull);
    EXPECT_EQ(ReadFile(tmp / "XFRCNF.CNF"), "4800\r\n");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"XFRCNF.CNF"});

    fs::create_directory(tmp / "SUB");
    // A missing folder or a folder in the file's place is refused at the open, before any contents
    // are collected.
    EXPECT_EQ(ErrorOf([&] { files.FileOpenOutputReplacing(9, "NODIR\\X.CNF"); }), err::PathNotFound);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenOutputReplacing(9, "SUB"); }), err::PathAccessError);
    EXPECT_FALSE(files.IsFile(9));
}

TEST_F(FilesTest, AFileInUseByARunningProgramIsWriteProtected) {
    // Linux refuses to open a file for writing while it is being executed, so a private copy of a
    // program is started to bring that about.
    fs::copy_file("/bin/sleep", tmp / "RUNNING");
    fs::permissions(tmp / "RUNNING", fs::perms::owner_all);
    std::string path = tmp / "RUNNING";
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    int output = ErrorOf([&] { files.FileOpenOutput(1, "RUNNING"); });
    // Replacing leaves the file alone until the close, yet the open must already refuse it.
    int replacing = ErrorOf([&] { files.FileOpenOutputReplacing(2, "RUNNING"); });
    // The child is stopped and collected before the checks, so it does not go on running after the
    // test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(output, err::WriteProtected);
    EXPECT_EQ(replacing, err::WriteProtected);
}

TEST_F(FilesTest, PermissionRefusalsGive75) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser is refused nothing; HostRefusals covers the mapping";
    fs::create_directory(tmp / "LOCKED");
    Put(tmp / "LOCKED/IN.TXT", "x");
    Put(tmp / "RO.TXT", "x");
    fs::permissions(tmp / "RO.TXT", fs::perms::owner_read);
    // Comes after the file inside has been created, since from here on nothing in the folder can
    // be reached.
    fs::permissions(tmp / "LOCKED", fs::perms::none);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenInput(1, "LOCKED\\IN.TXT"); }), err::PathAccessError);
    EXPECT_EQ(ErrorOf([&] { files.FileOpenOutput(1, "RO.TXT"); }), err::PathAccessError);
    // The folder would allow a new file to take this one's place, so the refusal must come from
    // the permissions of the file itself.
    EXPECT_EQ(ErrorOf([&] { files.FileOpenOutputReplacing(1, "RO.TXT"); }), err::PathAccessError);
}

// Signals as the host would give them, one at a chosen look.
class OneSignal final : public pc98::SignalSource {
public:
    int Fd() const override { return -1; }
    std::vector<pc98::HostSignal> Take() override {
        // The count goes up before the comparison, so the first look is number 1 and an at of 0
        // gives no signal.
        if (++looks != at) return {};
        return {{.number = SIGTERM}};
    }
    int at = 0;
    int looks = 0;
};

TEST_F(FilesTest, AFileThatHasNothingYetIsWaitedForWhereStopAndSignalsAreHeard) {
    // A FIFO whose writer stays silent: the read must not block outside the machine's wait.
    const std::string fifo = tmp / "SILENT.NC";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both directions, the FIFO has a writer from the start. A reader can then open it
    // without waiting, and finds no data instead of the end of the file.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Should the read block for real all the same, the writer speaks up after a while, and
    // the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        // Up to 300 naps of 10 ms, about three seconds, cut short as soon as done is set.
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) (void)!::write(writer, "late", 4);
    });

    int looks = 0;
    terminal.SetScreen(&machine.Vram());
    terminal.SetScript([&](const pc98::TextVram&) -> std::vector<pc98::TerminalEvent> {
        // STOP comes at the third look, so the wait has to return to the terminal several times
        // without any data having arrived.
        if (++looks != 3) return {};
        return {testing::Special(pc98::SpecialKey::F12)};  // STOP
    });
    files.FileOpenInput(1, "SILENT.NC");
    EXPECT_THROW(files.FileReadBytes(1, 1), BreakRequest);

    // A signal that ends the program ends the wait as well.
    OneSignal signals;
    // The terminal's script is past its third look and gives no more keys, so only the signal can
    // end this second wait.
    signals.at = 2;
    pc98::Pc98 signalled(clock, {.terminal = &terminal, .signals = &signals, .drive = &disk, .files = &host});
    // The second machine has drives of its own, so A: has to be mapped again.
    ASSERT_TRUE(signalled.GetDrives().Map('A', tmp.path(), nullptr));
    // The channel table is shared with the first Files, whose channel 1 is still open; hence
    // channel 2 below.
    Files other(signalled, channels, boundary, errors);
    other.FileOpenInput(2, "SILENT.NC");
    try {
        other.FileReadBytes(2, 1);
        ADD_FAILURE() << "the read returned";
    } catch (const ProgramExit& exit) {
        // The exit status follows the shell's custom of 128 plus the signal number, here 128 + 15
        // = 143.
        EXPECT_EQ(exit.status, 128 + SIGTERM);
    }
    // Must be set before the join, or the join would wait out the full time and the helper would
    // write its text.
    done = true;
    rescue.join();
    ::close(writer);
}

TEST_F(FilesTest, AFileThatTakesNothingNowIsWaitedForAndNoByteIsWrittenTwice) {
    // A FIFO whose reader has stopped reading: once the pipe is full, a write must wait in
    // the machine's wait, where STOP is heard.
    const std::string fifo = tmp / "SLOW.NC";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening without blocking succeeds before there is a writer, and it lets drain stop when the
    // pipe is empty. The reader must exist before the output is opened.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto drain = [&] {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    };
    std::atomic<bool> done{false};
    std::string rescued;
    std::thread rescue([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) rescued = drain();
    });
    int looks = 0;
    terminal.SetScreen(&machine.Vram());
    terminal.SetScript([&](const pc98::TextVram&) -> std::vector<pc98::TerminalEvent> {
        if (++looks != 3) return {};
        return {testing::Special(pc98::SpecialKey::F12)};  // STOP
    });
    // Larger than the 64 KiB a Linux pipe usually holds, so the write is certain to meet a full
    // pipe when nobody reads.
    std::string text(100000, 'G');
    text.back() = '\n';
    files.FileOpenOutput(1, "SLOW.NC");
    EXPECT_THROW(files.FileWrite(1, text), BreakRequest);
    done = true;
    rescue.join();
    // The text is read only after the join, when the helper can no longer change it. It stays
    // empty if STOP ended the write in time.
    EXPECT_EQ(rescued, "") << "the write blocked outside the wait";

    // The reader catches up; the close writes the block that waited, once.
    const std::string before = drain();
    // Only whole blocks have gone out; a remainder would mean that a block was cut when the wait
    // was broken off.
    EXPECT_EQ(before.size() % Files::kBufferSize, 0u);
    files.CloseFiles();
    // Exactly one block follows, the one that was waiting. Any more would be bytes sent twice, and
    // the rest of the text was not taken over when STOP ended the call.
    EXPECT_EQ(drain(), std::string(Files::kBufferSize, 'G'));
    ::close(reader);
}

// What the host refuses reaches the program in two steps: the host's DOS code for the step,
// and the services' one table from there.
TEST(HostRefusals, BecomeDosCodesAndThenRunTimeErrors) {
    using A = host::FileStep;
    struct Case {
        A action;
        int host;
        // The run-time error expected once both steps are done.
        int dos;
    } cases[] = {
        {A::OpenInput, ENOENT, err::FileNotFound},
        {A::OpenOutput, ENOENT, err::PathNotFound},
        {A::OpenInput, ENOTDIR, err::PathNotFound},
        {A::OpenInput, EACCES, err::PathAccessError},
        {A::OpenOutput, EPERM, err::PathAccessError},
        {A::OpenOutput, EISDIR, err::PathAccessError},
        {A::OpenOutput, EROFS, err::WriteProtected},
        {A::Write, EROFS, err::WriteProtected},
        {A::OpenOutput, ETXTBSY, err::WriteProtected},
        {A::OpenOutput, EAGAIN, err::WriteProtected},
        {A::OpenInput, EMFILE, err::TooManyFiles},
        {A::OpenOutput, ENFILE, err::TooManyFiles},
        {A::OpenOutput, ENOSPC, err::TooManyFiles},
        {A::Write, ENOSPC, err::DiskFull},
        {A::Write, EDQUOT, err::DiskFull},
        {A::Write, EFBIG, err::DiskFull},
        {A::Read, EIO, err::DiskMediaError},
        {A::Write, EIO, err::DiskMediaError},
        {A::OpenInput, ENXIO, err::DiskNotReady},
        {A::OpenOutput, ENOMEDIUM, err::DiskNotReady},
        {A::OpenInput, ENAMETOOLONG, err::BadFileName},
        {A::OpenInput, EINVAL, err::FileNotFound},
        {A::OpenOutput, EINVAL, err::TooManyFiles},
    };
    // The same refusal can mean different things at different steps. ENOENT is a missing file for
    // input but a missing folder for output, which would have created the file. ENOSPC at an open
    // means too many files, and at a write a full disk.
    for (const auto& c : cases)
        EXPECT_EQ(ErrorForDos(host::DosCodeFor(c.action, c.host)), c.dos) << static_cast<int>(c.action) << " errno " << c.host;
}

}  // namespace
}  // namespace kald
