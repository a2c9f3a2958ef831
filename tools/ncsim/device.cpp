/*
 * Takes over a serial device at one speed and format and puts its earlier settings back at the
 * end. The constructor checks the speed before it touches the device and saves the settings before
 * it changes them; the destructor relies on that copy.
 */
#include "tools/ncsim/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

#include "tools/ncsim/speed.h"

namespace kald::ncsim {

SerialLine::SerialLine(const std::string& path, int speed, int dataBits, char parity, int stopBits) {
    // Throws with errno as it stands, so a check that is not a failed system call sets errno
    // first.
    const auto fail = [&path] { throw std::system_error(errno, std::generic_category(), path); };
    const auto code = SpeedCode(speed);
    if (!code) {
        errno = EINVAL;
        fail();
    }
    fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) fail();
    if (!::isatty(fd_.get())) {
        errno = ENOTTY;
        fail();
    }
    if (::ioctl(fd_.get(), TIOCEXCL) != 0 || ::tcgetattr(fd_.get(), &saved_) != 0) fail();

    termios tio = saved_;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | (dataBits == 7 ? CS7 : CS8);
    if (parity != 'N') {
        // cfmakeraw clears PARMRK, so the marking of bad bytes has to be switched on after it.
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK | PARMRK;
    }
    if (parity == 'O') tio.c_cflag |= PARODD;
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *code);
    ::cfsetospeed(&tio, *code);
    if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0) fail();
    ::tcflush(fd_.get(), TCIOFLUSH);
}

// Draining comes first, so the last bytes still leave at the line's own speed and format.
SerialLine::~SerialLine() {
    ::tcdrain(fd_.get());
    ::tcsetattr(fd_.get(), TCSANOW, &saved_);
    ::ioctl(fd_.get(), TIOCNXCL);
}

}  // namespace kald::ncsim
