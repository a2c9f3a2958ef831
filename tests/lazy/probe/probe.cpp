/*
 * Computes results in which a lost or swapped argument shows, and counts the mix calls atomically,
 * since threads may make them at once.
 */
#include "lazy/probe/probe.h"

#include <atomic>

namespace {
std::atomic<int> calls{0};
}

extern "C" {

double kald_probe_mix(int a, long b, int c, long d, int e, long f, int g, long h, double x0, double x1, double x2,
                      double x3, double x4, double x5, double x6, double x7, double x8) {
    ++calls;
    // The arguments 1 to 8 in order give 87654321: a is the units digit, h the ten millions.
    const long integers = a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
    return static_cast<double>(integers) + x0 / 2 + x1 / 4 + x2 / 8 + x3 / 16 + x4 / 32 + x5 / 64 + x6 / 128 +
           x7 / 256 + x8 / 512;
}

// Swapped, so arguments merely left in place would show.
KaldProbePair kald_probe_pair(long first, long second) { return {second, first}; }

int kald_probe_calls() { return calls; }
}
