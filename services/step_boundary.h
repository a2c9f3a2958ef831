#pragma once
// The boundary between two steps of the program. Every service the program calls ends its
// step here, and pending key traps run at that moment: between the program's steps, never in
// the middle of a service.

#include <type_traits>
#include <utility>

namespace kald {

class StepBoundary {
public:
    virtual ~StepBoundary() = default;
    virtual void StepDone() = 0;

    // Runs the body of a service and ends the step when the body returns. A body that leaves
    // with an error, a break or the end of the program ends no step: nothing of the program
    // runs after it.
    template <class Body>
    auto Step(Body&& body) -> std::invoke_result_t<Body> {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            std::forward<Body>(body)();
            StepDone();
        } else {
            auto result = std::forward<Body>(body)();
            StepDone();
            return result;
        }
    }
};

}  // namespace kald
