/*
 * Turns a RuntimeError into its number; exceptions of other types pass through.
 */
#include "support/raised.h"

#include "platform/errors.h"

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
