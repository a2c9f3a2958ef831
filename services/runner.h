#pragma once
// The way the program runs: it is started, an error that nothing handled is reported, and
// however it ends, what it recorded is kept and the machine is left as it was found.

#include <chrono>
#include <functional>
#include <string_view>

#include "services/errors.h"
#include "services/services.h"

namespace kald {

namespace pc98 {
class Pc98;
}

class Runner {
public:
    Runner(pc98::Pc98& machine, Services& services) : pc98_(machine), s_(services) {}

    // Runs the program to its end and gives the exit status: 0 after the normal end, the
    // error number after an error report, 1 after a break, 128 + the signal after a signal
    // that ends the program. Files and the port are closed whichever way it ends.
    int Run(const std::function<void()>& program);

    // The pause before the report's wait for a key.
    static constexpr auto kPauseBeforeKey = std::chrono::milliseconds(300);

private:
    void Report(const RuntimeError& error);
    void DosWrite(std::string_view text);
    void AwaitKeyBeforeEnd();
    int End(int status, bool awaitKey);

    pc98::Pc98& pc98_;
    Services& s_;
};

}  // namespace kald
