#include "app/kovraneframe.h"

#include "app/host.h"
#include "app/images.h"
#include "app/startup.h"

#include "wxml/htmlpage.h"
#include "wxml/langchoice.h"
#include "wxml/langpack.h"
#include "wxml/mlcontrols.h"
#include "wxml/mlmenu.h"

#include "volume/appnames.h"

#include "runtime/wxbridge.h"

#include <wx/cshelp.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <algorithm>

namespace Dunmere {

namespace {

// A row of the toolkit's list: the text, a padding of 2 pixels above and below and a separator
// of 2; the list's frame takes 2 pixels on each side.
constexpr int kListRowPadding = 6;
constexpr int kListFrame = 4;
// The lines of help the pane shows at a first start, and the margin of its page on each side.
constexpr int kHelpLines = 6;
constexpr int kHtmlMargin = 10;
// What a smaller window keeps of both, scrolling the rest: a window made as small as it may be
// still has room for every control.
constexpr int kLeastListRows = 3;
constexpr int kLeastHelpLines = 2;

wxSizerFlags Centred() {
    return wxSizerFlags(0).CentreVertical().Border(wxALL, 5);
}

} // namespace

CKovraneFrm::CKovraneFrm(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                         const wxSize& size, long style) {
    _Create(parent, id, key, pos, size, style);
}

CKovraneFrm::~CKovraneFrm() {
    // The toolkit refuses to destroy a window that still has handlers pushed onto it.
    if (_releaseList && _popMenu) {
        _releaseList->RemoveEventHandler(_popMenu);
        delete _popMenu;
    }
}

void CKovraneFrm::_Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                          const wxSize& size, long style) {
    _pathField = _versionField = nullptr;
    _releaseList = nullptr;
    _helpPane = nullptr;
    _lastHelpWindow = nullptr;
    CMLFrame::Create(parent, id, key, pos, size, style, "frame");

    Bind(wxEVT_MENU, &CKovraneFrm::_OnChangePath, this, ID_MENU_CHANGE_PATH);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnExit, this, ID_MENU_EXIT);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnSelectLanguage, this, ID_MENU_SELECT_LANGUAGE);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnAbout, this, ID_MENU_ABOUT);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnCommandLine, this, ID_MENU_COMMAND_LINE);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnShortcutDesktop, this, ID_MENU_SHORTCUT_DESKTOP);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnShortcutStartMenu, this, ID_MENU_SHORTCUT_START_MENU);
    // The list's context menu gives the two buttons' commands.
    Bind(wxEVT_MENU, &CKovraneFrm::_OnSwitch, this, ID_LIST_SWITCH);
    Bind(wxEVT_MENU, &CKovraneFrm::_OnSwitchAndRun, this, ID_LIST_SWITCH_AND_RUN);
    Bind(wxEVT_BUTTON, &CKovraneFrm::_OnSwitch, this, ID_SWITCH);
    Bind(wxEVT_BUTTON, &CKovraneFrm::_OnSwitchAndRun, this, ID_SWITCH_AND_RUN);
    Bind(wxEVT_BUTTON, &CKovraneFrm::_OnRefresh, this, ID_REFRESH);
    Bind(wxEVT_LISTBOX, &CKovraneFrm::_OnVersionSelected, this, ID_RELEASE_LIST);
    Bind(wxEVT_LISTBOX_DCLICK, &CKovraneFrm::_OnVersionActivated, this, ID_RELEASE_LIST);
    Bind(wxEVT_ICONIZE, &CKovraneFrm::_OnIconize, this);
    Bind(wxEVT_CLOSE_WINDOW, &CKovraneFrm::_OnClose, this);
    _trayCheck.SetOwner(this);
    Bind(wxEVT_TIMER, &CKovraneFrm::_OnTrayCheck, this, _trayCheck.GetId());

    _CreateControls();
    Centre(wxBOTH);
    SetMinSize(wxSize(500, 400));
    ShowLicense();
}

void CKovraneFrm::_CreateControls() {
    using namespace wxML;
    _CreateMenus();

    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize,
                              wxSUNKEN_BORDER | wxTAB_TRAVERSAL, "panel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    auto* versionBox = new CMLStaticBox(panel, wxID_ANY, "Select Version"_sx, wxDefaultPosition,
                                        wxDefaultSize, 0, "groupBox");
    auto* versionSizer = new wxStaticBoxSizer(versionBox, wxVERTICAL);
    panelSizer->Add(versionSizer, wxSizerFlags(5).Expand().Border(wxALL, 5));
    _releaseList = new CMLListBox(versionBox, ID_RELEASE_LIST, wxDefaultPosition, wxDefaultSize,
                                  "list.version"_sx, wxLB_SINGLE | wxLB_NEEDED_SB,
                                  wxDefaultValidator, "listBox");
    versionSizer->Add(_releaseList, wxSizerFlags(5).Expand().Border(wxALL, 5));

    auto* statusBox = new CMLStaticBox(panel, wxID_ANY, "Current Status"_sx);
    auto* statusSizer = new wxStaticBoxSizer(statusBox, wxVERTICAL);
    panelSizer->Add(statusSizer, wxSizerFlags(0).Expand().Border(wxALL, 5));
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusSizer->Add(statusRow, wxSizerFlags(0).Expand());
    statusRow->Add(new CMLStaticText(statusBox, ID_STATIC_TEXT, "Path:"_sx, wxDefaultPosition,
                                     wxDefaultSize, 0, "staticText"),
                   Centred());
    _pathField = new CMLTextCtrl(statusBox, ID_PATH_FIELD, "txt.path"_sx, wxDefaultPosition,
                                 wxDefaultSize, wxTE_READONLY, wxDefaultValidator, "text");
    statusRow->Add(_pathField, Centred().Proportion(1));
    statusRow->Add(new CMLStaticText(statusBox, ID_STATIC_TEXT, "Version:"_sx, wxDefaultPosition,
                                     wxDefaultSize, 0, "staticText"),
                   Centred());
    _versionField =
        new CMLTextCtrl(statusBox, ID_VERSION_FIELD, "txt.version"_sx, wxDefaultPosition,
                        wxDefaultSize, wxTE_READONLY, wxDefaultValidator, "text");
    statusRow->Add(_versionField, Centred());
    // Without a border: the toolkit's framed button needs more than 20 x 20 for its frame and
    // would clip the picture away.
    auto* refresh = new CMLBitmapButton(
        statusBox, ID_REFRESH, wxBitmap(GetRefreshImage()), wxDefaultPosition, wxSize(20, 20),
        wxBU_AUTODRAW | wxBU_EXACTFIT | wxBORDER_NONE, wxDefaultValidator, "button");
    refresh->SetMLKey("bbtn.refresh"_sx);
    statusRow->Add(refresh, Centred());

    auto* helpBox = new CMLStaticBox(panel, wxID_ANY, "Help Info"_sx);
    auto* helpSizer = new wxStaticBoxSizer(helpBox, wxVERTICAL);
    panelSizer->Add(helpSizer, wxSizerFlags(5).Expand().Border(wxALL, 5));
    _helpPane = new CHtmlPane(helpBox, ID_HELP_PANE, wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(133, 85)),
                              wxHW_SCROLLBAR_AUTO | wxBORDER_STATIC, "htmlWindow");
    helpSizer->Add(_helpPane, wxSizerFlags(1).Expand().Border(wxALL, 5));

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->Add(buttonRow, wxSizerFlags(0).Right().Border(wxALL, 5));
    buttonRow->Add(new CMLButton(panel, ID_SWITCH, "&Switch"_sx, wxDefaultPosition, wxDefaultSize,
                                 0, wxDefaultValidator, "button"),
                   Centred());
    auto* switchAndRun =
        new CMLButton(panel, ID_SWITCH_AND_RUN, "Switch and &Run"_sx, wxDefaultPosition,
                      wxDefaultSize, 0, wxDefaultValidator, "button");
    switchAndRun->SetDefault();
    buttonRow->Add(switchAndRun, Centred());

    auto* statusBar =
        new wxStatusBar(this, ID_STATUS_BAR, wxSTB_SIZEGRIP | wxBORDER_NONE, "statusBar");
    statusBar->SetFieldsCount(1);
    SetStatusBar(statusBar);

    _FillVersionList();
    // The height goes to the list and the pane in the measure of what each needs at a first
    // start, so that the default size needs no more than both and a taller window gives both.
    _SetLeastHeights(true);
    for (wxSizer* box : {versionSizer, helpSizer})
        panelSizer->GetItem(box)->SetProportion(box->GetMinSize().y);
    _SetLeastHeights(false);
    _InitGamePath();
    _InstallTrayIcon();
    _releaseList->Bind(wxEVT_KEY_DOWN, &CKovraneFrm::_OnReleaseListKey, this);
    // Last, so that a volume that cannot be read leaves no handler on a window being destroyed.
    _popMenu = new CPopMenuHandle(this);
    _releaseList->PushEventHandler(_popMenu);
}

void CKovraneFrm::_CreateMenus() {
    using namespace wxML;
    auto* file = new CMLMenu;
    file->Append(ID_MENU_CHANGE_PATH, "&Change Path..."_sx);
    file->AppendSeparator();
    file->Append(ID_MENU_SHORTCUT_DESKTOP, "Create ShortCut to &Desktop"_sx);
    file->Append(ID_MENU_SHORTCUT_START_MENU, "Create ShortCut to &Start Menu"_sx);
    file->AppendSeparator();
    file->Append(ID_MENU_EXIT, "&Exit"_sx);
    auto* language = new CMLMenu;
    language->Append(ID_MENU_SELECT_LANGUAGE, "&Select Language"_sx);
    auto* help = new CMLMenu;
    help->Append(ID_MENU_COMMAND_LINE, "&Command Line"_sx);
    help->Append(ID_MENU_ABOUT, "&About..."_sx);

    auto* bar = new CMLMenuBar;
    bar->Append(file, "&File"_sx);
    bar->Append(language, "&Language"_sx);
    bar->Append(help, "&Help"_sx);
    SetMenuBar(bar);
}

void CKovraneFrm::UseDefaultSize() {
    wxWindow* panel = FindWindow(ID_PANEL);
    if (!panel) return;
    _SetLeastHeights(true);
    panel->InvalidateBestSize();
    const wxSize fits = panel->GetBestSize();
    _SetLeastHeights(false);
    panel->InvalidateBestSize();
    // Grown by the inside: a window manager's frame is not known before the window is shown.
    const wxSize client = GetClientSize();
    if (fits.x > client.x || fits.y > client.y)
        SetClientSize(std::max(client.x, fits.x), std::max(client.y, fits.y));
}

void CKovraneFrm::_SetLeastHeights(bool firstStart) {
    // The toolkit's own best size of a list counts ten rows at most, of a lower height than
    // its rows have.
    const int rows = firstStart ? std::max(int(_releaseList->GetCount()), 1) : kLeastListRows;
    _releaseList->SetMinSize(
        wxSize(-1, rows * (_releaseList->GetCharHeight() + kListRowPadding) + kListFrame));
    const int lines = firstStart ? kHelpLines : kLeastHelpLines;
    _helpPane->SetMinSize(wxSize(_helpPane->GetMinSize().x,
                                 lines * _helpPane->GetCharHeight() + 2 * kHtmlMargin));
}

// --- the help pane ----------------------------------------------------------------------------

void CKovraneFrm::ShowHtmlText(const wxString& text) {
    // Latin help reads well a size smaller; CJK characters there blur, so they keep the size.
    static const wxString small = "<html><body><font size=\"2\"><p>";
    static const wxString normal = "<html><body><font><p>";
    static const wxString tail = "</font></body></html>";
    _helpPane->SetPage((HasCjkText(FromWxString(text)) ? normal : small) + text + tail);
}

void CKovraneFrm::ShowLicense() {
    // The toolkit reports the focus change only later, after the licence is up: the list counts
    // as shown already, so its help (it has none) does not replace the licence.
    if (wxWindow::FindFocus() != _releaseList) _lastHelpWindow = _releaseList;
    _releaseList->SetFocus();
    _helpPane->SetPage(ToWxString(GetLangHelpText("info.license"_sx)));
}

void CKovraneFrm::ShowHelp(wxWindow* window) {
    if (window == _helpPane || window == _lastHelpWindow.get()) return;
    // The windows of the boxes over this one (about, command-line help, busy note) come here
    // as its children too: they are not its controls and leave the pane as it is.
    if (wxGetTopLevelParent(window) != this) return;
    // A control without a text of its own is told by the group it sits in, as the toolkit's
    // context help passes a request on to the parents: the release list by "Select Version".
    // A window with nothing to tell (the panel's empty strips, the status bar) leaves the pane
    // as it is.
    wxString text;
    for (wxWindow* w = window; w != this && text.empty(); w = w->GetParent())
        text = w->GetHelpText();
    if (text.empty()) return;
    ShowHtmlText(text);
    _lastHelpWindow = window;
}

void CKovraneFrm::_OnVersionSelected(wxCommandEvent& event) {
    const wxString name = _releaseList->GetString(unsigned(event.GetInt()));
    ShowHtmlText(ToWxString(GetLangHelpText(ToNarrow(FromWxString(name)))));
}

void CKovraneFrm::_OnVersionActivated(wxCommandEvent&) {
    if (GetSelectedRelease().empty()) return;
    _RunSwitchAndRun();
    // wxGTK's list answers Enter with this activation and then presses the window's default
    // button, "Switch and Run" again: the button is insensitive for that press, and sensitive
    // again once the events of this key are handled.
    wxWindow* button = FindWindow(ID_SWITCH_AND_RUN);
    if (!button || !button->IsEnabled()) return;
    button->Disable();
    CallAfter([this] {
        if (wxWindow* pressed = FindWindow(ID_SWITCH_AND_RUN)) pressed->Enable();
    });
}

void CKovraneFrm::_OnReleaseListKey(wxKeyEvent& event) {
    // GTK's list activates its cursor row on these keys, selecting it first: the cursor sits
    // on the first entry while nothing is selected, so the key would choose a release for the
    // player. The key activates the selection instead. Ctrl+Space toggles a row, as before.
    const int key = event.GetKeyCode();
    const bool activates = key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE ||
                           key == WXK_NUMPAD_SPACE;
    if (!activates || (event.GetModifiers() & ~wxMOD_SHIFT) != 0) {
        event.Skip();
        return;
    }
    wxCommandEvent activation(wxEVT_LISTBOX_DCLICK, ID_RELEASE_LIST);
    _OnVersionActivated(activation);
}

// --- language, closing, minimising ------------------------------------------------------------

void CKovraneFrm::_OnSelectLanguage(wxCommandEvent&) {
    IKovraneHost& host = GetKovraneHost();
    CVVolHandle lpk = host.GetVolume()->OpenDir(wstringEx::FromLiteral(kLangPackFolder));
    if (ChooseLangPack(host.GetAppName(), host.GetVersionCode(), *lpk, false,
                       GetLangPack()->GetFileName()) != 1)
        return;
    WriteTextSetting(host.GetSettings(), wstringEx::FromLiteral(kSettingLangPack),
                     GetLangPack()->GetFileName());
    UseToolkitLocale();
    UpdateAllMLObj();
    // A size change lays the controls out again for the new texts.
    const wxSize size = GetSize();
    SetSize(size.x + 1, size.y);
    SetSize(size);
    _lastHelpWindow = nullptr;
    ShowLicense();
}

void CKovraneFrm::_OnClose(wxCloseEvent& event) {
    const wxSize size = IsShown() || _shownSize == wxSize() ? GetSize() : _shownSize;
    wstringEx position;
    position.Format(u"%u,%u", unsigned(size.x), unsigned(size.y));
    WriteTextSetting(GetKovraneHost().GetSettings(), wstringEx::FromLiteral(kSettingPosition),
                     position);
    event.Skip();
}

void CKovraneFrm::_OnIconize(wxIconizeEvent& event) {
    // Where no tray shows the icon the window stays minimised, in the task bar.
    if (event.IsIconized() && _tray.IsShownInTray()) HideToTray();
    event.Skip();
}

void CKovraneFrm::_OnExit(wxCommandEvent&) {
    Close(false);
}

} // namespace Dunmere
