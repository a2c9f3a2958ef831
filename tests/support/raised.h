#pragma once
// The run-time error an operation raised, by its number.

#include <functional>

namespace kald::testing {

// The number of the run-time error the operation raised; 0 when it raised none.
int ErrorOf(const std::function<void()>& operation);

}  // namespace kald::testing
