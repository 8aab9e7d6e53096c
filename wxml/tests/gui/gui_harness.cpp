/*
 * Backs the GUI test helpers. A modal-dialog hook answers dialogs from a first-in, first-out
 * queue. The toolkit's UI simulator makes real clicks between event pumps, and an external command
 * captures the screen as PNG. Pixel counts run over RGB image data, and a log target keeps lines
 * in a buffer. InstallHarness ties these together: it swaps the active log target for the buffer,
 * turns toolkit assertions into test failures and registers the dialog hook. TakeLog and
 * DialogAnswers then read the state it leaves.
 */
#include "wxml/tests/gui/gui_harness.h"

#include "runtime/strings.h"
#include "runtime/textconv.h"
#include "system/process.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>

namespace Dunmere::Testing {

// utf8_str yields a buffer that lives only for the full expression, so the text is copied into a
// std::string.
std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

void CDialogAnswers::Expect(TAnswer answer) {
    _expected.push_back(std::move(answer));
}

// The title is compared when the dialog arrives, not now. A mismatch adds a failure, but the
// dialog still ends with code.
void CDialogAnswers::Expect(const std::string& title, int code) {
    Expect([title, code](wxDialog& dialog) {
        EXPECT_EQ(Utf8(dialog.GetTitle()), title);
        return code;
    });
}

// Returns the number of answers queued but never used, and drops them so they cannot answer a
// dialog in a later test.
size_t CDialogAnswers::TakeUnanswered() {
    size_t n = _expected.size();
    _expected.clear();
    return n;
}

// Every title is recorded first, including unexpected ones, so Answered lists what really
// appeared.
int CDialogAnswers::Enter(wxDialog* dialog) {
    _answered.push_back(Utf8(dialog->GetTitle()));
    if (_expected.empty()) {
        ADD_FAILURE() << "unexpected modal dialog \"" << _answered.back() << "\"";
        // Cancel ends the modal loop at once instead of waiting for input nobody will give.
        return wxID_CANCEL;
    }
    TAnswer answer = std::move(_expected.front());
    _expected.pop_front();
    return answer(*dialog);
}

// A function-local static built on first use; InstallHarness registers this same object as the
// hook.
CDialogAnswers& DialogAnswers() {
    static CDialogAnswers answers;
    return answers;
}

// The body runs before the time check, so PumpEvents(0) still dispatches what is pending. The 5 ms
// sleep keeps the loop from spinning.
void PumpEvents(int ms) {
    wxStopWatch watch;
    do {
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    } while (watch.Time() < ms);
}

// The pointer moves and 50 ms pass before the press, so the window under it sees the motion first.
void ClickAt(const wxPoint& screen, int settleMs) {
    wxUIActionSimulator mouse;
    mouse.MouseMove(screen);
    PumpEvents(50);
    mouse.MouseClick();
    PumpEvents(settleMs);
}

void ClickCentre(const wxWindow& window, int settleMs) {
    const wxRect r = window.GetScreenRect();
    // The click lands at the position plus half the size. A rect at (10, 20) sized 240x120 is
    // clicked at (130, 80).
    ClickAt(r.GetPosition() + r.GetSize() / 2, settleMs);
}

std::string ScreenshotFolder() {
    wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxString folder = program.GetPath() + "/screenshots";
    if (!wxFileName::DirExists(folder)) wxFileName::Mkdir(folder, 0755, wxPATH_MKDIR_FULL);
    return Utf8(folder);
}

wxImage Screenshot(const wxRect& rect, const std::string& savePath) {
    // The whole screen goes to a hidden file in the screenshot folder. The file is read back,
    // removed and then cropped.
    const std::string whole = ScreenshotFolder() + "/.screen.png";
    CProcess import;
    const std::string command = "import -window root " + whole;
    import.Create(Utf8toWC(stringEx(command.c_str())), {}, {}, 0, false, false);
    EXPECT_TRUE(import.Wait(30000)) << "import did not finish";
    wxImage screen(wxString::FromUTF8(whole), wxBITMAP_TYPE_PNG);
    wxRemoveFile(wxString::FromUTF8(whole));
    if (!screen.IsOk()) {
        ADD_FAILURE() << "no screenshot (is ImageMagick's import installed?)";
        return wxImage();
    }
    // rect is clipped to the screen first, so a window partly off screen yields only its visible
    // part.
    wxImage part = screen.GetSubImage(rect.Intersect(wxRect(screen.GetSize())));
    if (!savePath.empty()) part.SaveFile(wxString::FromUTF8(savePath), wxBITMAP_TYPE_PNG);
    return part;
}

wxImage Screenshot(const wxWindow& window, const std::string& savePath) {
    return Screenshot(window.GetScreenRect(), savePath);
}

// Steps 3 bytes per pixel over the RGB data. A pixel counts once, however many channels differ.
size_t CountPixelsUnlike(const wxImage& image, const wxColour& colour, int tolerance) {
    size_t count = 0;
    const unsigned char* p = image.GetData();
    for (int i = 0, n = image.GetWidth() * image.GetHeight(); i < n; ++i, p += 3) {
        if (std::abs(p[0] - colour.Red()) > tolerance ||
            std::abs(p[1] - colour.Green()) > tolerance ||
            std::abs(p[2] - colour.Blue()) > tolerance)
            ++count;
    }
    return count;
}

size_t CountPixelsDiffering(const wxImage& a, const wxImage& b, int tolerance) {
    if (a.GetSize() != b.GetSize())
        return size_t(std::max(a.GetWidth() * a.GetHeight(), b.GetWidth() * b.GetHeight()));
    size_t count = 0;
    const unsigned char *p = a.GetData(), *q = b.GetData();
    for (int i = 0, n = a.GetWidth() * a.GetHeight(); i < n; ++i, p += 3, q += 3) {
        if (std::abs(p[0] - q[0]) > tolerance || std::abs(p[1] - q[1]) > tolerance ||
            std::abs(p[2] - q[2]) > tolerance)
            ++count;
    }
    return count;
}

// --- the log --------------------------------------------------------------------------------

namespace {

// Keeps each formatted line instead of showing it. The level is ignored, so errors, warnings and
// messages all land in lines.
class CBufferLog : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override {
        lines.push_back(Utf8(text));
    }
};

CBufferLog* g_log = nullptr;

} // namespace

std::vector<std::string> TakeLog() {
    std::vector<std::string> lines;
    // The swap hands the lines to the caller and leaves the buffer empty, so each line is returned
    // once.
    if (g_log) lines.swap(g_log->lines);
    return lines;
}

namespace IMPL {
void InstallHarness() {
    g_log = new CBufferLog;
    // SetActiveTarget returns the previous target, which is deleted here.
    delete wxLog::SetActiveTarget(g_log);
    // Each toolkit assertion becomes a non-fatal failure at the asserting file and line, so the
    // test continues.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
        ADD_FAILURE_AT(Utf8(file).c_str(), line)
            << "toolkit assertion in " << Utf8(func) << ": " << Utf8(cond) << " " << Utf8(msg);
    });
    DialogAnswers().Register();
}
} // namespace IMPL

} // namespace Dunmere::Testing
