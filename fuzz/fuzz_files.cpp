// A text file of any content read as the program reads its files: the configuration's speed
// taken as the first item and put into the port's option text, then reads of items, of
// bytes and of the end, in the order the input's last bytes say. A run-time error (62 past
// the end) is the answer the program gets, not a finding; what is checked is that every
// answer is one the file can give and that the file is left as it was.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "expect.h"
#include "services/com_options.h"
#include "services/files.h"
#include "host/posix_drive.h"
#include "host/posix_files.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using kald::fuzz::Expect;

// The folder of drive A:.
const kald::testing::TempDir& Folder() {
    static const kald::testing::TempDir folder("kald-fuzz-files");
    return folder;
}

// The answer of a read: its text, or the run-time error it raised.
struct Answer {
    std::string text;
    int error = 0;
};

template <class Read>
Answer Try(Read&& read) {
    try {
        return {read(), 0};
    } catch (const kald::RuntimeError& e) {
        return {{}, e.number};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = Folder();
    FuzzedDataProvider in(data, size);
    std::vector<std::uint8_t> plan(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (auto& op : plan) op = in.ConsumeIntegral<std::uint8_t>();
    const std::string content = in.ConsumeRemainingBytesAsString();
    const std::string path = folder / "XFRCNF.CNF";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Nothing from the first 1Ah on can be read.
    const std::string readable = content.substr(0, content.find('\x1A'));

    kald::testing::ManualClock clock;
    kald::host::PosixDrive disk;
    kald::host::PosixFiles host;
    kald::pc98::Pc98 machine(clock, {.drive = &disk, .files = &host});
    Expect(machine.GetDrives().Map('A', folder.path(), nullptr), "the folder as drive A:");
    kald::ChannelTable channels;
    kald::testing::CountingSteps boundary;
    kald::ErrorMechanism errors;
    kald::Files files(machine, channels, boundary, errors);

    // The configuration: its first item is the speed of the port's option text.
    files.FileOpenInput(9, "XFRCNF.CNF");
    Answer speed = Try([&] { return files.FileReadItem(9); });
    Expect(speed.error == 0 || speed.error == kald::err::InputPastEnd, "the speed, or 62 for a file without one");
    files.CloseFiles();
    if (speed.error == 0) {
        const auto options = kald::ParseComOptions("COM1:" + speed.text + ",N,8,1,BIN,CS0,RS");
        if (options && kald::ComOptionsAcceptable(*options))
            Expect(options->parity == 'N' && options->dataBits == 8 && options->stopBitsTimes2 == 2,
                   "a speed in the configuration sets the speed, nothing else");
    }

    // The reads and the end test, in the input's order.
    files.FileOpenInput(2, "A:\\XFRCNF.CNF");
    std::optional<int> atEnd;  // what the last look at the end said, until the next read
    bool bytesOnly = true;     // every read so far a byte read: they add up to the file's start
    bool pastEnd = false;
    std::string taken;
    for (std::uint8_t op : plan) {
        const int stepsBefore = boundary.steps;
        Answer answer;
        switch (op % 4) {
        case 0:
            answer = Try([&] { return files.FileReadItem(2); });
            bytesOnly = false;
            if (answer.error == 0) {
                const std::string& item = answer.text;
                Expect(readable.find(item) != std::string::npos, "an item from the readable part");
                if (atEnd) Expect(*atEnd == 0, "no item after the end was seen");
            }
            break;
        case 1:
        case 2: {
            const int n = 1 + op / 4 % 32;
            answer = Try([&] { return files.FileReadBytes(2, n); });
            if (answer.error == 0) {
                Expect(static_cast<int>(answer.text.size()) == n, "exactly the bytes asked for");
                if (atEnd) Expect(*atEnd == 0, "no byte after the end was seen");
                if (bytesOnly) {
                    taken += answer.text;
                    Expect(readable.compare(0, taken.size(), taken) == 0, "bytes read in turn are the file's start");
                }
            } else if (atEnd && *atEnd == 0) {
                Expect(n > 1, "a byte is there where the end was not seen");
            }
            break;
        }
        case 3: {
            const int end = files.FileAtEnd(2);
            Expect(end == 0 || end == -1, "the end test answers 0 or -1");
            Expect(!pastEnd || end == -1, "after a read past the end, the end");
            atEnd = end;
            Expect(boundary.steps == stepsBefore + 1, "the end test ends its step");
            continue;
        }
        }
        Expect(answer.error == 0 || answer.error == kald::err::InputPastEnd, "no error but 62 from a read");
        if (answer.error != 0) {
            pastEnd = true;
            Expect(boundary.steps == stepsBefore, "a read that raised ends no step");
        } else {
            Expect(boundary.steps == stepsBefore + 1, "a read ends its step");
            Expect(answer.text.find('\x1A') == std::string::npos, "nothing from the end mark on");
        }
        atEnd.reset();
    }
    files.CloseFiles();
    Expect(folder.Read("XFRCNF.CNF") == content, "a file read is left as it was");
    return 0;
}
