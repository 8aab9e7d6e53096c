// The language choice with the toolkit's own dialogs: the chooser and the "DEBUG ERROR" box
// are real windows, answered through the harness's dialog hook.
#include "wxml/langchoice.h"

#include "wxml/tests/gui/gui_harness.h"

#include "runtime/tests/text_helpers.h"
#include "system/tests/fs_helpers.h"
#include "volume/tests/map_volume.h"

#include <gtest/gtest.h>

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

const uint32_t kVersion = 1u << 27 | 13u << 11 | 802u; // 1.0.13.802

std::string PackBytes(const std::string& path) {
    std::string bytes = ReadFile(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// The application's English pack and the two Chinese test packs, as the build compiles them,
// and a pack for another application that the chooser must leave out.
class CPackVolume : public CMapVolume {
public:
    CPackVolume() {
        AddFile(u"english.lpk"_wx, PackBytes(KOVRANE_ENGLISH_LPK));
        AddFile(u"zh_TW.lpk"_wx, PackBytes(WXML_TEST_PACKS_DIR "/zh_TW.lpk"));
        AddFile(u"zh_CN.lpk"_wx, PackBytes(WXML_TEST_PACKS_DIR "/zh_CN.lpk"));
        AddFile(u"other-app.lpk"_wx, PackBytes(WXML_TEST_PACKS_DIR "/other-app.lpk"));
    }
};

wxListBox* ListOf(wxDialog& dialog) {
    for (wxWindow* child : dialog.GetChildren())
        if (auto* list = dynamic_cast<wxListBox*>(child)) return list;
    return nullptr;
}

class RealDialogs : public ::testing::Test {
protected:
    ~RealDialogs() noexcept override {}
    void SetUp() override { SetLangChoiceUi(nullptr); } // the toolkit's dialogs
    void TearDown() override { SetLangPack(_saved); }

private:
    CLangPackHandle _saved = GetLangPack();
};

TEST_F(RealDialogs, TheChooserListsTheApplicablePacksSortedAndLoadsTheChosenOne) {
    CPackVolume volume;
    std::vector<std::string> items;
    DialogAnswers().Expect([&](wxDialog& dialog) {
        EXPECT_EQ(Utf8(dialog.GetTitle()), "Select Language");
        wxListBox* list = ListOf(dialog);
        if (!list) {
            ADD_FAILURE() << "the chooser has no list";
            return int(wxID_CANCEL);
        }
        for (unsigned i = 0; i < list->GetCount(); ++i) items.push_back(Utf8(list->GetString(i)));
        EXPECT_GE(list->GetSize().GetHeight(), 150); // at its own size the third pack is cut off
        // Shown for a moment, to see what the player sees.
        dialog.Show();
        PumpEvents(300);
        wxImage shot = Screenshot(dialog, ScreenshotFolder() + "/language-chooser.png");
        EXPECT_GT(CountPixelsUnlike(shot, dialog.GetBackgroundColour()), 500u);
        dialog.Hide();
        dynamic_cast<wxSingleChoiceDialog&>(dialog).SetSelection(1);
        return int(wxID_OK);
    });
    EXPECT_EQ(ChooseLangPack("Kovrane", kVersion, volume, false), 1);
    EXPECT_EQ(items, (std::vector<std::string>{
                         "简体中文 - Chinese (Simplified) - GBK   ",
                         "繁體中文 - Chinese (Traditional) - BIG5   ",
                         "English - English - ASCII   ",
                     }));
    EXPECT_EQ(Text(GetLangText(Narrow("&Switch"))), u"切換(&S)");
    EXPECT_EQ(Text(GetLangPack()->GetFileName()), u"zh_TW.lpk");
}

// Opened on the pack in use, so that OK (or Enter) keeps it.
TEST_F(RealDialogs, TheChooserOpensOnThePackInUse) {
    CPackVolume volume;
    ASSERT_TRUE(LoadLangPackFromVolume(volume, u"zh_TW.lpk"_wx));
    DialogAnswers().Expect([&](wxDialog& dialog) {
        wxListBox* list = ListOf(dialog);
        EXPECT_TRUE(list && list->GetSelection() == 1) << "the traditional Chinese pack";
        dialog.Show();
        PumpEvents(300);
        Screenshot(dialog, ScreenshotFolder() + "/language-chooser-in-use.png");
        dialog.Hide();
        return int(wxID_OK);
    });
    // As the menu asks: the pack in use named as the current pack has it.
    EXPECT_EQ(ChooseLangPack("Kovrane", kVersion, volume, false, GetLangPack()->GetFileName()), 1);
    EXPECT_EQ(Text(GetLangPack()->GetFileName()), u"zh_TW.lpk");
}

TEST_F(RealDialogs, AnEmptyChooserClosedInstallsTheBuiltInPack) {
    CMapVolume empty;
    DialogAnswers().Expect([](wxDialog& dialog) {
        wxListBox* list = ListOf(dialog);
        EXPECT_TRUE(list && list->GetCount() == 0);
        return int(wxID_CANCEL);
    });
    EXPECT_EQ(ChooseLangPack("Kovrane", kVersion, empty, true), 0);
    EXPECT_TRUE(GetLangPack()->IsUtf8());
    EXPECT_EQ(Text(GetLangPack()->ApplicationName), "Kovrane");
}

TEST_F(RealDialogs, ADamagedPackIsReportedInTheDebugErrorBox) {
    CPackVolume volume;
    volume.AddFile(u"broken.lpk"_wx, "LK this is no pack");
    DialogAnswers().Expect([](wxDialog& dialog) {
        auto& box = dynamic_cast<wxMessageDialog&>(dialog);
        EXPECT_EQ(Utf8(box.GetTitle()), "DEBUG ERROR");
        EXPECT_EQ(Utf8(box.GetMessage()).rfind("error open the language pack for take a snapshot\n"
                                               "  error number = ",
                                               0),
                  0u)
            << Utf8(box.GetMessage());
        EXPECT_EQ(box.GetMessageDialogStyle() & (wxOK | wxICON_ERROR | wxCENTRE),
                  wxOK | wxICON_ERROR | wxCENTRE);
        return int(wxID_OK);
    });
    DialogAnswers().Expect("Select Language", wxID_CANCEL);
    EXPECT_EQ(ChooseLangPack("Kovrane", kVersion, volume, false), -1);
}

} // namespace
