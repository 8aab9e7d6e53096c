// The single-instance pop-up: a second start of the program raises a named event and ends; in
// the first instance CPopupEventThread waits on that event and, each time it is raised, calls
// the function it was given, which asks the GUI thread to bring the main window up. The thread
// never touches a window itself.
//
// The event is manual-reset: a raise that comes while the thread is between two waits stays
// until the thread resets it, and raises that come close together may be answered once.
//
// Failures raise eventExp (runtime/sync.h) for an event that cannot be opened; a failure of
// the wait or the reset on the thread ends the process (runtime/thread.h).
#pragma once

#include "runtime/strings.h"
#include "runtime/sync.h"
#include "runtime/thread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Dunmere {

// The event a second instance raises.
inline constexpr char kPopEventName[] = "Kovrane-PopEvent";

// The event of the instances that share one single-instance lock, given as its scope (the
// lock's folder and name): kPopEventName, "-" and 16 hexadecimal digits that stand for the
// scope. The system names events per user only; two instances of one user with separate
// locks (another home folder) must not take each other's raises.
stringEx PopEventName(const std::string& scope);
// How long one wait lasts, in milliseconds: a stop request is seen within this time.
inline constexpr uint32_t kPopEventWaitSlice = 300;

// The second instance's part: opens or creates the named event (clear), raises it and
// closes it.
void SignalFirstInstance(const stringEx& eventName = stringEx::FromLiteral(kPopEventName));

class CPopupEventThread : public TThread {
public:
    // The thread, created suspended (Start lets it run), and the named event opened or
    // created clear. onRaised runs on the thread once per answered raise.
    explicit CPopupEventThread(std::function<void()> onRaised,
                               const stringEx& eventName = stringEx::FromLiteral(kPopEventName));
    // Stops the thread and waits for it (at most one wait slice) before the event is closed.
    ~CPopupEventThread() noexcept(false) override;

protected:
    // Waits on the event in slices until a stop is requested; returns 1.
    int32_t Run() override;

private:
    std::function<void()> _onRaised;
    CProcEvent _event;
};

} // namespace Dunmere
