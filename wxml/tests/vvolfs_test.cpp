/*
 * Tests the "vvol" file-system handler and its input stream over virtual files. The fixture builds
 * a CMapVolume with a small tree, makes it the default volume and registers the handler for the
 * test's lifetime. Locations are then opened or searched either through a wxFileSystem or through
 * the handler directly. Resolution ignores case, takes either slash and handles ".", ".." and a
 * "#anchor". Failures give a null file or an empty search, with one log record each on
 * wxml.vvolvfs. The stream tests wrap a CMapVFile whose shared MAP_FILE sets the chunk size, the
 * reported size and a failing offset.
 */
#include "wxml/vvolfs.h"

#include "wxml/tests/vfs_helpers.h"

#include "volume/tests/map_volume.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Dunmere::wxML {
namespace {

using namespace Dunmere::Testing;

// Members are built in declaration order, so volume owns map before SetUp runs. The raw map
// pointer lets tests add entries after the handle owns it.
class CWxVVolFsTest : public ::testing::Test {
protected:
    ~CWxVVolFsTest() noexcept override = default;
    void SetUp() override {
        map->AddFile(u"info\\1.09\\patch.htm"_wx, "<p>1.09</p>");
        map->AddFile(u"info\\1.09\\notes.htm"_wx, "<p>notes</p>");
        map->AddDir(u"info\\1.09\\img"_wx);
        map->AddDir(u"info\\1.09\\css"_wx);
        map->AddFile(u"top.htm"_wx, "<p>top</p>");
        // The default volume is set after the tree is built, and TearDown clears it so no test
        // inherits another's volume.
        CWxVVolFs::SetDefaultVolume(volume);
    }
    void TearDown() override { CWxVVolFs::SetDefaultVolume(CVVolHandle()); }

    // "(null)" tells a failed open apart from a file with empty content.
    std::string Open(const wxString& location) {
        std::unique_ptr<wxFSFile> file(fs.OpenFile(location));
        return file ? ReadAll(*file->GetStream()) : "(null)";
    }
    // Collects names until FindNext returns an empty string.
    std::vector<std::u16string> Search(const wxString& spec, int flags) {
        std::vector<std::u16string> results;
        for (wxString r = fs.FindFirst(spec, flags); !r.empty(); r = fs.FindNext())
            results.push_back(U16(r));
        return results;
    }

    CMapVolume* map = new CMapVolume;
    CVVolHandle volume{map};
    // Registered for the fixture's lifetime; its destructor removes the handler and deletes it.
    CRegisteredHandler<CWxVVolFs> handler;
    wxFileSystem fs;
};

TEST_F(CWxVVolFsTest, TheFirstNameIsADirectoryOfTheDefaultVolume) {
    for (const char* location : {
             "vvol://info/1.09/patch.htm",
             "VVOL://info/1.09/patch.htm",
             "vvol:\\\\info\\1.09\\patch.htm",
             "vvol://info/./1.09/patch.htm",
             "vvol://INFO/1.09/Patch.HTM",
             "vvol://info/1.09/img/../patch.htm#fixes",
         }) {
        SCOPED_TRACE(location);
        EXPECT_EQ(Open(location), "<p>1.09</p>");
        // Calling the handler directly with the same location must give the same content as going
        // through wxFileSystem.
        std::unique_ptr<wxFSFile> file(handler->OpenFile(fs, location));
        ASSERT_TRUE(file);
        EXPECT_EQ(ReadAll(*file->GetStream()), "<p>1.09</p>");
    }
    // A single name is a file of the default volume itself.
    EXPECT_EQ(Open("vvol://top.htm"), "<p>top</p>");
    // ".." leads back to the default volume's top, never above it.
    EXPECT_EQ(Open("vvol://info/1.09/../../../top.htm"), "<p>top</p>");
}

TEST_F(CWxVVolFsTest, AFileCarriesItsLocationTypeAndAnchor) {
    std::unique_ptr<wxFSFile> file(fs.OpenFile("vvol://info/1.09/patch.htm#fixes"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetLocation(), "vvol://info/1.09/patch.htm#fixes");
    EXPECT_EQ(file->GetMimeType(), "text/html");
    EXPECT_EQ(file->GetAnchor(), "fixes");
    EXPECT_TRUE(dynamic_cast<CWxVFileInputStream*>(file->GetStream()));
}

TEST_F(CWxVVolFsTest, FailuresToOpenAreLoggedAndGiveNull) {
    CLogCapture log;
    EXPECT_EQ(Open("vvol://info/1.09/missing.htm"), "(null)");
    EXPECT_EQ(Open("vvol://nodir/patch.htm"), "(null)"); // the default volume has no "nodir"
    std::vector<LOG_ENTRY> entries = log.Entries();
    // Exactly one record is logged per failed open, and none otherwise.
    ASSERT_EQ(entries.size(), 2u);
    const std::u16string head = u"CWxVVolFs::OpenFile - failed open file\n  location = ";
    for (const LOG_ENTRY& e : entries) {
        EXPECT_EQ(e.channel, u"wxml.vvolvfs");
        EXPECT_EQ(e.text.substr(0, head.size()), head);
    }
    // Each record's text is the head, then the location, a newline, "@ " and the volume's own
    // error.
    EXPECT_EQ(entries[0].text.substr(head.size()),
              u"vvol://info/1.09/missing.htm\n@ CMapVolume::OpenFile - no such file");
    EXPECT_EQ(entries[1].text.substr(head.size()),
              u"vvol://nodir/patch.htm\n@ CMapVolume::OpenDir - no such directory");
}

TEST_F(CWxVVolFsTest, WithoutADefaultVolumeNothingOpensAndNothingIsLogged) {
    CWxVVolFs::SetDefaultVolume(CVVolHandle());
    // An empty name and the name "info" both find no volume once the default is cleared.
    EXPECT_FALSE(FindVolume(wstringEx()));
    EXPECT_FALSE(GetVolumeForName(u"info"_wx));
    CLogCapture log;
    EXPECT_EQ(Open("vvol://info/1.09/patch.htm"), "(null)");
    EXPECT_TRUE(Search("vvol://info/1.09/*", 0).empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(CWxVVolFsTest, TheDefaultVolumeIsReplacedAndReleased) {
    EXPECT_EQ(FindVolume(wstringEx()).Get(), map);
    EXPECT_EQ(volume.UseCount(), 2); // the fixture's and the map's
    auto* other = new CMapVolume;
    other->AddFile(u"top.htm"_wx, "<p>other</p>");
    CWxVVolFs::SetDefaultVolume(CVVolHandle(other));
    // After replacement only the fixture's handle still refers to the old map.
    EXPECT_EQ(volume.UseCount(), 1);
    EXPECT_EQ(Open("vvol://top.htm"), "<p>other</p>");
}

// Results are relative to the "info" directory and use backslashes. With no flags, files are
// listed before directories: notes.htm, patch.htm, css, img.
TEST_F(CWxVVolFsTest, SearchesListDirectoriesThenFilesHandedOutFromTheLast) {
    using R = std::vector<std::u16string>;
    // The toolkit's file system hands the handler the search pattern with its protocol.
    EXPECT_EQ(Search("vvol://info/1.09/*", 0),
              (R{u"1.09\\notes.htm", u"1.09\\patch.htm", u"1.09\\css", u"1.09\\img"}));
    EXPECT_EQ(Search("vvol://info/1.09/*", wxDIR), (R{u"1.09\\css", u"1.09\\img"}));
    // An uppercase protocol, directory and pattern still match the lowercase file.
    EXPECT_EQ(Search("VVOL://INFO/1.09/P*.HTM", wxFILE), (R{u"1.09\\patch.htm"}));
    // A pattern with no directory part searches the default volume's top.
    EXPECT_EQ(Search("vvol:*.htm", wxFILE), (R{u"top.htm"}));
    // Asking for both wxDIR and wxFILE gives nothing here.
    EXPECT_TRUE(Search("vvol://info/1.09/*", wxDIR | wxFILE).empty());
    // The handler itself, given what the file system gives it.
    EXPECT_EQ(handler->FindFirst("vvol://info/1.09/n*", 0), "1.09\\notes.htm");
    // The pattern "n*" matched only notes.htm, so FindNext has nothing left to hand out.
    EXPECT_EQ(handler->FindNext(), "");
}

TEST_F(CWxVVolFsTest, AFailedSearchIsLoggedAndFindsNothing) {
    // Adding "info" again returns its directory entry, whose failEnum makes listing it fail.
    map->AddDir(u"info"_wx).failEnum = true;
    CLogCapture log;
    EXPECT_TRUE(Search("vvol://info/*", 0).empty());
    EXPECT_TRUE(Search("vvol://nodir/*", 0).empty());
    std::vector<LOG_ENTRY> entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    const std::u16string head = u"CWxVVolFs::FindFirst - failed search file\n  spec = ";
    EXPECT_EQ(entries[0].channel, u"wxml.vvolvfs");
    EXPECT_EQ(entries[0].text.substr(0, head.size() + 15), head + u"vvol://info/*\n@");
    EXPECT_EQ(entries[1].text.substr(0, head.size() + 16), head + u"vvol://nodir/*\n@");
}

// --- the stream ------------------------------------------------------------------------------

class CWxVFileInputStreamTest : public ::testing::Test {
protected:
    // Every call makes a new CMapVFile over the same data, so settings changed on data before the
    // call apply to that stream.
    std::unique_ptr<CWxVFileInputStream> Stream() {
        return std::make_unique<CWxVFileInputStream>(
            CVFileHandle(new CMapVFile(data, u"a.htm"_wx)));
    }
    std::shared_ptr<MAP_FILE> data = [] {
        auto file = std::make_shared<MAP_FILE>();
        file->content = "0123456789";
        return file;
    }();
};

TEST_F(CWxVFileInputStreamTest, TheLastReadGivesTheRestAndTheNextNothingAtTheEnd) {
    // With a chunk of 3, a Read of 4 still yields 4, so the file's short reads are joined.
    for (uint32_t chunk : {UINT32_MAX, 3u}) { // the file gives everything asked, or 3 at most
        SCOPED_TRACE(chunk);
        data->chunk = chunk;
        auto stream = Stream();
        char buffer[4];
        EXPECT_EQ(stream->Read(buffer, 4).LastRead(), 4u);
        EXPECT_EQ(std::string(buffer, 4), "0123");
        EXPECT_EQ(stream->Read(buffer, 4).LastRead(), 4u);
        EXPECT_EQ(stream->Read(buffer, 4).LastRead(), 2u);
        EXPECT_EQ(std::string(buffer, 2), "89");
        EXPECT_EQ(stream->Read(buffer, 4).LastRead(), 0u);
        // A read at the end sets wxSTREAM_EOF, not a read error.
        EXPECT_EQ(stream->GetLastError(), wxSTREAM_EOF);
        EXPECT_TRUE(stream->Eof());
    }
}

TEST_F(CWxVFileInputStreamTest, SeeksInEveryModeAndIgnoresUnknownOnes) {
    auto stream = Stream();
    EXPECT_TRUE(stream->IsSeekable());
    // Worked positions: start plus 3 is 3, plus 2 from current is 5, and the ten-byte end minus 2
    // is 8.
    EXPECT_EQ(stream->SeekI(3), 3);
    EXPECT_EQ(stream->SeekI(2, wxFromCurrent), 5);
    EXPECT_EQ(stream->SeekI(-2, wxFromEnd), 8);
    EXPECT_EQ(stream->TellI(), 8);
    CLogCapture log;
    // Mode 3 is not a known wxSeekMode. The position stays 8, one record is logged, and the next
    // read starting at 8 yields "89".
    EXPECT_EQ(stream->SeekI(1, wxSeekMode(3)), 8);
    EXPECT_EQ(stream->TellI(), 8);
    std::vector<LOG_ENTRY> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].channel, u"wxml.vvol.stream");
    EXPECT_EQ(entries[0].text, u"unknown seek method: 3");
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, 4).LastRead(), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
}

TEST_F(CWxVFileInputStreamTest, TheLengthIsReportedInSixtyFourBits) {
    // 5<<30 plus 7 is 5368709127, which is beyond 32 bits, so a narrowed length would not compare
    // equal.
    data->reportedSize = (int64_t(5) << 30) + 7;
    EXPECT_EQ(Stream()->GetLength(), (wxFileOffset(5) << 30) + 7);
}

TEST_F(CWxVFileInputStreamTest, AFailingFileIsAReadErrorNotAnException) {
    // Reads succeed up to byte 6 and fail after it.
    data->failAfter = 6;
    auto stream = Stream();
    CLogCapture log;
    char buffer[10];
    // The six bytes before the failure are delivered, the stream sets a read error, and the file's
    // message is logged beneath the stream's own.
    EXPECT_NO_THROW(stream->Read(buffer, 10));
    EXPECT_EQ(stream->LastRead(), 6u);
    EXPECT_EQ(std::string(buffer, 6), "012345");
    EXPECT_EQ(stream->GetLastError(), wxSTREAM_READ_ERROR);
    std::vector<LOG_ENTRY> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].channel, u"wxml.vvol.stream");
    EXPECT_EQ(entries[0].text, u"CWxVFileInputStream::OnSysRead - failed reading vfile\n"
                               u"@ CMapVFile::Read - the block cannot be read");
}

TEST_F(CWxVFileInputStreamTest, TheStreamHoldsItsFileUntilItGoes) {
    CVFileHandle file(new CMapVFile(data, u"a.htm"_wx));
    auto stream = std::make_unique<CWxVFileInputStream>(file);
    // The stream holds its own reference to the handle while it lives and drops it when destroyed.
    EXPECT_EQ(file.UseCount(), 2);
    stream.reset();
    EXPECT_EQ(file.UseCount(), 1);
}

} // namespace
} // namespace Dunmere::wxML
