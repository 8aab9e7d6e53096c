#include "system/isxf.h"

#include "system/stream.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Bytes;
using Testing::Narrow;
using Testing::Text;

// Bytes of a literal, NULs included.
std::string operator""_b(const char* s, size_t n) {
    return std::string(s, n);
}

// --- items as data ----------------------------------------------------------------------------

enum class EKind { Void, Int32, Int64, Double, Bool, String, Blob, Size, SmallEnum };

// One item of any type: what is put, or what a reader gave back.
struct ITEM {
    EKind kind = EKind::Void;
    int64_t number = 0; // integers, bool, size, small enumeration
    double real = 0.0;
    std::string bytes; // byte string, blob

    bool operator==(const ITEM& o) const {
        return kind == o.kind && number == o.number &&
               std::bit_cast<uint64_t>(real) == std::bit_cast<uint64_t>(o.real) && bytes == o.bytes;
    }
};

std::ostream& operator<<(std::ostream& os, const ITEM& it) {
    return os << "{kind " << int(it.kind) << ", " << it.number << ", " << it.real << ", \""
              << it.bytes.substr(0, 16) << "\" (" << it.bytes.size() << ")}";
}

ITEM Make(EKind kind, int64_t number = 0, double real = 0.0, std::string bytes = {}) {
    ITEM it;
    it.kind = kind;
    it.number = number;
    it.real = real;
    it.bytes = std::move(bytes);
    return it;
}
ITEM Void() {
    return Make(EKind::Void);
}
ITEM I32(int32_t v) {
    return Make(EKind::Int32, v);
}
ITEM I64(int64_t v) {
    return Make(EKind::Int64, v);
}
ITEM Dbl(double v) {
    return Make(EKind::Double, 0, v);
}
ITEM Bool(bool v) {
    return Make(EKind::Bool, v);
}
ITEM Str(std::string v) {
    return Make(EKind::String, 0, 0.0, std::move(v));
}
ITEM Blob(std::string v) {
    return Make(EKind::Blob, 0, 0.0, std::move(v));
}
ITEM Size(uint32_t v) {
    return Make(EKind::Size, v);
}
ITEM Enum(uint8_t v) {
    return Make(EKind::SmallEnum, v);
}

// What reading the item back gives: a zero double comes back as +0.0.
ITEM Decoded(ITEM it) {
    if (it.kind == EKind::Double && it.real == 0.0) it.real = 0.0;
    return it;
}

template <class W>
void Put(W& w, const ITEM& it) {
    switch (it.kind) {
    case EKind::Void:
        return w.PutVoid();
    case EKind::Int32:
        return w.PutInt32(int32_t(it.number));
    case EKind::Int64:
        return w.PutInt64(it.number);
    case EKind::Double:
        return w.PutDouble(it.real);
    case EKind::Bool:
        return w.PutBool(it.number != 0);
    case EKind::String:
        return w.PutString(Narrow(it.bytes));
    case EKind::Blob:
        return w.PutBlob(Bytes(it.bytes));
    case EKind::Size:
        return w.PutSize(uint32_t(it.number));
    case EKind::SmallEnum:
        return w.PutSmallEnum(uint8_t(it.number));
    }
}

// Reads one item of the kind; void is read as a 32-bit integer.
template <class R>
ITEM Get(R& r, EKind kind) {
    ITEM it = Make(kind);
    switch (kind) {
    case EKind::Void:
    case EKind::Int32:
        it.number = r.GetInt32();
        break;
    case EKind::Int64:
        it.number = r.GetInt64();
        break;
    case EKind::Double:
        it.real = r.GetDouble();
        break;
    case EKind::Bool:
        it.number = r.GetBool();
        break;
    case EKind::String: {
        stringEx s;
        r.GetString(s);
        it.bytes = Text(s);
        break;
    }
    case EKind::Blob:
        it.bytes = Text(r.GetBlob());
        break;
    case EKind::Size:
        it.number = r.GetSize();
        break;
    case EKind::SmallEnum:
        it.number = r.GetSmallEnum();
        break;
    }
    return it;
}

std::string Encode(const std::vector<ITEM>& items) {
    byteEx buffer;
    CByteExWriter out(buffer);
    CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
    for (const ITEM& it : items)
        Put(w, it);
    return Text(buffer);
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 31 + i / 251);
    return s;
}

// The code and message of the isxfExp that f raises.
std::pair<int32_t, std::u16string> Raised(const std::function<void()>& f) {
    return Testing::Raised<isxfExp>(f);
}

std::u16string Overflow(const char16_t* expected, const char16_t* bound) {
    return std::u16string(u"CISXFBasic::_CheckBound - buffer overflow\n  expected size = ") +
           expected + u"\n  check bound   = " + bound;
}
std::u16string WrongType(const char16_t* expected, const char16_t* real) {
    return std::u16string(u"CISXFReader::_GetAndVerifyType - wrong data type\n  expected = ") +
           expected + u"\n  real     = " + real;
}

// --- stand-ins for streams --------------------------------------------------------------------

// Hands out its bytes at most step at a time, as a stream may.
class CChunkSource : public TDataSource {
public:
    CChunkSource(std::string data, uint32_t step)
        : _data(std::move(data))
        , _step(step) {}

    bool IsOpen() const override { return true; }
    bool IsEOF() override { return _pos >= _data.size(); }
    uint32_t Read(void* dst, uint32_t n) override {
        uint32_t k = uint32_t(std::min<size_t>({n, _step, _data.size() - _pos}));
        std::memcpy(dst, _data.data() + _pos, k);
        _pos += k;
        return k;
    }

private:
    std::string _data;
    uint32_t _step;
    size_t _pos = 0;
};

// Keeps what it is given, and the size of each Write.
class CRecordingSink : public TDataSink {
public:
    bool IsOpen() const override { return true; }
    uint32_t Write(const void* src, uint32_t n) override {
        bytes.append(static_cast<const char*>(src), n);
        pieces.push_back(n);
        return n;
    }
    void Flush() override {}
    void FlushBuffer() override {}

    std::string bytes;
    std::vector<uint32_t> pieces;
};

// --- the encoding -----------------------------------------------------------------------------

struct GOLDEN {
    ITEM item;
    std::string bytes;
};

const GOLDEN kGolden[] = {
    {Void(), "\x00"_b},
    {I32(0), "\x00"_b},
    {I64(0), "\x00"_b},
    {Dbl(0.0), "\x00"_b},
    {Dbl(-0.0), "\x00"_b},
    {Bool(false), "\x00"_b},
    {Str(""), "\x00"_b},
    {Blob(""), "\x00"_b},
    {Size(0), "\x84\x00\x00\x00\x00"_b},
    {Enum(0), "\x8A\x00"_b},
    {I32(1), "\x03\x01\x00\x00\x00"_b},
    {I32(-2), "\x03\xFE\xFF\xFF\xFF"_b},
    {I32(INT32_MIN), "\x03\x00\x00\x00\x80"_b},
    {I64(0x0102030405060708), "\x05\x08\x07\x06\x05\x04\x03\x02\x01"_b},
    {I64(-1), "\x05\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"_b},
    {Dbl(1.0), "\x07\x00\x00\x00\x00\x00\x00\xF0\x3F"_b},
    {Dbl(std::numeric_limits<double>::quiet_NaN()), "\x07\x00\x00\x00\x00\x00\x00\xF8\x7F"_b},
    {Bool(true), "\x09"_b},
    {Str("abc"), "\x0A\x03\x00\x00\x00\x61\x62\x63"_b},
    {Blob("\x00\xFF"_b), "\x0C\x02\x00\x00\x00\x00\xFF"_b},
    {Size(0x12345678), "\x84\x78\x56\x34\x12"_b},
    {Enum(200), "\x8A\xC8"_b},
};

TEST(ISXFTest, EachItemHasItsDocumentedBytesAndCost) {
    for (const GOLDEN& g : kGolden) {
        SCOPED_TRACE(::testing::Message() << g.item);
        const int64_t size = int64_t(g.bytes.size());

        byteEx buffer;
        CByteExWriter out(buffer);
        CISXFWriter<CByteExWriter> memory(100, out);
        Put(memory, g.item);
        EXPECT_EQ(Text(buffer), g.bytes);
        EXPECT_EQ(memory.GetBound(), 100 - size);

        CRecordingSink sink;
        CISXFWriter<TDataSink> stream(100, sink);
        Put(stream, g.item);
        EXPECT_EQ(sink.bytes, g.bytes);
        EXPECT_EQ(stream.GetBound(), 100 - size);

        // Read back under a bound of exactly the item's bytes, which it uses up.
        CByteExReader in(buffer);
        CISXFReader<CByteExReader> fromMemory(size, in);
        EXPECT_EQ(Get(fromMemory, g.item.kind), Decoded(g.item));
        EXPECT_EQ(fromMemory.GetBound(), 0);
        EXPECT_EQ(in.GetPos(), buffer.size());

        CChunkSource source(g.bytes, 1);
        CISXFReader<TDataSource> fromStream(size, source);
        EXPECT_EQ(Get(fromStream, g.item.kind), Decoded(g.item));
        EXPECT_EQ(fromStream.GetBound(), 0);
    }
}

TEST(ISXFTest, ASinkGetsEachPieceInOneWrite) {
    CRecordingSink sink;
    CISXFWriter<TDataSink> w(kISXFUnlimited, sink);
    w.PutString(Narrow("abc"));
    w.PutInt32(7);
    w.PutDouble(2.5);
    w.PutSmallEnum(1);
    w.PutBool(false);
    EXPECT_EQ(sink.pieces, (std::vector<uint32_t>{1, 4, 3, 1, 4, 1, 8, 1, 1, 1}));
}

TEST(ISXFTest, ExplicitZeroLengthsReadAsEmpty) {
    for (EKind kind : {EKind::String, EKind::Blob}) {
        std::string bytes = (kind == EKind::String ? "\x0A" : "\x0C") + "\x00\x00\x00\x00"_b;
        byteEx buffer = Bytes(bytes);
        CByteExReader in(buffer);
        CISXFReader<CByteExReader> r(5, in);
        EXPECT_EQ(Get(r, kind), Make(kind));
        EXPECT_EQ(r.GetBound(), 0);
    }
}

// --- the bound --------------------------------------------------------------------------------

TEST(ISXFWriterTest, AnItemPastTheBoundWritesNothingAndLeavesTheBoundAtZero) {
    struct CASE {
        int64_t bound;
        ITEM item;
        std::u16string message; // empty: it fits
    } cases[] = {
        {4, I32(7), Overflow(u"5", u"-1")},
        {5, I32(7), u""},
        {1, I32(0), u""},
        {0, I32(0), Overflow(u"1", u"-1")},
        {7, Str("abc"), Overflow(u"8", u"-1")},
        {8, Str("abc"), u""},
        {1, Enum(0), Overflow(u"2", u"-1")},
        {3, Dbl(0.5), Overflow(u"9", u"-6")},
        {-5, Bool(true), Overflow(u"1", u"-6")},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bound << " " << c.item);
        byteEx buffer;
        CByteExWriter out(buffer);
        CISXFWriter<CByteExWriter> memory(c.bound, out);
        CRecordingSink sink;
        CISXFWriter<TDataSink> stream(c.bound, sink);
        if (c.message.empty()) {
            Put(memory, c.item);
            Put(stream, c.item);
            EXPECT_FALSE(buffer.empty());
        } else {
            EXPECT_EQ(Raised([&] { Put(memory, c.item); }), std::make_pair(2, c.message));
            EXPECT_EQ(Raised([&] { Put(stream, c.item); }), std::make_pair(2, c.message));
            EXPECT_TRUE(buffer.empty());
            EXPECT_TRUE(sink.pieces.empty());
        }
        EXPECT_EQ(memory.GetBound(), 0);
        EXPECT_EQ(stream.GetBound(), 0);
        // Nothing is left: even a void item fails now.
        EXPECT_EQ(Raised([&] { memory.PutVoid(); }), std::make_pair(2, Overflow(u"1", u"-1")));
    }
}

TEST(ISXFWriterTest, TheUnlimitedBoundIsNeverCharged) {
    byteEx buffer;
    CByteExWriter out(buffer);
    CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
    for (const GOLDEN& g : kGolden)
        Put(w, g.item);
    w.PutBlob(Bytes(Pattern(1 << 20)));
    EXPECT_EQ(w.GetBound(), kISXFUnlimited);

    CByteExReader in(buffer);
    CISXFReader<CByteExReader> r(kISXFUnlimited, in);
    for (const GOLDEN& g : kGolden)
        EXPECT_EQ(Get(r, g.item.kind), Decoded(g.item));
    EXPECT_EQ(r.GetBlob().size(), 1u << 20);
    EXPECT_EQ(r.GetBound(), kISXFUnlimited);
}

TEST(ISXFReaderTest, ABlobPastTheBoundFailsAfterItsLengthBeforeAnyData) {
    byteEx buffer = Bytes("\x0C\x10\x00\x00\x00"_b + Pattern(16));
    CByteExReader in(buffer);
    CISXFReader<CByteExReader> r(10, in);
    byteEx out = Bytes("old");
    EXPECT_EQ(Raised([&] { r.GetBlob(out); }), std::make_pair(2, Overflow(u"16", u"-11")));
    EXPECT_EQ(in.GetPos(), 5u); // the tag and the length only
    EXPECT_EQ(r.GetBound(), 0);
    EXPECT_EQ(Raised([&] { r.GetBool(); }), std::make_pair(2, Overflow(u"1", u"-1")));
}

// --- failures of the reader -------------------------------------------------------------------

TEST(ISXFReaderTest, WrongVoidAndMissingItemsRaiseTheirMessages) {
    struct CASE {
        std::string bytes;
        EKind get;
        int32_t code;
        std::u16string message;
    } cases[] = {
        {"\x0A\x01\x00\x00\x00x"_b, EKind::Int32, 1, WrongType(u"3", u"10")},
        {"\x84\x01\x00\x00\x00"_b, EKind::Blob, 1, WrongType(u"12", u"132")},
        {"\x05\x01\x02\x03\x04\x05\x06\x07\x08"_b, EKind::Double, 1, WrongType(u"7", u"5")},
        {"\x09"_b, EKind::Size, 1, WrongType(u"132", u"9")},
        {"\xFF"_b, EKind::Bool, 1, WrongType(u"9", u"255")},
        {"\x03\x01\x00\x00\x00"_b, EKind::String, 1, WrongType(u"10", u"3")},
        {"\x00"_b, EKind::Size, 1, u"CISXFReader::GetSize - size can't be void"},
        {"\x00"_b, EKind::SmallEnum, 1,
         u"CISXFReader::GetSmallEnum - small enumeration can't be void"},
        // input that ends early: the overflow, counted against what arrived
        {"", EKind::Int32, 2, Overflow(u"1", u"-1")},
        {"\x03\x01\x00"_b, EKind::Int32, 2, Overflow(u"4", u"-2")},
        {"\x0A\x05\x00\x00\x00\x61\x62"_b, EKind::String, 2, Overflow(u"5", u"-3")},
        {"\x8A"_b, EKind::SmallEnum, 2, Overflow(u"1", u"-1")},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        byteEx buffer = Bytes(c.bytes);
        CByteExReader in(buffer);
        CISXFReader<CByteExReader> fromMemory(kISXFUnlimited, in);
        EXPECT_EQ(Raised([&] { Get(fromMemory, c.get); }), std::make_pair(c.code, c.message));

        CChunkSource source(c.bytes, 2);
        CISXFReader<TDataSource> fromStream(kISXFUnlimited, source);
        EXPECT_EQ(Raised([&] { Get(fromStream, c.get); }), std::make_pair(c.code, c.message));
    }
}

TEST(ISXFReaderTest, AHugeLengthOverShortInputReservesOnlyWhatCanArrive) {
    const std::string length = "\xFF\xFF\xFF\xFF"_b + Pattern(10);
    const std::u16string message = Overflow(u"4294967295", u"-4294967285");

    byteEx buffer = Bytes("\x0C" + length);
    CByteExReader in(buffer);
    CISXFReader<CByteExReader> fromMemory(kISXFUnlimited, in);
    byteEx blob;
    EXPECT_EQ(Raised([&] { fromMemory.GetBlob(blob); }), std::make_pair(2, message));
    EXPECT_EQ(blob.capacity(), 0u);

    CChunkSource source("\x0A" + length, 4);
    CISXFReader<TDataSource> fromStream(kISXFUnlimited, source);
    stringEx text;
    EXPECT_EQ(Raised([&] { fromStream.GetString(text); }), std::make_pair(2, message));
    EXPECT_LE(text.capacity(), 64u * 1024 + 1);
    EXPECT_TRUE(text.empty()); // nothing of a failed item is handed out
}

TEST(ISXFReaderTest, ABlobReservesExactlyItsLengthAndAStringKeepsItsTerminator) {
    for (uint32_t n : {300u, 200000u}) {
        std::string bytes = Encode({Blob(Pattern(n)), Str(Pattern(n))});
        byteEx buffer = Bytes(bytes);
        CByteExReader in(buffer);
        CISXFReader<CByteExReader> fromMemory(kISXFUnlimited, in);
        CChunkSource source(bytes, 777);
        CISXFReader<TDataSource> fromStream(kISXFUnlimited, source);
        for (int from = 0; from < 2; ++from) {
            SCOPED_TRACE(::testing::Message() << n << (from ? " stream" : " memory"));
            byteEx blob = from ? fromStream.GetBlob() : fromMemory.GetBlob();
            EXPECT_EQ(Text(blob), Pattern(n));
            EXPECT_EQ(blob.capacity(), n);
            stringEx text = Narrow("previous content");
            from ? fromStream.GetString(text) : fromMemory.GetString(text);
            EXPECT_EQ(Text(text), Pattern(n));
            ASSERT_GT(text.capacity(), n);
            EXPECT_EQ(text.data()[n], '\0');
        }
    }
}

// --- records over memory, streams and files ---------------------------------------------------

// A temporary folder for one test.
class ISXFFileTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("isxf"); }
    void TearDown() override { fs::remove_all(_dir); }

    wstringEx Path(const std::string& name) const {
        return Testing::Wide((_dir / name).u16string());
    }
    CSysFile Open(const std::string& name, uint32_t access, uint32_t creation) const {
        return CSysFile(Path(name), access, creation, 0, FILE_ATTRIBUTE_NORMAL, 0);
    }

    fs::path _dir;
};

std::vector<ITEM> Record() {
    std::vector<ITEM> items;
    for (const GOLDEN& g : kGolden)
        items.push_back(g.item);
    items.push_back(Blob(Pattern(300)));
    items.push_back(Str(Pattern(5000)));
    items.push_back(Blob(Pattern(150000))); // more than a first reservation from a stream
    items.push_back(I32(42));
    return items;
}

TEST_F(ISXFFileTest, WhatAFileWriterWritesReadsBackAsInMemory) {
    const std::vector<ITEM> items = Record();
    {
        CBufferedSeekableSink<CSysFile> sink(Open("r", GENERIC_WRITE, CREATE_ALWAYS), 16);
        CISXFWriter<TDataSink> w(kISXFUnlimited, sink);
        for (const ITEM& it : items)
            Put(w, it);
    }
    const std::string encoded = Encode(items);
    EXPECT_EQ(Testing::ReadFile(_dir / "r"), encoded);

    for (int64_t bound : {int64_t(encoded.size()), kISXFUnlimited}) {
        SCOPED_TRACE(bound);
        CBufferedSeekableSource<CSysFile> source(Open("r", GENERIC_READ, OPEN_EXISTING), 16);
        CISXFReader<TDataSource> r(bound, source);
        for (const ITEM& it : items)
            EXPECT_EQ(Get(r, it.kind), Decoded(it));
        EXPECT_EQ(r.GetBound(), bound == kISXFUnlimited ? kISXFUnlimited : 0);
        // Past the end: the bound, or the end of the file, stops the next item.
        EXPECT_EQ(Raised([&] { r.GetInt32(); }), std::make_pair(2, Overflow(u"1", u"-1")));
    }
}

// Reads items until one fails, which must be by the overflow; returns how many came back,
// each of which must be the one written.
template <class R>
size_t ReadUntilFailure(R& r, const std::vector<ITEM>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        try {
            EXPECT_EQ(Get(r, items[i].kind), Decoded(items[i])) << i;
        } catch (const isxfExp& e) {
            EXPECT_EQ(e.GetCode(), 2) << Text(ToNarrow(e.GetMessage()));
            EXPECT_EQ(r.GetBound(), 0);
            return i;
        }
    }
    ADD_FAILURE() << "the whole record was read";
    return items.size();
}

TEST_F(ISXFFileTest, InputCutAtAnyByteFailsThereAndNeverYieldsGarbage) {
    const std::vector<ITEM> items = {I32(-5), Str("hello"), Dbl(2.5),   Size(7),       Enum(3),
                                     Void(),  Blob("xyz"),  Bool(true), I64(1LL << 40)};
    // where each item's bytes end
    std::vector<size_t> ends;
    std::vector<ITEM> sofar;
    for (const ITEM& it : items) {
        sofar.push_back(it);
        ends.push_back(Encode(sofar).size());
    }
    const std::string whole = Encode(items);

    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        size_t complete =
            std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; });
        const std::string part = whole.substr(0, cut);
        Testing::WriteFile(_dir / "cut", part);
        // a bound larger than the data must not let the reader past its end
        for (int64_t bound : {kISXFUnlimited, int64_t(whole.size())}) {
            byteEx buffer = Bytes(part);
            CByteExReader in(buffer);
            CISXFReader<CByteExReader> fromMemory(bound, in);
            EXPECT_EQ(ReadUntilFailure(fromMemory, items), complete);

            CChunkSource source(part, 3);
            CISXFReader<TDataSource> fromStream(bound, source);
            EXPECT_EQ(ReadUntilFailure(fromStream, items), complete);

            CBufferedSeekableSource<CSysFile> file(Open("cut", GENERIC_READ, OPEN_EXISTING), 4);
            CISXFReader<TDataSource> fromFile(bound, file);
            EXPECT_EQ(ReadUntilFailure(fromFile, items), complete);
        }
    }
}

// --- the write cursor -------------------------------------------------------------------------

TEST(ByteExWriterTest, WritingNeverChangesAnotherHoldersBytes) {
    struct CASE {
        const char* name;
        uint32_t pos;
        std::function<void(CByteExWriter&)> write;
        std::string expected;
    } cases[] = {
        {"PutByte", 5, [](auto& w) { w.PutByte('!'); }, "hello!"},
        {"PutByte over", 0, [](auto& w) { w.PutByte('J'); }, "Jello"},
        {"Put32", 5, [](auto& w) { w.Put32(0x64636261); }, "helloabcd"},
        {"Write64", 5, [](auto& w) { w.Write64(0x6867666564636261); }, "helloabcdefgh"},
        {"Write", 5, [](auto& w) { w.Write("XY", 2); }, "helloXY"},
        {"Write over", 1, [](auto& w) { w.Write("XY", 2); }, "hXYlo"},
        {"Write across the end", 4, [](auto& w) { w.Write("XYZ", 3); }, "hellXYZ"},
        {"Resize", 5, [](auto& w) { w.Resize(7); }, "hello\0\0"_b},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // a holder of the whole block, of a prefix of it, and a view of someone's memory
        byteEx whole = Bytes("hello world");
        byteEx copy = whole;
        byteEx prefix(whole, 0, 5);
        char memory[] = "hello";
        byteEx view = byteEx::MakeView(reinterpret_cast<const uint8_t*>(memory), 5);

        for (byteEx* b : {&copy, &prefix, &view}) {
            CByteExWriter w(*b, c.pos);
            c.write(w);
        }
        EXPECT_EQ(Text(whole), "hello world");
        EXPECT_EQ(std::string(memory), "hello");
        EXPECT_EQ(Text(prefix), c.expected);
        EXPECT_EQ(Text(view), c.expected);
    }
}

TEST(ByteExWriterTest, FixedFieldsReserveExactlyAndOtherWritesGrowByHalf) {
    byteEx b;
    CByteExWriter w(b);
    w.Put32(1);
    EXPECT_EQ(b.capacity(), 4u);
    w.Write64(2);
    EXPECT_EQ(b.capacity(), 12u);
    EXPECT_EQ(w.GetPos(), 12u);
    int growths = 0;
    for (int i = 0; i < 10000; ++i) {
        uint32_t before = b.capacity();
        if (i % 2) {
            w.PutByte(uint8_t(i));
        } else {
            w.Write("abc", 3);
        }
        growths += b.capacity() != before;
    }
    EXPECT_EQ(b.size(), 12u + 5000 * 4);
    EXPECT_EQ(w.GetPos(), b.size());
    EXPECT_LT(growths, 100); // one per write would be thousands
}

TEST(ByteExWriterTest, StartsAtTheEndAndFillsAGapWithZeros) {
    byteEx b = Bytes("ab");
    CByteExWriter end(b);
    EXPECT_EQ(end.GetPos(), 2u);
    end.PutByte('c');
    EXPECT_EQ(Text(b), "abc");

    CByteExWriter past(b, 5);
    EXPECT_EQ(past.Write("z", 0), 0u); // nothing, not even the gap
    EXPECT_EQ(Text(b), "abc");
    EXPECT_EQ(past.Write("z", 1), 1u);
    EXPECT_EQ(Text(b), "abc\0\0z"_b);
    EXPECT_EQ(past.GetPos(), 6u);

    past.Resize(2);
    EXPECT_EQ(Text(b), "ab");
}

TEST(ISXFWriterTest, ASizeAndA300ByteBlobMakeExactly310Bytes) {
    byteEx b;
    CByteExWriter out(b);
    CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
    w.PutSize(300);
    w.PutBlob(Bytes(Pattern(300)));
    EXPECT_EQ(b.size(), 310u);
    EXPECT_EQ(Text(b), "\x84\x2C\x01\x00\x00\x0C\x2C\x01\x00\x00"_b + Pattern(300));
}

TEST(ISXFWriterTest, AWriterOverAFilledBufferAppends) {
    byteEx b = Bytes("xy");
    byteEx other = b;
    CByteExWriter out(b);
    CISXFWriter<CByteExWriter> w(kISXFUnlimited, out);
    w.PutBool(true);
    w.PutInt32(0);
    EXPECT_EQ(Text(b), "xy\x09\x00"_b);
    EXPECT_EQ(Text(other), "xy");
}

} // namespace
} // namespace Dunmere
