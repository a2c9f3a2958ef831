#pragma once
// What a transfer of the program tells those who watch it: its start, the bytes of the program,
// each block, each parity fault, each line error, and its end, however it ends; the bytes on the
// line are counted in the transfer.
// Several watchers may listen at once (the progress line, the journal); each hears every event,
// in the order they were added. With none listening an event costs a test.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald {

enum class TransferDirection { Receive, Send };

// How a transfer ended.
enum class TransferResult {
    Done,     // the whole program went over
    Error,    // a run-time error (number) ended it
    GivenUp,  // the operator gave it up, or a time-out did; what came is kept
    Break,    // the STOP key's break
    Signal,   // a signal (number) ended the program
};

struct TransferStart {
    TransferDirection direction = TransferDirection::Send;
    std::string dosName;   // as the program named the file (Shift-JIS)
    std::string hostPath;  // the host file it stands for; empty when the name does not resolve
    std::string port;      // the device that plays COM1
    std::string settings;  // the port's options as opened, "9600,N,8,1,BIN,RS"
    std::string machine;   // the machine profile in use; empty when none
    std::optional<std::uint64_t> programSize;  // bytes of the file to send, when known
    std::string fromBlock;  // a send restarted from a block: "N1020"; empty for a whole program
    std::string by;        // who asked for it (a user of the server); empty when nobody named did
};

// Everything known of the transfer under way (or the last one), for the watchers to read.
struct Transfer {
    static constexpr std::size_t kFaultBlocksKept = 10;

    TransferStart start;
    std::uint64_t lineBytes = 0;     // bytes put on or taken off the line
    std::uint64_t programBytes = 0;  // bytes of the program as read for sending or as stored
    std::uint64_t blocks = 0;        // blocks ended (by LF)
    std::uint64_t parityFaults = 0;  // received bytes whose even parity is wrong
    std::vector<std::uint64_t> faultBlocks;  // the first blocks (numbered from 1) with faults
    std::uint64_t lineErrors = 0;
    bool heldByNc = false;  // a send's output waits on the NC's flow control (DC3, CTS off)
    TransferResult result = TransferResult::Done;  // once ended
    int number = 0;                                // the error or the signal, once ended
};

class TransferWatcher {
public:
    virtual ~TransferWatcher() = default;
    virtual void TransferStarted(const Transfer&) {}
    // The program's bytes, as read from the file for sending or as written to it.
    virtual void ProgramBytes(const Transfer&, std::string_view /*bytes*/) {}
    // A block has ended; transfer.blocks is its number.
    virtual void BlockEnded(const Transfer&) {}
    virtual void ParityFault(const Transfer&, std::uint64_t /*block*/) {}
    virtual void LineError(const Transfer&, int /*error*/) {}
    // The NC has started holding a send's output with its flow control, or let it go again;
    // transfer.heldByNc says which.
    virtual void OutputHeld(const Transfer&) {}
    // transfer.result and transfer.number say how it ended.
    virtual void TransferEnded(const Transfer&) {}
    // While it runs, the transfer is known by a name it did not start with (a reception, once
    // its program's number has come): transfer.start.dosName is that name now.
    virtual void TransferNamed(const Transfer&) {}
    // After its end, the program's file got the name it is kept by (a reception recorded under a
    // name of its own until it was whole): transfer.start.hostPath is that name now, and
    // start.dosName the name the file goes by.
    virtual void TransferMoved(const Transfer&) {}
};

class TransferWatch {
public:
    // The watcher must outlive its listening; Forget it before it goes.
    void Listen(TransferWatcher& watcher);
    void Forget(TransferWatcher& watcher);

    // The machine profile the line is set up from, for every transfer's start.
    void SetMachine(std::string name) { machine_ = std::move(name); }
    // Where a send's end asks how many of the bytes it put on the line never left it (which
    // ends the line's output there and then).
    void SetUnsent(std::function<std::uint64_t()> unsent) { unsent_ = std::move(unsent); }
    const std::string& Machine() const { return machine_; }

    // A transfer begins. One still under way is ended first as given up.
    void Start(TransferStart start);
    // n more bytes went on the line or came off it. Only counted: a watcher reads the total
    // at the events it hears, and no byte of the line costs a call to each.
    void LineBytes(std::uint64_t n) {
        if (active_) current_.lineBytes += n;
    }
    void ProgramBytes(std::string_view bytes) {
        if (!active_) return;
        current_.programBytes += bytes.size();
        if (!watchers_.empty()) Tell(&TransferWatcher::ProgramBytes, bytes);
    }
    void BlockEnded();
    void ParityFault(std::uint64_t block);
    void LineError(int error);
    // Told only when it changes; the end of the transfer ends a hold.
    void OutputHeld(bool held);
    // The transfer under way ends; nothing happens when none is.
    void End(TransferResult result, int number = 0);
    // Whether a transfer that comes whole to its end is done only once its file has the name
    // it is kept by: its end is told at Moved, or as the error of NotMoved.
    void EndWhenNamed(bool on) { endWhenNamed_ = on; }
    // The last transfer's file, ended, has been given its final host path.
    void Moved(std::string hostPath);
    // The last transfer's file, whole, could not be given its name (a run-time error number).
    void NotMoved(int error);

    bool Active() const { return active_; }
    // The transfer under way, or the last one after its end.
    const Transfer& Current() const { return current_; }

private:
    // A whole transfer that waits for its name ends as `result` without it.
    void NotNamed(TransferResult result, int number);

    template <typename... Event, typename... Args>
    void Tell(void (TransferWatcher::*event)(const Transfer&, Event...), Args&&... args) {
        for (TransferWatcher* w : watchers_) (w->*event)(current_, args...);
    }

    std::vector<TransferWatcher*> watchers_;
    std::string machine_;
    std::function<std::uint64_t()> unsent_;
    Transfer current_;
    bool active_ = false;
    bool endWhenNamed_ = false;
    bool awaitingName_ = false;  // whole, its end told once it is named
};

// The result as the journal and the summaries write it: "done", "error 57", "given up",
// "break", "signal 15".
std::string ResultText(TransferResult result, int number);

}  // namespace kald
