/*
 * Translates between DOS paths and host paths over a table of drives. WalkPath does the work for
 * Resolve, ChangeDir and List: it takes the DOS text apart, starting from the drive's stored
 * directory if the path is relative, then follows the names on the host. HostToDos goes the other
 * way and refuses names that would not lead back. The constructor and Map fill the table and use
 * StartIn to set a drive's first directory.
 */
#include "pc98/drives.h"

#include "base/charset.h"
#include "base/dos.h"
#include "base/sjis.h"

namespace kald::pc98 {

namespace {

// The root already ends in its slash; adding another would give "//name".
std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace

// Bytes of UTF-8 multi-byte characters are all 80h or above, so folding only ASCII leaves
// them alone.
std::optional<std::string> Drives::MatchCase(const std::string& dir, const std::string& name) const {
    std::optional<std::string> found;
    // Goes through all the names even after a match, since a second match must turn the answer
    // into none.
    for (std::string& candidate : host_->Names(dir)) {
        if (!EqualIgnoringAsciiCase(candidate, name)) continue;
        if (found) return std::nullopt;  // ambiguous: DOS could not tell them apart either
        found = std::move(candidate);
    }
    return found;
}

Drives::Drives(HostDrive* host) : host_(host) {
    drives_[0] = Drive{true, std::string(1, '/'), {}};
    if (!host_) return;
    std::string why;
    auto cwd = host_->WorkingDirectory(why);
    if (!cwd) {
        startWarning_ = "the working directory cannot be found (" + why + "); drive A: starts at its root";
        return;
    }
    StartIn(0, *cwd);
}

std::optional<std::vector<std::string>> Drives::DosNamesBelow(const std::string& root, const std::string& hostPath,
                                                              bool* unconvertible) {
    *unconvertible = false;
    // The root must end where a name ends: below "/home/nc", "/home/nc/work" gives {"work"}, but
    // "/home/nc2" lies outside. The root itself gives an empty list, which is not the same as
    // nullopt.
    std::string_view rest;
    if (root == "/") {
        if (hostPath.empty() || hostPath[0] != '/') return std::nullopt;
        rest = std::string_view(hostPath).substr(1);
    } else if (hostPath == root) {
        rest = {};
    } else if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
               hostPath[root.size()] == '/') {
        rest = std::string_view(hostPath).substr(root.size() + 1);
    } else {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Doubled or trailing slashes leave empty names, which count for nothing.
        if (name.empty()) continue;
        auto dos = HostToDos(name);
        if (!dos) {
            *unconvertible = true;
            return std::nullopt;
        }
        names.push_back(std::move(*dos));
    }
    return names;
}

void Drives::StartIn(int drive, const std::string& workingDir) {
    Drive& d = drives_[drive];
    bool unconvertible = false;
    auto names = DosNamesBelow(d.root, workingDir, &unconvertible);
    // A working directory outside the root and one without a DOS name both leave the drive at its
    // root; only the second, and only on the current drive, earns a warning.
    d.dir = names ? std::move(*names) : std::vector<std::string>{};
    if (unconvertible && drive == current_)
        startWarning_ = "the working directory " + workingDir + " has no Shift-JIS name; drive " +
                        static_cast<char>('A' + drive) + ": starts at its root";
}

bool Drives::Map(char letter, std::string hostDir, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
    if (upper < 'A' || upper > 'Z') return fail("a drive letter is one of A to Z");
    if (hostDir.empty()) return fail(std::string("no directory given for drive ") + upper + ":");
    if (!host_) return fail(hostDir + ": this machine has no disk");
    std::string why;
    auto real = host_->RealDirectory(hostDir, why);
    if (!real) return fail(hostDir + ": " + why);

    // Everything that can fail has been done by now, so a refused mapping leaves the table as it
    // was.
    int drive = upper - 'A';
    drives_[drive] = Drive{true, std::move(*real), {}};
    if (drive == current_) startWarning_.clear();
    // Comes after the new entry is stored, since StartIn measures against its root, and after the
    // old warning is cleared, since StartIn may set a new one. If the working directory cannot be
    // found, the drive just stays at its root.
    if (auto cwd = host_->WorkingDirectory(why)) StartIn(drive, *cwd);
    return true;
}

void Drives::SetCurrentDrive(int drive) {
    if (DriveExists(drive)) current_ = drive;
}

int Drives::DriveCount() const {
    // Gaps count as well: with only A: and D: mapped the answer is 4.
    for (int drive = kMaxDrives - 1; drive >= 0; --drive)
        if (drives_[drive].mapped) return drive + 1;
    return 0;
}

bool Drives::DriveExists(int drive) const { return drive >= 0 && drive < kMaxDrives && drives_[drive].mapped; }

std::string Drives::CurrentDir(int drive) const {
    if (!DriveExists(drive)) return {};
    std::string text;
    for (const auto& name : drives_[drive].dir) {
        if (!text.empty()) text += '\\';
        text += name;
    }
    return text;
}

std::string Drives::HostRoot(int drive) const { return DriveExists(drive) ? drives_[drive].root : std::string{}; }

// Works in two stages: first the text becomes a list of DOS names, with "." and ".." settled
// without the disk, then each name is converted and looked up on the host. On an error the walk
// holds nothing but the code.
Drives::Walk Drives::WalkPath(std::string_view dosPath) const {
    Walk walk;
    if (dosPath.empty()) {
        walk.error = dos::kInvalidName;
        return walk;
    }
    std::size_t i = 0;
    int drive = current_;
    char first = dosPath[0];
    if (dosPath.size() >= 2 && dosPath[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
        drive = AsciiLower(first) - 'a';
        i = 2;
    }
    if (!DriveExists(drive)) {
        walk.error = dos::kInvalidDrive;
        return walk;
    }
    const Drive& d = drives_[drive];

    std::vector<std::string> names;
    bool absolute = i < dosPath.size() && (dosPath[i] == '\\' || dosPath[i] == '/');
    // "B:" alone has nothing after the colon, so it is not absolute and means B:'s current
    // directory.
    if (!absolute) names = d.dir;
    std::string part;
    // Also runs on empty parts, from a leading, doubled or trailing separator, and adds nothing
    // for them.
    auto endOfName = [&] {
        if (part == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!part.empty() && part != ".") {
            names.push_back(part);
        }
        part.clear();
    };
    for (; i < dosPath.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(dosPath[i]);
        // A trail byte may be 5Ch, the separator: it belongs to its character.
        if (IsLeadByte(byte) && i + 1 < dosPath.size()) {
            part += dosPath[i];
            part += dosPath[++i];
        } else if (byte == '\\' || byte == '/') {
            endOfName();
        } else if (byte == 0) {
            walk.error = dos::kInvalidName;
            return walk;
        } else {
            part += dosPath[i];
        }
    }
    // The last name has no separator behind it to close it.
    endOfName();

    // While every directory so far exists, a name missing under its own spelling may still be
    // there in another case; past the first missing one there is nothing to look in.
    std::string host = d.root;
    // Once this is false, the remaining names are joined as they were spelt, so a path to
    // something not yet there still resolves. It never becomes true again within a walk.
    bool onDisk = host_ != nullptr;
    for (auto& name : names) {
        // Done even for names past the end of what exists, so a name with no host spelling is
        // refused wherever it stands.
        auto utf8 = SjisToUtf8(name);
        if (!utf8) {
            walk.error = dos::kInvalidName;
            return walk;
        }
        std::string next = Join(host, *utf8);
        if (onDisk) {
            if (Presence here = host_->Look(next); here != Presence::There) {
                // Another spelling is sought only when the name is missing; any other answer but
                // There ends the looking.
                auto other = here == Presence::Missing ? MatchCase(host, *utf8) : std::nullopt;
                auto otherDos = other ? HostToDos(*other) : std::nullopt;
                if (otherDos) {
                    next = Join(host, *other);
                    // name refers into names, so walk.dos takes on the host's spelling: "nc\work"
                    // over a host directory "NC/Work" leaves "NC" and "Work", and that is what
                    // ChangeDir stores and CurrentDir later shows.
                    name = std::move(*otherDos);
                } else {
                    onDisk = false;
                }
            }
        }
        host = std::move(next);
    }
    walk.drive = drive;
    walk.dos = std::move(names);
    walk.hostPath = std::move(host);
    return walk;
}

Drives::Resolved Drives::Resolve(std::string_view dosPath) const {
    Walk walk = WalkPath(dosPath);
    if (walk.error != 0) return {{}, walk.error};
    return {std::move(walk.hostPath), 0};
}

std::uint16_t Drives::ChangeDir(std::string_view dosPath) {
    Walk walk = WalkPath(dosPath);
    // Errors of the walk, an invalid drive among them, all come out as path not found.
    if (walk.error != 0 || !host_) return dos::kPathNotFound;
    // DOS could not make a directory current that it may not search.
    if (std::uint16_t refused = host_->Enter(walk.hostPath); refused != 0) return refused;
    // Reached only once the host has accepted the directory, so a refusal keeps the old one.
    // walk.drive may differ from the current drive, which does not change.
    drives_[walk.drive].dir = std::move(walk.dos);
    return 0;
}

std::optional<std::string> Drives::HostToDos(std::string_view hostName) {
    if (hostName.empty()) return std::nullopt;
    auto sjis = Utf8ToSjis(hostName);
    if (!sjis) return std::nullopt;
    // Code page 932 folds some characters together (U+301C and U+FF5E are both 8160h): the
    // Shift-JIS name would lead back to a different host name.
    auto back = SjisToUtf8(*sjis);
    if (!back || *back != hostName) return std::nullopt;
    // Steps over two-byte characters whole, so that a trail byte of 5Ch passes. A 5Ch on its own
    // is refused, because WalkPath would read it as a separator.
    for (std::size_t i = 0; i < sjis->size(); ++i) {
        auto byte = static_cast<std::uint8_t>((*sjis)[i]);
        if (IsLeadByte(byte) && i + 1 < sjis->size()) ++i;
        else if (byte == '\\') return std::nullopt;
    }
    return sjis;
}

std::optional<std::vector<Drives::Entry>> Drives::List(std::string_view dosDir) const {
    Walk walk = WalkPath(dosDir);
    if (walk.error != 0 || !host_) return std::nullopt;
    auto listed = host_->List(walk.hostPath);
    if (!listed) return std::nullopt;
    // A drive's root is where DOS's own root would be, whatever the host has above it.
    bool atRoot = walk.dos.empty();
    std::vector<Entry> entries;
    entries.reserve(listed->size());
    for (HostEntry& entry : *listed) {
        if (entry.kind == EntryKind::Other) continue;
        const bool directory = entry.kind == EntryKind::Directory;
        // Handled before the general case, which would mark these two as hidden for their leading
        // dot.
        if (entry.name == "." || entry.name == "..") {
            if (!atRoot) entries.push_back({std::move(entry.name), true, false, entry.time, entry.date, 0});
            continue;
        }
        auto dos = HostToDos(entry.name);
        if (!dos) continue;
        // Reading name[0] is in bounds, as HostToDos has already refused an empty name.
        // Directories are given size 0 whatever the host reports.
        entries.push_back({std::move(*dos), directory, entry.name[0] == '.', entry.time, entry.date,
                           directory ? 0 : entry.size});
    }
    return entries;
}

}  // namespace kald::pc98
