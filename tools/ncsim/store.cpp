/*
 * Stores a received program under the next free number in a folder. One pass over the folder finds
 * the highest number in use, then names are tried upwards from there until one can be created. The
 * whole program is written to that file, and its path is returned only after a successful close.
 */
#include "tools/ncsim/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "tools/ncsim/fd.h"

namespace kald::ncsim {
namespace {

// The number of a stored program's file name, 0 for any other name.
unsigned NumberOf(const std::string& name) {
    unsigned n = 0;
    int used = 0;
    // %n gives the length matched, so RECV0012.NC.bak is refused: 11 characters matched out of 15.
    if (std::sscanf(name.c_str(), "RECV%u.NC%n", &n, &used) == 1 &&
        static_cast<std::size_t>(used) == name.size())
        return n;
    return 0;
}

std::filesystem::path NameFor(const std::filesystem::path& folder, unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, "RECV%04u.NC", n);
    return folder / name;
}

}  // namespace

std::filesystem::path StoreProgram(const std::filesystem::path& folder, std::string_view program) {
    unsigned highest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        highest = std::max(highest, NumberOf(entry.path().filename().string()));
    // A folder that cannot be opened gives an empty loop, so the error is looked at only here.
    if (ec) throw std::system_error(ec, folder.string());

    // O_EXCL keeps a program that appeared meanwhile (another simulator on the same folder).
    for (unsigned n = highest + 1;; ++n) {
        const auto path = NameFor(folder, n);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        std::size_t done = 0;
        while (done < program.size()) {
            const auto w = ::write(fd.get(), program.data() + done, program.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw std::system_error(errno, std::generic_category(), path.string());
            done += static_cast<std::size_t>(w);
        }
        // Closed by hand because an error may first show up at close, and a destructor could not
        // report it.
        if (::close(fd.release()) != 0) throw std::system_error(errno, std::generic_category(), path.string());
        return path;
    }
}

}  // namespace kald::ncsim
