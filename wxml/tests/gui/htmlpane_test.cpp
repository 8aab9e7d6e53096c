// The HTML pane on screen: the word cells its parser makes, pages read from a packed volume
// through "vvol" locations, and CJK text wrapping in a narrow pane.
#include "wxml/htmlpage.h"
#include "wxml/vvolfs.h"

#include "wxml/tests/gui/gui_harness.h"
#include "wxml/tests/gui/mlpacks.h"
#include "wxml/tests/vfs_helpers.h"

#include "tools/pack/packvolume.h"
#include "tools/pack/readvolume.h"

#include "runtime/tests/text_helpers.h"
#include "runtime/textconv.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/html/htmlcell.h>
#include <wx/sizer.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace Dunmere::wxML {
namespace {

using namespace Dunmere::Testing;
namespace fs = std::filesystem;

struct WORD_CELL {
    std::u16string text;
    bool breakBefore;
    wxRect rect; // in the page
};

void CollectWords(const wxHtmlCell* cell, const wxHtmlCell* root, std::vector<WORD_CELL>& out) {
    for (; cell; cell = cell->GetNext()) {
        if (auto* word = dynamic_cast<const wxHtmlWordCell*>(cell)) {
            out.push_back(
                {U16(word->ConvertToText(nullptr)), word->IsLinebreakAllowed(),
                 wxRect(word->GetAbsPos(root), wxSize(word->GetWidth(), word->GetHeight()))});
        }
        CollectWords(cell->GetFirstChild(), root, out);
    }
}

// The word cells of the page the pane shows, in reading order.
std::vector<WORD_CELL> Words(const wxHtmlWindow& pane) {
    std::vector<WORD_CELL> words;
    const wxHtmlCell* root = pane.GetInternalRepresentation();
    CollectWords(root, root, words);
    return words;
}

class CHtmlPaneTest : public ::testing::Test {
protected:
    void Show(const wxSize& size) {
        frame = new wxFrame(nullptr, wxID_ANY, "pane", wxPoint(0, 0), size);
        pane = new CHtmlPane(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(pane, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        PumpEvents(200);
    }

    wxFrame* frame = nullptr;
    CHtmlPane* pane = nullptr;
};

TEST_F(CHtmlPaneTest, TheParserCutsCjkTextIntoWordCells) {
    Show(wxSize(400, 200));
    using W = std::vector<std::pair<std::u16string, bool>>; // text, break allowed before it
    struct CASE {
        const char* body;
        W words;
    };
    const std::vector<CASE> cases = {
        // The first CJK character may start a line although "x" ends without a blank; the
        // last one keeps to it.
        {"x<i>中文</i>", {{u"x", true}, {u"中", true}, {u"文", false}}},
        // A full stop stays with its character, the blank ends the word.
        {"中. b", {{u"中. ", true}, {u"b", true}}},
        // Blanks after a blank add nothing, also across tags.
        {"a <b> </b>c", {{u"a ", true}, {u"c", true}}},
        // U+00A0 inside Latin text ends the word, and shows as a space.
        {"a&nbsp;b", {{u"a ", true}, {u"b", true}}},
        {"two  words", {{u"two ", true}, {u"words", true}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.body);
        pane->SetPage(
            wxString::FromUTF8(std::string("<html><body><p>") + c.body + "</p></body></html>"));
        W got;
        for (const WORD_CELL& w : Words(*pane))
            got.emplace_back(w.text, w.breakBefore);
        EXPECT_EQ(got, c.words);
    }
    // Preformatted text is the toolkit's: one cell per line, blanks kept.
    pane->SetPage(wxString::FromUTF8("<html><body><pre>中文  a&nbsp;b</pre></body></html>"));
    std::vector<WORD_CELL> pre = Words(*pane);
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(pre[0].text, u"中文  a b");
}

// Pages of a volume packed the way the application's own is: a GBK and a UTF-8 page, each
// declaring its charset, the first linking to the second and showing a picture beside it.
class CHtmlPaneVolumeTest : public CHtmlPaneTest {
protected:
    void SetUp() override {
        folder = MakeTempFolder("html-pane");
        const fs::path info = folder / "tree" / "info";
        fs::create_directories(info);
        const stringEx gbk = GainConvByName("gbk"_sx)->EncodeFromWide(u"简体中文页面"_wx);
        Write(info / "gbk.htm",
              "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
              "charset=gbk\"><title>GBK</title></head><body><p>" +
                  std::string(gbk.data(), gbk.size()) +
                  "</p><p><a href=\"utf8.htm#end\">next</a></p><img src=\"dot.png\"></body>"
                  "</html>");
        Write(info / "utf8.htm",
              "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
              "charset=utf-8\"></head><body><p>繁體中文頁面</p><p><a name=\"end\">end</a>"
              "</p></body></html>");
        // blanks past the longest page read, packed into a few kilobytes
        Write(info / "long.htm", "<html><body><p>" + std::string(kHtmlPageLimit, ' ') + "</p>");
        wxImage dot(24, 24);
        dot.SetRGB(wxRect(0, 0, 24, 24), 255, 0, 0);
        ASSERT_TRUE(
            dot.SaveFile(wxString::FromUTF8((info / "dot.png").string()), wxBITMAP_TYPE_PNG));
        const wstringEx volumeFile = Utf8toWC(Narrow((folder / "pages.cv").string()));
        Tools::PackVolumeFile(Utf8toWC(Narrow((folder / "tree").string())), volumeFile,
                              Tools::PACK_OPTIONS());
        CWxVVolFs::SetDefaultVolume(Tools::OpenPackedVolume(volumeFile));
    }
    void TearDown() override {
        CWxVVolFs::SetDefaultVolume(CVVolHandle());
        fs::remove_all(folder);
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path folder;
    CRegisteredHandler<CWxVVolFs> handler;
};

TEST_F(CHtmlPaneVolumeTest, PagesInTheirOwnCharsetsLinksAndPicturesResolve) {
    Show(wxSize(400, 300));
    ASSERT_TRUE(pane->LoadPage("vvol://info/gbk.htm"));
    PumpEvents(300);
    EXPECT_EQ(pane->GetOpenedPage(), "vvol://info/gbk.htm");
    EXPECT_EQ(pane->GetOpenedPageTitle(), "GBK");
    EXPECT_NE(U16(pane->ToText()).find(u"简体中文页面"), std::u16string::npos)
        << Utf8(pane->ToText());
    // The picture next to the page is drawn: a red square.
    wxImage shot = Screenshot(*pane, ScreenshotFolder() + "/html_gbk_page.png");
    size_t red = 0;
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
            if (shot.GetRed(x, y) > 200 && shot.GetGreen(x, y) < 60 && shot.GetBlue(x, y) < 60)
                ++red;
    EXPECT_GE(red, 24u * 24u);

    // Following the page's link: relative to the page, with its anchor.
    pane->OnLinkClicked(wxHtmlLinkInfo("utf8.htm#end"));
    PumpEvents(100);
    EXPECT_EQ(pane->GetOpenedPage(), "vvol://info/utf8.htm#end");
    EXPECT_EQ(pane->GetOpenedAnchor(), "end");
    EXPECT_NE(U16(pane->ToText()).find(u"繁體中文頁面"), std::u16string::npos)
        << Utf8(pane->ToText());
    EXPECT_TRUE(TakeLog().empty());

    EXPECT_FALSE(pane->LoadPage("vvol://info/missing.htm"));
    std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Unable to open requested HTML document: vvol://info/missing.htm"),
              std::string::npos);
}

// A page longer than the pane reads is not shown: the pane says so in the pack's words, and
// shows the next page as before.
TEST_F(CHtmlPaneVolumeTest, APageTooLongToReadIsRefusedAndThePaneSaysSo) {
    const CLangPackHandle saved = GetLangPack();
    SetLangPack(MakeUtf8Pack({{900075,
                               "info.pagetoolong",
                               {},
                               {},
                               {"<html><body><p>This page is too long to be shown.</p>"
                                "</body></html>"}}}));
    Show(wxSize(400, 300));
    ASSERT_TRUE(pane->LoadPage("vvol://info/gbk.htm"));
    EXPECT_FALSE(pane->LoadPage("vvol://info/long.htm"));
    PumpEvents(200);
    EXPECT_EQ(U16(pane->ToText().Trim(false)), u"This page is too long to be shown.");
    Screenshot(*pane, ScreenshotFolder() + "/html_page_too_long.png");
    EXPECT_TRUE(pane->LoadPage("vvol://info/utf8.htm"));
    EXPECT_NE(U16(pane->ToText()).find(u"繁體中文頁面"), std::u16string::npos);
    SetLangPack(saved);
}

// A page a damaged block cuts short is not shown as if whole: the pane says it cannot be read,
// and shows the next page as before. The page is two blocks of a real volume, the second
// overwritten with zeros.
TEST_F(CHtmlPaneVolumeTest, APageCutShortByADamagedBlockIsNotShown) {
    const CLangPackHandle saved = GetLangPack();
    SetLangPack(MakeUtf8Pack({{900076,
                               "info.pageunreadable",
                               {},
                               {},
                               {"<html><body><p>This page cannot be read.</p></body></html>"}}}));
    const fs::path tree = folder / "damaged" / "info";
    fs::create_directories(tree);
    Write(tree / "cut.htm", "<html><body><p>" + std::string(8192 - 33, 'n') + "</p></body></html>");
    const fs::path file = folder / "damaged.cv";
    Tools::PACK_OPTIONS options;
    options.blockSize = 4096;
    Tools::PackVolumeFile(Utf8toWC(Narrow((folder / "damaged").string())),
                          Utf8toWC(Narrow(file.string())), options);
    std::string volume;
    {
        std::ifstream in(file, std::ios::binary);
        volume.assign(std::istreambuf_iterator<char>(in), {});
    }
    // the only file's region starts right after the header: two index entries, then the blocks
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | uint8_t(volume[at + size_t(i)]);
        return v;
    };
    const size_t blocks = 86 + 24;
    const size_t second = blocks + size_t(le(86 + 12, 8));
    std::fill_n(volume.begin() + long(second), size_t(le(86 + 20, 4)), '\0');
    Write(file, volume);
    CWxVVolFs::SetDefaultVolume(Tools::OpenPackedVolume(Utf8toWC(Narrow(file.string()))));

    Show(wxSize(400, 300));
    EXPECT_FALSE(pane->LoadPage("vvol://info/cut.htm"));
    PumpEvents(200);
    EXPECT_EQ(U16(pane->ToText().Trim(false)), u"This page cannot be read.");
    Screenshot(*pane, ScreenshotFolder() + "/html_page_unreadable.png");
    SetLangPack(saved);
}

// CJK type has no slanted face: inside <i> it stays upright, while Latin text leans.
TEST_F(CHtmlPaneTest, CjkTextStaysUprightInItalics) {
    Show(wxSize(300, 100));
    auto shot = [&](const char* body) {
        pane->SetPage(
            wxString::FromUTF8(std::string("<html><body><p>") + body + "</p></body></html>"));
        pane->Refresh();
        pane->Update();
        PumpEvents(200);
        return Screenshot(*pane);
    };
    EXPECT_EQ(CountPixelsDiffering(shot("中文字"), shot("<i>中文字</i>")), 0u);
    EXPECT_EQ(CountPixelsDiffering(shot("a 中文字"), shot("a <i>中文字</i>")), 0u);
    EXPECT_GT(CountPixelsDiffering(shot("abc"), shot("<i>abc</i>")), 0u);
}

TEST_F(CHtmlPaneTest, ALineOfCjkTextWrapsInANarrowPane) {
    Show(wxSize(180, 300));
    pane->SetPage(wxString::FromUTF8(
        "<html><body><p>多语言界面的帮助页面显示中文文本时应当在窄窗口中自动换行。"
        "</p></body></html>"));
    PumpEvents(300);
    const std::vector<WORD_CELL> words = Words(*pane);
    ASSERT_GT(words.size(), 20u);
    std::set<int> lines;
    const int width = pane->GetClientSize().GetWidth();
    for (const WORD_CELL& w : words) {
        lines.insert(w.rect.GetTop());
        EXPECT_LE(w.rect.GetRight(), width) << Utf8(ToWxString(Wide(w.text)));
    }
    EXPECT_GT(lines.size(), 2u);
    wxImage shot = Screenshot(*pane, ScreenshotFolder() + "/html_cjk_wrap.png");
    ASSERT_TRUE(shot.IsOk());
    // Dark pixels of the glyphs lie on each of the lines.
    for (int top : lines) {
        const wxRect band(0, top, shot.GetWidth(), words.front().rect.GetHeight());
        EXPECT_GT(CountPixelsUnlike(shot.GetSubImage(band.Intersect(wxRect(shot.GetSize()))),
                                    *wxWHITE, 64),
                  30u)
            << "line at " << top;
    }
}

} // namespace
} // namespace Dunmere::wxML
