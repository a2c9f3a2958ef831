// The stubs of a library loaded on first use: the first calls, from many threads at once, reach
// the library with every argument and bring back what it returns; a library that is not there
// ends the process with a word of which one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "lazy/probe/probe.h"

namespace {

#ifdef KALD_LAZY_STUBS

// Each scenario runs in a child of its own, where nothing has bound the probe yet.
TEST(Lazy, TheFirstCallsFromManyThreadsAtOnceReachTheLibraryWithEveryArgument) {
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<bool> go{false};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 1; t <= kThreads; ++t)
                threads.emplace_back([&, t] {
                    while (!go) std::this_thread::yield();
                    const double got = kald_probe_mix(t, 2, 3, 4, 5, 6, 7, 8, 2.0 * t, 4, 8, 16, 32, 64, 128, 256, 512);
                    if (got != 87654320.0 + t + t + 8) ++wrong;
                    const KaldProbePair pair = kald_probe_pair(t, -t);
                    if (pair.first != -t || pair.second != t) ++wrong;
                });
            go = true;
            for (auto& thread : threads) thread.join();
            std::exit(wrong == 0 && kald_probe_calls() == kThreads ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Lazy, ALibraryThatIsNotThereEndsTheProcessWith70NamingIt) {
    EXPECT_EXIT(kald_absent_call(1), testing::ExitedWithCode(70),
                "kald: libkald_absent\\.so\\.0 cannot be loaded: libkald_absent\\.so\\.0: cannot open shared object file");
}

#endif

}  // namespace
