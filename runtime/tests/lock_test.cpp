#include "runtime/lock.h"

#include "platform/syserror.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;

namespace {

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}

// Polls pred for up to ten seconds.
template <class Pred>
bool Eventually(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs body(i) on n threads at once and joins them. A deadlock ends the process with a report
// instead of hanging the suite.
template <class Body>
void RunThreads(int n, Body body) {
    std::atomic<int> started{0}, done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            started.fetch_add(1);
            while (started.load() < n)
                std::this_thread::yield();
            body(i);
            done.fetch_add(1);
        });
    if (!Eventually([&] { return done.load() == n; })) {
        std::fputs("threads did not finish: deadlock\n", stderr);
        std::abort();
    }
    for (std::thread& t : threads)
        t.join();
}

// Sets the multi-processor flag for one test.
class CMultiProcessor {
public:
    explicit CMultiProcessor(bool on)
        : _saved(IMPL::IsMultiProcessor()) {
        IMPL::SetMultiProcessor(on);
    }
    ~CMultiProcessor() { IMPL::SetMultiProcessor(_saved); }

private:
    bool _saved;
};

void ExpectFree(const CRecursiveLock& lock) {
    CRecursiveLock::LOCK_STATE s = lock.GetState();
    EXPECT_EQ(s.counter, -1);
    EXPECT_EQ(s.owner, 0u);
    EXPECT_EQ(s.recursion, 0);
}

} // namespace

TEST(RecursiveLock, NestedAcquisitionsOnOneThreadNeedNoSemaphore) {
    CMultiProcessor multi(true);
    CRecursiveLock lock;
    lock.Lock();
    lock.SpinLock(1400); // the owner gets it on the first try
    lock.Lock();
    CRecursiveLock::LOCK_STATE s = lock.GetState();
    EXPECT_EQ(s.counter, 2);
    EXPECT_EQ(s.recursion, 3);
    EXPECT_EQ(s.owner, Platform::GetCurrentThreadId());
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.GetState().recursion, 1);
    lock.Unlock();
    ExpectFree(lock);
    EXPECT_FALSE(lock.GetState().hasSemaphore);
}

TEST(RecursiveLock, TheLastReleaseHandsTheLockToAWaiter) {
    CRecursiveLock lock;
    std::atomic<bool> got{false};
    lock.Lock();
    std::thread waiter([&] {
        CLockGuard guard(lock);
        got = true;
    });
    ASSERT_TRUE(Eventually([&] { return lock.GetState().counter == 1; })); // counted as waiting
    lock.Lock();
    lock.Unlock(); // a nested release keeps the lock
    EXPECT_FALSE(got);
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(got);
    ExpectFree(lock);
    EXPECT_TRUE(lock.GetState().hasSemaphore);
}

TEST(RecursiveLock, SimultaneousCollisionsAgreeOnOneSemaphore) {
    for (int round = 0; round < 20; ++round) {
        CRecursiveLock lock;
        CSem* seen[8] = {};
        RunThreads(8, [&](int i) { seen[i] = &lock._GetSem(); });
        for (CSem* s : seen)
            EXPECT_EQ(s, seen[0]); // and the losers' semaphores were closed (leak check)
    }
}

TEST(RecursiveLock, ExclusionHoldsUnderContention) {
    for (bool multiProcessor : {true, false}) {
        CMultiProcessor multi(multiProcessor);
        CRecursiveLock lock;
        std::atomic<bool> inside{false};
        std::atomic<int> overlaps{0};
        int total = 0;
        auto critical = [&] {
            if (inside.exchange(true)) overlaps.fetch_add(1);
            ++total;
            inside.store(false);
        };
        RunThreads(8, [&](int i) {
            for (int k = 0; k < 2000; ++k) {
                if (i % 3 == 0) {
                    CLockGuard guard(lock);
                    critical();
                } else if (i % 3 == 1) {
                    CLockGuard guard(lock, 100);
                    critical();
                } else {
                    CLockGuard outer(lock, 10);
                    CLockGuard inner(lock);
                    critical();
                }
            }
        });
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(total, 8 * 2000);
        ExpectFree(lock);
    }
}

TEST(RecursiveLock, OnOneProcessorSpinLockBlocksAtOnce) {
    CMultiProcessor multi(false);
    CRecursiveLock lock;
    lock.Lock();
    // Spinning this often would take many seconds before the caller counted as waiting.
    std::thread waiter([&] {
        lock.SpinLock(0xFFFFFFFF);
        lock.Unlock();
    });
    EXPECT_TRUE(Eventually([&] { return lock.GetState().counter == 1; }));
    lock.Unlock();
    waiter.join();
    ExpectFree(lock);
}

TEST(RecursiveLock, DestroyedWithoutSystemCallWhenItNeverCollided) {
    auto* lock = new CRecursiveLock;
    lock->Lock();
    lock->Unlock();
    Platform::IMPL::FailCallsAfter(1, EIO);
    delete lock;
    EXPECT_EQ(Platform::IMPL::CallsUntilFailure(), 1u); // no call was made
    Platform::IMPL::FailCallsAfter(0, 0);
}

TEST(LockGuard, EarlyReleaseLeavesNothingForTheDestructor) {
    CRecursiveLock lock;
    {
        CLockGuard guard(lock, 5);
        EXPECT_EQ(lock.GetState().counter, 0);
        guard.Release();
        ExpectFree(lock);
    }
    ExpectFree(lock);
}

namespace {

// Takes lock on a second thread, which then waits for it; returns once that thread is in its
// wait, with the next platform call armed to fail.
std::thread StartWaiter(CRecursiveLock& lock, std::atomic<bool>& got) {
    lock._GetSem(); // so that waiting is the waiter's only platform call
    Platform::IMPL::FailCallsAfter(1000, EIO);
    std::thread waiter([&] {
        CLockGuard guard(lock);
        got = true;
    });
    EXPECT_TRUE(Eventually([] { return Platform::IMPL::CallsUntilFailure() == 999; }));
    Platform::IMPL::FailCallsAfter(1, EIO);
    return waiter;
}

// The failed hand-over left the waiter asleep; wake it as the release would have.
void FinishWaiter(CRecursiveLock& lock, std::thread& waiter, std::atomic<bool>& got) {
    Platform::IMPL::FailCallsAfter(0, 0);
    lock._GetSem().V(1);
    waiter.join();
    EXPECT_TRUE(got);
    ExpectFree(lock);
}

} // namespace

TEST(LockGuard, FailedHandOverPassesOnUnlessUnwinding) {
    {
        CRecursiveLock lock;
        std::atomic<bool> got{false};
        auto* guard = new CLockGuard(lock);
        std::thread waiter = StartWaiter(lock, got);
        try {
            delete guard;
            ADD_FAILURE() << "the failed release was not reported";
        } catch (const semExp& e) {
            EXPECT_EQ(e.GetCode(), 5);
            EXPECT_EQ(Text(e.GetMessage()), u"CSem::V - failed V a semaphore\n"
                                            u"  system error = 5\n"
                                            u"  error desc   = Input/output error");
        }
        FinishWaiter(lock, waiter, got);
    }
    {
        CRecursiveLock lock;
        std::atomic<bool> got{false};
        std::thread waiter;
        try {
            CLockGuard guard(lock);
            waiter = StartWaiter(lock, got);
            throw std::runtime_error("first");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first");
        }
        EXPECT_EQ(Platform::IMPL::CallsUntilFailure(), 0u); // the release was tried
        FinishWaiter(lock, waiter, got);
    }
}

namespace {

std::atomic<int> g_probeBuilds{0};
bool g_failNextBuild = false;

struct CProbe {
    uint32_t builtBy;
    bool lockHeld;
};

CProbe& GetProbe() {
    return GetLazyObject([] {
        g_probeBuilds.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the others arrive
        uint32_t t = Platform::GetCurrentThreadId();
        return new CProbe{t, GetLibraryLock().GetState().owner == t};
    });
}

CProbe& GetFlakyProbe() {
    return GetLazyObject([] {
        if (std::exchange(g_failNextBuild, false)) throw std::runtime_error("build failed");
        return new CProbe{0, false};
    });
}

struct CGoneAtExit {
    const char* text;
    ~CGoneAtExit() { std::fputs(text, stderr); }
};

CGoneAtExit& GetFirst() {
    return GetLazyObject([] { return new CGoneAtExit{"first gone\n"}; });
}
CGoneAtExit& GetSecond() {
    return GetLazyObject([] { return new CGoneAtExit{"second gone\n"}; });
}

} // namespace

TEST(LazyObject, BuiltOnceUnderTheLibraryLock) {
    CProbe* seen[8] = {};
    RunThreads(8, [&](int i) { seen[i] = &GetProbe(); });
    EXPECT_EQ(g_probeBuilds.load(), 1);
    for (CProbe* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_TRUE(seen[0]->lockHeld);
    ExpectFree(GetLibraryLock());
}

TEST(LazyObject, AFailedBuildIsTriedAgain) {
    g_failNextBuild = true;
    EXPECT_THROW(GetFlakyProbe(), std::runtime_error);
    ExpectFree(GetLibraryLock());
    CProbe* p = &GetFlakyProbe();
    EXPECT_EQ(&GetFlakyProbe(), p);
}

TEST(LazyObjectDeathTest, DestroyedAtExitNewestFirst) {
    EXPECT_EXIT(
        {
            GetFirst();
            GetSecond();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "second gone\nfirst gone\n");
}
