#include "services/runner.h"

#include <chrono>
#include <cstdio>

#include "base/sjis.h"
#include "services/await.h"
#include "pc98/pc98.h"

namespace kald {

void Runner::DosWrite(std::string_view text) {
    for (char c : text) pc98_.DosConsoleOut(static_cast<std::uint8_t>(c));
}

void Runner::Report(const RuntimeError& error) {
    char address[16];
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

void Runner::AwaitKeyBeforeEnd() {
    DosWrite("\r\n");
    DosWrite(SJ("何かキーを押してください"));
    // A key still held from before the report must not end the wait at once.
    pc98::WaitFor pause;
    pause.ready = [] { return false; };
    pause.until = pc98_.GetClock().Now() + kPauseBeforeKey;
    Await(pc98_, pause);
    pc98_.Keys().Clear();
    pc98_.ClearBreakRequest();
    pc98::WaitFor key;
    key.ready = [this] { return !pc98_.Keys().Empty() || pc98_.BreakRequested(); };
    Await(pc98_, key);
    pc98_.Keys().Clear();
    DosWrite("\r\n");
    pc98_.Flush();
}

int Runner::End(int status, bool awaitKey) {
    // Whatever was recorded reaches the disk before anything else can go wrong.
    s_.com.ClosePort();
    s_.files.CloseFilesQuietly();
    // From here the keyboard is the system's again: no trap takes a key.
    pc98_.SetKeyHook(nullptr);
    pc98_.Flush();
    if (awaitKey && pc98_.Interactive()) {
        try {
            AwaitKeyBeforeEnd();
        } catch (const ProgramExit& exit) {
            return exit.status;
        }
    }
    return status;
}

int Runner::Run(const std::function<void()>& program) {
    // A transfer cut short is told how it ended before anything is shown or waited for: its
    // record is complete even if the process goes during the report's wait for a key.
    auto& watch = s_.watch;
    try {
        try {
            program();
            watch.End(TransferResult::GivenUp);
            return End(0, false);
        } catch (const RuntimeError& error) {
            RuntimeError reported = s_.errors.Handle(error);
            watch.End(TransferResult::Error, reported.number);
            Report(reported);
            return End(reported.number, true);
        }
    } catch (const ProgramExit& exit) {
        if (exit.status > 128) watch.End(TransferResult::Signal, exit.status - 128);
        else watch.End(TransferResult::Error, exit.status);
        return End(exit.status, false);
    } catch (const BreakRequest&) {
        watch.End(TransferResult::Break);
        pc98_.Keys().Clear();
        DosWrite("*Break*");
        return End(1, true);
    } catch (const JumpToPoint&) {
        // A jump with nobody at its point is a fault of the program itself.
        watch.End(TransferResult::Error, err::InternalError);
        Report(RuntimeError{err::InternalError, {}});
        return End(err::InternalError, true);
    } catch (...) {
        watch.End(TransferResult::Error, err::InternalError);
        throw;
    }
}

}  // namespace kald
