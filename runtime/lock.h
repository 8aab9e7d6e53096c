// The library's mutual exclusion: CRecursiveLock, its scoped guard CLockGuard, the
// library-wide lock, and GetLazyObject, the one way process-wide objects are built on first
// use under that lock.
//
// An uncontended acquisition or release is one atomic operation and no system call; the
// semaphore that waiters sleep on is made on the first collision only.
#pragma once

#include "runtime/sync.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace Dunmere {

// A lock that its owner may take again while holding it. Release it as often as it was
// taken, from the owning thread; nothing checks that.
class CRecursiveLock {
public:
    CRecursiveLock() noexcept = default;
    // Closes the semaphore if a collision made one.
    ~CRecursiveLock() noexcept(false);
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    // Acquires, blocking without time limit.
    void Lock();
    // On a machine with more than one processor, first tries up to n times without blocking
    // (the holder may let go meanwhile); then as Lock.
    void SpinLock(uint32_t n);
    void Unlock();

    // The semaphore waiters sleep on (initially 0, maximum 1), made when missing. Threads that
    // ask at the same time all get the same one.
    CSem& _GetSem();

    // For tests and diagnostics: exact when read by the owner or while nobody uses the lock.
    struct LOCK_STATE {
        int32_t counter; // -1 free; otherwise acquisitions - 1 + waiting threads
        uint32_t owner;  // the owner's thread id, 0 when none
        int32_t recursion;
        bool hasSemaphore;
    };
    LOCK_STATE GetState() const noexcept;

private:
    void _Own(uint32_t thread) noexcept;

    std::atomic<int32_t> _counter{-1};
    std::atomic<int32_t> _recursion{0}; // written by the owner only
    std::atomic<uint32_t> _owner{0};    // written by the owner only; others compare with it
    std::atomic<CSem*> _sem{nullptr};
};

// Holds a lock for its scope.
class CLockGuard {
public:
    explicit CLockGuard(CRecursiveLock& lock)
        : _lock(&lock) {
        lock.Lock();
        _holds = true;
    }
    // Spins up to spin times first (CRecursiveLock::SpinLock).
    CLockGuard(CRecursiveLock& lock, uint32_t spin)
        : _lock(&lock) {
        lock.SpinLock(spin);
        _holds = true;
    }
    // A failing release passes on only when no other exception is unwinding.
    ~CLockGuard() noexcept(false);
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    // Lets go before the end of the scope; the destructor then does nothing.
    void Release() {
        _holds = false;
        _lock->Unlock();
    }

private:
    CRecursiveLock* _lock;
    bool _holds = false;
};

// The lock under which the library builds its process-wide objects. It lives until exit,
// after everything built under it.
CRecursiveLock& GetLibraryLock();

namespace IMPL {
// Whether CRecursiveLock::SpinLock spins at all: set during static initialization when the
// machine has more than one processor. For tests: set it either way.
bool IsMultiProcessor() noexcept;
void SetMultiProcessor(bool on) noexcept;
} // namespace IMPL

// The process-wide object of one call site, built by build (a lambda without captures that
// returns a new object) on its first use, under the library-wide lock, and deleted at exit,
// before whatever was built earlier. A build that throws leaves nothing behind; the next call
// tries again. Each lambda is its own object, so wrap the call in the object's accessor:
//   CCharsetTable& GetCharsetTable() {
//       return GetLazyObject([] { return new CCharsetTable(); });
//   }
template <class Build>
auto& GetLazyObject(Build build) {
    static_assert(std::is_class_v<Build> && std::is_empty_v<Build>,
                  "one lambda without captures per object: it names the object");
    using T = std::remove_pointer_t<decltype(build())>;
    static constinit std::atomic<T*> object{nullptr};
    if (T* p = object.load(std::memory_order_acquire)) return *p;
    CLockGuard guard(GetLibraryLock());
    if (T* p = object.load(std::memory_order_relaxed)) return *p;
    T* p = build();
    // A destructor that fails at exit ends the process.
    std::atexit([]() noexcept { delete object.exchange(nullptr, std::memory_order_acq_rel); });
    object.store(p, std::memory_order_release);
    return *p;
}

} // namespace Dunmere
