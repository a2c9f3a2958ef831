/*
 * Makes a pseudo-terminal pair whose line is raw from the start, and tells through the master
 * alone whether the slave is held open.
 */
#include "tools/ncsim/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tools/ncsim/speed.h"

namespace kald::ncsim {
namespace {

// Reads errno, so nothing may come between the failed call and this one.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Pty OpenPty(int speed) {
    Pty pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!pty.master) Fail("posix_openpt");
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) Fail("unlockpt");
    char name[128];
    if (::ptsname_r(pty.master.get(), name, sizeof name) != 0) Fail("ptsname");
    pty.slavePath = name;

    // Settings made through the master are the slave's settings.
    termios tio{};
    if (::tcgetattr(pty.master.get(), &tio) != 0) Fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (const auto code = SpeedCode(speed)) {
        ::cfsetispeed(&tio, *code);
        ::cfsetospeed(&tio, *code);
    }
    if (::tcsetattr(pty.master.get(), TCSANOW, &tio) != 0) Fail("tcsetattr");

    // Linux reports no POLLHUP on a master whose slave was never opened; closing this one on
    // return brings it about.
    const UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) Fail(name);
    return pty;
}

bool SlaveOpen(int masterFd) {
    pollfd p{masterFd, 0, 0};
    // POLLHUP is reported without being asked for; a failed poll counts as closed.
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

}  // namespace kald::ncsim
