/*
 * Tests a language-bound tray icon against a real tray: each test sets an icon bound to a pack
 * record and checks what the tray shows, its tool tip, and how it behaves when the language
 * changes, after it is removed, and once it is destroyed. The suite starts one tray host process
 * before all its tests and stops it after them. The icon's presence is measured by counting red
 * pixels in the tray's fixed corner. A tool tip is checked by comparing a screenshot with the
 * toolkit's own tip for the expected text, given directly.
 */
#include "wxml/mltaskbar.h"

#include "wxml/tests/gui/gui_harness.h"
#include "wxml/tests/gui/mlpacks.h"

#include "runtime/textconv.h"
#include "system/process.h"

#include <gtest/gtest.h>

#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <optional>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

constexpr uint32_t kKovrane = 100001, kNoTip = 100002;

CLangPackHandle EnglishPack() {
    // Description 0 repeats the label and description 1 is the tool tip text, so the index passed
    // to SetIcon picks the tip; kNoTip has no descriptions at all.
    return MakeUtf8Pack(
        {{kKovrane, "Kovrane", {"Kovrane"}, {"Kovrane", "Kovrane switches releases"}},
         {kNoTip, "Plain", {"Plain"}}});
}

// Only description 1 differs from the English pack, and kNoTip is absent.
CLangPackHandle GermanPack() {
    return MakeUtf8Pack(
        {{kKovrane, "Kovrane", {"Kovrane"}, {"Kovrane", "Kovrane wechselt die Version"}}});
}

// The notification area: a tray host (trayer) docked in the bottom left corner of the screen,
// 64 x 32 pixels, running while the tests of this suite run.
class TrayTest : public CurrentPackTest {
protected:
    static void SetUpTestSuite() {
        // The tray rectangle is fixed to this suite's host, so another host already running would
        // make every screenshot meaningless.
        ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray host is already running";
        _host.emplace();
        // The size and edge given here must match TrayRect.
        _host->Create(Utf8toWC(stringEx("trayer --edge bottom --align left --widthtype pixel "
                                        "--width 64 --heighttype pixel --height 32")),
                      {}, {}, 0, false, false);
        // Polls at most 100 times; if the tray never comes up, each test fails in SetUp instead.
        for (int i = 0; i < 100 && !wxTaskBarIcon::IsAvailable(); ++i) PumpEvents(50);
    }
    static void TearDownTestSuite() {
        if (_host) {
            // Waiting for the process to end before the optional is reset lets the next suite
            // start with no tray.
            _host->Terminate(0);
            _host->Wait(10000);
        }
        _host.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "trayer did not start";
        wxImage red(16, 16);
        // A fully red 16 by 16 image gives the 256 red pixels the tests expect from RedInTray.
        red.SetRGB(wxRect(0, 0, 16, 16), 255, 0, 0);
        _icon.CopyFromBitmap(wxBitmap(red));
        // The mouse simulator takes the screen's scale from a top-level window and complains
        // without one.
        (new wxFrame(nullptr, wxID_ANY, "tray tests", wxPoint(1200, 0), wxSize(40, 40)))->Show();
        PumpEvents(100);
    }

    // How many pixels of the icon's red the tray shows.
    static size_t RedInTray() {
        wxImage tray = Screenshot(TrayRect());
        // Red pixels are counted as the total minus those unlike red; for the 64 by 32 tray that
        // is 2048 minus the rest, which is 256 when the whole icon is drawn.
        return size_t(tray.GetWidth() * tray.GetHeight()) - CountPixelsUnlike(tray, *wxRED, 40);
    }

    // What the screen shows above the tray while the pointer rests on the icon: the tool tip,
    // if any.
    static wxImage ToolTip() {
        wxUIActionSimulator mouse;
        // Moving away first closes any tip still open from an earlier capture.
        mouse.MouseMove(wxPoint(640, 300));
        PumpEvents(400);
        const wxPoint onIcon = TrayRect().GetPosition() + wxPoint(8, 16);
        mouse.MouseMove(onIcon);
        PumpEvents(100);
        // A second, one-pixel move gives the host a motion over the icon, which it needs before it
        // opens a tip.
        mouse.MouseMove(onIcon + wxPoint(1, 0));
        PumpEvents(1500);
        const wxRect tray = TrayRect();
        // The strip above the tray is where the tip appears, since the tray sits at the bottom of
        // the screen.
        wxImage shot = Screenshot(wxRect(0, tray.GetTop() - 160, 480, 160));
        // Leaving the icon again lets the next capture start with no tip on screen.
        mouse.MouseMove(wxPoint(640, 300));
        PumpEvents(400);
        return shot;
    }

    // The tool tip the toolkit itself shows for text.
    wxImage ToolTipOf(CMLTaskBarIcon& icon, const wxString& text) {
        // Calling the base SetIcon skips the pack and shows exactly the given text, giving a
        // reference tip.
        icon.wxTaskBarIcon::SetIcon(wxBitmapBundle(_icon), text);
        return ToolTip();
    }

    static wxRect TrayRect() { return wxRect(0, wxGetDisplaySize().GetHeight() - 32, 64, 32); }

    wxIcon _icon;

private:
    // Static, so one host serves every test of the suite.
    static std::optional<CProcess> _host;
};

std::optional<CProcess> TrayTest::_host;

TEST_F(TrayTest, TheToolTipIsTheChosenDescriptionInTheCurrentLanguage) {
    SetLangPack(EnglishPack());
    CMLTaskBarIcon icon;
    EXPECT_TRUE(icon.SetIcon(_icon, kKovrane, 1));
    EXPECT_EQ(icon.GetMLId(), kKovrane);
    EXPECT_TRUE(icon.IsIconInstalled());
    PumpEvents(300);
    EXPECT_EQ(RedInTray(), 256u);
    const wxImage english = ToolTip();
    // Zero differing pixels means the tip shown equals the toolkit's tip for description 1.
    EXPECT_EQ(CountPixelsDiffering(english, ToolTipOf(icon, "Kovrane switches releases")), 0u);

    SetLangPack(GermanPack());
    UpdateAllMLObj();
    EXPECT_TRUE(icon.IsIconInstalled());
    const wxImage german = ToolTip();
    EXPECT_EQ(CountPixelsDiffering(german, ToolTipOf(icon, "Kovrane wechselt die Version")), 0u);
    // This proves the two captures differ, so the equalities above do not both come from no tip at
    // all.
    EXPECT_GT(CountPixelsDiffering(german, english), 100u);
}

TEST_F(TrayTest, ARecordWithoutDescriptionsGivesNoToolTip) {
    SetLangPack(EnglishPack());
    // Captured before any icon exists, this is the screen without a tip.
    const wxImage nothing = ToolTip();
    CMLTaskBarIcon icon;
    EXPECT_TRUE(icon.SetIcon(_icon, kNoTip, 0));
    PumpEvents(300);
    EXPECT_EQ(RedInTray(), 256u);
    EXPECT_EQ(CountPixelsDiffering(ToolTip(), nothing), 0u);
    // A description index past the list's end is no tool tip either.
    EXPECT_TRUE(icon.SetIcon(_icon, kKovrane, 2));
    EXPECT_EQ(CountPixelsDiffering(ToolTip(), nothing), 0u);
}

TEST_F(TrayTest, ARelabelNeverBringsARemovedIconBack) {
    SetLangPack(EnglishPack());
    CMLTaskBarIcon icon;
    // A relabel before any SetIcon must not install an icon.
    UpdateAllMLObj(); // no icon set yet: nothing to show
    PumpEvents(300);
    EXPECT_FALSE(icon.IsIconInstalled());
    EXPECT_EQ(RedInTray(), 0u);

    EXPECT_TRUE(icon.SetIcon(_icon, kKovrane, 0));
    PumpEvents(300);
    EXPECT_EQ(RedInTray(), 256u);
    EXPECT_TRUE(icon.RemoveIcon());
    EXPECT_FALSE(icon.IsIconInstalled());
    SetLangPack(GermanPack());
    // A relabel after RemoveIcon must leave the icon out of the tray.
    UpdateAllMLObj();
    PumpEvents(300);
    EXPECT_FALSE(icon.IsIconInstalled());
    EXPECT_EQ(RedInTray(), 0u);

    // Set again, it follows the language again.
    EXPECT_TRUE(icon.SetIcon(_icon, kKovrane, 1));
    SetLangPack(EnglishPack());
    UpdateAllMLObj();
    PumpEvents(300);
    EXPECT_EQ(RedInTray(), 256u);
    const wxImage english = ToolTip();
    EXPECT_EQ(CountPixelsDiffering(english, ToolTipOf(icon, "Kovrane switches releases")), 0u);
}

TEST_F(TrayTest, DestroyingTheIconTakesItOutOfTheTrayAndTheRegistry) {
    SetLangPack(EnglishPack());
    const size_t live = GetLiveMLObjCount();
    {
        CMLTaskBarIcon icon;
        EXPECT_EQ(GetLiveMLObjCount(), live + 1);
        EXPECT_TRUE(icon.SetIcon(_icon, kKovrane, 0));
        PumpEvents(300);
        EXPECT_EQ(RedInTray(), 256u);
    }
    // The destroyed icon has left the registry, so the relabel cannot reach it, and the tray shows
    // no red.
    EXPECT_EQ(GetLiveMLObjCount(), live);
    UpdateAllMLObj();
    PumpEvents(300);
    EXPECT_EQ(RedInTray(), 0u);
}

} // namespace
