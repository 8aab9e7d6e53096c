// The two boxes of the "&Help" menu: the about box (logo, product name, version, author line)
// and the command-line help box (the pack's "help.cli" page). Each is an HTML pane above a
// separator line and one "&I See" button that closes it.
#pragma once

#include "wxml/mlwindows.h"

#include <wx/event.h>
#include <wx/gdicmn.h>

namespace Dunmere {

namespace wxML {
class CHtmlPane;
} // namespace wxML

// Ids of the boxes and their controls.
enum : int {
    ID_ABOUT_DIALOG = 10070,
    ID_ABOUT_HTML = 10071,
    ID_ABOUT_ISEE = 10072,
    ID_ABOUT_LINE = 5105,
    // Window ids of the toolkit stay below 32767.
    ID_CLI_DIALOG = 10073,
};

// The longest about page, in UTF-16 units; a longer one leaves the pane empty.
inline constexpr uint32_t kAboutPageLimit = 925;

// The about page: the product name, the version line, the home-page line, the author line
// and the credits line in their places, all from the pack. Empty when it would be longer than
// kAboutPageLimit.
wstringEx MakeAboutPage(wstringEx product, wstringEx versionLine, wstringEx project,
                        wstringEx author, wstringEx credits);
// The version line: the pack's "Version: %s" (its own colon) with the version in its place.
wstringEx AboutVersionLine(const wstringEx& version);

inline constexpr long kAboutDlgStyle = wxCAPTION | wxCLOSE_BOX;
inline constexpr long kCliDlgStyle =
    wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX;

class CAboutDlg : public wxML::CMLDialog {
public:
    CAboutDlg() = default;
    CAboutDlg(wxWindow* parent, wxWindowID id = ID_ABOUT_DIALOG, const stringEx& key = "About"_sx,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = kAboutDlgStyle);
    // Takes the logo out of the "memvfs" file system again.
    ~CAboutDlg() override;

    // Puts the logo into the "memvfs" file system as "about/logo.bmp" (a failure is logged and
    // only costs the logo), builds the box and centres it on the screen.
    bool Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                const wxSize& size, long style);

    wxML::CHtmlPane* GetHtmlPane() const { return _htmlPane; }

    // "&I See", for both boxes: ends a modal box with wxID_OK; a modeless one gets wxID_OK as
    // its return code and is hidden.
    static void OnISee(wxDialog& dialog);

private:
    void _CreateControls();
    // Makes the box taller when its page does not fit in the pane.
    void _FitPage();

    wxML::CHtmlPane* _htmlPane = nullptr;
};

class CCliDlg : public wxML::CMLDialog {
public:
    CCliDlg() = default;
    CCliDlg(wxWindow* parent, wxWindowID id = ID_CLI_DIALOG,
            const stringEx& key = "CLI Parameters"_sx, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxSize(800, 600), long style = kCliDlgStyle);

    // Builds the box with the "help.cli" page of the current pack (empty when the pack has
    // none), no smaller than 500 x 350, centred on the screen.
    bool Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                const wxSize& size, long style);

    wxML::CHtmlPane* GetHtmlPane() const { return _htmlPane; }

private:
    void _CreateControls();

    wxML::CHtmlPane* _htmlPane = nullptr;
};

} // namespace Dunmere
