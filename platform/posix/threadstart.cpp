/*
 * Emulates Windows threads created suspended, on top of detached pthreads. CreateSuspendedThread
 * starts a thread that publishes its id and then blocks on a gate. ResumeThread opens the gate so
 * the routine runs, while CancelSuspendedThread lets the thread end without running it. Handle and
 * thread share one counted record whose mutex and condition variable carry every change. Any
 * number of threads may therefore wait for the end, and the record is freed when both shares are
 * dropped.
 */
#include "platform/threadstart.h"
#include "platform/fault.h"
#include "platform/syserror.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Dunmere::Platform {

enum class EGate { Closed, Open, Cancelled };

// Shared by the handle and the thread: a pthread can be joined once, but a Windows thread
// handle can be waited on by any number of threads, and also after the thread is gone.
struct THREAD_HANDLE {
    // One share for the handle, one for the thread; whichever is dropped last frees the record.
    std::atomic<int32_t> holders{2};
    pthread_mutex_t mutex;
    pthread_cond_t changed; // on the monotonic clock
    EGate gate = EGate::Closed;
    bool started = false; // the thread has published its id
    bool ended = false;
    uint32_t threadId = 0;
    THREAD_ROUTINE routine;
    void* argument;
};

namespace {

bool Failed(int error) noexcept {
    SetLastError(uint32_t(error));
    return false;
}

bool InitRecord(THREAD_HANDLE& t) noexcept {
    pthread_condattr_t attr;
    if (int r = pthread_condattr_init(&attr)) return Failed(r);
    int r = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (r == 0) r = pthread_cond_init(&t.changed, &attr);
    pthread_condattr_destroy(&attr);
    if (r) return Failed(r);
    if ((r = pthread_mutex_init(&t.mutex, nullptr))) {
        pthread_cond_destroy(&t.changed);
        return Failed(r);
    }
    return true;
}

void Release(THREAD_HANDLE* t) noexcept {
    // Only the drop from 1 to 0 tears down; acq_rel orders the other holder's last writes before
    // the destruction.
    if (t->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_mutex_destroy(&t->mutex);
    pthread_cond_destroy(&t->changed);
    delete t;
}

// Changes the record under its lock and wakes everybody who waits on it.
template <class Change>
void Update(THREAD_HANDLE* t, Change change) noexcept {
    pthread_mutex_lock(&t->mutex);
    change(*t);
    pthread_cond_broadcast(&t->changed);
    pthread_mutex_unlock(&t->mutex);
}

void* ThreadMain(void* p) {
    auto* t = static_cast<THREAD_HANDLE*>(p);
    pthread_mutex_lock(&t->mutex);
    t->threadId = GetCurrentThreadId();
    t->started = true;
    pthread_cond_broadcast(&t->changed);
    // The gate leaves Closed only once, so a resume or cancel that came before this wait is seen
    // without waiting.
    while (t->gate == EGate::Closed)
        pthread_cond_wait(&t->changed, &t->mutex);
    bool run = t->gate == EGate::Open;
    pthread_mutex_unlock(&t->mutex);
    if (run) {
        IMPL::FAULT_STACK* stack = IMPL::EnterFaultStack();
        t->routine(t->argument);
        IMPL::LeaveFaultStack(stack);
    }
    // Set after the routine returns, or at once after a cancel; this wakes WaitForThread and keeps
    // SetThreadPriority from using this id afterwards.
    Update(t, [](THREAD_HANDLE& r) { r.ended = true; });
    Release(t);
    return nullptr;
}

void OpenGate(THREAD_HANDLE* t, EGate to) noexcept {
    Update(t, [to](THREAD_HANDLE& r) {
        // Only the first change counts: resuming a cancelled thread, or cancelling a resumed one,
        // does nothing.
        if (r.gate == EGate::Closed) r.gate = to;
    });
}

timespec Deadline(uint32_t timeout) noexcept {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // With 1500 ms and tv_nsec 800000000, ns is 1300000000, so the seconds grow by 1 + 1 and
    // tv_nsec becomes 300000000.
    int64_t ns = int64_t(now.tv_nsec) + int64_t(timeout % 1000) * 1000000;
    now.tv_sec += time_t(timeout / 1000) + time_t(ns / 1000000000);
    now.tv_nsec = long(ns % 1000000000);
    return now;
}

// Windows priorities are relative to the process; so are these nice values, from the nice
// value of the process's first thread.
bool PriorityToNice(int32_t priority, int& nice) noexcept {
    int delta;
    switch (priority) {
    case -15:
        delta = 19;
        break;
    case -2:
        delta = 10;
        break;
    case -1:
        delta = 5;
        break;
    case 0:
        delta = 0;
        break;
    case 1:
        delta = -5;
        break;
    case 2:
        delta = -10;
        break;
    case 15:
        delta = -20;
        break;
    default:
        return Failed(EINVAL);
    }
    // getpriority may return -1 as a real value, so only errno tells a failure; on failure errno
    // is already the last error.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (base == -1 && errno != 0) return false;
    // Clamped to the nice range: a base of 5 with priority -15 gives 24, kept as 19.
    nice = base + delta < -20 ? -20 : base + delta > 19 ? 19 : base + delta;
    return true;
}

} // namespace

THREAD_HANDLE* CreateSuspendedThread(THREAD_ROUTINE routine, void* argument, uint32_t stackSize,
                                     uint32_t& threadId) noexcept {
    if (IMPL::FailThisCall()) return nullptr;
    auto* t = new (std::nothrow) THREAD_HANDLE;
    if (!t) {
        Failed(ENOMEM);
        return nullptr;
    }
    t->routine = routine;
    t->argument = argument;
    if (!InitRecord(*t)) {
        delete t;
        return nullptr;
    }
    pthread_attr_t attr;
    int r = pthread_attr_init(&attr);
    if (r == 0) {
        // Detached: nothing joins it, and its end is seen through the record.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (stackSize != 0) {
            long page = sysconf(_SC_PAGESIZE);
            size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
            // Raised to PTHREAD_STACK_MIN, then rounded up to whole pages: 70000 bytes with
            // 4096-byte pages becomes 73728 when the minimum is smaller.
            if (page > 0) size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
            r = pthread_attr_setstacksize(&attr, size);
        }
        pthread_t thread;
        if (r == 0) r = pthread_create(&thread, &attr, &ThreadMain, t);
        pthread_attr_destroy(&attr);
    }
    if (r) {
        // No thread was created, so only the handle's share is left to release.
        t->holders.store(1, std::memory_order_relaxed);
        Release(t);
        Failed(r);
        return nullptr;
    }
    pthread_mutex_lock(&t->mutex);
    // Waits for the thread to publish its id, so threadId is set on return while the thread is
    // still held at the gate.
    while (!t->started)
        pthread_cond_wait(&t->changed, &t->mutex);
    threadId = t->threadId;
    pthread_mutex_unlock(&t->mutex);
    return t;
}

bool ResumeThread(THREAD_HANDLE* thread) noexcept {
    OpenGate(thread, EGate::Open);
    return true;
}

void CancelSuspendedThread(THREAD_HANDLE* thread) noexcept {
    OpenGate(thread, EGate::Cancelled);
}

bool SetThreadPriority(THREAD_HANDLE* thread, int32_t priority) noexcept {
    if (IMPL::FailThisCall()) return false;
    int nice;
    if (!PriorityToNice(priority, nice)) return false;
    // Under the record's lock the thread cannot finish, so its id names no other thread.
    pthread_mutex_lock(&thread->mutex);
    int r = 0;
    if (!thread->ended && setpriority(PRIO_PROCESS, id_t(thread->threadId), nice) != 0) r = errno;
    pthread_mutex_unlock(&thread->mutex);
    return r ? Failed(r) : true;
}

EWaitResult WaitForThread(THREAD_HANDLE* thread, uint32_t timeout) noexcept {
    timespec deadline = Deadline(timeout == kInfinite ? 0 : timeout);
    pthread_mutex_lock(&thread->mutex);
    // A timed wait that returns early without ETIMEDOUT loops; after a timeout, ended is read
    // again under the lock, so an end that just made it reports Signaled.
    while (!thread->ended) {
        if (timeout == kInfinite) {
            pthread_cond_wait(&thread->changed, &thread->mutex);
        } else if (pthread_cond_timedwait(&thread->changed, &thread->mutex, &deadline) ==
                   ETIMEDOUT) {
            break;
        }
    }
    bool ended = thread->ended;
    pthread_mutex_unlock(&thread->mutex);
    return ended ? EWaitResult::Signaled : EWaitResult::TimedOut;
}

void CloseThreadHandle(THREAD_HANDLE* thread) noexcept {
    if (thread) Release(thread);
}

} // namespace Dunmere::Platform
