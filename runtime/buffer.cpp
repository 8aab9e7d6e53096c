/*
 * Element blocks for basic_buffer come from the C heap through these functions, which throw
 * CAllocFailure instead of returning null. A request for zero bytes asks for one, so a null result
 * always means failure. FailBlockAllocAfter arms a countdown that each allocation and resize steps
 * down.
 */
#include "runtime/buffer.h"

#include <cstdlib>

namespace Dunmere::IMPL {

namespace {

// Allocations left before the failing one; 0 means the hook is off.
std::atomic<uint32_t> g_failAfter{0};

// True when the test hook says this allocation is the one to fail.
bool _HookFails() noexcept {
    uint32_t n = g_failAfter.load(std::memory_order_relaxed);
    // Steps the count down atomically, retrying when another thread changed it: after
    // FailBlockAllocAfter(3), the calls see 3, 2, 1, so the third fails and the count ends at 0.
    while (n != 0) {
        if (g_failAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

} // namespace

void* BlockAlloc(size_t bytes) {
    void* block = _HookFails() ? nullptr : std::malloc(bytes ? bytes : 1);
    if (!block) throw CAllocFailure("basic_buffer::__alloc - failed allocating memory");
    return block;
}

void* BlockRealloc(void* block, size_t bytes) {
    void* moved = _HookFails() ? nullptr : std::realloc(block, bytes ? bytes : 1);
    if (!moved) throw CAllocFailure("basic_buffer::__realloc - failed reallocating memory");
    return moved;
}

void BlockFree(void* block) noexcept { std::free(block); }

void FailBlockAllocAfter(uint32_t n) noexcept { g_failAfter.store(n, std::memory_order_relaxed); }

} // namespace Dunmere::IMPL
