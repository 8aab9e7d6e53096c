#include "wxml/htmlpage.h"

#include "wxml/tests/vfs_helpers.h"
#include "wxml/vvolfs.h"

#include "volume/tests/map_volume.h"

#include "runtime/osconv.h"
#include "runtime/tests/conv_helpers.h"
#include "runtime/tests/text_helpers.h"
#include "runtime/textconv.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

using namespace Dunmere::Testing;

// --- the word splitter -----------------------------------------------------------------------

TEST(SplitHtmlText, CutsRunsIntoWordsALineMayBreakBetween) {
    struct CASE {
        std::u16string text;
        bool afterBlank;
        std::vector<std::pair<std::u16string, bool>> words; // text, break allowed before it
        bool afterBlankThen;
    };
    const std::vector<CASE> cases = {
        // CJK characters: each may start a line, but the run's last stays with the one before.
        {u"中文", false, {{u"中", true}, {u"文", false}}, false},
        {u"中文字", false, {{u"中", true}, {u"文", true}, {u"字", false}}, false},
        // Punctuation stays with the character before it; blanks end the word.
        {u"中. b", false, {{u"中. ", false}, {u"b", false}}, false},
        {u"中文。好", false, {{u"中", true}, {u"文。", true}, {u"好", false}}, false},
        {u"abc中def", false, {{u"abc中", true}, {u"def", false}}, false},
        {u"e.g.", false, {{u"e.", true}, {u"g.", false}}, false},
        // Latin words break at blanks only; a run of blanks is one space.
        {u"Hello  world", false, {{u"Hello ", false}, {u"world", false}}, false},
        {u"\t\n x", false, {{u" ", false}, {u"x", false}}, false},
        {u"end ", false, {{u"end ", false}}, true},
        // U+00A0 is a space separator: it ends the word and shows as a space.
        {u"a\u00a0b", false, {{u"a ", false}, {u"b", false}}, false},
        // After a blank, leading blanks are dropped, and a run of blanks only adds nothing.
        {u"  lead", true, {{u"lead", false}}, false},
        {u" \u3000 ", true, {}, true},
        // A blank between two tags, after a word, is the space between them.
        {u" ", false, {{u" ", false}}, true},
        {u"", true, {}, true},
        {u"", false, {}, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(Text(WCtoUtf8(Wide(c.text))));
        bool afterBlank = c.afterBlank;
        std::vector<HTML_WORD> words;
        SplitHtmlText(Wide(c.text), afterBlank, words);
        std::vector<std::pair<std::u16string, bool>> got;
        for (const HTML_WORD& w : words)
            got.emplace_back(Text(w.text), w.breakBefore);
        EXPECT_EQ(got, c.words);
        EXPECT_EQ(afterBlank, c.afterBlankThen);
    }
}

// --- reading pages ---------------------------------------------------------------------------

const std::string kGbk = "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4"; // 中文测试
const std::string kUtf8 = "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95";
const std::u16string kChinese = u"中文测试";

std::string Page(const std::string& metaCharset, const std::string& body) {
    std::string head;
    if (!metaCharset.empty())
        head =
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + metaCharset + "\">";
    return "<html><head>" + head + "</head><body><p>" + body + "</p></body></html>";
}

// A stream over bytes that may refuse to seek and may not know its length.
class CBytesStream : public wxInputStream {
public:
    CBytesStream(std::string bytes, bool seekable, bool knowsLength)
        : _bytes(std::move(bytes))
        , _seekable(seekable)
        , _knowsLength(knowsLength) {}

    wxFileOffset GetLength() const override {
        if (claimed >= 0) return claimed;
        return _knowsLength ? wxFileOffset(_bytes.size()) : wxInvalidOffset;
    }
    bool IsSeekable() const override { return _seekable; }
    size_t reads = 0;
    size_t largestRead = 0;  // the most bytes one read asked for
    wxFileOffset claimed = -1; // the length told, when not negative, whatever the bytes

protected:
    size_t OnSysRead(void* buffer, size_t size) override {
        ++reads;
        largestRead = std::max(largestRead, size);
        const size_t n = std::min(size, _bytes.size() - _pos);
        if (n == 0) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        _bytes.copy(static_cast<char*>(buffer), n, _pos);
        _pos += n;
        return n;
    }
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override {
        if (!_seekable || mode != wxFromStart) return wxInvalidOffset;
        _pos = size_t(offset);
        return offset;
    }
    wxFileOffset OnSysTell() const override {
        return _seekable ? wxFileOffset(_pos) : wxInvalidOffset;
    }

private:
    std::string _bytes;
    size_t _pos = 0;
    bool _seekable, _knowsLength;
};

std::u16string ReadPage(std::string bytes, const char* mime, bool seekable = true,
                        bool knowsLength = true) {
    wxFSFile file(new CBytesStream(std::move(bytes), seekable, knowsLength), "memvfs:page.htm",
                  mime, "", wxDateTime::Now());
    wxString page = "stale";
    EXPECT_EQ(wxML::ReadHtmlFile(file, page), wxML::EHtmlRead::Whole);
    return U16(page);
}

bool Holds(const std::u16string& page, const std::u16string& text) {
    return page.find(text) != std::u16string::npos;
}

TEST(ReadHtmlFile, TheCharsetOfTheMimeTypeBeatsTheMetaTag) {
    std::u16string page = ReadPage(Page("utf-8", kGbk), "text/html; charset=gbk");
    EXPECT_TRUE(Holds(page, u"<p>" + kChinese + u"</p>")) << Text(WCtoUtf8(Wide(page)));
}

TEST(ReadHtmlFile, TheMetaCharsetDecodesThePageOnEveryKindOfStream) {
    // A stream that cannot seek back, or does not know its length, still gives the whole page
    // in the declared charset.
    struct CASE {
        bool seekable, knowsLength;
    };
    for (const CASE& c :
         {CASE{true, true}, CASE{false, true}, CASE{true, false}, CASE{false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "seekable " << c.seekable << ", length known " << c.knowsLength);
        std::u16string page = ReadPage(Page("gbk", kGbk), "text/html", c.seekable, c.knowsLength);
        EXPECT_TRUE(Holds(page, u"<p>" + kChinese + u"</p>")) << Text(WCtoUtf8(Wide(page)));
        EXPECT_TRUE(Holds(page, u"charset=gbk"));
    }
}

TEST(ReadHtmlFile, WithoutACharsetThePageIsTheSystemsText) {
    EXPECT_EQ(ReadPage(Page("", kUtf8), "text/html"), Text(Utf8toWC(Narrow(Page("", kUtf8)))));
    EXPECT_EQ(ReadPage("", "text/html"), u"");
}

TEST(ReadHtmlFile, AFileWithoutStreamIsLoggedAndEmpty) {
    class CCapture : public wxLog {
    public:
        std::vector<std::pair<wxLogLevel, wxString>> records;

    protected:
        void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
            records.emplace_back(level, msg);
        }
    } capture;
    wxLog* previous = wxLog::SetActiveTarget(&capture);
    wxFSFile file(nullptr, "vvol://info/gone.htm", "text/html", "", wxDateTime::Now());
    wxString page = "stale";
    EXPECT_EQ(wxML::ReadHtmlFile(file, page), wxML::EHtmlRead::Whole);
    EXPECT_EQ(page, "");
    wxLog::SetActiveTarget(previous);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].first, wxLOG_Error);
    EXPECT_EQ(capture.records[0].second, "Cannot open HTML document: vvol://info/gone.htm");
}

TEST(ReadHtmlStream, ALongStreamOfUnknownLengthIsDecodedWhole) {
    // Three bytes a character: the reads' borders cut characters in two.
    std::string bytes;
    std::u16string expected;
    for (int i = 0; i < 5000; ++i) {
        bytes += kUtf8.substr(size_t(i % 4) * 3, 3);
        expected += kChinese[size_t(i % 4)];
    }
    CBytesStream stream(bytes, false, false);
    wxString out = "stale";
    wxML::ReadHtmlStream(GainUtf8Conv(), stream, out);
    EXPECT_EQ(U16(out), expected);
    EXPECT_GT(stream.reads, 3u);
}

// The length a stream tells is the volume table's word: a page that claims gigabytes is read
// into room that grows with what comes, never into the room it claims.
TEST(ReadHtmlStream, APageIsReadInRoomOfWhatComesNotOfWhatItClaims) {
    std::string bytes = "<p>";
    while (bytes.size() < 54000)
        bytes += "release notes ";
    bytes += "</p>";
    for (wxFileOffset claimed : {wxFileOffset(1) << 28, wxFileOffset(0xFFFFFF00)}) {
        SCOPED_TRACE(claimed);
        CBytesStream stream(bytes, true, true);
        stream.claimed = claimed;
        wxString out;
        wxML::ReadHtmlStream(GainUtf8Conv(), stream, out);
        EXPECT_EQ(out, bytes);
        EXPECT_LE(stream.largestRead, 2 * bytes.size());
    }
}

// A page of blanks as long as it tells, or with no told length, made as it is read: nothing of
// it is stored.
class CBlanksStream : public wxInputStream {
public:
    CBlanksStream(uint64_t length, bool knowsLength)
        : _length(length)
        , _knowsLength(knowsLength) {}

    wxFileOffset GetLength() const override {
        return _knowsLength ? wxFileOffset(_length) : wxInvalidOffset;
    }
    uint64_t served = 0;

protected:
    size_t OnSysRead(void* buffer, size_t size) override {
        const size_t n = size_t(std::min<uint64_t>(size, _length - served));
        if (n == 0) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        std::memset(buffer, ' ', n);
        served += n;
        return n;
    }

private:
    uint64_t _length;
    bool _knowsLength;
};

// A page of a damaged volume can be gigabytes of blanks that compress to megabytes: one past
// the limit is refused once the limit and one byte have come, whatever its length, told or not,
// and sizes past 2 and 4 GiB never wrap. A page of exactly the limit is read whole.
TEST(ReadHtmlStream, APageLongerThanTheLimitIsRefusedOneByteIn) {
    const uint64_t kGiB = uint64_t(1) << 30;
    const uint64_t limit = wxML::kHtmlPageLimit;
    const struct {
        uint64_t length;
        bool knowsLength;
        bool whole;
    } cases[] = {
        {5 * kGiB, false, false},    {5 * kGiB, true, false},  {3 * kGiB, true, false},
        {4 * kGiB + 1, true, false}, {limit + 1, true, false}, {limit + 1, false, false},
        {limit, true, true},         {limit, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, told " << c.knowsLength);
        CBlanksStream stream(c.length, c.knowsLength);
        wxString out = "stale";
        EXPECT_EQ(wxML::ReadHtmlStream(GainUtf8Conv(), stream, out),
                  c.whole ? wxML::EHtmlRead::Whole : wxML::EHtmlRead::TooLong);
        EXPECT_EQ(out.length(), c.whole ? size_t(limit) : 0u);
        EXPECT_LE(stream.served, limit + 1);
    }
}

TEST(ReadHtmlFile, APageLongerThanTheLimitGivesNothing) {
    for (const char* mime : {"text/html; charset=utf-8", "text/html"}) {
        SCOPED_TRACE(mime);
        wxFSFile file(new CBlanksStream(uint64_t(3) << 30, true), "vvol://info/long.htm", mime, "",
                      wxDateTime::Now());
        wxString page = "stale";
        EXPECT_EQ(wxML::ReadHtmlFile(file, page), wxML::EHtmlRead::TooLong);
        EXPECT_TRUE(page.empty());
    }
}

// A page whose volume file fails part way (a damaged block) is not a shorter page: whatever
// came before the failure, nothing is given, through both readers and either charset branch.
// The stream is the volume file system's own, over a file whose reads fail from byte 4096.
TEST(ReadHtmlFile, APageCutShortByAFailingReadIsUnreadable) {
    const std::string bytes = "<p>" + std::string(8192 - 7, 'n') + "</p>";
    for (uint32_t failAt : {4096u, 0u, 8191u}) {
        for (const char* mime : {"text/html; charset=utf-8", "text/html", ""}) {
            SCOPED_TRACE(testing::Message() << failAt << " " << mime);
            auto data = std::make_shared<Testing::MAP_FILE>();
            data->content = bytes;
            data->failAfter = failAt;
            auto* stream =
                new wxML::CWxVFileInputStream(CVFileHandle(new Testing::CMapVFile(data, u"p.htm"_wx)));
            wxString page = "stale";
            if (*mime) {
                wxFSFile file(stream, "vvol://info/p.htm", mime, "", wxDateTime::Now());
                EXPECT_EQ(wxML::ReadHtmlFile(file, page), wxML::EHtmlRead::Unreadable);
            } else {
                std::unique_ptr<wxInputStream> owned(stream);
                EXPECT_EQ(wxML::ReadHtmlStream(GainUtf8Conv(), *owned, page),
                          wxML::EHtmlRead::Unreadable);
            }
            EXPECT_TRUE(page.empty());
        }
    }
    // the same page read whole
    auto data = std::make_shared<Testing::MAP_FILE>();
    data->content = bytes;
    wxML::CWxVFileInputStream stream(CVFileHandle(new Testing::CMapVFile(data, u"p.htm"_wx)));
    wxString page;
    EXPECT_EQ(wxML::ReadHtmlStream(GainUtf8Conv(), stream, page), wxML::EHtmlRead::Whole);
    EXPECT_EQ(page.length(), bytes.size());
}

TEST(ReadHtmlStream, ReadsFromTheStreamsPosition) {
    CBytesStream stream("skip<p>rest</p>", true, true);
    char skipped[4];
    stream.Read(skipped, 4);
    wxString out;
    wxML::ReadHtmlStream(GainUtf8Conv(), stream, out);
    EXPECT_EQ(out, "<p>rest</p>");
}

TEST(ReadHtmlStream, BytesTheConverterRefusesAreWidenedOneByOne) {
    CTextConvHandle conv(new COSTextConv(1251));
    CMissing gone{1251}; // the code page goes away: the converter fails on any input
    CBytesStream stream("<p>x\xc0</p>", true, true);
    wxString out;
    EXPECT_NO_THROW(wxML::ReadHtmlStream(conv, stream, out));
    EXPECT_EQ(U16(out), u"<p>x\uffc0</p>");
}

} // namespace
} // namespace Dunmere
