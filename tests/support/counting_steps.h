#pragma once
// The end of a step, for services tried on their own: it counts the steps, and runs what the
// test asks at each (pending key traps, for instance), as the services' own boundary does.

#include <functional>

#include "services/step_boundary.h"

namespace kald::testing {

class CountingSteps final : public StepBoundary {
public:
    explicit CountingSteps(std::function<void()> atEach = {}) : atEach(std::move(atEach)) {}
    void StepDone() override;

    int steps = 0;
    std::function<void()> atEach;
};

}  // namespace kald::testing
