// The code and message of the exception a call raises, to compare with one assertion.
#pragma once

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace Dunmere::Testing {

// The code and message of the Exp that f raises; a test failure and {0, u""} when f returns.
// Other exceptions pass through, so a wrong class fails the test with its own message.
template <class Exp, class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const Exp& e) {
        return {e.GetCode(), Text(e.GetMessage())};
    }
    ADD_FAILURE() << "nothing raised";
    return {0, u""};
}

} // namespace Dunmere::Testing
