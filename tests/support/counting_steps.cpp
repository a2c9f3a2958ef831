/*
 * Counts each finished step, then runs the test's callback if one is set.
 */
#include "support/counting_steps.h"

namespace kald::testing {

void CountingSteps::StepDone() {
    ++steps;
    if (atEach) atEach();
}

}  // namespace kald::testing
