// The recursive lock, its guard and the library-wide lock.
#include "runtime/lock.h"

#include "platform/osinfo.h"
#include "platform/thread.h"

#include <exception>

namespace Dunmere {

namespace {
// Spinning pays only where the holder can run while the caller spins. Until this is set during
// static initialization, locks taken by earlier initializers do not spin.
std::atomic<bool> g_multiProcessor{Platform::GetProcessorCount() > 1};
} // namespace

namespace IMPL {
bool IsMultiProcessor() noexcept {
    return g_multiProcessor.load(std::memory_order_relaxed);
}
void SetMultiProcessor(bool on) noexcept {
    g_multiProcessor.store(on, std::memory_order_relaxed);
}
} // namespace IMPL

CRecursiveLock::~CRecursiveLock() noexcept(false) {
    delete _sem.load(std::memory_order_acquire);
}

void CRecursiveLock::_Own(uint32_t thread) noexcept {
    _owner.store(thread, std::memory_order_relaxed);
    _recursion.store(1, std::memory_order_relaxed);
}

void CRecursiveLock::Lock() {
    uint32_t t = Platform::GetCurrentThreadId();
    if (_counter.fetch_add(1, std::memory_order_acquire) == -1) return _Own(t);
    if (_owner.load(std::memory_order_relaxed) == t) {
        _recursion.store(_recursion.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    // Counted as a waiter now; the owner's last Unlock hands the lock over through one V.
    _GetSem().P(kInfinite);
    _Own(t);
}

void CRecursiveLock::SpinLock(uint32_t n) {
    if (!IMPL::IsMultiProcessor()) return Lock();
    uint32_t t = Platform::GetCurrentThreadId();
    for (uint32_t i = 0; i < n; ++i) {
        int32_t expected = -1;
        if (_counter.compare_exchange_strong(expected, 0, std::memory_order_acquire))
            return _Own(t);
        if (_owner.load(std::memory_order_relaxed) == t) {
            _counter.fetch_add(1, std::memory_order_relaxed);
            _recursion.store(_recursion.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
            return;
        }
    }
    Lock();
}

void CRecursiveLock::Unlock() {
    int32_t recursion = _recursion.load(std::memory_order_relaxed) - 1;
    _recursion.store(recursion, std::memory_order_relaxed);
    if (recursion > 0) {
        _counter.fetch_sub(1, std::memory_order_release);
        return;
    }
    _owner.store(0, std::memory_order_relaxed);
    if (_counter.fetch_sub(1, std::memory_order_acq_rel) > 0) _GetSem().V(1);
}

CSem& CRecursiveLock::_GetSem() {
    if (CSem* s = _sem.load(std::memory_order_acquire)) return *s;
    CSem* made = new CSem(0, 1);
    CSem* installed = nullptr;
    if (_sem.compare_exchange_strong(installed, made, std::memory_order_acq_rel)) return *made;
    delete made; // another thread was first
    return *installed;
}

CRecursiveLock::LOCK_STATE CRecursiveLock::GetState() const noexcept {
    return {_counter.load(std::memory_order_acquire), _owner.load(std::memory_order_relaxed),
            _recursion.load(std::memory_order_relaxed),
            _sem.load(std::memory_order_acquire) != nullptr};
}

CLockGuard::~CLockGuard() noexcept(false) {
    if (!_holds) return;
    if (std::uncaught_exceptions() == 0) {
        _lock->Unlock();
        return;
    }
    try {
        _lock->Unlock();
    } catch (...) {
        // the exception already on its way is the one that matters
    }
}

CRecursiveLock& GetLibraryLock() {
    static CRecursiveLock lock;
    return lock;
}

} // namespace Dunmere
