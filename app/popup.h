// The single-instance pop-up: a second start of the program raises a named event and ends; in
// the first instance CPopupEventThread waits on that event and, each time it is raised, calls
// the function it was given, which asks the GUI thread to bring the main window up. The thread
// never touches a window itself.
//
// The event is manual-reset: a raise that comes while the thread is between two waits stays
// until the thread resets it, and raises that come close together may be answered once.
//
// A second start that carries a switch hands it over before it raises the event: it posts a
// request in the user's own drop folder of the lock (platform/mailbox.h) and waits for its
// answer, holding the request. The first instance lists the requests when the event is raised
// (and at its start), runs each in turn as its own command line while its sender still waits,
// and answers with the switch's exit status, which the sender ends with. A request nobody
// answered (the instance ended first, or never took requests) is carried out by its sender,
// the oldest first. The message holds the switches only; nothing else of the second start
// (its environment, its folder) reaches the first instance, and nothing but those switches is
// read from it.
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
#include <vector>

namespace Dunmere {

class CCmdLine;

// The event a second instance raises.
inline constexpr char kPopEventName[] = "Kovrane-PopEvent";

// The event of the instances that share one single-instance lock, given as its scope (the
// lock's folder and name): kPopEventName, "-" and 16 hexadecimal digits that stand for the
// scope. The system names events per user only; two instances of one user with separate
// locks (another home folder) must not take each other's raises.
stringEx PopEventName(const std::string& scope);

// The second instance's part: opens or creates the named event (clear), raises it and
// closes it.
void SignalFirstInstance(const stringEx& eventName = stringEx::FromLiteral(kPopEventName));

// --- the hand-over of a command

// The single-instance lock file of the scope's instances, as its folder and its name. In the
// user's runtime folder when one is given (an absolute path), "Kovrane-Instance-" and the
// scope's 16 digits: a memory file system, where making the file at each start waits for no
// disk (the toolkit flushes it). Else the scope itself, a file in home.
struct INSTANCE_LOCK {
    std::string folder, name;
};
INSTANCE_LOCK InstanceLock(const std::string& scope, const char* runtimeFolder);

// The drop folder of the scope's instances: "Kovrane-HandOver-" and the scope's 16 digits (as
// in PopEventName), in the user's runtime folder when one is given (an absolute path), else in
// home.
std::string HandOverFolder(const std::string& scope, const char* runtimeFolder,
                           const std::string& home);

// The message that hands the command line's switch over: "/p:" (made absolute against the
// current folder), "/v:", "/s", "/snr", "/q" and "/x" as given; empty when it carries neither
// "s" nor "snr", which a second start only answers by raising the window.
std::string HandOverMessage(const CCmdLine& cmdLine);

// The switches of a message, each as an argument of a command line ("/v:1.16.1"); false, with
// args empty, for anything that is not such a message or carries another switch.
bool ReadHandOverMessage(const std::string& message, std::vector<wstringEx>& args);

// The longest message a first instance reads.
inline constexpr size_t kMaxHandOverMessage = 64 * 1024;

class CPopupEventThread : public TThread {
public:
    // The thread, created suspended (Start lets it run), and the named event opened or
    // created clear. onRaised runs on the thread once per answered raise.
    explicit CPopupEventThread(std::function<void()> onRaised,
                               const stringEx& eventName = stringEx::FromLiteral(kPopEventName));
    // Stops the thread and waits for it before the event is closed.
    ~CPopupEventThread() noexcept(false) override;

    // Also ends the thread's wait on the event, so that it stops at once.
    bool TryStop() override;

protected:
    // Waits on the event until a stop is requested; returns 1.
    int32_t Run() override;

private:
    std::function<void()> _onRaised;
    CProcEvent _event;
};

} // namespace Dunmere
