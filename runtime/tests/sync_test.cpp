#include "runtime/sync.h"

#include "platform/syserror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace Dunmere;
using namespace std::chrono_literals;

namespace {

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Event names no other run (a release and a sanitizer build run side by side) can share.
std::string UniqueName(const char* what) {
    static const std::string run =
        std::to_string(std::random_device{}()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    static int n = 0;
    return "dunmere-test-" + run + "-" + what + "-" + std::to_string(++n);
}

stringEx Narrow(const std::string& s) {
    return stringEx(s.data(), uint32_t(s.size()));
}

template <class Pred>
bool Eventually(Pred pred) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// The next platform call fails with EIO.
void FailNextCall() {
    Platform::IMPL::FailCallsAfter(1, EIO);
}

// --- one table for semaphores, events and named events ---------------------------------------

enum class EKind { Sem, Event, ProcEvent };
enum class EOp { Wait, Post, Raise, Reset };

struct STEP {
    EOp op;
    int32_t arg;   // timeout of a wait, count of a post
    bool expected; // result of a wait; whether a post succeeded
};

// Semaphores and both kinds of events behind one face.
class CObject {
public:
    CObject(EKind kind, int32_t initial, int32_t maximum) {
        if (kind == EKind::Sem) _sem = std::make_unique<CSem>(initial, maximum);
        if (kind == EKind::Event) _event = std::make_unique<CEvent>(initial != 0);
        if (kind == EKind::ProcEvent)
            _procEvent = std::make_unique<CProcEvent>(initial != 0, Narrow(UniqueName("table")));
    }

    bool Run(const STEP& step) {
        switch (step.op) {
        case EOp::Wait:
            return _sem     ? _sem->P(step.arg)
                   : _event ? _event->Wait(step.arg)
                            : _procEvent->Wait(step.arg);
        case EOp::Post:
            try {
                _sem->V(step.arg);
                return true;
            } catch (const semExp& e) {
                EXPECT_EQ(e.GetCode(), 5);
                return false;
            }
        case EOp::Raise:
            _event ? _event->Raise() : _procEvent->Raise();
            return true;
        case EOp::Reset:
            _event ? _event->Reset() : _procEvent->Reset();
            return true;
        }
        return false;
    }

private:
    std::unique_ptr<CSem> _sem;
    std::unique_ptr<CEvent> _event;
    std::unique_ptr<CProcEvent> _procEvent;
};

constexpr STEP Wait(int32_t timeout, bool signaled) {
    return {EOp::Wait, timeout, signaled};
}
constexpr STEP Post(int32_t count, bool done) {
    return {EOp::Post, count, done};
}
constexpr STEP kRaise{EOp::Raise, 0, true};
constexpr STEP kReset{EOp::Reset, 0, true};

} // namespace

TEST(SyncObjects, CasesOfSemaphoresAndEvents) {
    const std::vector<STEP> clearEvent = {Wait(0, false), kRaise, Wait(0, true),  Wait(0, true),
                                          Wait(30, true), kReset, Wait(0, false), Wait(30, false)};
    const std::vector<STEP> raisedEvent = {Wait(0, true),  kRaise, kReset,       kReset,
                                           Wait(0, false), kRaise, Wait(0, true)};
    struct CASE {
        const char* what;
        EKind kind;
        int32_t initial, maximum;
        std::vector<STEP> steps;
    } cases[] = {
        {"empty semaphore times out at once", EKind::Sem, 0, 1, {Wait(0, false)}},
        {"empty semaphore waits out its timeout", EKind::Sem, 0, 1, {Wait(40, false)}},
        {"one count is taken once", EKind::Sem, 1, 1, {Wait(0, true), Wait(0, false)}},
        {"V adds its count",
         EKind::Sem,
         0,
         3,
         {Post(2, true), Wait(0, true), Wait(0, true), Wait(0, false)}},
        {"V past the maximum fails and changes nothing",
         EKind::Sem,
         1,
         3,
         {Post(3, false), Post(2, true), Post(1, false), Wait(0, true), Wait(0, true),
          Wait(0, true), Wait(0, false)}},
        {"V of nothing fails", EKind::Sem, 0, 1, {Post(0, false), Post(-1, false), Wait(0, false)}},
        {"event starting clear", EKind::Event, 0, 1, clearEvent},
        {"event starting raised", EKind::Event, 1, 1, raisedEvent},
        {"named event starting clear", EKind::ProcEvent, 0, 1, clearEvent},
        {"named event starting raised", EKind::ProcEvent, 1, 1, raisedEvent},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CObject object(c.kind, c.initial, c.maximum);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const STEP& step = c.steps[i];
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(object.Run(step), step.expected) << "step " << i;
            if (step.op == EOp::Wait && !step.expected) {
                EXPECT_GE(std::chrono::steady_clock::now() - start,
                          std::chrono::milliseconds(step.arg))
                    << "step " << i;
            }
        }
    }
}

TEST(SyncObjects, WaitersWithoutTimeLimitWakeUp) {
    CSem sem(0, 2);
    CEvent event(false);
    CProcEvent procEvent(false, Narrow(UniqueName("waiters")));
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { woken += sem.P(kInfinite); });
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] { woken += event.Wait(kInfinite); });
        threads.emplace_back([&] { woken += procEvent.Wait(kInfinite); });
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 0);
    sem.V(2);
    event.Raise(); // a manual-reset event lets every waiter through
    procEvent.Raise();
    if (!Eventually([&] { return woken.load() == 8; })) {
        std::fputs("waiters were not woken\n", stderr);
        std::abort();
    }
    for (std::thread& t : threads)
        t.join();
}

// --- failure messages ---------------------------------------------------------------------------

namespace {

struct FAILURE {
    const char* site;
    std::function<void()> run;
    const std::type_info& type;
    int32_t code;
    std::u16string expected;
};

// A slot's index is whatever the system gave; the messages show it as #.
std::u16string MaskIndex(std::u16string text) {
    const std::u16string key = u"  slot's index   = ";
    size_t at = text.find(key);
    if (at == std::u16string::npos) return text;
    size_t from = at + key.size(), to = from;
    while (to < text.size() && text[to] >= u'0' && text[to] <= u'9')
        ++to;
    return text.replace(from, to - from, u"#");
}

void ExpectFailure(const FAILURE& f) {
    SCOPED_TRACE(f.site);
    try {
        f.run();
        ADD_FAILURE() << "nothing raised";
    } catch (const dunmereExp& e) {
        EXPECT_EQ(typeid(e), f.type);
        EXPECT_EQ(e.GetCode(), f.code);
        EXPECT_EQ(MaskIndex(Text(e.GetMessage())), f.expected);
    }
    Platform::IMPL::FailCallsAfter(0, 0);
}

const std::u16string kCodeLines = u"\n  sys error code = 5\n  sys error desc = Input/output error";
const std::u16string kWaitLines = u"\n  system error = 5\n  error desc   = Input/output error";

} // namespace

TEST(SyncObjects, FailureMessages) {
    std::string name = UniqueName("fail");
    stringEx n = Narrow(name);
    const std::u16string nameLine = u"\n  event name     = " + Widen(name);
    std::string tooLong(300, 'x');
    const FAILURE failures[] = {
        {"CSem count below 0", [] { CSem s(-1, 1); }, typeid(semExp), 1,
         u"CSem::__Init - failed create semaphore\n"
         u"  sys error code = 22\n"
         u"  sys error desc = Invalid argument"},
        {"CSem count above maximum", [] { CSem s(2, 1); }, typeid(semExp), 1,
         u"CSem::__Init - failed create semaphore\n"
         u"  sys error code = 22\n"
         u"  sys error desc = Invalid argument"},
        {"CSem V past maximum",
         [] {
             CSem s(1, 1);
             s.V(1);
         },
         typeid(semExp), 5,
         u"CSem::V - failed V a semaphore\n"
         u"  system error = 75\n"
         u"  error desc   = Value too large for defined data type"},
        {"CSem create",
         [] {
             FailNextCall();
             CSem s(0, 1);
         },
         typeid(semExp), 1, u"CSem::__Init - failed create semaphore" + kCodeLines},
        {"CSem close",
         [] {
             auto* s = new CSem(0, 1);
             FailNextCall();
             delete s;
         },
         typeid(semExp), 3, u"CSem::~CSem - failed close semaphore" + kCodeLines},
        {"CSem P",
         [] {
             CSem s(1, 1);
             FailNextCall();
             s.P(0);
         },
         typeid(semExp), 4, u"CSem::P - failed P a semaphore" + kWaitLines},
        {"CSem V",
         [] {
             CSem s(0, 1);
             FailNextCall();
             s.V(1);
         },
         typeid(semExp), 5, u"CSem::V - failed V a semaphore" + kWaitLines},
        {"CEvent create",
         [] {
             FailNextCall();
             CEvent e(false);
         },
         typeid(eventExp), 1, u"CEvent::CEvent - failed create event" + kCodeLines},
        {"CEvent close",
         [] {
             auto* e = new CEvent(false);
             FailNextCall();
             delete e;
         },
         typeid(eventExp), 3, u"CEvent::~CEvent - failed close event" + kCodeLines},
        {"CEvent wait",
         [] {
             CEvent e(true);
             FailNextCall();
             e.Wait(0);
         },
         typeid(eventExp), 4, u"CEvent::Wait - failed locking event" + kWaitLines},
        {"CEvent raise",
         [] {
             CEvent e(false);
             FailNextCall();
             e.Raise();
         },
         typeid(eventExp), 7, u"CEvent::Raise - failed raise event" + kCodeLines},
        {"CEvent reset",
         [] {
             CEvent e(false);
             FailNextCall();
             e.Reset();
         },
         typeid(eventExp), 7, u"CEvent::Reset - failed reset event" + kCodeLines},
        {"CProcEvent create",
         [&] {
             FailNextCall();
             CProcEvent e(false, n);
         },
         typeid(eventExp), 1,
         u"CProcEvent::CProcEvent - failed create event" + nameLine + kCodeLines},
        {"CProcEvent name too long", [&] { CProcEvent e(false, Narrow(tooLong)); },
         typeid(eventExp), 1,
         u"CProcEvent::CProcEvent - failed create event\n"
         u"  event name     = " +
             Widen(tooLong) +
             u"\n  sys error code = 36\n"
             u"  sys error desc = File name too long"},
        {"CProcEvent close",
         [&] {
             auto* e = new CProcEvent(false, n);
             FailNextCall();
             delete e;
         },
         typeid(eventExp), 3, u"CProcEvent::~CProcEvent - failed close event" + kCodeLines},
        {"CProcEvent wait",
         [&] {
             CProcEvent e(true, n);
             FailNextCall();
             e.Wait(0);
         },
         typeid(eventExp), 4, u"CProcEvent::Wait - failed locking event" + kWaitLines},
        {"CProcEvent raise",
         [&] {
             CProcEvent e(false, n);
             FailNextCall();
             e.Raise();
         },
         typeid(eventExp), 7, u"CProcEvent::Raise - failed raise event" + kCodeLines},
        {"CProcEvent reset",
         [&] {
             CProcEvent e(false, n);
             FailNextCall();
             e.Reset();
         },
         typeid(eventExp), 7, u"CProcEvent::Reset - failed reset event" + kCodeLines},
        {"CTlsSlot create",
         [] {
             FailNextCall();
             CTlsSlot s;
         },
         typeid(tlsExp), 1, u"CTlsSlot::CTlsSlot - error create TLS Slot" + kCodeLines},
        {"CTlsSlot get",
         [] {
             CTlsSlot s;
             FailNextCall();
             s.GetValue();
         },
         typeid(tlsExp), 2,
         u"CTlsSlot::GetValue - error get TLS Slot\n  slot's index   = #" + kCodeLines},
        {"CTlsSlot set",
         [] {
             CTlsSlot s;
             FailNextCall();
             s.SetValue(nullptr);
         },
         typeid(tlsExp), 3,
         u"CTlsSlot::SetValue - error set TLS Slot\n  slot's index   = #" + kCodeLines},
        {"CTlsSlot release",
         [] {
             auto* s = new CTlsSlot;
             FailNextCall();
             delete s;
         },
         typeid(tlsExp), 4,
         u"CTlsSlot::~CTlsSlot - error release TLS Slot\n  slot's index   = #" + kCodeLines},
    };
    for (const FAILURE& f : failures)
        ExpectFailure(f);
}

TEST(SyncObjects, ReleaseFailuresAreIgnoredWhileUnwinding) {
    stringEx name = Narrow(UniqueName("unwind"));
    const std::function<void()> holders[] = {
        [] {
            CSem s(0, 1);
            FailNextCall();
            throw std::runtime_error("first");
        },
        [] {
            CEvent e(false);
            FailNextCall();
            throw std::runtime_error("first");
        },
        [&] {
            CProcEvent e(false, name);
            FailNextCall();
            throw std::runtime_error("first");
        },
        [] {
            CTlsSlot s;
            FailNextCall();
            throw std::runtime_error("first");
        },
    };
    for (const auto& run : holders) {
        try {
            run();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first");
        }
        EXPECT_EQ(Platform::IMPL::CallsUntilFailure(), 0u); // the release did fail
    }
    // The named event was removed all the same.
    CProcEvent fresh(false, name);
    EXPECT_FALSE(fresh.Wait(0));
}

// --- thread-local slots -------------------------------------------------------------------------

TEST(TlsSlot, EachThreadSeesItsOwnValue) {
    int a = 1, b = 2, c = 3;
    CTlsSlot first, second;
    first.SetValue(&a);
    second.SetValue(&b);
    std::thread other([&] {
        EXPECT_EQ(first.GetValue(), nullptr); // stored nothing here: null, no failure
        EXPECT_EQ(second.GetValue(), nullptr);
        first.SetValue(&c);
        EXPECT_EQ(first.GetValue(), &c);
    });
    other.join();
    EXPECT_EQ(first.GetValue(), &a);
    EXPECT_EQ(second.GetValue(), &b);
    first.SetValue(nullptr);
    EXPECT_EQ(first.GetValue(), nullptr);
}

TEST(TlsSlot, RunningOutOfSlotsIsReported) {
    std::vector<CTlsSlot*> slots;
    bool reported = false;
    while (!reported && slots.size() < 5000) {
        try {
            slots.push_back(new CTlsSlot);
        } catch (const tlsExp& e) {
            reported = true;
            EXPECT_EQ(e.GetCode(), 1);
            EXPECT_EQ(Text(e.GetMessage()), u"CTlsSlot::CTlsSlot - error create TLS Slot\n"
                                            u"  sys error code = 11\n"
                                            u"  sys error desc = Resource temporarily unavailable");
        }
    }
    EXPECT_TRUE(reported);
    for (CTlsSlot* s : slots)
        delete s;
    CTlsSlot again; // the slots came back
}

// --- named events ---------------------------------------------------------------------------

TEST(ProcEvent, HoldersOfOneNameShareTheState) {
    stringEx name = Narrow(UniqueName("share"));
    CProcEvent first(false, name);
    first.Raise();
    CProcEvent second(false, name); // opened as it is: its initial state does not count
    EXPECT_TRUE(second.Wait(0));
    second.Reset();
    EXPECT_FALSE(first.Wait(0));
}

TEST(ProcEvent, StartsAfreshOnceTheLastHolderHasClosed) {
    stringEx name = Narrow(UniqueName("fresh"));
    auto* first = new CProcEvent(true, name);
    auto* second = new CProcEvent(false, name);
    delete first;
    {
        CProcEvent third(false, name); // second still holds it
        EXPECT_TRUE(third.Wait(0));
    }
    delete second;
    CProcEvent fourth(false, name);
    EXPECT_FALSE(fourth.Wait(0));
}

// A stopping thread's wait ends at once through its own handle; a waiter on another handle of
// the name waits on and still sees the next raise, and the cancelled handle answers raised
// states as before.
TEST(ProcEvent, CancelledWaitsEndWithoutTouchingOtherHolders) {
    stringEx name = Narrow(UniqueName("cancel"));
    CProcEvent mine(false, name);
    CProcEvent other(false, name);
    std::atomic<int> mineAnswer{-1}, otherAnswer{-1};
    std::thread mineWaiter([&] { mineAnswer = mine.Wait(kInfinite); });
    std::thread otherWaiter([&] { otherAnswer = other.Wait(kInfinite); });
    std::this_thread::sleep_for(20ms);
    mine.CancelWaits();
    if (!Eventually([&] { return mineAnswer.load() != -1; })) {
        std::fputs("a cancelled wait did not end\n", stderr);
        std::abort();
    }
    mineWaiter.join();
    EXPECT_EQ(mineAnswer.load(), 0);
    EXPECT_EQ(otherAnswer.load(), -1);
    EXPECT_FALSE(mine.Wait(kInfinite)); // a wait to come ends as well
    other.Raise();
    otherWaiter.join();
    EXPECT_EQ(otherAnswer.load(), 1);
    EXPECT_TRUE(mine.Wait(kInfinite));
}

TEST(ProcEvent, NamesNeverChooseAPathAndStayDistinct) {
    std::string probe = UniqueName("probe");
    const std::string names[] = {"../../../../../../tmp/" + probe,
                                 "a/b",
                                 "a%2Fb",
                                 "a%252Fb",
                                 "/",
                                 ".",
                                 "..",
                                 "\\\\.\\x",
                                 "Global\\" + probe,
                                 "\xFF\xFE name",
                                 "a b"};
    std::vector<CProcEvent*> events;
    for (const std::string& n : names)
        events.push_back(new CProcEvent(false, Narrow(n + "-" + probe)));
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + probe + "-" + probe));
    for (size_t i = 0; i < events.size(); ++i) {
        events[i]->Raise();
        for (size_t k = 0; k < events.size(); ++k)
            EXPECT_EQ(events[k]->Wait(0), k == i) << names[i] << " / " << names[k];
        events[i]->Reset();
    }
    for (CProcEvent* e : events)
        delete e;
}

// The other process is a death-test child; each child ends with _Exit, so it neither closes
// its event nor runs the parent's exit-time clean-up.
TEST(ProcEventDeathTest, RaisedStateCrossesProcesses) {
    stringEx name = Narrow(UniqueName("fork"));
    CProcEvent event(true, name);
    EXPECT_EXIT(
        {
            CProcEvent child(false, name);
            bool seen = child.Wait(0);
            child.Reset();
            std::_Exit(seen ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(event.Wait(0)); // the child's reset
    EXPECT_EXIT(
        {
            CProcEvent child(false, name);
            child.Raise();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(event.Wait(0));
}

TEST(ProcEventDeathTest, WakesAWaiterInAnotherProcess) {
    stringEx name = Narrow(UniqueName("wake"));
    CProcEvent event(false, name);
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        event.Raise();
    });
    EXPECT_EXIT(
        {
            CProcEvent child(false, name);
            std::_Exit(child.Wait(10000) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    raiser.join();
}

TEST(ProcEventDeathTest, GoneWithAHolderThatEndedWithoutClosing) {
    stringEx name = Narrow(UniqueName("crash"));
    EXPECT_EXIT(
        {
            CProcEvent child(true, name);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    CProcEvent event(false, name);
    EXPECT_FALSE(event.Wait(0));
}
