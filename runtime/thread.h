// TThread, the library's thread base class: a derived class supplies Run; the thread is
// created suspended when the object is built, runs once started, is asked to stop through a
// flag that Run polls, and can be waited for by any number of threads.
//
// States:
//   0 no thread          before Create, or after a failed Create
//   1 created, suspended Create
//   2 running            Resume (Start) from 1
//   3 stop requested     TryStop from 1 (after resuming it), 2 or 3
//   4 finished           after Run and OnAfterRun
// The thread's handle goes with whichever comes last: the end of the thread when nobody
// waits, the last waiter, or the destructor. A finished thread whose handle is gone may be
// created again.
//
// Failures raise threadExp. A failure escaping Run that OnRunException does not take, and any
// failure while a thread ends, end the process (runtime/errhooks.h).
#pragma once

#include "runtime/lock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace Dunmere {

class CThread_Imp;

// Windows thread priorities, as SetPriority takes them.
enum : int32_t {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

class TThread {
public:
    // Creates the suspended thread (not deleting itself); stackSize 0 takes the default.
    explicit TThread(uint32_t stackSize = 0);
    TThread(int32_t priority, uint32_t stackSize);
    // Asks a thread that was let run to stop and waits for its end; a thread never let run,
    // or not yet in Run when this destructor begins, never enters Run. The derived part is
    // gone by then: a derived class whose Run uses it stops and waits for the thread in its
    // own destructor. Never run by the object's own thread while Run has not returned.
    virtual ~TThread() noexcept(false);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates the suspended thread; with autoDelete it deletes its object after Run. Raises
    // code 2 while the object has a thread.
    void Create(bool autoDelete, uint32_t stackSize);
    // Lets a created thread run; nothing for a running one.
    void Resume();
    void Start() { Resume(); }
    void SetPriority(int32_t priority);
    // Asks the thread to stop (a created one is resumed first, so that Run sees the request at
    // once); true when it has ended already, or never existed.
    virtual bool TryStop();
    // True once the thread has ended, false when timeout (milliseconds) ran out first.
    bool Wait(uint32_t timeout = kInfinite);

    int32_t GetState() const noexcept { return _state.load(std::memory_order_acquire); }
    // What Run returned; 0 until then.
    int32_t GetExitCode() const noexcept { return _exitCode.load(std::memory_order_acquire); }
    bool IsStopRequested() const noexcept {
        return _stopRequested.load(std::memory_order_acquire) != 0;
    }

protected:
    virtual int32_t Run() = 0;
    // Called on the thread when Run raised, inside the handler: true takes the failure (the
    // thread goes on as if Run had returned 0); false ends the process.
    virtual bool OnRunException() { return false; }
    // Called on the thread after Run, also after a failure OnRunException took.
    virtual void OnAfterRun() {}

private:
    friend int32_t ThreadStartRoutine(TThread* thread);

    void _ReleaseHandle() noexcept;
    // In a handler of the destructor: releases the handle and raises again, unless another
    // exception is unwinding.
    void _ReleaseAfterFailure();
    void _RequestStop();

    CThread_Imp* _imp = nullptr;
    std::atomic<int32_t> _state{0};
    std::atomic<int32_t> _exitCode{0};
    std::atomic<uint32_t> _stopRequested{0};
    std::atomic<uint32_t> _autoDelete{0};
    CRecursiveLock _lock;
    int32_t _waiters = 0; // threads inside Wait; under the lock
    // Set by the destructor under the lock; a thread that has not entered Run by then never
    // does.
    bool _destroying = false;
};

// The function every thread starts in: runs the object's Run and records its end.
int32_t ThreadStartRoutine(TThread* thread);

// A thread that runs one function (which must not raise): let run by Begin, and waited for
// when it is destroyed.
class CFunctionThread : public TThread {
public:
    explicit CFunctionThread(std::function<void()> run)
        : _run(std::move(run)) {}
    ~CFunctionThread() noexcept(false) override {
        if (_started) Wait();
    }

    bool IsStarted() const noexcept { return _started; }
    // Lets the thread run. threadExp when it cannot.
    void Begin() {
        Start();
        _started = true;
    }

protected:
    int32_t Run() override {
        _run();
        return 0;
    }

private:
    std::function<void()> _run;
    bool _started = false;
};

// Frees the calling thread's library caches (compiled regular expressions, text converters);
// every TThread runs it as it ends. Never raises.
void ThreadExitCleanup() noexcept;

namespace IMPL {
// For tests: called at the end of every ThreadExitCleanup, on its thread (null: none).
void SetThreadExitHook(void (*hook)()) noexcept;
} // namespace IMPL

} // namespace Dunmere
