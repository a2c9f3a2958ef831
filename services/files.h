#pragma once
// Sequential files on the numbered channels: opening for input or output, byte and text-item
// reads, the end test, writes, closing, and the change of a drive's current directory.
// Every file channel goes through a 512-byte buffer, as DOS's did; what the program records
// still reaches the file at every line end, so that no finished line is lost whatever
// becomes of the program.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/channels.h"
#include "services/error_tables.h"
#include "services/errors.h"
#include "services/reasons.h"
#include "services/step_boundary.h"

namespace kald {

namespace pc98 {
class Drives;
class HostFiles;
class Pc98;
}  // namespace pc98

class Files {
public:
    static constexpr int kBufferSize = 512;

    // Without the machine's host files no file can be opened (71, as a disk that is not
    // there). reasons, when given, hears why a file step failed. A read of a file that has
    // nothing yet, and a write to one that takes nothing now, wait in the machine's wait,
    // where the STOP key's break is heard.
    Files(pc98::Pc98& machine, ChannelTable& channels, StepBoundary& boundary, ErrorMechanism& errors,
          Reasons* reasons = nullptr);
    // Writes out and closes whatever is still open, so that no byte written is left behind
    // however the program ends.
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Opens an existing file for reading. Its end is the physical end or the first byte 1Ah.
    void FileOpenInput(int channel, std::string_view name, const Site& site = Site::current());
    // Opens a file for writing from its start, creating it when missing. An existing file is
    // cut to length 0 only when the first bytes are written to it, so that a file opened and
    // closed again without any (a reception given up before its program began) keeps its
    // old contents.
    void FileOpenOutput(int channel, std::string_view name, const Site& site = Site::current());
    // Like FileOpenOutput, but the old file is replaced only once the new contents are whole:
    // they go to a new file beside it that CloseFiles puts in its place. When a write fails,
    // or the program ends before CloseFiles, the old file stays as it was.
    void FileOpenOutputReplacing(int channel, std::string_view name, const Site& site = Site::current());

    // Exactly n bytes (n at least 1); reading past the end raises 62.
    std::string FileReadBytes(int channel, int n, const Site& site = Site::current());
    // -1 (true) when the next read would find the end, else 0. Like a read, 62 on a channel
    // opened for output.
    int FileAtEnd(int channel, const Site& site = Site::current());
    // The next text item. Leading spaces and tabs are skipped; the item runs up to the first
    // comma, carriage return (a line feed right after it is taken with it), lone line feed
    // (how files written on this host end their lines) or the end of the file, and the comma
    // or line end is consumed. An item that begins with a double quote runs up to the closing
    // quote, commas and line ends included, and whatever follows that quote up to the next
    // comma or line end is dropped. At the end of the file before an item begins: 62.
    std::string FileReadItem(int channel, const Site& site = Site::current());

    // Appends the bytes, no line end. The buffer is written out each time it fills, and
    // whenever the text holds a line end; a full disk shows at the write that meets it (61),
    // and bytes not written stay in the buffer. Writing to a channel opened for input
    // raises 54.
    void FileWrite(int channel, std::string_view text, const Site& site = Site::current());
    // The text followed by CR LF.
    void FileWriteLine(int channel, std::string_view text, const Site& site = Site::current());

    // Makes the path the current directory of its drive: 75 when access is denied, 76 for any
    // other failure.
    void ChangeDir(std::string_view path, const Site& site = Site::current());

    // Hands every output buffer to the file now (the line has fallen silent, say). Raises
    // nothing: what cannot be written stays, and its error shows at the next write or close.
    void WriteOutBuffers() noexcept;

    // The files' part of closing every channel: writes out every buffer and closes every file
    // channel, then raises the first error met (61 for a full disk). It does not end the
    // step: the whole close of all channels does, once the port is closed as well.
    void CloseFiles(const Site& site = Site::current());
    // The same for the end of the program after an error or a signal: writes out and closes
    // what it can and raises nothing. Files opened with FileOpenOutputReplacing are abandoned
    // (their contents may be incomplete), leaving the old file in place. Returns the first
    // error number met, 0 when none.
    int CloseFilesQuietly() noexcept;

    bool IsFile(int channel) const;

    // What a name stands for on the host, without opening it, for what is told of a
    // transfer: the host path ("" when the name does not resolve) and the file's size.
    std::string HostPath(std::string_view name) const;
    std::optional<std::uint64_t> FileSize(std::string_view name) const;

private:
    struct Channel {
        int handle = -1;
        ChannelMode mode = ChannelMode::Closed;
        std::array<char, kBufferSize> buffer{};
        int pos = 0;                   // input: the next byte in buffer
        int fill = 0;                  // input: bytes valid in buffer; output: bytes waiting
        bool ended = false;            // input: the end has been met, nothing more is read
        bool truncatePending = false;  // output: the file is still to be cut to length 0
        bool replacing = false;        // new contents that take the old file's place at the close
        int failed = 0;                // replacing: a write failed with this error
        std::string hostSaid;          // what the host said of the last failure, for the operator
        std::string name;              // as the program gave it
        std::string hostPath;
    };

    enum class OpenKind { Input, Output, Replacing };
    void OpenFile(int channel, std::string_view name, OpenKind kind, const Site& site);
    Channel& Open(int channel, ChannelMode mode, const Site& site);
    [[noreturn]] void Refuse(int channel, int error, const std::string& why, const Site& site);
    // Raises the error of a failed read or write, telling the operator what the host said.
    [[noreturn]] void Fail(const Channel& c, int error, const Site& site);
    void Note(const std::string& why);
    static std::string HostSaid(const Channel& c);
    int Peek(Channel& c, const Site& site);
    void Refill(Channel& c, const Site& site);
    // mayWait: a file that takes nothing now is waited for (else the rest stays).
    int Flush(Channel& c, bool mayWait = false);
    // why, when given, gets what the host said of a failure, for the operator.
    int Close(Channel& c, bool commit, std::string* why = nullptr);

    pc98::Pc98& pc98_;
    pc98::Drives& drives_;
    pc98::HostFiles* host_;
    ChannelTable& channels_;
    StepBoundary& boundary_;
    ErrorMechanism& errors_;
    Reasons* reasons_;
    std::array<Channel, ChannelTable::kMaxChannel + 1> files_{};
};

}  // namespace kald
