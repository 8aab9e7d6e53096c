/*
 * Tests the language-bound windows: dialogs and frames join the live-object registry on
 * construction and leave it with their children; a relabel skips a window whose Create has not
 * run; a file dialog takes its title, message and filter from the pack and keeps the last filter
 * when a pack has none; a message box keeps the texts it was built with. Modal dialogs are
 * answered by a callback queued with DialogAnswers before ShowModal, which inspects the shown
 * dialog and returns the result.
 */
#include "wxml/mlwindows.h"

#include "wxml/mlcontrols.h"
#include "wxml/tests/gui/ml_fixture.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

// SwitchTo is relied on here to change the pack and relabel, as the title checks after it expect.
class MLWindowsTest : public MLWidgetTest {};

TEST_F(MLWindowsTest, DestroyingADialogRemovesItsParts) {
    Use(MakePack({{100, "dlg.about", {"About"}}, {101, "&OK", {"OK"}}}));
    const size_t before = GetLiveMLObjCount();
    auto* dialog = new CMLDialog;
    EXPECT_EQ(GetLiveMLObjCount(), before + 1); // registered, unbound, before Create
    ASSERT_TRUE(dialog->Create(nullptr, wxID_ANY, Narrow("dlg.about")));
    // The button is owned by the dialog, so deleting the dialog must take both out of the
    // registry.
    new CMLButton(dialog, wxID_OK, Narrow("&OK"));
    EXPECT_EQ(GetLiveMLObjCount(), before + 2);
    EXPECT_EQ(Utf8(dialog->GetTitle()), "About");
    delete dialog;
    EXPECT_EQ(GetLiveMLObjCount(), before);
    UpdateAllMLObj(); // touches nothing that is gone
    EXPECT_EQ(GetLiveMLObjCount(), before);
}

TEST_F(MLWindowsTest, AWindowBeforeItsCreateIsLeftAloneByARelabel) {
    Use(MakePack({{100, "frm.main", {"Main"}}}));
    CMLFrame* frame = new CMLFrame;
    UpdateAllMLObj(); // no toolkit window yet
    // Id 0 shows the frame stayed unbound: the relabel did not touch it.
    EXPECT_EQ(frame->GetMLId(), 0u);
    ASSERT_TRUE(frame->Create(nullptr, wxID_ANY, Narrow("frm.main")));
    EXPECT_EQ(Utf8(frame->GetTitle()), "Main");
    SwitchTo(MakePack({{100, "frm.main", {"Haupt"}}}));
    EXPECT_EQ(Utf8(frame->GetTitle()), "Haupt");
    frame->Destroy();
}

// --- the file dialog ----------------------------------------------------------------------

struct FileDialogSeen {
    std::string title, message, wildcard, name;
    long style = 0;
};

// Shows the dialog modally and records what it offered.
FileDialogSeen ShowAndLook(wxFileDialog& dialog) {
    FileDialogSeen seen;
    // The callback copies what the dialog offers and answers cancel, so ShowModal returns at once
    // with that result.
    DialogAnswers().Expect([&seen](wxDialog& shown) {
        // A reference dynamic_cast throws std::bad_cast if another kind of dialog is shown.
        auto& file = dynamic_cast<wxFileDialog&>(shown);
        seen = {Utf8(file.GetTitle()), Utf8(file.GetMessage()), Utf8(file.GetWildcard()),
                Utf8(file.GetName()), file.GetWindowStyle()};
        return wxID_CANCEL;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    return seen;
}

TEST_F(MLWindowsTest, FileDialogTakesTitleMessageAndFilterFromThePack) {
    struct Case {
        const char* name;
        PackRecord record;
        const char* title;
        const char* message;
        const char* wildcard;
    } cases[] = {
        // The toolkit's own SetMessage would make the message the native dialog's title.
        {"filter from the pack",
         {100,
          "msg.changedir",
          {"Select the game"},
          {"Find starcraft.exe"},
          {},
          {"StarCraft|starcraft.exe"}},
         "Select the game",
         "Find starcraft.exe",
         "StarCraft|starcraft.exe"},
        {"no message: the label is the title",
         {100, "msg.changedir", {"Select the game"}, {}, {}, {"StarCraft|starcraft.exe"}},
         "Select the game",
         "",
         "StarCraft|starcraft.exe"},
        {"no filter in the pack: the code's stays",
         {100, "msg.changedir", {"Select the game"}},
         "Select the game",
         "",
         "*.*"},
        {"a filter in the pack's encoding",
         {100, "msg.changedir", {"Spiel"}, {}, {}, {"Spiel|*.\xC3\xA9xe"}},
         "Spiel",
         "",
         "Spiel|*.\xC3\xA9xe"},
    };
    wxFrame* owner = new wxFrame(nullptr, wxID_ANY, "owner");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs a pack holding only its own record.
        Use(MakePack({c.record}));
        // The code's own wildcard; the third case shows it stays when the pack gives no filter.
        CMLFileDialog dialog(owner, Narrow("msg.changedir"), wxString(), wxString(), "*.*",
                             wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        const FileDialogSeen seen = ShowAndLook(dialog);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.message, c.message);
        EXPECT_EQ(seen.wildcard, c.wildcard);
        EXPECT_EQ(seen.name, "filedlg");
        // Only these two flags are checked, since the dialog may carry further style bits.
        EXPECT_EQ(seen.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST),
                  wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    }
}

TEST_F(MLWindowsTest, FileDialogFollowsALanguageChange) {
    Use(MakePack({{100, "msg.changedir", {"Select"}, {"Find it"}, {}, {"Game|game.exe"}}}));
    CMLFileDialog dialog(nullptr, Narrow("msg.changedir"), wxString(), wxString(), "*.*");
    // The new pack has no description and no filter: the message is cleared but the last filter
    // stays.
    SwitchTo(MakePack({{100, "msg.changedir", {"Auswahl"}}}));
    const FileDialogSeen seen = ShowAndLook(dialog);
    EXPECT_EQ(seen.title, "Auswahl");
    EXPECT_EQ(seen.message, "");
    EXPECT_EQ(seen.wildcard, "Game|game.exe"); // the new pack has no filter: the last one stays
}

// --- the message box ----------------------------------------------------------------------

TEST_F(MLWindowsTest, MessageBoxKeepsTheTextsItWasBuiltWith) {
    Use(MakePack({{100, "msg.invver", {"Error"}, {"Unknown version"}}}));
    CMLMessageDialog box(nullptr, Narrow("msg.invver"), wxOK | wxICON_ERROR | wxCENTRE);
    // Id 0: the box is not bound, so a relabel leaves its texts as built.
    EXPECT_EQ(box.GetMLId(), 0u);
    SwitchTo(MakePack({{100, "msg.invver", {"Fehler"}, {"Unbekannte Version"}}}));
    DialogAnswers().Expect([](wxDialog& shown) {
        auto& message = dynamic_cast<wxMessageDialog&>(shown);
        EXPECT_EQ(Utf8(message.GetTitle()), "Error");
        EXPECT_EQ(Utf8(message.GetMessage()), "Unknown version");
        return wxID_OK;
    });
    EXPECT_EQ(box.ShowModal(), wxID_OK);
}

TEST_F(MLWindowsTest, MessageBoxForAKeyThePackLacks) {
    // With an empty pack the key itself becomes the title and the message is empty.
    Use(MakePack({}));
    CMLMessageDialog box(nullptr, Narrow("msg.unknown"));
    EXPECT_EQ(Utf8(box.GetTitle()), "msg.unknown");
    EXPECT_EQ(Utf8(box.GetMessage()), "");
}

} // namespace
