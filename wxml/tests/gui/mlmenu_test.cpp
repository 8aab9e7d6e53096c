#include "wxml/mlmenu.h"

#include "wxml/tests/gui/gui_harness.h"
#include "wxml/tests/gui/mlpacks.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

constexpr uint32_t kFile = 100100, kOpen = 100101, kExit = 100102, kHelp = 100103,
                   kLegacy = 100104, kView = 100105;

// The English pack lacks "&View"; the German one lacks "&Legacy" and the description of
// "E&xit".
CLangPackHandle EnglishPack() {
    return MakeUtf8Pack({{kFile, "&File", {"&File"}, {"File commands"}},
                         {kOpen, "&Open", {"&Open"}, {"Opens a game folder"}},
                         {kExit, "E&xit", {"E&xit"}, {"Leaves the program"}},
                         {kHelp, "&Help", {"&Help"}},
                         {kLegacy, "&Legacy", {"&Legacy"}, {"Only the first pack has this"}}});
}

CLangPackHandle GermanPack() {
    return MakeUtf8Pack({{kFile, "&File", {"&Datei"}, {"Dateibefehle"}},
                         {kOpen, "&Open", {"\xC3\x96&ffnen"}, {"\xC3\x96" "ffnet den Spielordner"}},
                         {kExit, "E&xit", {"&Beenden"}},
                         {kHelp, "&Help", {"&Hilfe"}},
                         {kView, "&View", {"&Ansicht"}}});
}

std::vector<std::string> Titles(const wxMenuBar& bar) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < bar.GetMenuCount(); ++i) titles.push_back(Utf8(bar.GetMenuLabel(i)));
    return titles;
}

struct TShown {
    std::string label, labelText, help;
    bool operator==(const TShown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TShown& s) {
    return out << '"' << s.label << "\" \"" << s.labelText << "\" \"" << s.help << '"';
}
TShown Shown(const wxMenuItem& item) {
    return {Utf8(item.GetItemLabel()), Utf8(item.GetItemLabelText()), Utf8(item.GetHelp())};
}

using MenuTest = CurrentPackTest;

TEST_F(MenuTest, ItemsShowTheLabelAndDescriptionOfTheirKey) {
    SetLangPack(EnglishPack());
    struct TCase {
        const char* key;
        wxItemKind kind;
        TShown shown;
    };
    const TCase cases[] = {
        {"&Open", wxITEM_NORMAL, {"&Open", "Open", "Opens a game folder"}},
        {"E&xit", wxITEM_NORMAL, {"E&xit", "Exit", "Leaves the program"}},
        // A key the pack lacks shows itself and has no help.
        {"Show &Grid", wxITEM_CHECK, {"Show &Grid", "Show Grid", ""}},
        {"&Help", wxITEM_RADIO, {"&Help", "Help", ""}},
    };
    const size_t liveBefore = GetLiveMLObjCount();
    auto menu = std::make_unique<CMLMenu>();
    int id = 500;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.key);
        wxMenuItem* item = menu->Append(++id, Narrow(c.key), "help given in code", c.kind);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetMenu(), menu.get());
        EXPECT_EQ(menu->FindItem(id), item);
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(Shown(*item), c.shown);
        EXPECT_EQ(Utf8(menu->GetHelpString(id)), c.shown.help);
    }
    menu->AppendSeparator();
    EXPECT_EQ(menu->GetMenuItemCount(), std::size(cases) + 1);
    EXPECT_EQ(GetLiveMLObjCount(), liveBefore + 1 + std::size(cases));
    menu.reset(); // the items go with their menu, and leave the registry with it
    EXPECT_EQ(GetLiveMLObjCount(), liveBefore);
}

TEST_F(MenuTest, AMenuKeepsItsRecordAndNeverRelabelsItself) {
    SetLangPack(EnglishPack());
    CMLMenu menu(kHelp, wxMENU_TEAROFF);
    EXPECT_EQ(menu.GetMLId(), kHelp);
    EXPECT_EQ(menu.GetStyle(), long(wxMENU_TEAROFF));
    EXPECT_EQ(Utf8(menu.GetTitle()), ""); // its title is the menu bar's business
    menu.SetTitle("kept");
    UpdateAllMLObj();
    EXPECT_EQ(Utf8(menu.GetTitle()), "kept");
}

// Every operation of the bar, each on a fresh bar holding "&File" (bound by key) and "&Help"
// (bound by id), with a new menu first bound to "&Open".
TEST_F(MenuTest, BarOperationsBindTheMenuAndTitleIt) {
    SetLangPack(EnglishPack());
    struct TResult {
        bool ok;
        wxMenu* replaced = nullptr;
    };
    using TOp = std::function<TResult(CMLMenuBar&, CMLMenu*)>;
    struct TCase {
        const char* what;
        TOp op;
        std::vector<std::string> titles;
        size_t pos;      // where the new menu is then
        uint32_t id;     // its binding (0: an id made up for a key the pack lacks)
        const char* key; // and the key it keeps
        int replaced;    // which of the two first menus was replaced, -1 for none
    };
    const TCase cases[] = {
        {"Append by id", [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Append(m, kExit)}; },
         {"&File", "&Help", "E&xit"}, 2, kExit, "", -1},
        {"Append by key",
         [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Append(m, Narrow("&View"))}; },
         {"&File", "&Help", "&View"}, 2, 0, "&View", -1},
        {"Append keeping", [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Append(m)}; },
         {"&File", "&Help", "&Open"}, 2, kOpen, "", -1},
        {"Insert by id", [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Insert(1, m, kExit)}; },
         {"&File", "E&xit", "&Help"}, 1, kExit, "", -1},
        {"Insert by key",
         [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Insert(0, m, Narrow("&Legacy"))}; },
         {"&Legacy", "&File", "&Help"}, 0, kLegacy, "&Legacy", -1},
        {"Insert keeping", [](CMLMenuBar& b, CMLMenu* m) { return TResult{b.Insert(2, m)}; },
         {"&File", "&Help", "&Open"}, 2, kOpen, "", -1},
        {"Replace by id",
         [](CMLMenuBar& b, CMLMenu* m) { return TResult{true, b.Replace(0, m, kExit)}; },
         {"E&xit", "&Help"}, 0, kExit, "", 0},
        {"Replace by key",
         [](CMLMenuBar& b, CMLMenu* m) { return TResult{true, b.Replace(1, m, Narrow("&View"))}; },
         {"&File", "&View"}, 1, 0, "&View", 1},
        {"Replace keeping",
         [](CMLMenuBar& b, CMLMenu* m) { return TResult{true, b.Replace(1, m)}; },
         {"&File", "&Open"}, 1, kOpen, "", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMLMenuBar bar;
        auto* file = new CMLMenu;
        auto* help = new CMLMenu(kHelp);
        ASSERT_TRUE(bar.Append(file, Narrow("&File")));
        ASSERT_TRUE(bar.Append(help));
        auto* menu = new CMLMenu(kOpen);
        const TResult result = c.op(bar, menu);
        std::unique_ptr<wxMenu> replaced(result.replaced); // ours once out of the bar
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(replaced.get(), c.replaced < 0 ? nullptr : c.replaced == 0 ? file : help);
        EXPECT_EQ(Titles(bar), c.titles);
        EXPECT_EQ(bar.GetMenu(c.pos), menu);
        if (c.id) EXPECT_EQ(menu->GetMLId(), c.id);
        else EXPECT_GE(menu->GetMLId(), 0x80000000u);
        EXPECT_EQ(Text(menu->GetMLKey()), c.key);
    }
}

// A bar with menus bound every way, items among them, and a menu of the toolkit's own.
class CMenuFrame : public wxFrame {
public:
    CMenuFrame() : wxFrame(nullptr, wxID_ANY, "menus", wxPoint(0, 0), wxSize(420, 160)) {
        bar = new CMLMenuBar;
        file = new CMLMenu;
        open = file->Append(1, Narrow("&Open"));
        exit = file->Append(2, Narrow("E&xit"));
        legacy = file->Append(3, Narrow("&Legacy"));
        bar->Append(file, Narrow("&File"));
        bar->Append(new CMLMenu, Narrow("&View"));
        bar->Append(new wxMenu, "&Tools");
        bar->Append(new CMLMenu(kHelp));
        SetMenuBar(bar);
    }
    CMLMenuBar* bar;
    CMLMenu* file;
    wxMenuItem *open, *exit, *legacy;
};

TEST_F(MenuTest, ALanguageChangeRetitlesTheMenusAndRelabelsTheItems) {
    SetLangPack(EnglishPack());
    auto* frame = new CMenuFrame;
    EXPECT_EQ(Titles(*frame->bar), (std::vector<std::string>{"&File", "&View", "&Tools", "&Help"}));
    EXPECT_EQ(Shown(*frame->legacy), (TShown{"&Legacy", "Legacy", "Only the first pack has this"}));

    SetLangPack(GermanPack());
    UpdateAllMLObj();
    EXPECT_EQ(Titles(*frame->bar),
              (std::vector<std::string>{"&Datei", "&Ansicht", "&Tools", "&Hilfe"}));
    EXPECT_EQ(Utf8(frame->bar->GetMenuLabelText(0)), "Datei");
    EXPECT_EQ(Shown(*frame->open),
              (TShown{"\xC3\x96&ffnen", "\xC3\x96" "ffnen", "\xC3\x96" "ffnet den Spielordner"}));
    EXPECT_EQ(Shown(*frame->exit), (TShown{"&Beenden", "Beenden", ""}));
    // The second pack lacks the key: the item shows the key itself.
    EXPECT_EQ(Shown(*frame->legacy), (TShown{"&Legacy", "Legacy", ""}));

    SetLangPack(EnglishPack());
    UpdateAllMLObj();
    EXPECT_EQ(Titles(*frame->bar), (std::vector<std::string>{"&File", "&View", "&Tools", "&Help"}));
    EXPECT_EQ(Shown(*frame->exit), (TShown{"E&xit", "Exit", "Leaves the program"}));
    EXPECT_EQ(Shown(*frame->legacy), (TShown{"&Legacy", "Legacy", "Only the first pack has this"}));
}

// The registry is walked in no order, so the bar may relabel before its menus took their ids
// in the new pack: "&View" was given a made-up id by the first pack, which lacks it.
TEST_F(MenuTest, TheBarRetitlesAMenuBoundByKeyBeforeTheMenuIsRebound) {
    SetLangPack(EnglishPack());
    auto* frame = new CMenuFrame;
    EXPECT_GE(static_cast<CMLMenu*>(frame->bar->GetMenu(1))->GetMLId(), 0x80000000u);
    SetLangPack(GermanPack());
    frame->bar->UpdateMLText();
    EXPECT_EQ(Titles(*frame->bar),
              (std::vector<std::string>{"&Datei", "&Ansicht", "&Tools", "&Hilfe"}));
}

// What a person sees: the bar of a shown frame, labelled from the German pack, then from the
// English one.
TEST_F(MenuTest, TheShownMenuBarChangesWithTheLanguage) {
    SetLangPack(GermanPack());
    auto* frame = new CMenuFrame;
    frame->Show();
    PumpEvents(300);
    const wxRect barRect = frame->bar->GetScreenRect();
    ASSERT_GT(barRect.GetHeight(), 10);
    wxImage german = Screenshot(*frame, ScreenshotFolder() + "/menubar_de.png");
    ASSERT_TRUE(german.IsOk());

    SetLangPack(EnglishPack());
    UpdateAllMLObj();
    PumpEvents(300);
    wxImage english = Screenshot(*frame, ScreenshotFolder() + "/menubar_en.png");
    ASSERT_TRUE(english.IsOk());

    // The titles are drawn in the bar, and they changed.
    const wxRect inFrame(barRect.GetPosition() - frame->GetScreenPosition(), barRect.GetSize());
    const wxImage germanBar = german.GetSubImage(inFrame);
    const wxImage englishBar = english.GetSubImage(inFrame);
    const wxColour background(germanBar.GetRed(1, 1), germanBar.GetGreen(1, 1),
                              germanBar.GetBlue(1, 1));
    EXPECT_GT(CountPixelsUnlike(germanBar, background), 50u);
    EXPECT_GT(CountPixelsUnlike(englishBar, background), 50u);
    EXPECT_GT(CountPixelsDiffering(germanBar, englishBar), 50u);
}

} // namespace
