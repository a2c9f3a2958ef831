#include "services/files.h"

#include <algorithm>
#include <cstring>

#include "base/charset.h"
#include "base/dos.h"
#include "services/await.h"
#include "pc98/drives.h"
#include "pc98/host_files.h"
#include "pc98/pc98.h"

namespace kald {

namespace {

// Names and paths as the operator reads them: a DOS name in the terminal's UTF-8, and neither
// able to put a command on the terminal.
std::string Quoted(std::string_view name) { return "\"" + SjisForTerminal(name) + "\""; }

std::string Where(std::string_view name, const std::string& hostPath) {
    return hostPath.empty() ? Quoted(name) : Quoted(name) + " (" + ForTerminal(hostPath) + ")";
}

// What a DOS error code met on the way to a file means, in words.
std::string DosReason(std::uint16_t code) {
    switch (code) {
        case dos::kInvalidDrive: return "no such drive";
        case dos::kInvalidName: return "a name that no file can have";
        case dos::kPathNotFound: return "no such directory";
        case dos::kAccessDenied: return "access denied";
        default: return "refused (DOS error " + std::to_string(code) + ")";
    }
}

}  // namespace

Files::Files(pc98::Pc98& machine, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors,
             Reasons* reasons)
    : pc98_(machine),
      drives_(machine.GetDrives()),
      host_(machine.GetHostFiles()),
      channels_(channels),
      boundary_(boundary),
      errors_(errors),
      reasons_(reasons) {}

void Files::Note(const std::string& why) {
    if (reasons_) reasons_->Note(why);
}

std::string Files::HostSaid(const Channel& c) {
    return Where(c.name, c.hostPath) + ": " + (c.hostSaid.empty() ? std::string("no room left on the disk") : c.hostSaid);
}

void Files::Fail(const Channel& c, int error, const Site& site) {
    Note(HostSaid(c));
    errors_.RaiseError(error, site);
}

Files::~Files() {
    // The channel table may already be gone; only the host's files matter now.
    for (auto& c : files_) Close(c, false);
}

std::string Files::HostPath(std::string_view name) const {
    auto resolved = drives_.Resolve(name);
    return resolved.error == 0 ? resolved.hostPath : std::string();
}

std::optional<std::uint64_t> Files::FileSize(std::string_view name) const {
    const std::string path = HostPath(name);
    if (path.empty() || !host_) return std::nullopt;
    return host_->Size(path);
}

bool Files::IsFile(int channel) const {
    return channels_.IsOpen(channel) && channels_.Owner(channel) == ChannelOwner::File;
}

void Files::Refuse(int channel, int error, const std::string& why, const Site& site) {
    files_[channel] = Channel{};
    channels_.Release(channel);
    Note(why);
    errors_.RaiseError(error, site);
}

Files::Channel& Files::Open(int channel, ChannelMode mode, const Site& site) {
    if (!IsFile(channel)) errors_.RaiseError(err::BadFileNumber, site);
    Channel& c = files_[channel];
    if (c.mode != mode) errors_.RaiseError(mode == ChannelMode::Input ? err::InputPastEnd : err::BadFileMode, site);
    return c;
}

void Files::OpenFile(int channel, std::string_view name, OpenKind kind, const Site& site) {
    boundary_.Step([&] {
        const ChannelMode mode = kind == OpenKind::Input ? ChannelMode::Input : ChannelMode::Output;
        channels_.Claim(channel, ChannelOwner::File, mode, errors_, site);
        files_[channel] = Channel{};
        auto resolved = drives_.Resolve(name);
        if (resolved.error != 0)
            Refuse(channel, ErrorForDos(resolved.error), Quoted(name) + ": " + DosReason(resolved.error), site);
        if (!host_) Refuse(channel, err::DiskNotReady, Quoted(name) + ": this machine has no disk", site);
        pc98::HostFiles::Opened opened;
        switch (kind) {
            case OpenKind::Input: opened = host_->OpenInput(resolved.hostPath); break;
            case OpenKind::Output: opened = host_->OpenOutput(resolved.hostPath); break;
            case OpenKind::Replacing: opened = host_->OpenReplacing(resolved.hostPath); break;
        }
        if (opened.handle < 0)
            Refuse(channel, ErrorForDos(opened.error), Where(name, resolved.hostPath) + ": " + host_->LastReason(), site);
        Channel& c = files_[channel];
        c.name = std::string(name);
        c.hostPath = resolved.hostPath;
        c.handle = opened.handle;
        c.mode = mode;
        c.truncatePending = kind == OpenKind::Output;
        c.replacing = kind == OpenKind::Replacing;
    });
}

void Files::FileOpenInput(int channel, std::string_view name, const Site& site) {
    OpenFile(channel, name, OpenKind::Input, site);
}

void Files::FileOpenOutput(int channel, std::string_view name, const Site& site) {
    OpenFile(channel, name, OpenKind::Output, site);
}

void Files::FileOpenOutputReplacing(int channel, std::string_view name, const Site& site) {
    OpenFile(channel, name, OpenKind::Replacing, site);
}

void Files::Refill(Channel& c, const Site& site) {
    c.pos = c.fill = 0;
    pc98::HostFiles::Moved read;
    for (;;) {
        read = host_->Read(c.handle, c.buffer.data(), c.buffer.size());
        if (read.waitOn < 0) break;
        // A file that has nothing yet (a FIFO whose writer is silent) is waited for where
        // every wait is: keys, the STOP key's break and signals are heard meanwhile.
        pc98::WaitFor what;
        what.readable = read.waitOn;
        what.stopKey = true;
        Await(pc98_, what);
    }
    if (read.error != 0) {
        c.hostSaid = host_->LastReason();
        Fail(c, ErrorForDos(read.error), site);
    }
    const long got = read.count;
    if (got == 0) {
        c.ended = true;
        return;
    }
    // The first 1Ah ends the file: nothing from it on can ever be read.
    if (const void* mark = std::memchr(c.buffer.data(), 0x1A, static_cast<std::size_t>(got))) {
        c.fill = static_cast<int>(static_cast<const char*>(mark) - c.buffer.data());
        c.ended = true;
    } else {
        c.fill = static_cast<int>(got);
    }
}

int Files::Peek(Channel& c, const Site& site) {
    if (c.pos < c.fill) return static_cast<std::uint8_t>(c.buffer[c.pos]);
    if (c.ended) return -1;
    Refill(c, site);
    return c.pos < c.fill ? static_cast<std::uint8_t>(c.buffer[c.pos]) : -1;
}

std::string Files::FileReadBytes(int channel, int n, const Site& site) {
    return boundary_.Step([&] {
        Channel& c = Open(channel, ChannelMode::Input, site);
        if (n < 1) errors_.RaiseError(err::IllegalFunctionCall, site);
        // A send reads a byte at a time: that byte comes straight from the buffer.
        if (n == 1 && c.pos < c.fill) return std::string(1, c.buffer[static_cast<std::size_t>(c.pos++)]);
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(n));
        while (bytes.size() < static_cast<std::size_t>(n)) {
            if (Peek(c, site) < 0) errors_.RaiseError(err::InputPastEnd, site);
            int take = std::min(c.fill - c.pos, n - static_cast<int>(bytes.size()));
            bytes.append(c.buffer.data() + c.pos, static_cast<std::size_t>(take));
            c.pos += take;
        }
        return bytes;
    });
}

int Files::FileAtEnd(int channel, const Site& site) {
    return boundary_.Step([&] {
        Channel& c = Open(channel, ChannelMode::Input, site);
        return Peek(c, site) < 0 ? -1 : 0;
    });
}

std::string Files::FileReadItem(int channel, const Site& site) {
    return boundary_.Step([&] {
        Channel& c = Open(channel, ChannelMode::Input, site);
        int b;
        while ((b = Peek(c, site)) == ' ' || b == '\t') ++c.pos;
        if (b < 0) errors_.RaiseError(err::InputPastEnd, site);

        auto endsItem = [](int byte) { return byte < 0 || byte == ',' || byte == '\r' || byte == '\n'; };
        std::string item;
        if (b == '"') {
            ++c.pos;
            while ((b = Peek(c, site)) >= 0 && b != '"') {
                item += static_cast<char>(b);
                ++c.pos;
            }
            if (b == '"') ++c.pos;
            while (!endsItem(b = Peek(c, site))) ++c.pos;
        } else {
            while (!endsItem(b = Peek(c, site))) {
                item += static_cast<char>(b);
                ++c.pos;
            }
        }
        if (b == ',' || b == '\n') {
            ++c.pos;
        } else if (b == '\r') {
            ++c.pos;
            if (Peek(c, site) == '\n') ++c.pos;
        }
        return item;
    });
}

int Files::Flush(Channel& c, bool mayWait) {
    if (c.fill == 0) return 0;
    // DOS cut the file at its first write, a write of 0 bytes at its start.
    if (c.truncatePending) {
        if (std::uint16_t e = host_->Truncate(c.handle); e != 0) {
            c.hostSaid = host_->LastReason();
            return ErrorForDos(e);
        }
        c.truncatePending = false;
    }
    int done = 0;
    int error = 0;
    while (done < c.fill) {
        auto wrote = host_->Write(c.handle, c.buffer.data() + done, static_cast<std::size_t>(c.fill - done));
        if (wrote.waitOn >= 0) {
            // A file that takes nothing now (a FIFO whose reader is slow) is waited for in the
            // one wait, where STOP and signals are heard; what was written leaves the buffer
            // first, so that nothing is written twice whatever ends the wait. Where no wait
            // may be made, the rest stays for a later write.
            std::memmove(c.buffer.data(), c.buffer.data() + done, static_cast<std::size_t>(c.fill - done));
            c.fill -= done;
            done = 0;
            if (!mayWait) return 0;
            pc98::WaitFor what;
            what.writable = wrote.waitOn;
            what.stopKey = true;
            Await(pc98_, what);
            continue;
        }
        if (wrote.error != 0) {
            c.hostSaid = host_->LastReason();
            error = ErrorForDos(wrote.error);
            break;
        }
        // A short write that makes no progress is DOS's sign of a full disk.
        if (wrote.count == 0) {
            c.hostSaid.clear();
            error = err::DiskFull;
            break;
        }
        done += static_cast<int>(wrote.count);
    }
    // What could not be written stays, so that a later write of the buffer can still try.
    std::memmove(c.buffer.data(), c.buffer.data() + done, static_cast<std::size_t>(c.fill - done));
    c.fill -= done;
    // Replacing contents with a hole in them must never happen: the new file is given up.
    if (error != 0 && c.replacing) c.failed = error;
    return error;
}

void Files::FileWrite(int channel, std::string_view text, const Site& site) {
    boundary_.Step([&] {
        Channel& c = Open(channel, ChannelMode::Output, site);
        if (c.failed != 0) Fail(c, c.failed, site);
        // A reception writes a byte at a time: that byte goes straight into the buffer.
        if (text.size() == 1 && text[0] != '\n' && c.fill < kBufferSize) {
            c.buffer[static_cast<std::size_t>(c.fill++)] = text[0];
            return;
        }
        std::size_t done = 0;
        for (;;) {
            if (c.fill == kBufferSize) {
                if (int error = Flush(c, true); error != 0) Fail(c, error, site);
            }
            if (done == text.size()) break;
            std::size_t take = std::min(text.size() - done, static_cast<std::size_t>(kBufferSize - c.fill));
            std::memcpy(c.buffer.data() + c.fill, text.data() + done, take);
            c.fill += static_cast<int>(take);
            done += take;
        }
        // A finished line goes to the file at once: a program ended by anything (a crash, a
        // kill, a pulled plug) loses no line that was whole, and a reception no block.
        if (std::find(text.begin(), text.end(), '\n') != text.end()) {
            if (int error = Flush(c, true); error != 0) Fail(c, error, site);
        }
    });
}

void Files::FileWriteLine(int channel, std::string_view text, const Site& site) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line += "\r\n";
    FileWrite(channel, line, site);
}

void Files::ChangeDir(std::string_view path, const Site& site) {
    boundary_.Step([&] {
        if (std::uint16_t code = drives_.ChangeDir(path); code != 0) {
            Note(Quoted(path) + ": " + DosReason(code));
            errors_.RaiseError(code == dos::kAccessDenied ? err::PathAccessError : err::PathNotFound, site);
        }
    });
}

void Files::WriteOutBuffers() noexcept {
    for (int channel = 1; channel <= ChannelTable::kMaxChannel; ++channel) {
        if (!IsFile(channel)) continue;
        Channel& c = files_[channel];
        if (c.mode == ChannelMode::Output && c.failed == 0) Flush(c);
    }
}

int Files::Close(Channel& c, bool commit, std::string* why) {
    if (c.handle < 0) {
        c = Channel{};
        return 0;
    }
    int error = 0;
    if (c.mode == ChannelMode::Output && c.replacing) {
        if (commit) error = c.failed != 0 ? c.failed : Flush(c, true);
        if (std::uint16_t e = host_->Close(c.handle, commit && error == 0); e != 0 && commit && error == 0) {
            c.hostSaid = host_->LastReason();
            error = ErrorForDos(e);
        }
    } else if (c.mode == ChannelMode::Output) {
        error = Flush(c, commit);
        // What a file would not take without a wait, where none may be made, is lost.
        if (error == 0 && c.fill > 0) {
            c.hostSaid = "the file took no more without a wait";
            error = ErrorForDos(dos::kWriteFault);
        }
        if (std::uint16_t e = host_->Close(c.handle, true); e != 0 && error == 0) {
            c.hostSaid = host_->LastReason();
            error = ErrorForDos(e);
        }
    } else {
        host_->Close(c.handle, false);
    }
    if (error != 0 && why) *why = HostSaid(c);
    c = Channel{};
    return error;
}

void Files::CloseFiles(const Site& site) {
    int first = 0;
    std::string why;
    for (int channel = 1; channel <= ChannelTable::kMaxChannel; ++channel) {
        if (!IsFile(channel)) continue;
        int error = Close(files_[channel], true, first == 0 ? &why : nullptr);
        if (first == 0) first = error;
        channels_.Release(channel);
    }
    if (first != 0) {
        Note(why);
        errors_.RaiseError(first, site);
    }
}

int Files::CloseFilesQuietly() noexcept {
    int first = 0;
    for (int channel = 1; channel <= ChannelTable::kMaxChannel; ++channel) {
        if (!IsFile(channel)) continue;
        int error = Close(files_[channel], false);
        channels_.Release(channel);
        if (first == 0) first = error;
    }
    return first;
}

}  // namespace kald
