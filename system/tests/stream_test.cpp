#include "system/stream.h"

#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What every copy of one fake file shares: the bytes, the pointer, and a log of each call.
struct FAKE_STATE {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    std::vector<std::string> calls;
    std::string failing; // the call that raises while set
};

// Stands in for the system file: the calls the streams make, each recorded in order.
class CFakeFile {
public:
    CFakeFile() = default;
    explicit CFakeFile(std::shared_ptr<FAKE_STATE> state)
        : _s(std::move(state)) {}

    bool IsOpen() const { return _s != nullptr; }
    void Close() {
        if (_s) _Call("Close");
        _s.reset();
    }
    uint32_t Read(void* buffer, uint32_t n) {
        _Call("Read", n);
        int64_t left = std::max<int64_t>(0, int64_t(_s->data.size()) - _s->pos);
        uint32_t k = uint32_t(std::min<int64_t>(n, left));
        std::copy_n(_s->data.begin() + _s->pos, k, static_cast<uint8_t*>(buffer));
        _s->pos += k;
        return k;
    }
    uint32_t Write(const void* buffer, uint32_t n) {
        _Call("Write", n);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        if (_s->data.size() < size_t(_s->pos) + n) _s->data.resize(size_t(_s->pos) + n);
        std::copy_n(p, n, _s->data.begin() + _s->pos);
        _s->pos += n;
        return n;
    }
    void SeekBegin(const int64_t& offset) { _Seek("SeekBegin", offset, 0); }
    void SeekCurrent(const int64_t& delta) { _Seek("SeekCurrent", delta, _s->pos); }
    void SeekEnd(const int64_t& offset) { _Seek("SeekEnd", offset, int64_t(_s->data.size())); }
    int64_t GetCurrentPos() {
        _Call("GetCurrentPos");
        return _s->pos;
    }
    int64_t GetSize() {
        _Call("GetSize");
        return int64_t(_s->data.size());
    }
    void Flush() { _Call("Flush"); }

private:
    void _Call(const std::string& name, int64_t arg = -1) {
        _s->calls.push_back(
            arg < 0 && name.rfind("Seek", 0) != 0 ? name : name + " " + std::to_string(arg));
        if (_s->failing == name) throw sysfileExp(7, u"CSysFile - failed");
    }
    void _Seek(const char* name, int64_t offset, int64_t from) {
        _Call(name, offset);
        if (from + offset < 0) throw sysfileExp(13, u"CSysFile - failed to seek");
        _s->pos = from + offset;
    }

    std::shared_ptr<FAKE_STATE> _s;
};

using CSource = CBufferedSeekableSource<CFakeFile>;
using CSink = CBufferedSeekableSink<CFakeFile>;

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 256);
    return v;
}

// A fake file of the given content and the calls made on it since the last look.
class FileFixture : public ::testing::Test {
protected:
    CFakeFile File(size_t size) {
        _state->data = Counting(size);
        return CFakeFile(_state);
    }
    std::vector<std::string> Calls() { return std::exchange(_state->calls, {}); }
    void FailOn(const std::string& call) { _state->failing = call; }
    const std::vector<uint8_t>& Data() const { return _state->data; }
    int64_t Pointer() const { return _state->pos; }

    // n bytes read from the source in one call, which must deliver them all.
    std::vector<uint8_t> ReadAll(CSource& source, uint32_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_EQ(source.Read(out.data(), n), n);
        return out;
    }
    std::vector<uint8_t> Expected(size_t from, size_t n) const {
        return {Data().begin() + from, Data().begin() + from + n};
    }

    std::shared_ptr<FAKE_STATE> _state = std::make_shared<FAKE_STATE>();
};

// --- identity -----------------------------------------------------------------------------

class CPlainObject : public IDataObject {
public:
    bool IsOpen() const override { return open; }
    bool open = true;
};

TEST(DataObjectTest, DefaultsIdentifyAnUnknownObject) {
    CPlainObject obj;
    EXPECT_EQ(obj.GetTypeId(), -1);
    EXPECT_EQ(std::u16string(obj.GetTypeName()), u"Unknown Data Object");
    EXPECT_FALSE(obj.ReservedTest(1));
    EXPECT_FALSE(obj.IsClosed());
    obj.open = false;
    EXPECT_TRUE(obj.IsClosed());
}

TEST_F(FileFixture, BufferedStreamsShareOneIdAndDifferByName) {
    CSource source(File(0), 16);
    CSink sink(File(0), 16);
    EXPECT_EQ(source.GetTypeId(), 4);
    EXPECT_EQ(sink.GetTypeId(), 4);
    EXPECT_EQ(std::u16string(source.GetTypeName()), u"Buffered Seekable Data Source");
    EXPECT_EQ(std::u16string(sink.GetTypeName()), u"Buffered Seekable Data Sink");
}

TEST_F(FileFixture, StreamsKeepTheirOwnShareOfTheFile) {
    CFakeFile caller = File(10);
    CSource source(caller, 16);
    caller.Close();
    EXPECT_TRUE(source.IsOpen());
    EXPECT_FALSE(source.IsClosed());
    CSource closed(CFakeFile(), 16);
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_TRUE(closed.IsClosed());
}

// --- the read cursor ------------------------------------------------------------------------

TEST(ByteExReaderTest, HandsOutWhatIsLeftFromThePosition) {
    struct CASE {
        uint32_t pos, n, expected;
    } cases[] = {
        {0, 3, 3}, {0, 10, 5}, {2, 10, 3}, {5, 1, 0}, {7, 1, 0}, {1, 0, 0},
    };
    byteEx buffer(reinterpret_cast<const uint8_t*>("abcde"), 5);
    for (const CASE& c : cases) {
        CByteExReader reader(buffer, c.pos);
        char out[16] = {};
        EXPECT_EQ(reader.Read(out, c.n), c.expected) << c.pos << " " << c.n;
        EXPECT_EQ(std::string(out, c.expected),
                  std::string("abcde").substr(c.pos < 5 ? c.pos : 5, c.expected));
        EXPECT_EQ(reader.GetPos(), c.pos + c.expected);
    }
}

// --- buffered source ----------------------------------------------------------------------

TEST_F(FileFixture, SourceOverAnEmptyFileReadsNothingAndIsAtTheEnd) {
    CSource source(File(0), 8192);
    EXPECT_THAT(Calls(), IsEmpty()); // nothing is read before the first Read
    uint8_t b[4];
    EXPECT_EQ(source.Read(b, 4), 0u);
    EXPECT_TRUE(source.IsEOF());
    EXPECT_THAT(Calls(), ElementsAre("Read 8192", "GetCurrentPos", "GetSize"));
}

TEST_F(FileFixture, SourceRefillsOnceAndServesSmallReadsFromTheBuffer) {
    CSource source(File(40), 16);
    EXPECT_EQ(ReadAll(source, 5), Expected(0, 5));
    EXPECT_THAT(Calls(), ElementsAre("Read 16"));
    EXPECT_EQ(ReadAll(source, 11), Expected(5, 11));
    EXPECT_THAT(Calls(), IsEmpty());
    // held bytes first, then one refill for the rest
    EXPECT_EQ(source.Read(nullptr, 0), 0u);
    EXPECT_EQ(ReadAll(source, 10), Expected(16, 10));
    EXPECT_THAT(Calls(), ElementsAre("Read 16"));
    // only 14 bytes left: a short refill, a short result, then 0 at the end
    std::vector<uint8_t> out(15);
    EXPECT_EQ(source.Read(out.data(), 15), 14u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 14), Expected(26, 14));
    EXPECT_EQ(source.Read(out.data(), 15), 0u);
    EXPECT_THAT(Calls(), ElementsAre("Read 16", "Read 16"));
}

TEST_F(FileFixture, SourceReadsLargeRequestsDirectlyAfterTheHeldBytes) {
    CSource source(File(100), 16);
    EXPECT_EQ(ReadAll(source, 4), Expected(0, 4));
    Calls();
    // 12 held bytes come first, the 40 others in one call straight into the destination
    EXPECT_EQ(ReadAll(source, 52), Expected(4, 52));
    EXPECT_THAT(Calls(), ElementsAre("Read 40"));
    // exactly the buffer size with nothing held bypasses the buffer too
    EXPECT_EQ(ReadAll(source, 16), Expected(56, 16));
    EXPECT_THAT(Calls(), ElementsAre("Read 16"));
    EXPECT_EQ(source.Tell(), 72);
    EXPECT_EQ(ReadAll(source, 1), Expected(72, 1)); // the buffer was left empty
    EXPECT_THAT(Calls(), ElementsAre("GetCurrentPos", "Read 16"));
}

TEST_F(FileFixture, SourceTellAndSeekCurrentCountFromWhatTheUserRead) {
    CSource source(File(100), 8192);
    ReadAll(source, 10);
    EXPECT_EQ(Pointer(), 100);
    EXPECT_EQ(source.Tell(), 10);
    Calls();
    source.SeekCurrent(5);
    EXPECT_THAT(Calls(), ElementsAre("SeekCurrent -85"));
    EXPECT_EQ(source.Tell(), 15);
    EXPECT_EQ(ReadAll(source, 3), Expected(15, 3));
    source.SeekCurrent(-18);
    EXPECT_EQ(source.Tell(), 0);
    EXPECT_EQ(ReadAll(source, 2), Expected(0, 2));
}

TEST_F(FileFixture, SourceSeekCurrentByZeroKeepsTheBufferedBytes) {
    CSource source(File(100), 32);
    ReadAll(source, 10);
    Calls();
    source.SeekCurrent(0);
    EXPECT_EQ(ReadAll(source, 10), Expected(10, 10));
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(FileFixture, SourceSeekBeginAndEndDropTheBufferedBytes) {
    CSource source(File(100), 32);
    ReadAll(source, 10);
    Calls();
    source.SeekBegin(50);
    EXPECT_EQ(source.Tell(), 50);
    EXPECT_EQ(ReadAll(source, 4), Expected(50, 4));
    EXPECT_THAT(Calls(), ElementsAre("SeekBegin 50", "GetCurrentPos", "Read 32"));
    source.SeekEnd(-3);
    EXPECT_EQ(source.Tell(), 97);
    EXPECT_EQ(ReadAll(source, 3), Expected(97, 3));
    EXPECT_THAT(Calls(), ElementsAre("SeekEnd -3", "GetCurrentPos", "Read 32"));
    EXPECT_EQ(source.GetSize(), 100);
}

TEST_F(FileFixture, SourceIsAtTheEndOnlyWhenNothingIsHeldAndTheFileIsDone) {
    CSource source(File(20), 16);
    ReadAll(source, 4);
    Calls();
    EXPECT_FALSE(source.IsEOF());
    EXPECT_THAT(Calls(), IsEmpty()); // held bytes answer without the file
    ReadAll(source, 12);
    EXPECT_FALSE(source.IsEOF()); // pointer at 16 of 20
    ReadAll(source, 4);
    EXPECT_TRUE(source.IsEOF());
    source.SeekEnd(-1);
    EXPECT_FALSE(source.IsEOF());
}

TEST_F(FileFixture, SourceFailedRefillHandsOutNoOldBytes) {
    CSource source(File(40), 16);
    ReadAll(source, 10);
    ReadAll(source, 6); // the buffer is used up but still holds its 16 bytes
    EXPECT_THAT(Calls(), ElementsAre("Read 16"));
    FailOn("Read");
    uint8_t b[8];
    EXPECT_THROW(source.Read(b, 8), sysfileExp);
    EXPECT_EQ(source.Tell(), 16);
    EXPECT_FALSE(source.IsEOF());                // the file is asked, not the dead buffer
    EXPECT_THROW(source.Read(b, 8), sysfileExp); // goes to the file again
    FailOn("");
    Calls();
    EXPECT_EQ(ReadAll(source, 8), Expected(16, 8));
    EXPECT_THAT(Calls(), ElementsAre("Read 16"));
}

TEST_F(FileFixture, SourceFailedSeekLeavesThePositionAsItWas) {
    CSource source(File(100), 32);
    ReadAll(source, 10);
    EXPECT_THROW(source.SeekBegin(-1), sysfileExp);
    EXPECT_THROW(source.SeekCurrent(-11), sysfileExp);
    EXPECT_THROW(source.SeekEnd(-101), sysfileExp);
    EXPECT_EQ(source.Tell(), 10);
    EXPECT_EQ(ReadAll(source, 5), Expected(10, 5));
}

// --- buffered sink --------------------------------------------------------------------------

// How the pending bytes of a sink reach the file, and what that does besides.
struct FINISH {
    const char* name;
    void (*act)(std::unique_ptr<CSink>&);
    std::vector<std::string> calls;
};

class SinkFinishTest : public FileFixture, public ::testing::WithParamInterface<FINISH> {};

TEST_P(SinkFinishTest, WritesOutAtTheBufferSizeAndTheRestWhenFinished) {
    auto sink = std::make_unique<CSink>(File(0), 8192);
    std::vector<uint8_t> all = Counting(10000);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(sink->Write(all.data() + i * 100, 100), 100u);
        // the 82nd write brings the buffer to 8200 bytes, which go out at once
        std::vector<std::string> expected;
        if (i == 81) expected = {"Write 8200"};
        EXPECT_EQ(Calls(), expected) << i;
    }
    EXPECT_THAT(Calls(), IsEmpty());
    GetParam().act(sink);
    EXPECT_EQ(Calls(), GetParam().calls);
    EXPECT_EQ(Data(), all);
}

INSTANTIATE_TEST_SUITE_P(
    Finish, SinkFinishTest,
    ::testing::Values(
        FINISH{"Flush", [](auto& s) { s->Flush(); }, {"Write 1800", "Flush"}},
        FINISH{"FlushBuffer", [](auto& s) { s->FlushBuffer(); }, {"Write 1800"}},
        FINISH{"SeekCurrentByZero",
               [](auto& s) { s->SeekCurrent(0); },
               {"Write 1800", "SeekCurrent 0"}},
        FINISH{"SeekBegin", [](auto& s) { s->SeekBegin(0); }, {"Write 1800", "SeekBegin 0"}},
        FINISH{"SeekEnd", [](auto& s) { s->SeekEnd(0); }, {"Write 1800", "SeekEnd 0"}},
        FINISH{
            "GetSize", [](auto& s) { EXPECT_EQ(s->GetSize(), 10000); }, {"Write 1800", "GetSize"}},
        FINISH{"Destruction", [](auto& s) { s.reset(); }, {"Write 1800"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFixture, SinkWritesLargeBlocksDirectlyAfterThePendingBytes) {
    CSink sink(File(0), 16);
    std::vector<uint8_t> all = Counting(64);
    sink.Write(all.data(), 5);
    EXPECT_EQ(sink.Write(all.data() + 5, 16), 16u);
    EXPECT_THAT(Calls(), ElementsAre("Write 5", "Write 16"));
    sink.Write(all.data() + 21, 40); // nothing pending: one call
    EXPECT_THAT(Calls(), ElementsAre("Write 40"));
    sink.Write(all.data() + 61, 3);
    sink.FlushBuffer();
    EXPECT_EQ(Data(), all);
}

TEST_F(FileFixture, SinkTellCountsPendingBytesAndGetSizeIncludesThem) {
    CSink sink(File(0), 16);
    std::vector<uint8_t> all = Counting(8);
    sink.Write(all.data(), 8);
    EXPECT_EQ(sink.Tell(), 8);
    EXPECT_THAT(Calls(), ElementsAre("GetCurrentPos"));
    EXPECT_EQ(sink.GetSize(), 8);
    EXPECT_THAT(Calls(), ElementsAre("Write 8", "GetSize"));
    EXPECT_EQ(sink.Tell(), 8);
}

TEST_F(FileFixture, SinkPendingBytesLandWhereTheyWereWrittenBeforeASeek) {
    CSink sink(File(10), 16);
    std::vector<uint8_t> before = Data();
    sink.SeekBegin(2);
    sink.Write("ab", 2);
    sink.SeekEnd(0);
    sink.Write("z", 1);
    sink.FlushBuffer();
    before[2] = 'a';
    before[3] = 'b';
    before.push_back('z');
    EXPECT_EQ(Data(), before);
}

TEST_F(FileFixture, SinkWritesPendingBytesAtDestructionOnlyWhenOpen) {
    {
        CFakeFile file = File(0);
        CSink sink(file, 16);
        sink.Write("abc", 3);
        file.Close(); // the caller's copy only: the stream's stays open
        Calls();
    }
    EXPECT_THAT(Calls(), ElementsAre("Write 3"));
    {
        CSink sink(CFakeFile(), 16);
        EXPECT_EQ(sink.Write("abc", 3), 3u); // a closed sink only collects
    }
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(FileFixture, SinkFailedWriteOutKeepsThePendingBytes) {
    auto sink = std::make_unique<CSink>(File(0), 16);
    sink->Write("0123456789", 10);
    FailOn("Write");
    EXPECT_THROW(sink->FlushBuffer(), sysfileExp);
    EXPECT_EQ(sink->Tell(), 10); // still pending
    FailOn("");
    sink->Write("ab", 2);
    sink.reset();
    EXPECT_EQ(std::string(Data().begin(), Data().end()), "0123456789ab");
}

TEST_F(FileFixture, SinkDestructionRaisesTheWriteFailureAfterLettingTheFileGo) {
    CSink* sink = new CSink(File(0), 16);
    sink->Write("abc", 3);
    FailOn("Write");
    Calls();
    EXPECT_THROW(delete sink, sysfileExp);
    EXPECT_THAT(Calls(), ElementsAre("Write 3", "Close"));
    EXPECT_EQ(_state.use_count(), 1); // the stream holds no share any more
}

// --- over a system file ---------------------------------------------------------------------

TEST(SysFileStreamTest, WhatTheSinkWritesTheSourceReadsBack) {
    namespace fs = std::filesystem;
    const fs::path folder = Testing::MakeTempFolder("stream");
    wstringEx name = Testing::Wide((folder / "data").u16string());
    std::vector<uint8_t> all = Counting(20000);
    {
        CSysFile file(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL,
                      0);
        CBufferedSeekableSink<CSysFile> sink(file, 64);
        for (uint32_t at = 0, n = 1; at < all.size(); at += n, n = (n * 7 + 3) % 150)
            sink.Write(all.data() + at, std::min<uint32_t>(n, uint32_t(all.size() - at)));
        EXPECT_EQ(sink.GetSize(), 20000);
    }
    CSysFile file(name, GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    CBufferedSeekableSource<CSysFile> source(file, 64);
    std::vector<uint8_t> back(all.size() + 1);
    uint32_t at = 0;
    for (uint32_t n = 1, got; (got = source.Read(back.data() + at, n)) > 0; n = (n * 5 + 1) % 130)
        at += got;
    EXPECT_EQ(at, all.size());
    back.resize(at);
    EXPECT_EQ(back, all);
    EXPECT_TRUE(source.IsEOF());
    source.SeekBegin(100);
    EXPECT_EQ(source.Tell(), 100);
    fs::remove_all(folder);
}

} // namespace
} // namespace Dunmere
