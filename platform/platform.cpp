/*
 * Joins the services into one running program and turns each way it can stop into an exit status.
 * The program leaves by returning or by an exception, which Run catches; both lead to End, which
 * closes the port and files before it gives the status back. Interrupt calls come in through the
 * handler registered by the constructor, and pending traps get their turn after each one that
 * returns.
 */
#include "platform/platform.h"

#include <chrono>
#include <cstdio>

#include "platform/sjis.h"

namespace kald {

Platform::Platform(machine::Machine& m, host::SerialHost& serial, machine::Drives& d)
    : machine(m), drives(d), files(d, channels, traps, errors), com(m, serial, channels, traps, errors) {
    machine.SetKeyHook([this](const machine::KeyPress& key) { return traps.Hook(key); });
    SetInterruptHandler(this);
}

Platform::~Platform() {
    // Another Platform may have registered itself since; its handler must stay. The key hook holds
    // this, so it has to be gone before the object is.
    if (CurrentInterruptHandler() == this) SetInterruptHandler(nullptr);
    machine.SetKeyHook(nullptr);
}

void Platform::Interrupt(int number, RegistersX& regs) {
    interrupts.Interrupt(number, regs);
    traps.StepDone();
}

void Platform::CloseAll(const Site& site) {
    com.ClosePort();
    files.CloseFiles(site);
    traps.StepDone();
}

// The exception unwinds through the program's own frames to Run, which ends with status 0.
void Platform::ProgramEnd(const Site&) { throw ProgramExit{0}; }

void Platform::DosWrite(std::string_view text) {
    // Shift-JIS text goes out one byte at a time. The cast keeps bytes above 7Fh positive: 93h
    // stays 147 where a signed char would give -109.
    for (char c : text) machine.DosConsoleOut(static_cast<std::uint8_t>(c));
}

void Platform::Report(const RuntimeError& error) {
    char address[16];
    // Each half is padded to four hex digits: 1Ah and 2Bh give 001A:002B.
    std::snprintf(address, sizeof address, "%04X:%04X", error.address.segment, error.address.offset);
    DosWrite("\r\n");
    DosWrite(ErrorMessage(error.number));
    DosWrite("\r\n");
    DosWrite("line=");
    DosWrite("[No line number]  ");
    DosWrite("module=");
    DosWrite("KALD    ");
    DosWrite(" at address ");
    DosWrite(address);
    DosWrite("\r\n");
}

void Platform::AwaitKeyBeforeEnd() {
    DosWrite("\r\n");
    DosWrite(SJ("何かキーを押してください"));
    // A key still held from before the report must not end the wait at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) machine.Pump(20);
    // Drops what the 300 ms gathered. A break request has to go too, since the loop below ends on
    // one just as on a key.
    machine.Keys().Clear();
    machine.ClearBreakRequest();
    while (machine.Keys().Empty() && !machine.BreakRequested()) machine.Pump(100);
    machine.Keys().Clear();
    DosWrite("\r\n");
    machine.Flush();
}

int Platform::End(int status, bool awaitKey) {
    // Whatever was recorded reaches the disk before anything else can go wrong.
    com.ClosePort();
    files.CloseFilesQuietly();
    // From here the keyboard is the system's again: no trap takes a key.
    machine.SetKeyHook(nullptr);
    machine.Flush();
    if (awaitKey && machine.Interactive()) {
        try {
            AwaitKeyBeforeEnd();
        } catch (const ProgramExit& exit) {
            // An exit that arrives during the wait replaces the status: SIGTERM (15) after a
            // report of error 5 gives 143, not 5.
            return exit.status;
        }
    }
    return status;
}

// The try blocks are nested because a handler's own exceptions pass its sibling handlers by.
// Whatever errors.Handle throws, such as a jump or an exit, is thus still caught by the outer
// block.
int Platform::Run(const std::function<void()>& program) {
    try {
        try {
            program();
            return End(0, false);
        } catch (const RuntimeError& error) {
            // The report and the exit status use the error Handle returns, not the one caught.
            RuntimeError reported = errors.Handle(error);
            Report(reported);
            return End(reported.number, true);
        }
    } catch (const ProgramExit& exit) {
        return End(exit.status, false);
    } catch (const BreakRequest&) {
        machine.Keys().Clear();
        DosWrite("*Break*");
        return End(1, true);
    } catch (const JumpToPoint&) {
        // A jump with nobody at its point is a fault of the program itself.
        Report(RuntimeError{51, {}});
        return End(51, true);
    }
}

}  // namespace kald
