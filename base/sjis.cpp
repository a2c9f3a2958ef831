/*
 * Wraps Utf8ToSjis so that a caller gets the bytes or the process aborts.
 */
#include "base/sjis.h"

#include <cstdio>
#include <cstdlib>

#include "base/charset.h"

namespace kald {

std::string SJ(std::string_view utf8) {
    auto converted = Utf8ToSjis(utf8);
    if (!converted) {
        // A string_view need not end in NUL, hence the explicit length.
        std::fprintf(stderr, "kald: text without a Shift-JIS form: %.*s\n", static_cast<int>(utf8.size()), utf8.data());
        std::abort();
    }
    return *converted;
}

}  // namespace kald
