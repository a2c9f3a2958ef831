#pragma once
// The machine's DOS drives: each drive letter stands for a host directory, and every drive
// keeps its own current directory, as DOS does. DOS names (Shift-JIS, "\" between names)
// become host paths (UTF-8, "/") here and nowhere else; the host drive looks at the disk.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc98/host_drive.h"

namespace kald::pc98 {

class Drives {
public:
    static constexpr int kMaxDrives = 26;  // A to Z

    // A: stands for "/" and is the current drive. Its current directory is the working
    // directory the program was started in, unless that cannot be named in Shift-JIS: then
    // A: starts at its root and StartWarning() says why. Without a host drive there is no
    // disk: nothing can be mapped, listed or entered.
    explicit Drives(HostDrive* host);

    // Maps a drive letter (either case) to an existing host directory, replacing what the
    // letter stood for. The drive's current directory starts at its root, except when the
    // working directory lies inside hostDir: then it starts there, so that a drive given
    // over the folder one works in still finds the files next to it. On failure returns
    // false, changes nothing and says why in *error (when error is not null).
    bool Map(char letter, std::string hostDir, std::string* error);

    // Drive numbers count from 0 = A.
    int CurrentDrive() const { return current_; }
    // An unmapped drive is ignored, as DOS's disk selection ignores an invalid one.
    void SetCurrentDrive(int drive);
    // The number of drive letters DOS reports: the highest mapped letter + 1.
    int DriveCount() const;
    bool DriveExists(int drive) const;
    // The current directory of a drive as DOS gives it: no drive letter, no leading "\",
    // "" at the root (and for a drive that does not exist), "NC\WORK" deeper.
    std::string CurrentDir(int drive) const;
    // The host directory a drive stands for; "" for a drive that does not exist.
    std::string HostRoot(int drive) const;
    // Why the current drive could not start in the working directory; "" when it could.
    const std::string& StartWarning() const { return startWarning_; }

    struct Resolved {
        std::string hostPath;  // empty when error is not 0
        std::uint16_t error = 0;  // 0, or the DOS error code of a name refused
    };

    // A DOS name as the program gives it: an optional drive letter and colon, then names
    // separated by "\" (or "/"), from the drive's root when it begins with a separator and
    // from the drive's current directory otherwise. "." and ".." are taken apart from the
    // disk, and ".." at a drive's root stays there. As DOS names are case-insensitive, a
    // name that does not exist on the host under its own spelling takes the one entry of its
    // directory that differs from it only in the case of ASCII letters.
    // Errors: dos::kInvalidName for an empty name or one that has no host spelling,
    // dos::kInvalidDrive for a drive that does not exist.
    Resolved Resolve(std::string_view dosPath) const;

    // Makes the path the current directory of its own drive (not the current drive).
    // Returns 0, dos::kAccessDenied when the host denies access, or dos::kPathNotFound for
    // any other failure.
    std::uint16_t ChangeDir(std::string_view dosPath);

    // A host name as the program sees it (Shift-JIS); nullopt when the name has no Shift-JIS
    // form that leads back to the same host name, or when it would hold a lone "\": such a
    // name cannot be shown, and using it would reach some other file.
    static std::optional<std::string> HostToDos(std::string_view hostName);

    struct Entry {
        std::string name;  // Shift-JIS
        bool directory;
        bool hidden;       // the host hides it: its name begins with "." (not "." or "..")
        std::uint16_t time = 0;  // DOS's forms, as the host gave them
        std::uint16_t date = 0;
        std::uint32_t size = 0;
    };

    // The entries of a directory given by its DOS name, in the order the host gives them,
    // from one look at each. "." and ".." come back for a subdirectory, not at a drive's
    // root; names without a Shift-JIS form are left out, and so is what DOS has no file for
    // (FIFOs, devices, sockets, links that lead to none of a file or a directory).
    // nullopt when the directory cannot be read.
    std::optional<std::vector<Entry>> List(std::string_view dosDir) const;

private:
    struct Drive {
        bool mapped = false;
        std::string root;              // absolute host path, no trailing "/" except for "/"
        std::vector<std::string> dir;  // current directory: the DOS names from the root
    };

    struct Walk {
        int drive = -1;
        std::vector<std::string> dos;  // the DOS names from the root, as found on the host
        std::string hostPath;
        std::uint16_t error = 0;
    };
    Walk WalkPath(std::string_view dosPath) const;

    // The DOS names of hostPath below root when it lies there and every name converts.
    static std::optional<std::vector<std::string>> DosNamesBelow(const std::string& root, const std::string& hostPath,
                                                                 bool* unconvertible);
    void StartIn(int drive, const std::string& workingDir);
    // The one entry of dir spelt like name but for the case of ASCII letters.
    std::optional<std::string> MatchCase(const std::string& dir, const std::string& name) const;

    HostDrive* host_;
    std::array<Drive, kMaxDrives> drives_{};
    int current_ = 0;
    std::string startWarning_;
};

}  // namespace kald::pc98
