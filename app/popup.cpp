#include "app/popup.h"

#include <exception>
#include <utility>

namespace Dunmere {

stringEx PopEventName(const std::string& scope) {
    // FNV-1a: stable across builds, so every build of the program finds the same event.
    uint64_t hash = 0xCBF29CE484222325u;
    for (unsigned char byte : scope) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    }
    std::string name = kPopEventName;
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4)
        name += "0123456789abcdef"[(hash >> shift) & 0xF];
    return stringEx(name.data(), uint32_t(name.size()));
}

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
