#include "app/kovraneapp.h"

#include "app/cmdtarget.h"
#include "app/detect.h"
#include "app/kovraneframe.h"
#include "app/startup.h"
#include "app/switchui.h"

#include "wxml/langchoice.h"
#include "wxml/langpack.h"
#include "wxml/memvfs.h"
#include "wxml/mlwindows.h"
#include "wxml/vvolfs.h"

#include "volume/appnames.h"
#include "volume/vvoltail.h"

#include "system/dir.h"
#include "system/selfpath.h"

#include "runtime/cmdline.h"
#include "runtime/errhooks.h"
#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/wxbridge.h"

#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/mailbox.h"
#include "platform/syserror.h"

#include <wx/cmdargs.h>
#include <wx/cshelp.h>
#include <wx/evtloop.h>
#include <wx/filesys.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Dunmere {

namespace {

// Settings values of the root key.
constexpr char16_t kStartPath[] = u"StartPath";
constexpr char16_t kRecentPath[] = u"RecentPath";

// Switches.
constexpr char16_t kSwitchLangChooser[] = u"lpk";
constexpr char16_t kSwitchGamePath[] = u"p";
constexpr char16_t kSwitchVersion[] = u"v";
constexpr char16_t kSwitchSwitch[] = u"s";
constexpr char16_t kSwitchSwitchAndRun[] = u"snr";
constexpr char16_t kSwitchQuiet[] = u"q";
constexpr char16_t kSwitchExit[] = u"x";

constexpr long kMainWindowStyle =
    wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER;
constexpr int kMainWindowWidth = 710;
constexpr int kMainWindowHeight = 520;

// The toolkit's switch for its use of OpenGL.
constexpr char kToolkitGLVariable[] = "GDK_GL";

// The pop-up thread's requests to the GUI thread: the window to the front, a handed command.
constexpr int ID_POPUP_REQUEST = 1;
constexpr int ID_HAND_OVER = 2;

// How often a second start that handed its command over looks whether it was answered, or the
// instance has ended without answering; and how often a busy instance tries its handed
// commands again.
constexpr unsigned long kHandOverPollMs = 50;
constexpr int kHandOverRetryMs = 100;

// The exit statuses a handed command answers with, as its sender ends: a success, and
// anything else (a failure, a refusal, a box that told of one).
constexpr int kSucceeded = 0;
constexpr int kRefused = 255;
constexpr size_t kMaxHandOverAnswer = 16;
// The answer before the last: the instance runs the command now, and speaks with its own boxes
// and busy note.
constexpr char kTurnCame[] = "running";

// The program's own modal boxes, counted while they are open: nothing a second start asked for
// may run inside one.
class COpenBoxes : public wxModalDialogHook {
public:
    int count = 0;

protected:
    int Enter(wxDialog*) override {
        ++count;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --count; }
};

bool HasSwitch(const CCmdLine& cmdLine, const char16_t* name) {
    return cmdLine.FindOption(wstringEx::FromLiteral(name)) >= 0;
}

// The command switches the game folder, and may start the game.
bool SwitchesTheGame(const CCmdLine& cmdLine) {
    return HasSwitch(cmdLine, kSwitchSwitch) || HasSwitch(cmdLine, kSwitchSwitchAndRun);
}

// The program ends once its switch is done or has failed: the window would never be shown.
bool EndsAfterItsSwitch(const CCmdLine& cmdLine) {
    return HasSwitch(cmdLine, kSwitchExit) && SwitchesTheGame(cmdLine);
}

wstringEx SwitchValue(const CCmdLine& cmdLine, const char16_t* name) {
    return cmdLine.GetOptionValue(wstringEx::FromLiteral(name));
}

// A command line of the program: switches start with "-" or "/", their values follow ":" or
// "=", and the first argument (the program) is never a switch.
std::unique_ptr<CCmdLine> ParseArguments(std::vector<wstringEx>& args) {
    std::vector<const char16_t*> pointers;
    for (wstringEx& arg : args)
        pointers.push_back(arg.c_str());
    return std::make_unique<CCmdLine>(uint32_t(pointers.size()), pointers.data(), u"-/"_wx,
                                      u":="_wx, 1);
}

// The program's own arguments in UTF-16.
std::unique_ptr<CCmdLine> ParseCommandLine(int argc, const wxCmdLineArgsArray& argv) {
    std::vector<wstringEx> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(FromWxString(argv[i]));
    return ParseArguments(args);
}

// The message of the exception in flight; fallback for one of another family or none.
wstringEx CurrentExceptionMessage(const wstringEx& fallback) {
    if (!std::current_exception()) return fallback;
    try {
        throw;
    } catch (const dunmereExp& e) {
        return e.GetMessage();
    } catch (...) {
        return fallback;
    }
}

} // namespace

bool ChooseStartupLangPack(const wxString& applicationName, uint32_t applicationVersion,
                           TVVolume& lpk) {
    return AutoSelectLangPack(applicationName, applicationVersion, lpk) ||
           ChooseLangPack(applicationName, applicationVersion, lpk, true) == 1;
}

CKovraneApp::CKovraneApp() {
    SetAppName(wxS("Kovrane"));
    _previousHost = SetKovraneHost(this);
    Bind(wxEVT_THREAD, &CKovraneApp::_OnPopupRequest, this, ID_POPUP_REQUEST);
    Bind(wxEVT_THREAD, &CKovraneApp::_OnHandOver, this, ID_HAND_OVER);
    Bind(wxEVT_IDLE, &CKovraneApp::_OnIdle, this);
    _handOverRetry.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { _RunHandOvers(); }, _handOverRetry.GetId());
    _openBoxes = std::make_unique<COpenBoxes>();
    _openBoxes->Register();
}

CKovraneApp::~CKovraneApp() noexcept {
    _StopPopupThread();
    _openBoxes->Unregister();
    // Whatever is still unsaved here is saved without a box (the toolkit is gone by now), and
    // nothing a member lets go of may raise out of this destructor.
    try {
        _settings.SaveIfChanged();
    } catch (...) {
    }
    try {
        _settings = CFakeRegistry();
        _volume = CVVolHandle();
        delete _popEvent.release(); // its destructor may raise, which unique_ptr's must not
    } catch (...) {
    }
    SetKovraneHost(_previousHost);
    if (_endAfterStart && !_frame) {
        // A run that built no window ends here, all of its own let go: the toolkit's clean-up
        // that follows would load its settings and themes for the first time, only to drop
        // them, which costs a short switch as much as its writing.
        _instanceChecker.reset();
        std::fflush(nullptr);
        Platform::EndProcessNow(0);
    }
}

bool CKovraneApp::Initialize(int& argc, wxChar** argv) {
    // Opening the display, the toolkit loads OpenGL (under a plain X server a software renderer
    // and its compiler) only to offer visuals that the program, which draws nothing with it,
    // never uses: most of what a start spends before its first write. The variable is the
    // toolkit's own switch; the games the program starts get the environment as it was, and a
    // value the player set is kept.
    const bool setHere = !Platform::GetEnvironmentVariable(kToolkitGLVariable) &&
                         Platform::SetEnvironmentVariable(kToolkitGLVariable, "disable");
    const bool initialized = wxML::CWxQHelpApp::Initialize(argc, argv);
    if (setHere) Platform::SetEnvironmentVariable(kToolkitGLVariable, nullptr);
    // The toolkit says only that it could not start; a player over SSH needs to know what to do.
    if (!initialized && !Platform::GetEnvironmentVariable("DISPLAY") &&
        !Platform::GetEnvironmentVariable("WAYLAND_DISPLAY"))
        wxMessageOutputStderr().Printf(
            wxS("Kovrane: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set). The "
                "program, its command line included, needs one: X11, or Wayland through "
                "Xwayland. Without one, as over SSH, run it under a virtual X server: xvfb-run "
                "-a kovrane <switches>\n"));
    return initialized;
}

// The toolkit's own OnInit is never called: its parser refuses the program's "/" switches.
bool CKovraneApp::OnInit() {
    bool started = _Start();
    if (!started) {
        // The toolkit destroys the main window without a close event and calls no OnExit.
        _StopPopupThread();
        _SaveSettings();
    }
    return started;
}

int CKovraneApp::OnRun() {
    // OnExit and the toolkit's clean-up follow as after a normal close, without the loop.
    if (_endAfterStart) return 0;
    return wxML::CWxQHelpApp::OnRun();
}

bool CKovraneApp::_Start() {
    // A second start's switch that the instance answered ends with that switch's status.
    if (_IsAnotherInstanceRunning()) return _endAfterStart;
    wxHelpProvider::Set(new wxSimpleHelpProvider);
    UseToolkitLocale(); // the environment's, for a chooser before any pack

    std::unique_ptr<CCmdLine> parsed = ParseCommandLine(argc, argv);
    const CCmdLine& cmdLine = *parsed;

    wstringEx program = cmdLine.GetFirstArg();
    _imagePath = GetSelfBinFilePath(program.empty() ? nullptr : program.c_str());
    _OpenSettings();
    _WriteSetting(kStartPath, _imagePath);

    wxML::UseBuiltInMimeTypes();
    wxFileSystem::AddHandler(new wxML::CWxMemVfs);
    wxFileSystem::AddHandler(new wxML::CWxVVolFs);

    _MountOwnVolume();
    CVVolHandle lpk = _volume->OpenDir(wstringEx::FromLiteral(kLangPackFolder));
    if (!_LoadLangPack(cmdLine, *lpk)) return false;
    UseToolkitLocale();

    // Only a folder that is there is remembered, and a switch goes to the folder the command
    // names or nowhere: the window then starts on the remembered one.
    wstringEx gamePath;
    if (!_GamePathOfSwitch(cmdLine, nullptr, gamePath)) {
        if (SwitchesTheGame(cmdLine)) return false;
    } else if (!gamePath.empty()) {
        _WriteSetting(kRecentPath, gamePath);
    }
    if (EndsAfterItsSwitch(cmdLine)) return _RunWithoutWindow(cmdLine);

    _CreateMainWindow();
    // The switches that second starts left and still wait for run after this start's own.
    for (Platform::MAILBOX_REQUEST& request : _NewHandOvers())
        _handOvers.push_back(std::move(request));
    _StartPopupThread();
    _ApplyWindowSize();
    return _RunCommandLine(cmdLine);
}

bool CKovraneApp::_IsAnotherInstanceRunning() {
    // The scope is the home folder and the user's name, which keeps two users who share a
    // home folder apart; the lock, the pop-up event and the drop folder belong to it.
    const wxString ownName = wxS(".") + GetAppName() + wxS("-") + wxGetUserId();
    const std::string home(wxGetHomeDir().utf8_str());
    const std::string scope = home + "/" + std::string(ownName.utf8_str());
    const char* runtimeFolder = Platform::GetEnvironmentVariable("XDG_RUNTIME_DIR");
    const INSTANCE_LOCK lock = InstanceLock(scope, runtimeFolder);
    const wxString lockName = wxString::FromUTF8(lock.name);
    _lockFolder = wxString::FromUTF8(lock.folder);
    _popEventName = PopEventName(scope);
    _handOverFolder = HandOverFolder(scope, runtimeFolder, home);
    // Held from before the check: a second start that comes before the pop-up thread waits
    // raises an event that lives on, instead of one that goes with its last holder.
    _popEvent = std::make_unique<CProcEvent>(false, _popEventName);
    _instanceChecker = std::make_unique<wxSingleInstanceChecker>();
    std::unique_ptr<CCmdLine> cmdLine = ParseCommandLine(argc, argv);
    // A checker that cannot make its lock file (the toolkit logs why) lets the program start.
    if (!_instanceChecker->Create(lockName, _lockFolder) || !_instanceChecker->IsAnotherRunning())
        return false;
    if (!_HandOverCommandLine(HandOverMessage(*cmdLine), lockName)) return false;
    _popEvent.reset();
    return true;
}

bool CKovraneApp::_HandOverCommandLine(const std::string& message, const wxString& lockName) {
    if (message.empty()) {
        _popEvent->Raise();
        return true;
    }
    Platform::MAILBOX_POSTING posting;
    if (!Platform::PostRequest(_handOverFolder.c_str(), message, posting)) {
        // The window still comes up; the player sees that the switch did not happen.
        wxMessageOutputStderr().Printf(
            wxS("Kovrane: the command could not be handed to the running program: %s\n"),
            wxString::FromUTF8(Platform::GetErrorDescription(Platform::GetLastError())));
        _popEvent->Raise();
        return true;
    }
    _popEvent->Raise();
    const std::optional<int> status = _WaitForAnswer(posting, lockName);
    Platform::WithdrawRequest(_handOverFolder.c_str(), posting);
    if (!status) {
        // The instance ended first: this start carries its switch out, and its own raise is
        // no request to bring its window up.
        _popEvent->Reset();
        return false;
    }
    _endAfterStart = *status == kSucceeded;
    return true;
}

std::optional<int> CKovraneApp::_WaitForAnswer(const Platform::MAILBOX_POSTING& posting,
                                               const wxString& lockName) {
    const auto since = std::chrono::steady_clock::now();
    bool noteSpeaks = false;
    CBoxSwitchUI note(nullptr);
    note.ShowBusy();
    auto answer = [&]() -> std::optional<int> {
        bool answered = false;
        std::string text;
        Platform::TakeAnswer(_handOverFolder.c_str(), posting, kMaxHandOverAnswer, answered, text);
        if (!answered) return std::nullopt;
        if (text == kTurnCame) {
            note.HideBusy(); // its note would cover the instance's boxes
            return std::nullopt;
        }
        return text == std::to_string(kSucceeded) ? kSucceeded : kRefused;
    };
    for (;;) {
        if (std::optional<int> status = answer()) return status;
        // The instance has ended without answering, and every older request has had its turn.
        if (_IsFirstWaiting(posting.name)) {
            auto checker = std::make_unique<wxSingleInstanceChecker>();
            if (!checker->Create(lockName, _lockFolder) || !checker->IsAnotherRunning()) {
                // An answer given just before the instance ended still counts.
                if (std::optional<int> status = answer()) return status;
                _instanceChecker = std::move(checker);
                return std::nullopt;
            }
        }
        if (!noteSpeaks && std::chrono::steady_clock::now() - since >= CBoxSwitchUI::kBusyNoteDelay) {
            _UseLanguageOfNote();
            noteSpeaks = true;
        }
        if (noteSpeaks) note.StillBusy(false);
        wxMilliSleep(kHandOverPollMs);
    }
}

bool CKovraneApp::_IsFirstWaiting(const std::string& name) {
    std::vector<Platform::MAILBOX_REQUEST> waiting;
    if (!Platform::ListWaitingRequests(_handOverFolder.c_str(), kMaxHandOverMessage, waiting))
        return true;
    // Names sort in the order of posting: none older than this start's own still waits.
    return waiting.empty() || !(waiting.front().name < name);
}

void CKovraneApp::_UseLanguageOfNote() {
    // Without the settings, which belong to the running instance: the pack the system's
    // language chooses, else the built-in one.
    try {
        _imagePath = GetSelfBinFilePath(nullptr);
        CVVolTail tail(_imagePath, true);
        CVVolHandle volume = tail.LoadVolume();
        CVVolHandle lpk = volume->OpenDir(wstringEx::FromLiteral(kLangPackFolder));
        AutoSelectLangPack(GetAppName(), _versionCode, *lpk);
        UseToolkitLocale();
    } catch (const dunmereExp& e) {
        LogTraceF(u"app.popup", u"the busy note speaks the built-in language\n@ %s",
                  e.GetMessage().c_str());
    }
}

void CKovraneApp::_OpenSettings() {
    _settings = OpenSettings(CDir::GetAppDataDir() + kSettingsFileName);
}

void CKovraneApp::_MountOwnVolume() {
    CVVolTail tail(_imagePath, true);
    _volume = tail.LoadVolume();
    wxML::CWxVVolFs::SetDefaultVolume(_volume);
}

bool CKovraneApp::_LoadLangPack(const CCmdLine& cmdLine, TVVolume& lpk) {
    if (HasSwitch(cmdLine, kSwitchLangChooser)) {
        // A cancelled chooser keeps the remembered pack.
        const wstringEx remembered = _ReadSetting(kSettingLangPack, wstringEx());
        if (ChooseLangPack(GetAppName(), _versionCode, lpk, true, remembered) == 0) return false;
    } else {
        wstringEx remembered = _ReadSetting(kSettingLangPack, wstringEx());
        if (!remembered.empty() && LoadLangPackFromVolume(lpk, remembered)) return true;
        if (!ChooseStartupLangPack(GetAppName(), _versionCode, lpk)) return false;
    }
    _WriteSetting(kSettingLangPack, GetLangPack()->GetFileName());
    return true;
}

bool CKovraneApp::_GamePathOfSwitch(const CCmdLine& cmdLine, wxWindow* parent,
                                    wstringEx& folder) {
    folder = wstringEx();
    if (!HasSwitch(cmdLine, kSwitchGamePath)) return true;
    const wstringEx named = GameFolderOfSwitch(SwitchValue(cmdLine, kSwitchGamePath));
    if (named.empty()) return true;
    if (CDir::IsDirExist(named)) {
        folder = named;
        return true;
    }
    const wstringEx caption = GetLangText("msg.nofolder"_sx);
    wxMessageDialog box(parent,
                        ToWxString(BoxText(caption, GetLangDesc("msg.nofolder"_sx), named)),
                        ToWxString(caption), wxOK | wxICON_WARNING | wxCENTRE);
    box.ShowModal();
    return false;
}

void CKovraneApp::_CreateMainWindow() {
    _frame = new CKovraneFrm(nullptr, ID_KOVRANE_FRAME, "Kovrane"_sx, wxDefaultPosition,
                             wxSize(kMainWindowWidth, kMainWindowHeight), kMainWindowStyle);
    SetTopWindow(_frame);
    _frame->Bind(wxEVT_CLOSE_WINDOW, &CKovraneApp::_OnMainWindowClose, this);
}

void CKovraneApp::_StartPopupThread() {
    _StopPopupThread();
    // Runs on the pop-up thread: only a request is queued, the window is the GUI thread's.
    _popupThread = std::make_unique<CPopupEventThread>([this] { _OnPopEvent(); }, _popEventName);
    _popupThread->Start();
}

void CKovraneApp::_ApplyWindowSize() {
    // Without a remembered size, the window's own: every release and several lines of help.
    const wstringEx position = _ReadSetting(kSettingPosition, wstringEx());
    if (position.empty()) {
        _frame->UseDefaultSize();
    } else {
        int32_t width = 0;
        int32_t height = 0;
        ParseWindowSize(position, width, height);
        _frame->SetSize(wxDefaultCoord, wxDefaultCoord, width, height, wxSIZE_USE_EXISTING);
    }
    _frame->Centre(wxBOTH);
}

bool CKovraneApp::_RunWithoutWindow(const CCmdLine& cmdLine) {
    CWindowlessTarget target(*_volume);
    // With "x" the switches end the program, whether they succeed or fail.
    _endAfterStart = _RunSwitches(cmdLine, target) == ESwitchOutcome::End;
    return _endAfterStart;
}

bool CKovraneApp::_RunCommandLine(const CCmdLine& cmdLine) {
    switch (_RunSwitches(cmdLine, *_frame)) {
    case ESwitchOutcome::ShowWindow:
        _frame->ShowMainWindow();
        return true;
    case ESwitchOutcome::StayInTray:
        _frame->HideToTray();
        return true;
    case ESwitchOutcome::End:
        _endAfterStart = true;
        return true;
    case ESwitchOutcome::Failed:
        break;
    }
    return false;
}

CKovraneApp::ESwitchOutcome CKovraneApp::_RunSwitches(const CCmdLine& cmdLine,
                                                       ICommandLineTarget& target) {
    if (HasSwitch(cmdLine, kSwitchVersion) &&
        !target.SelectVersion(ToWxString(SwitchValue(cmdLine, kSwitchVersion)))) {
        wxML::CMLMessageDialog box(nullptr, "msg.invver"_sx, wxOK | wxICON_ERROR | wxCENTRE);
        box.ShowModal();
        return ESwitchOutcome::Failed;
    }
    bool exitAfter = HasSwitch(cmdLine, kSwitchExit);
    bool quiet = HasSwitch(cmdLine, kSwitchQuiet);

    if (HasSwitch(cmdLine, kSwitchSwitch)) {
        if (!target.Switch(quiet)) return ESwitchOutcome::Failed;
        return exitAfter ? ESwitchOutcome::End : ESwitchOutcome::ShowWindow;
    }
    if (HasSwitch(cmdLine, kSwitchSwitchAndRun)) {
        if (!target.Switch(quiet)) return ESwitchOutcome::Failed;
        // A game that did not start leaves the switch done and the program there, as the
        // window's Switch and Run does; only with "x" does the program end.
        if (!target.RunGame()) return exitAfter ? ESwitchOutcome::Failed : ESwitchOutcome::ShowWindow;
        return exitAfter ? ESwitchOutcome::End : ESwitchOutcome::StayInTray;
    }
    return ESwitchOutcome::ShowWindow;
}

// --- commands handed over by second starts ------------------------------------------------

std::vector<Platform::MAILBOX_REQUEST> CKovraneApp::_NewHandOvers() {
    std::vector<Platform::MAILBOX_REQUEST> waiting, fresh;
    Platform::ListWaitingRequests(_handOverFolder.c_str(), kMaxHandOverMessage, waiting);
    for (Platform::MAILBOX_REQUEST& request : waiting)
        if (_seenHandOvers.insert(request.name).second) fresh.push_back(std::move(request));
    return fresh;
}

void CKovraneApp::_OnPopEvent() {
    std::vector<Platform::MAILBOX_REQUEST> requests = _NewHandOvers();
    for (Platform::MAILBOX_REQUEST& request : requests) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, ID_HAND_OVER);
        event->SetPayload(std::move(request));
        wxQueueEvent(this, event);
    }
    if (requests.empty()) wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, ID_POPUP_REQUEST));
}

void CKovraneApp::_OnHandOver(wxThreadEvent& event) {
    _handOvers.push_back(event.GetPayload<Platform::MAILBOX_REQUEST>());
    _RunHandOvers();
}

void CKovraneApp::_OnIdle(wxIdleEvent& event) {
    event.Skip();
    _RunHandOvers();
}

bool CKovraneApp::_CanRunHandOver() const {
    // A box's or the busy note's event loop runs inside what asked for it, and so do the
    // toolkit's own boxes, which run no loop of the program's: a switch started there would
    // run inside another, and one that ends the program would leave the box alone.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (!active || active != GetMainLoop() || active->IsYielding()) return false;
    if (!_frame || GetTopWindow() != _frame || _frame->IsSwitching()) return false;
    return static_cast<const COpenBoxes&>(*_openBoxes).count == 0;
}

void CKovraneApp::_RunHandOvers() {
    while (!_handOvers.empty() && !_runningHandOver) {
        if (!_CanRunHandOver()) {
            if (_frame && !_handOverRetry.IsRunning()) _handOverRetry.StartOnce(kHandOverRetryMs);
            return;
        }
        const Platform::MAILBOX_REQUEST request = std::move(_handOvers.front());
        _handOvers.pop_front();
        // Nobody asks for it any more once its sender has ended.
        if (!Platform::IsRequestWaiting(_handOverFolder.c_str(), request.name)) continue;
        Platform::AnswerRequest(_handOverFolder.c_str(), request.name, kTurnCame);
        _runningHandOver = true;
        int status = kRefused;
        bool endsProgram = false;
        try {
            status = _RunHandedCommand(request.message, endsProgram);
        } catch (...) {
            _runningHandOver = false;
            Platform::AnswerRequest(_handOverFolder.c_str(), request.name, std::to_string(status));
            throw;
        }
        _runningHandOver = false;
        Platform::AnswerRequest(_handOverFolder.c_str(), request.name, std::to_string(status));
        if (endsProgram && _frame) {
            // The requests still waiting go back to their senders, which carry them out once
            // this program has ended.
            _frame->Close();
            return;
        }
    }
}

int CKovraneApp::_RunHandedCommand(const std::string& message, bool& endsProgram) {
    endsProgram = false;
    std::vector<wstringEx> args;
    if (!ReadHandOverMessage(message, args)) return kRefused;
    args.insert(args.begin(), _imagePath);
    std::unique_ptr<CCmdLine> parsed = ParseArguments(args);
    const CCmdLine& cmdLine = *parsed;

    // A folder that is not there leaves the window's as it was, and no switch is done.
    wstringEx gamePath;
    if (!_GamePathOfSwitch(cmdLine, _frame, gamePath)) return kRefused;
    if (!gamePath.empty()) _frame->DetectVersion(ToWxString(gamePath));
    // As at a start: without a release named, none is chosen, whatever the player selected.
    if (!HasSwitch(cmdLine, kSwitchVersion)) {
        wxML::CMLMessageDialog box(_frame, "msg.invsel"_sx, wxOK | wxICON_ERROR | wxCENTRE);
        box.ShowModal();
        return kRefused;
    }
    switch (_RunSwitches(cmdLine, *_frame)) {
    case ESwitchOutcome::ShowWindow:
        _frame->ShowMainWindow();
        return kSucceeded;
    case ESwitchOutcome::StayInTray:
        _frame->HideToTray();
        return kSucceeded;
    case ESwitchOutcome::End:
        endsProgram = true;
        return kSucceeded;
    case ESwitchOutcome::Failed:
        break;
    }
    return kRefused;
}

int CKovraneApp::OnExit() {
    _StopPopupThread();
    _SaveSettings();
    return wxML::CWxQHelpApp::OnExit();
}

void CKovraneApp::OnUnhandledException() {
    _ShowFatalError(CurrentExceptionMessage(GetLangText("Unknown Error"_sx)));
    _StopPopupThread();
    _SaveSettings();
}

void CKovraneApp::_ShowFatalError(const wstringEx& message) {
    wstringEx caption = GetLangText("Fatal Error"_sx);
    wstringEx format = GetLangText("Some unresumable error has occurred:\n%s"_sx);
    wxMessageDialog box(nullptr, ToWxString(BoxText(caption, format, message)), ToWxString(caption),
                        wxOK | wxICON_ERROR | wxCENTRE | wxSTAY_ON_TOP);
    box.ShowModal();
}

void CKovraneApp::_WriteSetting(const char16_t* name, const wstringEx& text) {
    WriteTextSetting(_settings, wstringEx::FromLiteral(name), text);
}

wstringEx CKovraneApp::_ReadSetting(const char16_t* name, const wstringEx& def) {
    return ReadTextSetting(_settings, wstringEx::FromLiteral(name), def);
}

void CKovraneApp::_OnPopupRequest(wxThreadEvent&) {
    if (auto* frame = dynamic_cast<CKovraneFrm*>(GetTopWindow())) frame->ShowMainWindow();
}

void CKovraneApp::_OnMainWindowClose(wxCloseEvent& event) {
    _StopPopupThread();
    // The program ends: their senders carry them out themselves once it has.
    _handOvers.clear();
    _handOverRetry.Stop();
    _frame = nullptr;
    event.Skip(); // the window's own handler saves its size and lets it go
}

void CKovraneApp::_StopPopupThread() noexcept {
    // Its destructor waits for the thread and may raise, which unique_ptr's reset must not.
    CPopupEventThread* thread = _popupThread.release();
    try {
        delete thread;
    } catch (const dunmereExp& e) {
        LogTraceF(u"app.popup", u"the pop-up thread did not end cleanly\n@ %s",
                  e.GetMessage().c_str());
    }
}

void CKovraneApp::_SaveSettings() noexcept {
    try {
        try {
            _settings.SaveIfChanged();
        } catch (const dunmereExp& e) {
            _settings = CFakeRegistry(); // a second try at the end would fail the same way
            _ShowFatalError(e.GetMessage());
        }
    } catch (...) {
    }
}

} // namespace Dunmere
