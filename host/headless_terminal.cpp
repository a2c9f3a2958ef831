/*
 * Keeps both ends of a pipe open for the object's lifetime; closing the write end earlier would
 * make the read end report end-of-file.
 */
#include "host/headless_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kald::host {

HeadlessTerminal::HeadlessTerminal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    quietRead_ = fds[0];
    quietWrite_ = fds[1];
}

HeadlessTerminal::~HeadlessTerminal() {
    ::close(quietRead_);
    ::close(quietWrite_);
}

}  // namespace kald::host
