/*
 * Keeps the last error in errno and adds a test hook: FailCallsAfter arms a countdown, each
 * FailThisCall takes one from it, and only the call taking it from 1 to 0 fails, leaving the armed
 * error as the last error; a count of 0 stays disarmed.
 */
#include "platform/syserror.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Dunmere::Platform {

uint32_t GetLastError() noexcept {
    return uint32_t(errno);
}

void SetLastError(uint32_t error) noexcept {
    errno = int(error);
}

const char* GetErrorDescription(uint32_t error) noexcept {
    // strerrordesc_np neither translates nor touches errno; numbers past INT_MAX arrive
    // negative and have no text.
    return strerrordesc_np(int(error));
}

namespace IMPL {

namespace {
std::atomic<uint32_t> g_failCountdown{0};
std::atomic<uint32_t> g_failError{0};
} // namespace

void FailCallsAfter(uint32_t n, uint32_t error) noexcept {
    g_failError.store(error, std::memory_order_relaxed);
    g_failCountdown.store(n, std::memory_order_release);
}

uint32_t CallsUntilFailure() noexcept {
    return g_failCountdown.load(std::memory_order_acquire);
}

bool FailThisCall() noexcept {
    uint32_t n = g_failCountdown.load(std::memory_order_acquire);
    while (n != 0) {
        // FailCallsAfter(3, e) makes the third call fail; a call that loses the race to another
        // thread retries with the fresh count.
        if (g_failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
            if (n != 1) return false;
            SetLastError(g_failError.load(std::memory_order_relaxed));
            return true;
        }
    }
    return false;
}

} // namespace IMPL

} // namespace Dunmere::Platform
