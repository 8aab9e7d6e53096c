#include "app/popup.h"

#include "runtime/cmdline.h"
#include "runtime/sync.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere {
namespace {

using Testing::Text;

// Long enough for any machine; only a failing test waits this long.
constexpr uint32_t kPatience = 10000;
// Long enough for a destruction that does not wait to be seen ending.
constexpr uint32_t kBriefly = 600;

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
    EXPECT_FALSE(destroyed.Wait(kBriefly));
    release.Raise();
    destroyer.join();
    EXPECT_FALSE(diedInCallback);
}

// --- the hand-over of a command ----------------------------------------------------------

std::vector<std::string> Texts(const std::vector<wstringEx>& args) {
    std::vector<std::string> texts;
    for (const wstringEx& arg : args)
        texts.emplace_back(arg.data(), arg.data() + arg.size()); // ASCII only
    return texts;
}

std::string MessageOf(std::vector<std::u16string> args) {
    args.insert(args.begin(), u"kovrane");
    std::vector<const char16_t*> pointers;
    for (const std::u16string& arg : args)
        pointers.push_back(arg.c_str());
    CCmdLine cmdLine(uint32_t(pointers.size()), pointers.data(), u"-/"_wx, u":="_wx, 1);
    return HandOverMessage(cmdLine);
}

// A command with a switch travels as its handed switches, in one order, "/p:" made absolute;
// anything else of the command stays behind, and one without a switch is not handed over.
TEST(HandOverTest, ACommandTravelsAsItsSwitchesOnly) {
    struct CASE {
        std::vector<std::u16string> command;
        std::vector<std::string> handed;
    } cases[] = {
        {{u"-X", u"/SNR", u"/v=1.15", u"/q", u"/p:/games/sc"},
         {"/p:/games/sc", "/v:1.15", "/snr", "/q", "/x"}},
        {{u"/s", u"/lpk", u"/v:1.16.1", u"extra"}, {"/v:1.16.1", "/s"}},
        {{u"/s", u"/p:rel/sc"}, {"/p:" + std::filesystem::current_path().string() + "/rel/sc", "/s"}},
        {{u"/v:1.15", u"/q", u"/x"}, {}},
        {{u"/lpk"}, {}},
    };
    for (const CASE& c : cases) {
        const std::string message = MessageOf(c.command);
        SCOPED_TRACE(message);
        std::vector<wstringEx> args;
        EXPECT_EQ(ReadHandOverMessage(message, args), !c.handed.empty());
        EXPECT_EQ(Texts(args), c.handed);
        if (c.handed.empty()) {
            EXPECT_TRUE(message.empty());
        }
    }
}

// A message is read only as a whole of known switches: another switch, a repeated one, one
// without its value, no switch to run, a cut message or another header are nothing.
TEST(HandOverTest, OnlyWholeMessagesOfKnownSwitchesAreRead) {
    const std::string head = "Kovrane-HandOver-1\n";
    const std::string withPath = head + std::string("/p:/a\0/v:1.15\0/s\0", 17);
    std::vector<wstringEx> args;
    ASSERT_TRUE(ReadHandOverMessage(withPath, args));
    EXPECT_EQ(Texts(args), (std::vector<std::string>{"/p:/a", "/v:1.15", "/s"}));
    const std::string bad[] = {
        head + std::string("/s\0/lpk\0", 8),
        head + std::string("/s\0/s\0", 6),
        head + std::string("/v\0/s\0", 6),
        head + std::string("/v:1.15\0/q\0", 11),
        head + std::string("/s", 2),
        head,
        "Kovrane-HandOver-2\n" + std::string("/s\0", 3),
        std::string("/s\0", 3),
    };
    for (const std::string& message : bad) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(ReadHandOverMessage(message, args));
        EXPECT_TRUE(args.empty());
    }
}

// Each lock has a drop folder of its own, in the runtime folder when there is one.
TEST(HandOverTest, EachLockHasAFolderOfItsOwn) {
    const std::string mine = HandOverFolder("/home/a/.Kovrane-a", "/run/user/1000", "/home/a");
    EXPECT_EQ(mine.rfind("/run/user/1000/Kovrane-HandOver-", 0), 0u) << mine;
    EXPECT_EQ(mine.size(), std::string("/run/user/1000/Kovrane-HandOver-").size() + 16);
    EXPECT_NE(mine, HandOverFolder("/home/b/.Kovrane-a", "/run/user/1000", "/home/b"));
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative"})
        EXPECT_EQ(HandOverFolder("/home/a/.Kovrane-a", runtime, "/home/a").rfind(
                      "/home/a/Kovrane-HandOver-", 0),
                  0u);
}

// The single-instance lock lies in the runtime folder when there is one, one per scope;
// without one it is the scope's own file in home.
TEST(HandOverTest, TheInstanceLockLiesInTheRuntimeFolderElseInHome) {
    const INSTANCE_LOCK mine = InstanceLock("/home/a/.Kovrane-a", "/run/user/1000");
    EXPECT_EQ(mine.folder, "/run/user/1000");
    EXPECT_EQ(mine.name.rfind("Kovrane-Instance-", 0), 0u) << mine.name;
    EXPECT_EQ(mine.name.size(), std::string("Kovrane-Instance-").size() + 16);
    EXPECT_NE(mine.name, InstanceLock("/home/b/.Kovrane-a", "/run/user/1000").name);
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative"}) {
        const INSTANCE_LOCK home = InstanceLock("/home/a/.Kovrane-a", runtime);
        EXPECT_EQ(home.folder, "/home/a");
        EXPECT_EQ(home.name, ".Kovrane-a");
    }
}

} // namespace
} // namespace Dunmere
