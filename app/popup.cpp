#include "app/popup.h"

#include <exception>
#include <utility>

namespace Dunmere {

void SignalFirstInstance(const stringEx& eventName) {
    CProcEvent event(false, eventName);
    event.Raise();
}

CPopupEventThread::CPopupEventThread(std::function<void()> onRaised, const stringEx& eventName)
    : _onRaised(std::move(onRaised))
    , _event(false, eventName) {}

CPopupEventThread::~CPopupEventThread() noexcept(false) {
    // Run waits on the event, which goes with this object: the thread must end first.
    try {
        TryStop();
        Wait(kInfinite);
    } catch (...) {
        if (std::uncaught_exceptions() == 0) throw;
    }
}

int32_t CPopupEventThread::Run() {
    while (!IsStopRequested()) {
        if (!_event.Wait(kPopEventWaitSlice)) continue;
        _event.Reset();
        _onRaised();
    }
    return 1;
}

} // namespace Dunmere
