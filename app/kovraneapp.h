// The application object: builds the program at start (single instance, settings, the volume
// appended to the executable, the language pack, the main window and the pop-up thread, then
// what the command line asks for), shows the fatal-error box for every failure that escapes,
// and owns the settings tree and the mounted volume until the process ends. It is the host the
// windows reach the volume and the settings through (app/host.h).
//
// Exit codes: 0 after a normal close and after a switch of the command line that succeeded and
// was told to end the program (/x), so that a script can tell it from a failure; -1 (status
// 255) when the start ends early otherwise (another instance runs, no language pack, an
// unknown release, a failed switch) and after the fatal-error box. A second start that hands
// its switch to the running instance ends with the status of that switch.
#pragma once

#include "app/host.h"
#include "app/popup.h"

#include "wxml/qhelpapp.h"

#include "system/fakereg.h"
#include "volume/vvolume.h"

#include "runtime/strings.h"

#include "platform/mailbox.h"

#include <wx/modalhook.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class wxThreadEvent;

namespace Dunmere {

class CCmdLine;
class ICommandLineTarget;
class CKovraneFrm;

// The program's own version, 1.0.13.0802.
inline constexpr uint32_t kKovraneVersionCode = 0x08006B22;

// The language pack of a start without a remembered pack: the automatic choice, else the
// chooser with a choice forced. False when no pack of the folder was loaded.
bool ChooseStartupLangPack(const wxString& applicationName, uint32_t applicationVersion,
                           TVVolume& lpk);

class CKovraneApp : public wxML::CWxQHelpApp, public IKovraneHost {
public:
    // Installs the object as the host; the settings tree empty, no volume.
    CKovraneApp();
    ~CKovraneApp() noexcept override;

    // The toolkit's own start (the display opened), without its look for OpenGL.
    bool Initialize(int& argc, wxChar** argv) override;
    // The start-up; false ends the program with -1 (the toolkit calls no OnExit then).
    bool OnInit() override;
    // The event loop, or 0 at once when the command line's switch is done and ends the program.
    int OnRun() override;
    // Saves the settings; 0.
    int OnExit() override;
    // The fatal-error box for the exception in flight; the toolkit then ends with -1. A failure
    // inside an event handler leaves the event loop (the toolkit's OnExceptionInMainLoop passes
    // it on) and arrives here too.
    void OnUnhandledException() override;

    // IKovraneHost.
    CVVolHandle GetVolume() override { return _volume; }
    CFakeRegistry& GetSettings() override { return _settings; }
    wxString GetAppName() const override { return wxApp::GetAppName(); }
    uint32_t GetVersionCode() const override { return _versionCode; }
    wstringEx GetAppPath() const override { return _imagePath; }

private:
    // The steps of the start-up, in their order.
    bool _Start();
    bool _IsAnotherInstanceRunning();
    void _OpenSettings();
    void _MountOwnVolume();
    bool _LoadLangPack(const CCmdLine& cmdLine, TVVolume& lpk);
    // The folder the "p" switch names, or empty without one; false, after the box "Game Folder
    // Not Found" over parent (null: the screen), when it names one that does not exist.
    bool _GamePathOfSwitch(const CCmdLine& cmdLine, wxWindow* parent, wstringEx& folder);
    void _CreateMainWindow();
    void _StartPopupThread();
    void _ApplyWindowSize();
    bool _RunCommandLine(const CCmdLine& cmdLine);
    // A run that ends after its switch: the switches acted on without a window.
    bool _RunWithoutWindow(const CCmdLine& cmdLine);

    // What the switches of a command line came to: the window to show or to keep in the tray,
    // the program to end ("x" after the switch), or a failure a box has told of.
    enum class ESwitchOutcome { ShowWindow, StayInTray, End, Failed };
    ESwitchOutcome _RunSwitches(const CCmdLine& cmdLine, ICommandLineTarget& target);

    // A second start's part, while another instance runs: a command without a switch (message
    // empty) only raises that instance's window. One with a switch is posted as a request and
    // waits for its answer: true when it came (_endAfterStart then says it was a success) or
    // the request could not be posted; false when the instance ended without answering and
    // this start, now holding the single-instance lock, carries its switch out itself.
    bool _HandOverCommandLine(const std::string& message, const wxString& lockName);
    // The status the instance answered with, or none once this start holds the lock (its turn
    // came: no request older than its own still waits). The busy note comes up as a switch's.
    std::optional<int> _WaitForAnswer(const Platform::MAILBOX_POSTING& posting,
                                      const wxString& lockName);
    // No request posted before the one of that name still waits.
    bool _IsFirstWaiting(const std::string& name);
    // The language the busy note of a waiting start speaks: the automatic choice.
    void _UseLanguageOfNote();
    // The requests of second starts that wait and were not seen yet, oldest first.
    std::vector<Platform::MAILBOX_REQUEST> _NewHandOvers();
    // Runs on the pop-up thread: the handed commands, or the window to the front.
    void _OnPopEvent();
    // The first instance's part, on the GUI thread: the handed commands run one after another,
    // each only while the program waits for the player (no switch under way, no box or busy
    // note open), each answered with its exit status.
    void _OnHandOver(wxThreadEvent& event);
    void _OnIdle(wxIdleEvent& event);
    bool _CanRunHandOver() const;
    void _RunHandOvers();
    // The exit status of the handed command; endsProgram when its "x" ends the program.
    int _RunHandedCommand(const std::string& message, bool& endsProgram);

    void _WriteSetting(const char16_t* name, const wstringEx& text);
    // A value of another type counts as missing (app/startup.h).
    wstringEx _ReadSetting(const char16_t* name, const wstringEx& def);

    // The pop-up thread's request: the main window to the front.
    void _OnPopupRequest(wxThreadEvent& event);
    // The main window is about to go: the pop-up thread ends first.
    void _OnMainWindowClose(wxCloseEvent& event);
    void _StopPopupThread() noexcept;
    // Saves the settings when they changed; a failure is shown in a box and the tree dropped,
    // so that nothing tries to save it again while the program ends.
    void _SaveSettings() noexcept;
    void _ShowFatalError(const wstringEx& message);

    // First, so that it goes last: the next instance may start only once the settings are
    // written.
    std::unique_ptr<wxSingleInstanceChecker> _instanceChecker;
    wxString _lockFolder; // where the checker's lock file lies
    uint32_t _versionCode = kKovraneVersionCode;
    CFakeRegistry _settings;
    CVVolHandle _volume;
    wstringEx _imagePath;
    CKovraneFrm* _frame = nullptr; // owned by the toolkit; used by the start-up only
    bool _endAfterStart = false;   // the command line's switch succeeded and /x ends the run
    // The pop-up event of this instance's lock, held for the whole run (see
    // _IsAnotherInstanceRunning); the thread waits on a handle of its own.
    stringEx _popEventName;
    std::unique_ptr<CProcEvent> _popEvent;
    std::unique_ptr<CPopupEventThread> _popupThread;
    // Where second starts of this instance's lock leave their commands (app/popup.h).
    std::string _handOverFolder;
    std::deque<Platform::MAILBOX_REQUEST> _handOvers; // handed commands not yet run, oldest first
    std::set<std::string> _seenHandOvers; // the pop-up thread's, once it runs
    bool _runningHandOver = false;
    // Tries the handed commands again while the program is busy.
    wxTimer _handOverRetry;
    // Counts the modal boxes open, the toolkit's own message boxes among them.
    std::unique_ptr<wxModalDialogHook> _openBoxes;
    IKovraneHost* _previousHost = nullptr;
};

} // namespace Dunmere
