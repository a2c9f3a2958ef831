/*
 * Runs an operation and turns a RuntimeError into its number; other exceptions pass through.
 */
#include "support/raised.h"

#include "services/errors.h"

namespace kald::testing {

int ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RuntimeError& e) {
        return e.number;
    }
    return 0;
}

}  // namespace kald::testing
