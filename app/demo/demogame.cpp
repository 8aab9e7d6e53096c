// The demo volume's stand-in for the game: a Windows program that opens one window titled with
// its release and runs until that window is closed. Each release is built from this file with
// KOVRANE_DEMO_RELEASE defined as its name (unquoted: 1.16.1), so every release's program has
// bytes, and a digest, of its own.
#include <windows.h>

#ifndef KOVRANE_DEMO_RELEASE
#error "KOVRANE_DEMO_RELEASE names the release this program stands for"
#endif
#define DEMO_TEXT(x) #x
#define DEMO_STRING(x) DEMO_TEXT(x)

namespace {

const char kTitle[] = "StarCraft " DEMO_STRING(KOVRANE_DEMO_RELEASE) " (Kovrane demo)";
const char kMessage[] = "Kovrane demo: this program stands for starcraft.exe of release "
                        DEMO_STRING(KOVRANE_DEMO_RELEASE) ".";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        DrawTextA(dc, kMessage, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "KovraneDemoGame";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowA(windowClass.lpszClassName, kTitle, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 640, 200, nullptr, nullptr,
                                instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return int(message.wParam);
}
