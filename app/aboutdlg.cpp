/*
 * Builds the two help boxes, each with an HTML pane, a separator and one default "&I See" button
 * from a shared helper, where that button and Escape both end the box through OnISee. The about
 * box first unpacks its logo into the memory file system, at the path its page's image points to.
 * It then fills the page from pack texts and grows until the page fits, and its destructor removes
 * the logo again. The help box only loads the pack's help page and keeps a minimum size.
 */
#include "app/aboutdlg.h"

#include "app/aboutlogo.h"
#include "app/host.h"
#include "app/startup.h"

#include "wxml/htmlpage.h"
#include "wxml/langpack.h"
#include "wxml/memvfs.h"
#include "wxml/mlcontrols.h"

#include "runtime/lz4blob.h"
#include "runtime/wxbridge.h"

#include <wx/sizer.h>
#include <wx/statline.h>

namespace Dunmere {

namespace {

// Folder and name must together give "about/logo.bmp", the path the page's img src reads through
// memvfs.
constexpr char16_t kLogoFolder[] = u"about";
constexpr char16_t kLogoName[] = u"logo.bmp";

// Places: product name, version line, home-page line, author line, credits line.
constexpr char16_t kAboutPage[] =
    u"<html><body text=\"#FFFFFF\" bgcolor=\"#000000\"><tr>"
    u"<td width=\"25%%\"><p align=\"center\">"
    u"<img src=\"memvfs://about/logo.bmp\" width=\"56\" height=\"86\" border=\"0\"></p></td>"
    u"<td><h2 align=\"center\">%s</h2>"
    u"<p align=\"center\"><b>%s</b></p>"
    u"<p align=\"center\"><b>%s</b></p>"
    u"<p></p>"
    u"<p align=\"center\"><b><font color=\"#FFFFFF\">%s<br>%s</font></b></p>"
    u"</td></tr></body></html>";

// The pane above the line and the "&I See" button, as both boxes have them.
wxML::CHtmlPane* CreateBoxControls(wxDialog& dialog, long paneStyle) {
    // The pane gets proportion 1, so any height the box gains, as in _FitPage, goes to the pane
    // while the line and button row keep theirs.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    dialog.SetSizer(sizer);
    auto* pane = new wxML::CHtmlPane(&dialog, ID_ABOUT_HTML, wxDefaultPosition, wxSize(200, 150),
                                     paneStyle, "htmlWindow");
    sizer->Add(pane, wxSizerFlags(1).Expand().Border(wxALL, 5));
    sizer->Add(new wxStaticLine(&dialog, ID_ABOUT_LINE, wxDefaultPosition, wxDefaultSize,
                                wxLI_HORIZONTAL, "staticLine"),
               wxSizerFlags(0).Expand().Border(wxALL, 5));
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(buttonRow, wxSizerFlags(0).Right().Border(wxALL, 5));
    auto* button = new wxML::CMLButton(&dialog, ID_ABOUT_ISEE, "&I See"_sx, wxDefaultPosition,
                                       wxDefaultSize, 0, wxDefaultValidator, "button");
    button->SetDefault();
    buttonRow->Add(button, wxSizerFlags(0).CentreVertical().Border(wxALL, 5));
    // The lambda holds dialog by reference, which stays valid because the handler is bound on that
    // same dialog.
    dialog.Bind(
        wxEVT_BUTTON, [&dialog](wxCommandEvent&) { CAboutDlg::OnISee(dialog); }, ID_ABOUT_ISEE);
    // The toolkit's dialogs take Escape and the close box for a click on their cancel button,
    // and there is none: they stand for "&I See" here.
    dialog.SetEscapeId(ID_ABOUT_ISEE);
    return pane;
}

} // namespace

// --- the about box ----------------------------------------------------------------------------

wstringEx MakeAboutPage(wstringEx product, wstringEx versionLine, wstringEx project,
                        wstringEx author, wstringEx credits) {
    wstringEx page;
    // The page is a printf-style template: its "%%" becomes a literal percent sign in the cell
    // width, and the five %s take the arguments in order.
    page.Format(kAboutPageLimit, kAboutPage, product.c_str(), versionLine.c_str(), project.c_str(),
                author.c_str(), credits.c_str());
    return page;
}

wstringEx AboutVersionLine(const wstringEx& version) {
    // A pack whose line lacks its one place still shows the version, after the bare label.
    return BoxText(GetLangText("Version"_sx), GetLangText("Version: %s"_sx), version);
}

CAboutDlg::CAboutDlg(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                     const wxSize& size, long style) {
    Create(parent, id, key, pos, size, style);
}

CAboutDlg::~CAboutDlg() {
    // Each Create adds the logo again, so removing the folder here keeps no box's file alive after
    // the box.
    wxML::CWxMemVfs::RemoveDir(wstringEx::FromLiteral(kLogoFolder));
}

bool CAboutDlg::Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                       const wxSize& size, long style) {
    _htmlPane = nullptr;
    // The logo must be in memvfs before _CreateControls sets the page, since the pane loads the
    // image while loading that page.
    wxML::CWxMemVfs::AddFile(wstringEx::FromLiteral(kLogoFolder), wstringEx::FromLiteral(kLogoName),
                             UnpackLz4Blob(kAboutLogoBlob, kAboutLogoBlobSize));
    // wxWS_EX_BLOCK_EVENTS keeps command events raised inside the box from travelling up to the
    // parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    if (!CMLDialog::Create(parent, id, key, pos, size, style, "dialog")) return false;
    _CreateControls();
    // Fitting runs after the controls exist and before Centre, so the box is centred at its final
    // size.
    _FitPage();
    Centre(wxBOTH);
    return true;
}

void CAboutDlg::_FitPage() {
    // The page is laid out at the pane's width; a box that cannot be resized by hand must not
    // cut off its last lines.
    Layout();
    wxHtmlContainerCell* page = _htmlPane->GetInternalRepresentation();
    if (!page) return;
    page->Layout(_htmlPane->GetClientSize().x);
    // Example: the page lays out 190 pixels tall in a pane whose client area is 150 pixels, so
    // missing is 40 and the whole box grows by 40. The second Layout hands those pixels to the
    // pane through its proportion 1.
    const int missing = page->GetHeight() - _htmlPane->GetClientSize().y;
    if (missing <= 0) return;
    SetSize(GetSize() + wxSize(0, missing));
    Layout();
}

void CAboutDlg::_CreateControls() {
    _htmlPane = CreateBoxControls(*this, wxHW_SCROLLBAR_AUTO | wxHW_NO_SELECTION);
    // White on black matches the page's own text and bgcolor, so no light border shows where the
    // page does not fill the pane.
    _htmlPane->SetForegroundColour(*wxWHITE);
    _htmlPane->SetBackgroundColour(*wxBLACK);
    IKovraneHost& host = GetKovraneHost();
    _htmlPane->SetPage(ToWxString(MakeAboutPage(
        GetLangText("Kovrane"_sx), AboutVersionLine(FormatVersion(host.GetVersionCode())),
        GetLangText("The Kovrane Project"_sx), GetLangText("by Ostrevan"_sx),
        GetLangText("Made in C++20 for Linux"_sx))));
}

void CAboutDlg::OnISee(wxDialog& dialog) {
    // Being static and taking any wxDialog, it serves both boxes, and a modeless box is only
    // hidden, so its owner still reads the return code.
    if (dialog.IsModal()) {
        dialog.EndModal(wxID_OK);
    } else {
        dialog.SetReturnCode(wxID_OK);
        dialog.Hide();
    }
}

// --- the command-line help box ----------------------------------------------------------------

CCliDlg::CCliDlg(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                 const wxSize& size, long style) {
    Create(parent, id, key, pos, size, style);
}

bool CCliDlg::Create(wxWindow* parent, wxWindowID id, const stringEx& key, const wxPoint& pos,
                     const wxSize& size, long style) {
    _htmlPane = nullptr;
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    if (!CMLDialog::Create(parent, id, key, pos, size, style, "dialog")) return false;
    _CreateControls();
    SetMinSize(wxSize(500, 350));
    Centre(wxBOTH);
    return true;
}

void CCliDlg::_CreateControls() {
    // Unlike the about pane, this one allows selection, and the page scrolls instead of growing
    // the box.
    _htmlPane = CreateBoxControls(*this, wxHW_SCROLLBAR_AUTO);
    _htmlPane->SetPage(ToWxString(GetLangHelpText("help.cli"_sx)));
}

} // namespace Dunmere
