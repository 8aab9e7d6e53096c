#include "runtime/thread.h"

#include "runtime/exceptions.h"
#include "runtime/sync.h"

#include "platform/syserror.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Dunmere;
using namespace std::chrono_literals;

namespace {

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}

// What a thread did, kept outside the object, which may be gone when the test looks.
struct RUN_LOG {
    std::atomic<int> runs{0};
    std::atomic<bool> sawStopAtStart{false};
    std::atomic<bool> afterRun{false};
    std::atomic<bool> returned{false};
    CEvent started{false};
    CEvent release{false}; // the bodies that wait, wait for this
    CEvent gone{false};    // raised by the destructor
};

// The body gets the base object only: a derived part may be destroyed while Run still runs.
using BODY = int32_t (*)(TThread& self, RUN_LOG& log);

class CTestThread : public TThread {
public:
    CTestThread(RUN_LOG& log, BODY body, bool takeFailures = false)
        : _log(log)
        , _body(body)
        , _takeFailures(takeFailures) {}
    ~CTestThread() override { _log.gone.Raise(); }

private:
    int32_t Run() override {
        // Once started is raised, the test may destroy the object: nothing of the derived
        // part is touched after that.
        RUN_LOG& log = _log;
        BODY body = _body;
        TThread& self = *this;
        ++log.runs;
        log.sawStopAtStart = IsStopRequested();
        log.started.Raise();
        return body(self, log);
    }
    bool OnRunException() override { return _takeFailures; }
    void OnAfterRun() override { _log.afterRun = true; }

    RUN_LOG& _log;
    BODY _body;
    bool _takeFailures;
};

int32_t ReturnSeven(TThread&, RUN_LOG& log) {
    log.returned = true;
    return 7;
}

int32_t WaitForRelease(TThread&, RUN_LOG& log) {
    log.release.Wait(kInfinite);
    log.returned = true;
    return 7;
}

int32_t RunUntilStopped(TThread& self, RUN_LOG& log) {
    while (!self.IsStopRequested())
        std::this_thread::sleep_for(1ms);
    log.returned = true;
    return 3;
}

int32_t Fail(TThread&, RUN_LOG&) {
    throw std::runtime_error("failed");
}

template <class F>
std::u16string MessageOf(F f, int32_t& code) {
    try {
        f();
    } catch (const threadExp& e) {
        code = e.GetCode();
        return Text(e.GetMessage());
    }
    code = 0;
    return u"(nothing raised)";
}

} // namespace

// --- states
// ---------------------------------------------------------------------------------------

TEST(ThreadStates, CreatedRunningFinished) {
    RUN_LOG log;
    CTestThread t(log, WaitForRelease);
    EXPECT_EQ(t.GetState(), 1);
    EXPECT_FALSE(log.started.Wait(50)); // created suspended
    t.Start();
    EXPECT_EQ(t.GetState(), 2);
    t.Resume(); // nothing for a running thread
    EXPECT_EQ(t.GetState(), 2);
    EXPECT_TRUE(log.started.Wait(10000));
    EXPECT_FALSE(t.Wait(0));

    log.release.Raise();
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(t.GetState(), 4);
    EXPECT_EQ(t.GetExitCode(), 7);
    EXPECT_EQ(log.runs, 1);
    EXPECT_TRUE(log.afterRun);
    EXPECT_TRUE(t.Wait(0)); // its handle is gone, and it stays ended
    EXPECT_TRUE(t.TryStop());
}

TEST(ThreadStates, InvalidStatesAndASecondCreate) {
    RUN_LOG log;
    CTestThread t(log, ReturnSeven);
    int32_t code;
    EXPECT_EQ(MessageOf([&] { t.Create(false, 0); }, code),
              u"TThread::Create - the thread was already created");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(t.GetState(), 1);

    t.Start();
    ASSERT_TRUE(t.Wait());
    const struct {
        std::u16string expected;
        void (*call)(TThread&);
    } cases[] = {
        {u"TThread::Resume - invalid state : 4", [](TThread& x) { x.Resume(); }},
        {u"TThread::Resume - invalid state : 4", [](TThread& x) { x.Start(); }},
        {u"TThread::SetPriority - invalid state : 4",
         [](TThread& x) { x.SetPriority(THREAD_PRIORITY_LOWEST); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf([&] { c.call(t); }, code), c.expected);
        EXPECT_EQ(code, 3);
    }

    // a finished thread whose handle is gone is created again
    t.Create(false, 64 * 1024);
    EXPECT_EQ(t.GetState(), 1);
    EXPECT_EQ(t.GetExitCode(), 0);
    t.Start();
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(log.runs, 2);
    EXPECT_EQ(t.GetExitCode(), 7);
}

TEST(ThreadStop, BeforeStartTheRunSeesTheRequestAtOnce) {
    RUN_LOG log;
    CTestThread t(log, WaitForRelease);
    EXPECT_FALSE(t.TryStop());
    EXPECT_EQ(t.GetState(), 3);
    ASSERT_TRUE(log.started.Wait(10000));
    EXPECT_TRUE(log.sawStopAtStart);
    log.release.Raise();
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(t.GetState(), 4);
    EXPECT_EQ(t.GetExitCode(), 7);
    EXPECT_FALSE(t.IsStopRequested()); // cleared with the handle
}

TEST(ThreadStop, ARunningThreadIsAskedAndEnds) {
    RUN_LOG log;
    CTestThread t(log, RunUntilStopped);
    t.Start();
    ASSERT_TRUE(log.started.Wait(10000));
    EXPECT_FALSE(log.sawStopAtStart);
    EXPECT_FALSE(t.TryStop());
    EXPECT_FALSE(t.TryStop()); // asking again changes nothing
    EXPECT_EQ(t.GetState(), 3);
    EXPECT_TRUE(t.Wait());
    EXPECT_TRUE(log.returned);
    EXPECT_TRUE(t.TryStop());
}

// The handle goes with the last waiter; were it released earlier, a waiter would wait on a
// record already freed.
TEST(ThreadWait, TwoWaitersBothSeeTheEnd) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        RUN_LOG log;
        CTestThread t(log, WaitForRelease);
        t.Start();
        std::atomic<int> ended{0};
        auto waiter = [&] { ended += t.Wait() ? 1 : 0; };
        std::thread a(waiter), b(waiter);
        if (round == 0) std::this_thread::sleep_for(100ms); // both surely inside Wait
        log.release.Raise();
        a.join();
        b.join();
        EXPECT_EQ(ended, 2);
        EXPECT_EQ(t.GetState(), 4);
        t.Create(false, 0); // the handle is gone
        EXPECT_EQ(t.GetState(), 1);
    }
}

TEST(ThreadWait, ATimeoutRunsOutOnARunningThread) {
    RUN_LOG log;
    CTestThread t(log, WaitForRelease);
    t.Start();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.Wait(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    log.release.Raise();
    EXPECT_TRUE(t.Wait(10000));
}

// --- destruction and self-deletion -------------------------------------------------------------

TEST(ThreadDestruction, ANeverStartedThreadNeverRuns) {
    for (int i = 0; i < 50; ++i) {
        RUN_LOG log;
        delete new CTestThread(log, ReturnSeven);
        EXPECT_EQ(log.runs, 0);
        EXPECT_FALSE(log.afterRun);
    }
}

TEST(ThreadDestruction, ARunningThreadIsStoppedAndWaitedFor) {
    RUN_LOG log;
    auto* t = new CTestThread(log, RunUntilStopped);
    t->Start();
    ASSERT_TRUE(log.started.Wait(10000));
    delete t;
    EXPECT_TRUE(log.returned);
}

TEST(ThreadDestruction, AutoDeleteDeletesAfterRun) {
    RUN_LOG log;
    auto* t = new CTestThread(log, ReturnSeven);
    t->Start();
    ASSERT_TRUE(t->Wait());
    t->Create(true, 0);
    t->Start(); // from here on t is the thread's
    EXPECT_TRUE(log.gone.Wait(10000));
    EXPECT_EQ(log.runs, 2);
    EXPECT_TRUE(log.afterRun);
}

// --- failures
// -------------------------------------------------------------------------------------

TEST(ThreadFailure, ATakenRunFailureEndsTheThreadNormally) {
    RUN_LOG log;
    CTestThread t(log, Fail, true);
    t.Start();
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(t.GetState(), 4);
    EXPECT_EQ(t.GetExitCode(), 0);
    EXPECT_TRUE(log.afterRun);
}

TEST(ThreadFailure, SystemFailuresOfCreateAndSetPriority) {
    RUN_LOG log;
    CTestThread t(log, ReturnSeven);
    t.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);

    int32_t code;
    Platform::IMPL::FailCallsAfter(1, EPERM);
    std::u16string message = MessageOf([&] { t.SetPriority(THREAD_PRIORITY_LOWEST); }, code);
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(code, 15);
    EXPECT_EQ(message, u"CThread_Imp::SetPriority - failed setting thread priority\n"
                       u"  sys error code = 1\n"
                       u"  sys error desc = Operation not permitted");
    EXPECT_EQ(t.GetState(), 1);

    t.Start();
    ASSERT_TRUE(t.Wait());
    Platform::IMPL::FailCallsAfter(1, EAGAIN);
    message = MessageOf([&] { t.Create(false, 0); }, code);
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, u"TThread::Create - failed create the thread\n"
                       u"  sys error code = 11\n"
                       u"  sys error desc = Resource temporarily unavailable");
    EXPECT_EQ(t.GetState(), 0);

    t.Create(false, 0);
    EXPECT_EQ(t.GetState(), 1);
}

namespace {

class ThreadDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct CExitProbe {
    ~CExitProbe() { std::_Exit(7); }
};

std::atomic<int> g_cleanups{0};
std::atomic<uint32_t> g_cleanupThreads[8];

void RecordCleanup() {
    int n = g_cleanups++;
    if (n < 8) g_cleanupThreads[n] = Platform::GetCurrentThreadId();
}

} // namespace

TEST_F(ThreadDeathTest, AFailureEscapingRunEndsTheProcess) {
    EXPECT_EXIT(
        {
            static CExitProbe probe;
            RUN_LOG log;
            CTestThread t(log, Fail);
            t.Start();
            t.Wait();
        },
        testing::ExitedWithCode(255), "");
}

// A thread's caches are freed before its end shows: a waiter may end the process at once,
// and the objects the caches live in with it. The hook lingers, so that a cleanup left for
// after the end would be seen missing.
TEST_F(ThreadDeathTest, AThreadHasCleanedUpWhenItsEndShows) {
    EXPECT_EXIT(
        {
            Dunmere::IMPL::SetThreadExitHook([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                RecordCleanup();
            });
            RUN_LOG log;
            CTestThread warmUp(log, ReturnSeven); // the creator's own cleanup comes first
            bool cleaned = true;
            for (int i = 0; i < 20 && cleaned; ++i) {
                CTestThread t(log, ReturnSeven);
                const int before = g_cleanups;
                t.Start();
                while (t.GetState() != 4) // ended: Wait returns at once
                    std::this_thread::yield();
                t.Wait();
                cleaned = g_cleanups == before + 1;
            }
            std::_Exit(cleaned ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The death-test child is a fresh process: its first TThread is this test's.
TEST_F(ThreadDeathTest, TheFirstThreadCleansUpItsCreatorFirst) {
    EXPECT_EXIT(
        {
            Dunmere::IMPL::SetThreadExitHook(RecordCleanup);
            const uint32_t self = Platform::GetCurrentThreadId();
            RUN_LOG log;
            CTestThread first(log, ReturnSeven);
            bool creatorCleaned = g_cleanups == 1 && g_cleanupThreads[0] == self;
            CTestThread second(log, ReturnSeven);
            bool onlyOnce = g_cleanups == 1;
            first.Start();
            first.Wait();
            bool threadCleaned = g_cleanups == 2 && g_cleanupThreads[1] != self;
            std::_Exit(creatorCleaned && onlyOnce && threadCleaned ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
