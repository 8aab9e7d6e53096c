// CMapWatcher, for the benchmarks that time a program to its first window: top-level windows
// seen being mapped from the root window's side (without a window manager the programs'
// windows are the root's children), and closed as a window manager's close button closes them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

namespace Dunmere::Bench {

class CMapWatcher {
public:
    CMapWatcher()
        : _display(XOpenDisplay(nullptr)) {
        if (!_display) return;
        XSelectInput(_display, DefaultRootWindow(_display), SubstructureNotifyMask);
        XSync(_display, False);
    }
    ~CMapWatcher() {
        if (_display) XCloseDisplay(_display);
    }
    CMapWatcher(const CMapWatcher&) = delete;
    CMapWatcher& operator=(const CMapWatcher&) = delete;

    bool IsOpen() const { return _display != nullptr; }

    // The window of exactly that title mapped after the watcher started or the last wait;
    // 0 when none came within the limit. The toolkits name a window before they map it.
    Window WaitMapped(const std::string& title) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            if (!XPending(_display)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            XEvent event;
            XNextEvent(_display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                _Title(event.xmap.window) == title)
                return event.xmap.window;
        }
        return 0;
    }

    // As a window manager's close button: the WM_DELETE_WINDOW client message.
    void Close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(_display, window, False, NoEventMask, &event);
        XSync(_display, False);
    }

private:
    // The name's bytes as set: an ASCII title reads the same in each of the encodings.
    std::string _Title(Window window) {
        XTextProperty name{};
        if (!XGetWMName(_display, window, &name) || !name.value) return {};
        std::string title(reinterpret_cast<const char*>(name.value), name.nitems);
        XFree(name.value);
        return title;
    }

    Display* _display;
};

} // namespace Dunmere::Bench
