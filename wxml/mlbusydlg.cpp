#include "wxml/mlbusydlg.h"

#include "runtime/wxbridge.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <memory>

namespace Dunmere::wxML {

namespace {

// A raised border and no caption.
constexpr long kNoteStyle = wxRAISED_BORDER;
constexpr wxWindowID kTextId = 5105;
// The box: expand, border left, right and bottom; the text: expand, border on all sides.
constexpr int kBoxFlags = int(wxEXPAND) | wxLEFT | wxRIGHT | wxBOTTOM;
constexpr int kTextFlags = int(wxEXPAND) | wxALL;
constexpr int kBorder = 5;
constexpr long kTextStyle = wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL;
// The longest wait for the note's first paint, in milliseconds.
constexpr long kPaintWaitMs = 2000;
static_assert(kNoteStyle == 0x4000000 && kBoxFlags == 0x20B0 && kTextFlags == 0x20F0 &&
              kTextStyle == 0x900);

} // namespace

CMLBusyDialog::CParentHold::CParentHold(wxWindow& parent, bool disable)
    : _parent(parent)
    , _savedCursor(parent.GetCursor())
    , _disabled(disable) {
    wxWindow* focused = wxWindow::FindFocus();
    for (wxWindow* w = focused; w; w = w->GetParent()) {
        if (w == &_parent) {
            _focused = focused;
            break;
        }
    }
    _parent.SetCursor(*wxHOURGLASS_CURSOR);
    if (_disabled) {
        _parent.Enable(false);
        _parent.Update();
    }
}

CMLBusyDialog::CParentHold::~CParentHold() {
    // A parent that is going takes the note along: it is given nothing, least of all the
    // focus, which the toolkit would keep pointing at it.
    if (_parent.IsBeingDeleted()) return;
    _parent.SetCursor(_savedCursor);
    if (_disabled) {
        _parent.Enable(true);
        _parent.Update();
        // A disabled window loses its focus, and the toolkit would give it to its first control.
        (_focused ? _focused.get() : &_parent)->SetFocus();
    }
}

CMLBusyDialog::CMLBusyDialog(wxWindow* parent, const stringEx& key, bool disableParent,
                             const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, wxEmptyString, pos, size, kNoteStyle, "dialog") {
    SetMLKey(key);
    Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        _painted = true;
        event.Skip();
    });
    if (parent) _parentHold.emplace(*parent, disableParent);
    _Layout();
    SetCursor(*wxHOURGLASS_CURSOR);
}

CMLBusyDialog::~CMLBusyDialog() = default;

void CMLBusyDialog::_Layout() {
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(top);
    auto* box = new wxStaticBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                "groupBox");
    auto* boxSizer = new wxStaticBoxSizer(box, wxHORIZONTAL);
    top->Add(boxSizer, 1, kBoxFlags, kBorder);
    _text = new wxStaticText(box, kTextId, ToWxString(GetMLDesc(0)), wxDefaultPosition,
                             wxDefaultSize, kTextStyle, "staticText");
    boxSizer->Add(_text, 1, kTextFlags, kBorder);
    top->Fit(this);
    top->SetSizeHints(this);
    Centre(wxBOTH);
}

bool CMLBusyDialog::Show(bool show) {
    if (!wxDialog::Show(show)) return false;
    if (show) {
        Update();
        // The caller keeps the GUI thread from here on: let the toolkit map and paint the
        // note now, without running any handler of user input. A switch from the command line
        // comes before the program's event loop runs: a loop of our own does it then.
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        std::unique_ptr<wxEventLoopBase> ownLoop;
        if (!loop && wxTheApp) {
            ownLoop.reset(wxTheApp->GetTraits()->CreateEventLoop());
            loop = ownLoop.get();
        }
        if (loop) {
            // A window manager maps the note only after a few round trips: until it is
            // painted, within a bound, so that a note that is never exposed cannot hold the
            // caller.
            wxEventLoopActivator active(loop);
            _painted = false;
            wxStopWatch watch;
            loop->YieldFor(wxEVT_CATEGORY_UI);
            while (!_painted && watch.Time() < kPaintWaitMs) {
                wxMilliSleep(5);
                loop->YieldFor(wxEVT_CATEGORY_UI);
            }
        }
    }
    return true;
}

} // namespace Dunmere::wxML
