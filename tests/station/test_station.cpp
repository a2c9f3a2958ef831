#include "station/station.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/tape.h"
#include "support/temp_dir.h"
#include "tools/ncsim/pty.h"

namespace kald::station {
namespace {

// The NC's end of a pseudo-terminal, read all along, as a machine's reader would.
class NcEnd {
public:
    NcEnd() : reader_([this] { Read(); }) {}
    ~NcEnd() {
        done_ = true;
        reader_.join();
    }
    const std::string& Slave() const { return pair_.slavePath; }
    // What came, once count bytes have (or after a few seconds).
    std::string Taken(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return got_.size() >= count; });
        return std::exchange(got_, {});
    }

private:
    void Read() {
        while (!done_) {
            pollfd p{pair_.master.get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(pair_.master.get(), buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n > 0) got_.append(buffer, static_cast<std::size_t>(n));
            arrived_.notify_all();
        }
    }

    ncsim::Pty pair_ = ncsim::OpenPty();
    std::atomic<bool> done_ = false;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string got_;
    std::thread reader_;
};

// A server's use: one station, a loop of transfers on it, each with its own outcome, and the
// port named anew between them.
TEST(Station, RunsTransferAfterTransferEachWithItsOwnOutcome) {
    NcEnd nc;
    testing::TempDir folder;
    folder.File("A.NC", "%\r\nG01\r\n%\r\n");
    folder.File("B.NC", "%\r\nG02\r\n%\r\n");
    LineProfile profile;
    profile.speed = 19200;
    profile.leader = 2;
    Station station({.line = {.port = nc.Slave(), .profile = profile, .machine = "lathe"}, .screen = std::nullopt});
    std::string why;
    ASSERT_TRUE(station.Pc98().GetDrives().Map('B', folder.path().string(), &why)) << why;
    const auto send = [&](const char* name) {
        return station.Transfer([&](app::Program& program) { program.SendProgram(name); });
    };
    const auto tape = [](const std::string& body) {
        return "\x12" + std::string(2, '\0') + testing::InEvenParity(body) + std::string(2, '\0') + "\x14";
    };

    for (const auto& [name, body] : {std::pair{"B:A.NC", "%\nG01\n%\n"}, std::pair{"B:B.NC", "%\nG02\n%\n"}}) {
        SCOPED_TRACE(name);
        const Outcome done = send(name);
        EXPECT_EQ(done.status, 0);
        EXPECT_TRUE(done.tell.empty());
        EXPECT_EQ(nc.Taken(tape(body).size()), tape(body));
    }

    station.Port().SetDevicePath(folder / "no-such-tty");
    const Outcome missing = send("B:A.NC");
    EXPECT_EQ(missing.status, 68);
    ASSERT_EQ(missing.tell.size(), 1u);
    EXPECT_NE(missing.tell[0].find("no-such-tty"), std::string::npos) << missing.tell[0];

    // The station goes on after a run that failed.
    station.Port().SetDevicePath(nc.Slave());
    const Outcome again = send("B:B.NC");
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.tell.empty());
    EXPECT_EQ(nc.Taken(tape("%\nG02\n%\n").size()), tape("%\nG02\n%\n"));
}

}  // namespace
}  // namespace kald::station
