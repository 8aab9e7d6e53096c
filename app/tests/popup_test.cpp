#include "app/popup.h"

#include "runtime/sync.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace Dunmere {
namespace {

using Testing::Text;

// Long enough for any machine; only a failing test waits this long.
constexpr uint32_t kPatience = 10000;

// An event name of the test's own, so that tests running at the same time (and a real
// program) never share one.
stringEx UniqueName() {
    std::string name = "KovraneTest-PopEvent-" + std::to_string(std::random_device{}()) + "-" +
                       std::to_string(std::random_device{}());
    return stringEx(name.data(), uint32_t(name.size()));
}

// What the callback saw, kept outside the thread object.
struct CALLS {
    std::atomic<int> count{0};
    std::atomic<bool> onOtherThread{true};
    std::thread::id testThread = std::this_thread::get_id();
    CEvent called{false};
};

std::function<void()> Counting(CALLS& calls) {
    return [&calls] {
        if (std::this_thread::get_id() == calls.testThread) calls.onOtherThread = false;
        ++calls.count;
        calls.called.Raise();
    };
}

class PopupTest : public ::testing::Test {
protected:
    const stringEx _name = UniqueName();
    std::unique_ptr<CALLS> _owned = std::make_unique<CALLS>();
    CALLS& _calls = *_owned;
};

// One answer per raise: the thread resets the event before it calls, so a raise that stays
// up is not answered again.
TEST_F(PopupTest, ASecondInstanceReachesTheCallback) {
    CPopupEventThread thread(Counting(_calls), _name);
    thread.Start();
    SignalFirstInstance(_name);
    ASSERT_TRUE(_calls.called.Wait(kPatience));
    _calls.called.Reset();
    SignalFirstInstance(_name);
    ASSERT_TRUE(_calls.called.Wait(kPatience));
    EXPECT_TRUE(_calls.onOtherThread);
    thread.TryStop();
    ASSERT_TRUE(thread.Wait(kPatience));
    EXPECT_EQ(_calls.count, 2);
    EXPECT_EQ(thread.GetExitCode(), 1);
}

// The thread holds the event from its construction on: a raise before it runs waits for it.
TEST_F(PopupTest, ARaiseBeforeTheStartIsAnsweredOnceStarted) {
    CPopupEventThread thread(Counting(_calls), _name);
    SignalFirstInstance(_name);
    thread.Start();
    ASSERT_TRUE(_calls.called.Wait(kPatience));
    EXPECT_EQ(_calls.count, 1);
}

// Instances of one user under two locks (two home folders) each answer only their own second
// starts; the same lock always gives the same event.
TEST_F(PopupTest, EachLockHasAnEventOfItsOwn) {
    const std::string scope = Text(_name);
    const stringEx mine = PopEventName(scope + "/home/a/.Kovrane-a");
    const stringEx other = PopEventName(scope + "/home/b/.Kovrane-a");
    EXPECT_EQ(Text(mine), Text(PopEventName(scope + "/home/a/.Kovrane-a")));
    EXPECT_NE(Text(mine), Text(other));
    EXPECT_EQ(Text(mine).rfind("Kovrane-PopEvent-", 0), 0u) << Text(mine);
    EXPECT_EQ(Text(mine).size(), std::string("Kovrane-PopEvent-").size() + 16);

    CALLS otherCalls;
    CPopupEventThread thread(Counting(_calls), mine);
    CPopupEventThread otherThread(Counting(otherCalls), other);
    thread.Start();
    otherThread.Start();
    SignalFirstInstance(other);
    ASSERT_TRUE(otherCalls.called.Wait(kPatience));
    SignalFirstInstance(mine);
    ASSERT_TRUE(_calls.called.Wait(kPatience));
    EXPECT_EQ(_calls.count, 1);
    EXPECT_EQ(otherCalls.count, 1);
}

TEST_F(PopupTest, AStoppedThreadAnswersNoMore) {
    {
        CPopupEventThread thread(Counting(_calls), _name);
        thread.Start();
        thread.TryStop();
        ASSERT_TRUE(thread.Wait(kPatience));
        SignalFirstInstance(_name);
        // a thread never started is destroyed without ever calling
        CPopupEventThread idle(Counting(_calls), _name);
    }
    EXPECT_EQ(_calls.count, 0);
}

// Records, as the callback goes with the object, whether the callback was still running.
struct CALLBACK_TOKEN {
    std::atomic<bool>& inCallback;
    std::atomic<bool>& diedInCallback;
    ~CALLBACK_TOKEN() { diedInCallback = inCallback.load(); }
};

// Destroying the object while its thread is inside the callback waits for the callback and
// the thread to end before the event and the callback go.
TEST_F(PopupTest, DestructionWaitsForTheRunningCallback) {
    CEvent entered(false), release(false), destroyed(false);
    std::atomic<bool> inCallback{false}, diedInCallback{false};
    auto token = std::make_shared<CALLBACK_TOKEN>(CALLBACK_TOKEN{inCallback, diedInCallback});
    auto thread = std::make_unique<CPopupEventThread>(
        [&, token] {
            inCallback = true;
            entered.Raise();
            release.Wait(kPatience);
            inCallback = false;
        },
        _name);
    token.reset();
    thread->Start();
    SignalFirstInstance(_name);
    ASSERT_TRUE(entered.Wait(kPatience));
    std::thread destroyer([&] {
        thread.reset();
        destroyed.Raise();
    });
    EXPECT_FALSE(destroyed.Wait(2 * kPopEventWaitSlice));
    release.Raise();
    destroyer.join();
    EXPECT_FALSE(diedInCallback);
}

} // namespace
} // namespace Dunmere
