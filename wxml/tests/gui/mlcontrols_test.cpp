#include "wxml/mlcontrols.h"
#include "wxml/mlwindows.h"

#include "wxml/tests/gui/ml_fixture.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <functional>
#include <memory>

using namespace Dunmere;
using namespace Dunmere::Testing;
using namespace Dunmere::wxML;

namespace {

stringEx Key(const char* key) {
    return Narrow(key);
}

wxBitmap RedSquare() {
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 200, 0, 0);
    return wxBitmap(image);
}

std::string Items(const wxListBox& list) {
    std::string out;
    for (unsigned i = 0; i < list.GetCount(); ++i)
        out += (i ? "|" : "") + Utf8(list.GetString(i));
    return out;
}

// One row per multi-language class: how it is built bound to a key, what it shows as its label,
// how the program puts its own text in, and what it shows with and without labels in the pack.
struct WidgetKind {
    const char* name;
    std::function<wxWindow*(wxWindow* host, const stringEx& key)> make;
    std::function<std::string(wxWindow&)> shown;
    std::function<void(wxWindow&)> putOwnText;
    std::string withLabels;    // the record's labels are "L0", "L1"
    std::string withoutLabels; // after the own text, under a pack whose record has none
    // Whether the class aligns its text to the right (null: no alignment rule), and whether it
    // does so under a right-to-left pack.
    std::function<bool(wxWindow&)> rightAligned = nullptr;
    bool rightUnderRtl = false;
};

template <class T>
T& As(wxWindow& w) {
    return dynamic_cast<T&>(w);
}

std::string LabelOf(wxWindow& w) {
    return Utf8(w.GetLabel());
}
void SetOwnLabel(wxWindow& w) {
    w.SetLabel("mine");
}

const std::vector<WidgetKind>& Kinds() {
    static const std::vector<WidgetKind> kinds = {
        {"CMLButton",
         [](wxWindow* host, const stringEx& key) { return new CMLButton(host, wxID_ANY, key); },
         LabelOf, SetOwnLabel, "L0", ""},
        {"CMLStaticBox",
         [](wxWindow* host, const stringEx& key) { return new CMLStaticBox(host, wxID_ANY, key); },
         LabelOf, SetOwnLabel, "L0", ""},
        {"CMLStaticText",
         [](wxWindow* host, const stringEx& key) { return new CMLStaticText(host, wxID_ANY, key); },
         LabelOf, SetOwnLabel, "L0", "mine", [](wxWindow& w) { return w.HasFlag(wxALIGN_RIGHT); },
         true},
        {"CMLStaticText centred",
         [](wxWindow* host, const stringEx& key) {
             return new CMLStaticText(host, wxID_ANY, key, wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_CENTRE_HORIZONTAL);
         },
         LabelOf, SetOwnLabel, "L0", "mine", [](wxWindow& w) { return w.HasFlag(wxALIGN_RIGHT); },
         false},
        {"CMLBitmapButton",
         [](wxWindow* host, const stringEx& key) {
             auto* button = new CMLBitmapButton(host, wxID_ANY, RedSquare());
             button->SetMLKey(key);
             return button;
         },
         // No label, and the bitmap stays.
         [](wxWindow& w) {
             return LabelOf(w) + (As<wxBitmapButton>(w).GetBitmap().IsOk() ? "" : "<no bitmap>");
         },
         [](wxWindow&) {}, "", ""},
        {"CMLTextCtrl",
         [](wxWindow* host, const stringEx& key) { return new CMLTextCtrl(host, wxID_ANY, key); },
         [](wxWindow& w) { return Utf8(As<wxTextCtrl>(w).GetValue()); },
         [](wxWindow& w) { As<wxTextCtrl>(w).ChangeValue("mine"); }, "L0", "mine",
         [](wxWindow& w) {
             return As<wxTextCtrl>(w).GetDefaultStyle().GetAlignment() == wxTEXT_ALIGNMENT_RIGHT;
         },
         true},
        {"CMLListBox",
         [](wxWindow* host, const stringEx& key) {
             return new CMLListBox(host, wxID_ANY, wxDefaultPosition, wxDefaultSize, key);
         },
         [](wxWindow& w) { return Items(As<wxListBox>(w)); },
         [](wxWindow& w) { As<wxListBox>(w).Append("mine"); }, "L0|L1", "L0|L1|mine"},
        {"CMLDialog",
         [](wxWindow* host, const stringEx& key) {
             auto* dialog = new CMLDialog;
             dialog->Create(host, wxID_ANY, key);
             return dialog;
         },
         [](wxWindow& w) { return Utf8(As<wxDialog>(w).GetTitle()); },
         [](wxWindow& w) { As<wxDialog>(w).SetTitle("mine"); }, "L0", ""},
        {"CMLFrame",
         [](wxWindow* host, const stringEx& key) {
             auto* frame = new CMLFrame;
             frame->Create(host, wxID_ANY, key);
             return frame;
         },
         [](wxWindow& w) { return Utf8(As<wxFrame>(w).GetTitle()); },
         [](wxWindow& w) { As<wxFrame>(w).SetTitle("mine"); }, "L0", ""},
    };
    return kinds;
}

wxFrame* Host() {
    auto* host = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 200));
    host->Show();
    return host;
}

class MLControlsTest : public MLWidgetTest {};

TEST_F(MLControlsTest, EveryClassRelabelsByItsRule) {
    const CLangPackHandle full = MakePack({{100, "k", {"L0", "L1"}, {"D0"}, {"H0"}}}, true);
    const CLangPackHandle descOnly = MakePack({{100, "k", {}, {"D1"}}});
    const CLangPackHandle bare = MakePack({{100, "k"}});
    InstallHelpProvider();
    wxFrame* host = Host();
    for (const WidgetKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        Use(full);
        wxWindow* w = kind.make(host, Key("k"));
        EXPECT_EQ(kind.shown(*w), kind.withLabels);
        EXPECT_EQ(Utf8(w->GetToolTipText()), "D0");
        EXPECT_EQ(Utf8(w->GetHelpText()), "H0");
        EXPECT_EQ(w->GetLayoutDirection(), wxLayout_RightToLeft);
        if (kind.rightAligned) {
            EXPECT_EQ(kind.rightAligned(*w), kind.rightUnderRtl);
        }

        // The program's own text, then a left-to-right pack whose record has no labels.
        kind.putOwnText(*w);
        SwitchTo(descOnly);
        EXPECT_EQ(kind.shown(*w), kind.withoutLabels);
        EXPECT_EQ(Utf8(w->GetToolTipText()), "D1");
        EXPECT_EQ(Utf8(w->GetHelpText()), "");
        EXPECT_EQ(w->GetLayoutDirection(), wxLayout_LeftToRight);
        if (kind.rightAligned) {
            EXPECT_FALSE(kind.rightAligned(*w));
        }

        // No description: no tip at all.
        SwitchTo(bare);
        EXPECT_EQ(w->GetToolTip(), nullptr);
        delete w;
    }
}

TEST_F(MLControlsTest, ALanguageChangeRelabelsEveryLiveWidget) {
    const CLangPackHandle first =
        MakePack({{100, "k", {"first"}}, {101, "only.first", {"first only"}}});
    const CLangPackHandle second =
        MakePack({{100, "k", {"second"}}, {102, "only.second", {"second only"}}}, true);
    Use(first);
    wxFrame* host = Host();
    std::vector<std::pair<const WidgetKind*, wxWindow*>> widgets;
    for (const WidgetKind& kind : Kinds())
        widgets.emplace_back(&kind, kind.make(host, Key("k")));
    auto* onlyFirst = new CMLButton(host, wxID_ANY, Key("only.first"));
    auto* onlySecond = new CMLButton(host, wxID_ANY, Key("only.second"));
    EXPECT_EQ(Utf8(onlyFirst->GetLabel()), "first only");
    EXPECT_EQ(Utf8(onlySecond->GetLabel()), "only.second"); // the first pack lacks it

    // What a widget of the kind shows for the label text.
    auto expected = [](const WidgetKind& kind, const std::string& label) {
        if (kind.withLabels.empty()) return std::string(); // the bitmap button has none
        return label;
    };
    SwitchTo(second);
    for (auto& [kind, w] : widgets)
        EXPECT_EQ(kind->shown(*w), expected(*kind, "second")) << kind->name;
    EXPECT_EQ(Utf8(onlyFirst->GetLabel()), "only.first");
    EXPECT_EQ(Utf8(onlySecond->GetLabel()), "second only");

    SwitchTo(first);
    for (auto& [kind, w] : widgets)
        EXPECT_EQ(kind->shown(*w), expected(*kind, "first")) << kind->name;
    EXPECT_EQ(Utf8(onlyFirst->GetLabel()), "first only");
    EXPECT_EQ(Utf8(onlySecond->GetLabel()), "only.second");
}

TEST_F(MLControlsTest, UpdateAllWithoutLiveObjectsDoesNothing) {
    ASSERT_EQ(GetLiveMLObjCount(), 0u);
    UpdateAllMLObj();
    EXPECT_EQ(GetLiveMLObjCount(), 0u);
}

TEST_F(MLControlsTest, AKeyThePackLacksShowsItselfWithoutTipOrHelp) {
    Use(CLangPackHandle(new CLangPack));
    wxFrame* host = Host();
    auto* plain = new CMLButton(host, wxID_ANY, Key("&Switch"));
    EXPECT_EQ(Utf8(plain->GetLabel()), "&Switch");
    EXPECT_EQ(plain->GetToolTip(), nullptr);
    EXPECT_EQ(Utf8(plain->GetHelpText()), ""); // no help provider installed
    InstallHelpProvider();
    auto* helped = new CMLButton(host, wxID_ANY, Key("&Switch"));
    EXPECT_EQ(Utf8(helped->GetLabel()), "&Switch");
    EXPECT_EQ(Utf8(helped->GetHelpText()), "");
    EXPECT_EQ(helped->GetMLId(), plain->GetMLId()); // the record made for the key serves both
}

TEST_F(MLControlsTest, ListBoxWithoutKeyKeepsTheProgramsEntries) {
    Use(MakePack({{100, "k", {"L0"}}}));
    wxFrame* host = Host();
    auto* list = new CMLListBox(host, wxID_ANY);
    EXPECT_EQ(list->GetMLId(), 0u);
    list->Append("one");
    list->Append("two");
    SwitchTo(MakePack({{100, "k", {"L0"}}}, true));
    EXPECT_EQ(Items(*list), "one|two");
}

// A pack without the key makes up a record whose one label is the key: the text field and the
// list keep what the program put there, across a language change too.
TEST_F(MLControlsTest, AKeyThePackLacksLeavesTheProgramsTextAndEntries) {
    Use(MakePack({{100, "k", {"L0"}}}));
    wxFrame* host = Host();
    auto* text = new CMLTextCtrl(host, wxID_ANY, Key("txt.path"));
    auto* list = new CMLListBox(host, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                Key("list.version"));
    EXPECT_EQ(Utf8(text->GetValue()), "");
    text->ChangeValue("/games/StarCraft");
    list->Append("1.16.1");
    list->Append("1.15");
    UpdateAllMLObj();
    EXPECT_EQ(Utf8(text->GetValue()), "/games/StarCraft");
    EXPECT_EQ(Items(*list), "1.16.1|1.15");
    SwitchTo(MakePack({{100, "k", {"L1"}}}));
    EXPECT_EQ(Utf8(text->GetValue()), "/games/StarCraft");
    EXPECT_EQ(Items(*list), "1.16.1|1.15");
}

TEST_F(MLControlsTest, ARelabelIsNoEditOfATextControl) {
    Use(MakePack({{100, "txt.path", {"C:\\Games"}}}));
    wxFrame* host = Host();
    auto* text = new CMLTextCtrl(host, wxID_ANY, Key("txt.path"));
    int events = 0;
    text->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++events; });
    SwitchTo(MakePack({{100, "txt.path", {"D:\\Games"}}}));
    EXPECT_EQ(Utf8(text->GetValue()), "D:\\Games");
    EXPECT_EQ(events, 0);
}

// --- what the screen shows ----------------------------------------------------------------

// Where the pixels that pass the test lie on average across an image, from 0 (left edge) to 1
// (right edge); -1 when there are none.
double Centre(const wxImage& image, bool (*test)(int r, int g, int b)) {
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (test(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))) {
                sum += x;
                ++count;
            }
    return count ? sum / count / image.GetWidth() : -1;
}
bool IsText(int r, int g, int b) {
    return r + g + b < 3 * 100;
}
bool IsRed(int r, int g, int b) {
    return r > 150 && g < 60 && b < 60;
}

// A small window holding one of each control, its texts from the current pack.
struct ControlsWindow {
    CMLFrame* frame = new CMLFrame;
    CMLStaticBox* box;
    CMLStaticText* text;
    CMLTextCtrl* entry;
    CMLBitmapButton* bitmap;
    CMLButton* button;
    CMLListBox* list;

    ControlsWindow() {
        frame->Create(nullptr, wxID_ANY, Key("title"), wxPoint(20, 20), wxSize(380, 240));
        box = new CMLStaticBox(frame, wxID_ANY, Key("box"));
        auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
        text = new CMLStaticText(box, wxID_ANY, Key("text"));
        boxSizer->Add(text, 0, wxEXPAND | wxALL, 5);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        entry = new CMLTextCtrl(box, wxID_ANY, Key("entry"));
        bitmap = new CMLBitmapButton(box, wxID_ANY, RedSquare());
        bitmap->SetMLKey(Key("bitmap"));
        button = new CMLButton(box, wxID_ANY, Key("button"));
        row->Add(entry, 1, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
        row->Add(bitmap, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
        row->Add(button, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
        boxSizer->Add(row, 0, wxEXPAND);
        list = new CMLListBox(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, Key("list"));
        boxSizer->Add(list, 1, wxEXPAND | wxALL, 5);
        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(boxSizer, 1, wxEXPAND | wxALL, 5);
        frame->SetSizer(top);
        frame->Show();
        Refresh();
    }
    void Refresh() {
        frame->Layout();
        PumpEvents(400);
    }
};

std::vector<PackRecord> ControlTexts(const std::vector<std::string>& texts) {
    const char* keys[] = {"title", "box", "text", "entry", "bitmap", "button", "list"};
    std::vector<PackRecord> records;
    for (size_t i = 0; i < texts.size(); ++i)
        records.push_back({uint32_t(100 + i), keys[i], {texts[i]}, {"tip"}});
    records.back().labels.push_back(texts.back() + " 2");
    return records;
}

// The screen rows a control covers across the whole window. Only heights are compared: under
// a right-to-left layout the toolkit reports mirrored horizontal positions.
wxImage Band(const wxImage& shot, const ControlsWindow& w, const wxWindow& control) {
    const int top = control.GetScreenPosition().y - w.frame->GetScreenPosition().y;
    return shot.GetSubImage(
        wxRect(0, top, shot.GetWidth(), control.GetSize().y).Intersect(wxRect(shot.GetSize())));
}

double Mirrored(double centre) {
    return centre < 0 ? centre : 1 - centre;
}

// The texts sit at the side the pack reads from, and the row of controls runs from there.
void ExpectReadingDirection(const ControlsWindow& w, bool rtl, const std::string& shotName) {
    SCOPED_TRACE(shotName);
    const wxImage shot = Screenshot(*w.frame, ScreenshotFolder() + "/" + shotName);
    ASSERT_TRUE(shot.IsOk());
    struct {
        const char* what;
        double centre;
    } seen[] = {
        {"static text", Centre(Band(shot, w, *w.text), IsText)},
        {"list entries", Centre(Band(shot, w, *w.list), IsText)},
        // The row is the text entry, the bitmap button, the button: the bitmap sits near the
        // end the row runs to.
        {"bitmap", Mirrored(Centre(Band(shot, w, *w.bitmap), IsRed))},
    };
    for (const auto& s : seen) {
        SCOPED_TRACE(s.what);
        ASSERT_GE(s.centre, 0) << "not on the screen";
        if (rtl)
            EXPECT_GT(s.centre, 0.6);
        else
            EXPECT_LT(s.centre, 0.4);
    }
}

TEST_F(MLControlsTest, TheControlsFollowThePacksDirectionOnScreen) {
    const CLangPackHandle hebrew = MakePack(
        ControlTexts({"\xD7\x97\xD7\x9C\xD7\x95\xD7\x9F", "\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94",
                      "\xD7\xA0\xD7\xaa\xD7\x99\xD7\x91:", "\xD7\x9B\xD7\x95\xD7\x9F C", "",
                      "\xD7\x94\xD7\x97\xD7\x9C\xD7\xA3", "\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94"}),
        true);
    const CLangPackHandle english =
        MakePack(ControlTexts({"Window", "Version", "Path:", "Drive C", "", "Switch", "Release"}));
    Use(hebrew);
    ControlsWindow w;
    ExpectReadingDirection(w, true, "controls-rtl.png");
    SwitchTo(english);
    w.Refresh();
    ExpectReadingDirection(w, false, "controls-ltr.png");
}

} // namespace
