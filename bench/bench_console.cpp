// How fast a reception can be shown: every received byte converted and written to the console
// one at a time, as the program once did it, beside a block at a time as it does now.

#include <benchmark/benchmark.h>

#include "program/tapecode.h"
#include "services/console.h"
#include "pc98/pc98.h"
#include "support/counting_steps.h"

namespace {

void ConsoleWriteOneByteAtATime(benchmark::State& state) {
    kald::SystemClock clock;
    kald::pc98::Pc98 m(clock);
    kald::testing::CountingSteps boundary;
    kald::ErrorMechanism errors;
    kald::Console console(m, boundary, errors);
    const std::string block = "G01X100.Y-25.5F300\n";
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Each pass writes the 19-byte block in 19 calls, each with a string of its own.
        for (char c : block) {
            std::string plain(1, static_cast<char>(kald::app::RxTapeCode(static_cast<std::uint8_t>(c))));
            // The line feed goes out as CR LF in place of its converted byte, so 20 bytes are
            // shown for 19 received.
            console.ConsoleWrite(c == '\n' ? std::string("\r\n") : plain);
        }
        // Counts bytes received, not the 20 written; both console benchmarks do so, which keeps
        // their rates comparable.
        bytes += static_cast<std::int64_t>(block.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(ConsoleWriteOneByteAtATime);

void ConsoleWriteBytesABlockAtATime(benchmark::State& state) {
    kald::SystemClock clock;
    kald::pc98::Pc98 m(clock);
    kald::testing::CountingSteps boundary;
    kald::ErrorMechanism errors;
    kald::Console console(m, boundary, errors);
    const std::string block = "G01X100.Y-25.5F300\n";
    std::string shown;
    // Converted once, before timing starts: the loop below times the console's write alone, while
    // the byte-at-a-time run also pays for conversion.
    for (char c : block) {
        if (c == '\n') shown += "\r\n";
        else shown += static_cast<char>(kald::app::RxTapeCode(static_cast<std::uint8_t>(c)));
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        console.ConsoleWriteBytes(shown);
        bytes += static_cast<std::int64_t>(block.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(ConsoleWriteBytesABlockAtATime);

void TapeCodeBothWays(benchmark::State& state) {
    unsigned sum = 0;
    for (auto _ : state) {
        // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop.
        for (int b = 0; b < 256; ++b)
            sum += kald::app::RxTapeCode(kald::app::TxTapeCode(static_cast<std::uint8_t>(b)));
        // Keeps the sum observable, so the compiler can't drop the conversions as unused.
        benchmark::DoNotOptimize(sum);
    }
    // A byte counts once though it is converted twice, out and back.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(TapeCodeBothWays);

}  // namespace
