// System error numbers and their texts.
//
// A platform operation that fails returns a failure value and leaves its error number as the
// calling thread's last error; here that is errno (pthread results are stored into it).
#pragma once

#include <cstdint>

namespace Dunmere::Platform {

// The calling thread's last system error number, and setting it.
uint32_t GetLastError() noexcept;
void SetLastError(uint32_t error) noexcept;

// The system's English text for error, the same in every locale; null when the system has no
// text for it. The last error is left as it was.
const char* GetErrorDescription(uint32_t error) noexcept;

namespace IMPL {

// For tests: the n-th call from now on of an operation that honours this hook fails with error,
// without doing its work (a release still releases, so that tests leak nothing). n = 0 turns
// the hook off. Process-wide; arm it only while one thread runs such operations.
void FailCallsAfter(uint32_t n, uint32_t error) noexcept;
// The calls left until the failing one (0 when the hook is off): lets a test see that another
// thread has passed a call.
uint32_t CallsUntilFailure() noexcept;

// Asked first by the operations that honour the hook: true, with the last error set, when
// this call is the one to fail.
bool FailThisCall() noexcept;

} // namespace IMPL

} // namespace Dunmere::Platform
