#include "wxml/memvfs.h"
#include "wxml/vvolfs.h"

#include "wxml/tests/vfs_helpers.h"

#include "runtime/tests/text_helpers.h"
#include "runtime/textconv.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <memory>
#include <string>
#include <vector>

namespace Dunmere::wxML {
namespace {

using namespace Dunmere::Testing;

// --- locations ---------------------------------------------------------------------------------

TEST(VfsPath, NormalisesAndSplitsLocations) {
    // Both handlers cut the normalised location: memvfs at its last "\" (directory, file),
    // vvol at its first (volume name, path inside it).
    struct CASE {
        std::u16string location, normal, dir, file, volume, path;
    };
    const std::vector<CASE> cases = {
        {u"", u"", u"", u"", u"", u""},
        {u"//about/logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"\\about\\logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"about/./logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"about//logo.bmp/", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"about/x/../logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"logo.bmp", u"logo.bmp", u"", u"logo.bmp", u"", u"logo.bmp"},
        {u"about/.", u"about", u"", u"about", u"", u"about"},
        {u"//info/1.09/patch.htm", u"info\\1.09\\patch.htm", u"info\\1.09", u"patch.htm", u"info",
         u"1.09\\patch.htm"},
        // ".." takes back the name before it and never climbs above the top, in every form.
        {u"/../about/logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"../about/logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"a/../../about/logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about",
         u"logo.bmp"},
        {u"about/logo.bmp/x/..", u"about\\logo.bmp", u"about", u"logo.bmp", u"about", u"logo.bmp"},
        {u"info/1.09/..", u"info", u"", u"info", u"", u"info"},
        {u"a/./../about/logo.bmp", u"about\\logo.bmp", u"about", u"logo.bmp", u"about",
         u"logo.bmp"},
        {u"..", u"", u"", u"", u"", u""},
        {u"../..", u"", u"", u"", u"", u""},
        // Names that merely hold dots are names.
        {u".../a..b/.c", u"...\\a..b\\.c", u"...\\a..b", u".c", u"...", u"a..b\\.c"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(Text(WCtoUtf8(Wide(c.location))));
        EXPECT_EQ(Text(NormalizeVfsPath(Wide(c.location))), c.normal);
        wstringEx dir = u"stale"_wx;
        EXPECT_EQ(Text(SplitDirFile(Wide(c.location), dir)), c.file);
        EXPECT_EQ(Text(dir), c.dir);
        wstringEx volume = u"stale"_wx;
        EXPECT_EQ(Text(SplitVolumePath(Wide(c.location), volume)), c.path);
        EXPECT_EQ(Text(volume), c.volume);
    }
}

TEST(VfsPath, EachHandlerAnswersItsOwnProtocolInAnyCase) {
    CWxMemVfs memvfs;
    CWxVVolFs vvol;
    struct CASE {
        const char* location;
        bool memvfs, vvol;
    };
    for (const CASE& c : std::vector<CASE>{
             {"memvfs://about/logo.bmp", true, false},
             {"MemVfs://about/logo.bmp", true, false},
             {"vvol://info/patch.htm", false, true},
             {"VVOL:info/patch.htm", false, true},
             {"file:/memvfs/logo.bmp", false, false},
             {"memvfsx://about/logo.bmp", false, false},
             {"about/logo.bmp", false, false},
         }) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(memvfs.CanOpen(c.location), c.memvfs);
        EXPECT_EQ(vvol.CanOpen(c.location), c.vvol);
    }
}

// --- opening files -------------------------------------------------------------------------------

class CWxMemVfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CWxMemVfs::AddFile(u"about"_wx, u"logo.bmp"_wx, Bytes("BM logo"));
        CWxMemVfs::AddFile(u"about"_wx, u"page.htm"_wx, Bytes("<p>about</p>"));
    }
    // The store outlives every test of the process.
    void TearDown() override { CWxMemVfs::RemoveDir(wstringEx()); }

    // The file's bytes, or "(null)" when it does not open.
    std::string Open(const wxString& location) {
        std::unique_ptr<wxFSFile> file(fs.OpenFile(location));
        return file ? ReadAll(*file->GetStream()) : "(null)";
    }

    CRegisteredHandler<CWxMemVfs> handler;
    wxFileSystem fs;
};

TEST_F(CWxMemVfsTest, EveryFormOfALocationOpensTheSameFile) {
    for (const char* location : {
             "memvfs://about/logo.bmp",
             "MEMVFS://about/logo.bmp",
             "memvfs:\\\\about\\logo.bmp",
             "memvfs://about/./logo.bmp",
             "memvfs://about/icons/../logo.bmp",
             "memvfs://ABOUT/Logo.BMP",
             "memvfs://../about/logo.bmp",
             "memvfs://about/logo.bmp#top",
         }) {
        SCOPED_TRACE(location);
        EXPECT_EQ(Open(location), "BM logo");
        // The handler itself, as the toolkit's file system may hand it any of these.
        std::unique_ptr<wxFSFile> file(handler->OpenFile(fs, location));
        ASSERT_TRUE(file);
        EXPECT_EQ(ReadAll(*file->GetStream()), "BM logo");
    }
}

TEST_F(CWxMemVfsTest, AFileCarriesItsLocationTypeAndAnchor) {
    std::unique_ptr<wxFSFile> page(fs.OpenFile("memvfs://about/page.htm#part"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetLocation(), "memvfs://about/page.htm#part");
    // ".htm" is HTML whatever the system's MIME database says.
    EXPECT_EQ(page->GetMimeType(), "text/html");
    EXPECT_EQ(page->GetAnchor(), "part");
    EXPECT_EQ(page->GetStream()->GetLength(), 12);

    std::unique_ptr<wxFSFile> logo(fs.OpenFile("memvfs://about/logo.bmp"));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->GetMimeType(), "image/bmp");
    EXPECT_EQ(logo->GetAnchor(), "");
}

TEST_F(CWxMemVfsTest, AMissingFileGivesNullAndOneLogRecord) {
    CLogCapture log;
    EXPECT_EQ(Open("memvfs://about/none.bmp"), "(null)");
    std::vector<LOG_ENTRY> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].channel, u"wxml.memvfs");
    const std::u16string head = u"CWxMemVfs::OpenFile - failed open file\n"
                                u"  location = memvfs://about/none.bmp\n@ ";
    EXPECT_EQ(entries[0].text.substr(0, head.size()), head);
    EXPECT_GT(entries[0].text.size(), head.size()); // the store's own message follows

    EXPECT_EQ(Open("memvfs://nowhere/logo.bmp"), "(null)");
    EXPECT_EQ(log.Entries().size(), 2u);
}

TEST_F(CWxMemVfsTest, AStreamReadsTheStoredBytesInPlace) {
    std::unique_ptr<wxFSFile> first(fs.OpenFile("memvfs://about/logo.bmp"));
    std::unique_ptr<wxFSFile> second(fs.OpenFile("memvfs://about/logo.bmp"));
    ASSERT_TRUE(first && second);
    auto* a = dynamic_cast<wxMemoryInputStream*>(first->GetStream());
    auto* b = dynamic_cast<wxMemoryInputStream*>(second->GetStream());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetInputStreamBuffer()->GetBufferStart(),
              b->GetInputStreamBuffer()->GetBufferStart());
}

TEST_F(CWxMemVfsTest, AnOpenStreamOutlivesTheChangeOfItsFile) {
    // Large enough to be given back to the system once freed, so a stream reading freed
    // bytes would fault.
    const std::string big(1 << 20, 'x');
    CWxMemVfs::AddFile(u"big"_wx, u"page.htm"_wx, Bytes(big));
    CWxMemVfs::AddFile(u"big"_wx, u"other.htm"_wx, Bytes(big));
    std::unique_ptr<wxFSFile> removed(fs.OpenFile("memvfs://big/page.htm"));
    std::unique_ptr<wxFSFile> replaced(fs.OpenFile("memvfs://big/other.htm"));
    ASSERT_TRUE(removed && replaced);
    CWxMemVfs::AddFile(u"big"_wx, u"other.htm"_wx, Bytes("new"));
    EXPECT_EQ(Open("memvfs://big/other.htm"), "new");
    CWxMemVfs::RemoveDir(u"big"_wx);
    EXPECT_EQ(Open("memvfs://big/page.htm"), "(null)");

    EXPECT_EQ(ReadAll(*removed->GetStream()), big);
    EXPECT_EQ(ReadAll(*replaced->GetStream()), big);
}

TEST_F(CWxMemVfsTest, AStreamReadsToItsEnd) {
    std::unique_ptr<wxFSFile> file(fs.OpenFile("memvfs://about/logo.bmp"));
    ASSERT_TRUE(file);
    wxInputStream& stream = *file->GetStream();
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4).LastRead(), 4u);
    EXPECT_EQ(stream.Read(buffer, 4).LastRead(), 3u);
    EXPECT_EQ(stream.Read(buffer, 4).LastRead(), 0u);
    EXPECT_EQ(stream.GetLastError(), wxSTREAM_EOF);
}

TEST_F(CWxMemVfsTest, AddingReplacesAndRemovingTakesTheWholeDirectory) {
    CWxMemVfs::AddFile(u"about"_wx, u"LOGO.BMP"_wx, Bytes("BM new"));
    CWxMemVfs::AddFile(u"about\\icons"_wx, u"a.png"_wx, Bytes("png"));
    CWxMemVfs::AddFile(wstringEx(), u"top.htm"_wx, Bytes("top"));
    EXPECT_EQ(Open("memvfs://about/logo.bmp"), "BM new");
    EXPECT_EQ(Open("memvfs://about/icons/a.png"), "png");
    EXPECT_EQ(Open("memvfs:top.htm"), "top");

    CLogCapture log;
    CWxMemVfs::RemoveDir(u"missing"_wx);
    CWxMemVfs::RemoveDir(u"About"_wx);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(Open("memvfs://about/icons/a.png"), "(null)");
    EXPECT_EQ(Open("memvfs://about/logo.bmp"), "(null)");
    EXPECT_EQ(Open("memvfs:top.htm"), "top");
}

// --- searching -----------------------------------------------------------------------------------

class CWxMemVfsFindTest : public CWxMemVfsTest {
protected:
    void SetUp() override {
        CWxMemVfsTest::SetUp(); // about: logo.bmp, page.htm
        CWxMemVfs::AddFile(u"about"_wx, u"badge.bmp"_wx, Bytes("BM badge"));
        CWxMemVfs::AddFile(u"about\\icons"_wx, u"a.bmp"_wx, Bytes("BM a"));
        CWxMemVfs::AddFile(u"about\\banners"_wx, u"b.bmp"_wx, Bytes("BM b"));
        CWxMemVfs::AddFile(wstringEx(), u"top.bmp"_wx, Bytes("BM top"));
    }

    // Everything one search hands out, FindFirst then FindNext until the empty string.
    template <class Find>
    static std::vector<std::u16string> Results(Find find, wxFileSystemHandler& next) {
        std::vector<std::u16string> results;
        for (wxString r = find(); !r.empty(); r = next.FindNext())
            results.push_back(U16(r));
        EXPECT_EQ(next.FindNext(), "");
        return results;
    }
    std::vector<std::u16string> Search(const wxString& spec, int flags) {
        return Results([&] { return handler->FindFirst(spec, flags); }, *handler);
    }
};

TEST_F(CWxMemVfsFindTest, ResultsComeFilesFirstEachKindFromTheLast) {
    using R = std::vector<std::u16string>;
    // The store keeps names in their order ignoring case: badge, logo, page; banners, icons.
    EXPECT_EQ(Search("memvfs://about/*.bmp", wxFILE), (R{u"about\\logo.bmp", u"about\\badge.bmp"}));
    EXPECT_EQ(Search("memvfs://about/*", wxDIR), (R{u"icons", u"banners"}));
    EXPECT_EQ(Search("memvfs://about/*", 0), (R{u"about\\page.htm", u"about\\logo.bmp",
                                                u"about\\badge.bmp", u"icons", u"banners"}));
    // Names match ignoring case; the directory part is spelled as the search asked.
    EXPECT_EQ(Search("MEMVFS://ABOUT/?OGO.BMP", wxFILE), (R{u"ABOUT\\logo.bmp"}));
    EXPECT_EQ(Search("memvfs://about/icons/*", wxFILE), (R{u"about\\icons\\a.bmp"}));
    // Without a directory part, the names of the top have one "\" in front.
    EXPECT_EQ(Search("memvfs:*.bmp", wxFILE), (R{u"\\top.bmp"}));
    EXPECT_EQ(Search("memvfs:*", wxDIR), (R{u"about"}));
}

TEST_F(CWxMemVfsFindTest, NothingForAMissingDirectoryOrOtherFlags) {
    EXPECT_TRUE(Search("memvfs://nowhere/*", 0).empty());
    EXPECT_TRUE(Search("memvfs://about/*.gif", 0).empty());
    EXPECT_TRUE(Search("memvfs://about/*", wxDIR | wxFILE).empty());
    EXPECT_TRUE(Search("memvfs://about/*", 4).empty());
}

TEST_F(CWxMemVfsFindTest, TheToolkitsFileSystemFindsThroughTheHandler) {
    // It hands the handler the search pattern with its protocol, and "/" for every "\".
    auto find = [&](const wxString& spec, int flags) {
        return Results([&] { return fs.FindFirst(spec, flags); }, *handler);
    };
    using R = std::vector<std::u16string>;
    EXPECT_EQ(find("memvfs://about/*.bmp", wxFILE), (R{u"about\\logo.bmp", u"about\\badge.bmp"}));
    EXPECT_EQ(find("memvfs:about\\*", wxDIR), (R{u"icons", u"banners"}));
    // A new search starts afresh.
    EXPECT_EQ(fs.FindFirst("memvfs://about/*.bmp", wxFILE), "about\\logo.bmp");
    EXPECT_EQ(fs.FindFirst("memvfs://about/page.*", wxFILE), "about\\page.htm");
    EXPECT_EQ(fs.FindNext(), "");
}

} // namespace
} // namespace Dunmere::wxML
