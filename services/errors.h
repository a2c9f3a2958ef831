#pragma once
// The error mechanism: numbered run-time errors, the one installed error handler, and the
// ways the program's flow leaves a step (an error, a jump to a named point, the end).

#include <functional>
#include <string>

#include "services/step.h"

namespace kald {

// The run-time errors that have a message of their own; the services raise the ones marked.
namespace err {
inline constexpr int IllegalFunctionCall = 5;   // raised: an argument out of range
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;           // raised
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int OutOfStringSpace = 14;
inline constexpr int StringFormulaTooComplex = 16;
inline constexpr int DeviceTimeout = 24;        // raised: DSR stayed off
inline constexpr int DeviceFault = 25;
inline constexpr int OutOfPaper = 27;
inline constexpr int InternalError = 51;        // raised: a jump with nobody at its point
inline constexpr int BadFileNumber = 52;        // raised
inline constexpr int FileNotFound = 53;         // raised
inline constexpr int BadFileMode = 54;          // raised: writing to a channel opened for input
inline constexpr int FileAlreadyOpen = 55;      // raised
inline constexpr int DeviceIoError = 57;        // raised
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;             // raised
inline constexpr int InputPastEnd = 62;         // raised
inline constexpr int BadFileName = 64;          // raised
inline constexpr int TooManyFiles = 67;         // raised
inline constexpr int DeviceUnavailable = 68;    // raised
inline constexpr int CommBufferOverflow = 69;   // raised
inline constexpr int WriteProtected = 70;       // raised
inline constexpr int DiskNotReady = 71;         // raised
inline constexpr int DiskMediaError = 72;       // raised
inline constexpr int PathAccessError = 75;      // raised
inline constexpr int PathNotFound = 76;         // raised
}  // namespace err

// A run-time error on its way to the error mechanism.
struct RuntimeError {
    int number;
    StepAddress address;
};

// A handler that abandons the interrupted work and continues at a named point of the
// program (the ESC handler's way back to the main menu).
struct JumpToPoint {
    int point;
};

// The STOP key's break, acted on while a line entry or a port read or write waits.
struct BreakRequest {};

// The program is over: unwinds everything up to the machine, which ends with this status.
struct ProgramExit {
    int status;
};

// The shown message of an error number, Shift-JIS.
std::string ErrorMessage(int number);

class ErrorMechanism {
public:
    using Handler = std::function<void()>;

    void ErrorTrapSet(Handler handler) { handler_ = std::move(handler); }

    // Raises the error; a number outside 1 to 255 raises error 5 instead.
    [[noreturn]] void RaiseError(int number, const Site& site = Site::current()) const;

    int LastError() const { return lastError_; }
    bool HandlerRunning() const { return running_; }

    // Runs the handler for an error that reached the top of a step. Returns the error that
    // must be reported: the handler's own re-raise, or the original one when no handler is
    // installed or it was already running.
    RuntimeError Handle(const RuntimeError& error);

private:
    Handler handler_;
    int lastError_ = 0;
    bool running_ = false;
};

}  // namespace kald
