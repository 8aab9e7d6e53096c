#include "system/regrecord.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"
#include "runtime/textconv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Dunmere {
namespace {

using ::testing::IsEmpty;
using Testing::Text;
using Testing::Wide;

using Bytes = std::vector<uint8_t>;

byteEx B(const Bytes& bytes) {
    return byteEx(bytes.data(), uint32_t(bytes.size()));
}
Bytes V(const byteEx& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The little-endian bytes of n.
Bytes LE32(uint32_t n) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}
Bytes Str(const std::string& s) {
    if (s.empty()) return {0x00};
    return Cat(Cat({0x0A}, LE32(uint32_t(s.size()))), Bytes(s.begin(), s.end()));
}
Bytes Blob(const Bytes& data) {
    if (data.empty()) return {0x00};
    return Cat(Cat({0x0C}, LE32(uint32_t(data.size()))), data);
}
Bytes Size(uint32_t n) {
    return Cat({0x84}, LE32(n));
}

Bytes Repeated(const Bytes& piece, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; ++i)
        all = Cat(all, piece);
    return all;
}

// The examples of the record layout, written out byte by byte.
const Bytes kEmptyKey = {0x46, 0x52, 0x84, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x84, 0x00, 0x00, 0x00, 0x00};
const Bytes kPathKey = {0x46, 0x52, 0x84, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04, 0x00,
                        0x00, 0x00, 0x50, 0x61, 0x74, 0x68, 0x8A, 0x01, 0x0A, 0x03, 0x00,
                        0x00, 0x00, 0x43, 0x3A, 0x5C, 0x84, 0x00, 0x00, 0x00, 0x00};
const Bytes kSubkeyA = Cat({0x46, 0x52, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x84, 0x01, 0x00, 0x00,
                            0x00, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x41, 0x0C, 0x0D, 0x00, 0x00, 0x00},
                           kEmptyKey);

// A record of the given values part (count, time stamp, values) and subkeys part.
Bytes Record(const Bytes& values, const Bytes& subkeys) {
    return Cat(Cat({0x46, 0x52}, values), subkeys);
}

Bytes Compiled(CFakeRegistry& tree) {
    byteEx out;
    tree.Save(out);
    return V(out);
}

// The code and message of the regExp that f raises.
template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<regExp>(std::forward<F>(f));
}

std::pair<int32_t, std::u16string> LoadFails(const Bytes& record) {
    return Raised([&] { CFakeRegistry tree(B(record)); });
}

// A key node of its own for the operations that work on nodes; its subkeys are released
// before it goes, as the tree does.
struct NODE_DELETER {
    void operator()(FR_KEY_NODE* node) const {
        for (auto& entry : node->subkeys)
            entry.second._Release(false);
        delete node;
    }
};
using CNodePtr = std::unique_ptr<FR_KEY_NODE, NODE_DELETER>;
CNodePtr NewNode() {
    return CNodePtr(new FR_KEY_NODE);
}

// Delivers its bytes at most one at a time, as a stream may.
class CTrickleSource : public TDataSource {
public:
    explicit CTrickleSource(const Bytes& bytes)
        : _bytes(bytes) {}
    bool IsOpen() const override { return true; }
    bool IsEOF() override { return _pos >= _bytes.size(); }
    uint32_t Read(void* buffer, uint32_t n) override {
        if (n == 0 || _pos >= _bytes.size()) return 0;
        static_cast<uint8_t*>(buffer)[0] = _bytes[_pos++];
        return 1;
    }

private:
    Bytes _bytes;
    size_t _pos = 0;
};

// Collects what is written, one call at a time.
class CCollectSink : public TDataSink {
public:
    bool IsOpen() const override { return true; }
    uint32_t Write(const void* buffer, uint32_t n) override {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        return n;
    }
    void Flush() override {}
    void FlushBuffer() override {}
    Bytes bytes;
};

// The record parsed from a stream that delivers one byte at a time, compiled into a stream.
Bytes StreamRoundTrip(const Bytes& record) {
    CNodePtr node = NewNode();
    CTrickleSource source(record);
    RegParse(source, int64_t(record.size()), *node);
    CCollectSink sink;
    RegCompile(sink, *node, node->compileBound);
    return sink.bytes;
}

// --- the examples ----------------------------------------------------------------------------

TEST(RegRecordTest, EmptyKeyIsThirteenBytes) {
    CFakeRegistry tree;
    EXPECT_EQ(Compiled(tree), kEmptyKey);
    CFakeRegistry parsed(B(kEmptyKey));
    FR_KEY_INFO info;
    parsed.QueryInfo(info);
    EXPECT_EQ(info.values, 0u);
    EXPECT_EQ(info.subkeys, 0u);
    EXPECT_EQ(info.timeStamp, 0);
}

TEST(RegRecordTest, StringValueRecordMatchesTheLayout) {
    CFakeRegistry tree;
    tree.WriteValue(u"Path"_wx, u"C:\\"_wx, false);
    EXPECT_EQ(Compiled(tree), kPathKey);

    CFakeRegistry parsed(B(kPathKey));
    wstringEx text;
    parsed.ReadValue(u"Path"_wx, text, false);
    EXPECT_EQ(Text(text), u"C:\\");
    EXPECT_EQ(parsed.GetValueType(u"path"_wx), T_STRING);
    EXPECT_EQ(Compiled(parsed), kPathKey);
}

TEST(RegRecordTest, EmptySubkeyIsACompleteRecordInABlob) {
    CFakeRegistry tree;
    tree.GainSubkey(u"A"_wx);
    EXPECT_EQ(Compiled(tree), kSubkeyA);

    CFakeRegistry parsed(B(kSubkeyA));
    EXPECT_EQ(parsed.GetSubkeyCount(), 1u);
    EXPECT_EQ(parsed.ObtainSubkey(u"a"_wx).GetValueCount(), 0u);
    EXPECT_EQ(Compiled(parsed), kSubkeyA);
}

TEST(RegRecordTest, ZeroAndEmptyValuesTakeOneByte) {
    struct CASE {
        uint32_t type;
        Bytes data;
    };
    const CASE cases[] = {{T_DWORD, {0, 0, 0, 0}}, {T_QWORD, Bytes(8, 0)}, {T_STRING, {}},
                          {T_EXP_STR, {}},         {T_BLOB, {}},           {T_STR_SET, {}},
                          {T_FLOAT8, Bytes(8, 0)}, {T_BOOL, {0}}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.type);
        CFakeRegistry tree;
        tree.WriteRawValue(u"v"_wx, B(c.data), c.type);
        Bytes values = Cat(Cat(Cat(Size(1), {0x00}), Str("v")), {0x8A, uint8_t(c.type), 0x00});
        EXPECT_EQ(Compiled(tree), Record(values, Size(0)));

        CFakeRegistry parsed(B(Compiled(tree)));
        byteEx data;
        uint32_t type;
        parsed.ReadRawValue(u"v"_wx, data, type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(V(data), c.data);
    }
}

TEST(RegRecordTest, NegativeZeroDoubleComesBackAsZero) {
    CFakeRegistry tree;
    double minusZero = -0.0;
    tree.WriteRawValue(u"f"_wx, &minusZero, 8, T_FLOAT8);
    CFakeRegistry parsed(B(Compiled(tree)));
    byteEx data;
    uint32_t type;
    parsed.ReadRawValue(u"f"_wx, data, type);
    EXPECT_EQ(V(data), Bytes(8, 0));
}

// --- packed lists of texts -------------------------------------------------------------------

TEST(RegRecordTest, PackedListLayout) {
    byteEx packed = PackStrSet({u"a"_wx, u"b"_wx});
    EXPECT_EQ(V(packed), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0x61, 0, 1, 0, 0, 0, 0x62, 0}));
    EXPECT_THAT(V(PackStrSet({})), IsEmpty());
    std::vector<wstringEx> texts = UnpackStrSet(packed);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(Text(texts[0]), u"a");
    EXPECT_EQ(Text(texts[1]), u"b");
    EXPECT_THAT(UnpackStrSet(byteEx()), IsEmpty());
}

TEST(RegRecordTest, StringSetRecordForms) {
    byteEx packed = PackStrSet({u"a"_wx, u""_wx, u"b"_wx});
    EXPECT_EQ(V(StrSetToUtf8(packed)), (Bytes{0x61, 0x00, 0x00, 0x62, 0x00}));

    struct CASE {
        Bytes blob;
        std::vector<std::u16string> texts;
    };
    const CASE cases[] = {
        {{0x61, 0x00, 0x00, 0x62, 0x00}, {u"a", u"", u"b"}},
        {{0x61, 0x00, 0x62}, {u"a", u"b"}}, // no final 0
        {{0x00}, {u""}},
        {{}, {}},
        {{0xC3, 0xA9, 0x00}, {u"\u00E9"}},
    };
    for (const CASE& c : cases) {
        std::vector<std::u16string> got;
        for (const wstringEx& t : UnpackStrSet(StrSetFromUtf8(B(c.blob))))
            got.push_back(Text(t));
        EXPECT_EQ(got, c.texts);
    }

    CFakeRegistry tree;
    tree.WriteRawValue(u"s"_wx, packed, T_STR_SET);
    Bytes values = Cat(Cat(Cat(Size(1), {0x00}), Str("s")),
                       Cat({0x8A, 0x06}, Blob({0x61, 0x00, 0x00, 0x62, 0x00})));
    EXPECT_EQ(Compiled(tree), Record(values, Size(0)));
}

TEST(RegRecordTest, DamagedPackedListsStopAtTheirEnd) {
    struct CASE {
        const char* what;
        Bytes packed;
        std::vector<std::u16string> texts;
    };
    const CASE cases[] = {
        {"shorter than a count", {5, 0, 0}, {}},
        {"count without texts", {0xFF, 0xFF, 0xFF, 0xFF}, {}},
        {"count above the texts", {5, 0, 0, 0, 1, 0, 0, 0, 0x61, 0}, {u"a"}},
        {"length above the units", {1, 0, 0, 0, 100, 0, 0, 0, 0x61, 0, 0x62, 0}, {u"ab"}},
        {"half a unit", {1, 0, 0, 0, 1, 0, 0, 0, 0x61}, {u""}},
        {"length cut off", {2, 0, 0, 0, 0, 0, 0, 0, 7, 0}, {u""}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::u16string> got;
        for (const wstringEx& t : UnpackStrSet(B(c.packed)))
            got.push_back(Text(t));
        EXPECT_EQ(got, c.texts);
        StrSetToUtf8(B(c.packed)); // the compile path reads no further
    }
}

TEST(RegRecordTest, TypeNames) {
    const char16_t* names[] = {u"none",       u"string", u"expandable string",
                               u"blob",       u"dword",  u"qword",
                               u"string set", u"float8", u"bool"};
    for (uint32_t type = 0; type <= 8; ++type)
        EXPECT_EQ(std::u16string(RegTypeName(type)), names[type]);
    EXPECT_EQ(std::u16string(RegTypeName(9)), u"unknown");
    EXPECT_EQ(std::u16string(RegTypeName(0xFFFFFFFF)), u"unknown");
}

// --- round trips -----------------------------------------------------------------------------

TEST(RegRecordTest, EveryTypeRoundTrips) {
    double pi = 3.25;
    uint8_t yes = 1;
    const std::u16string unicode = u"Gr\u00FC\u00DFe \u2713 \U0001D11E";
    CFakeRegistry tree;
    tree.WriteRawValue(u"none"_wx, byteEx(), T_NONE);
    tree.WriteValue(u"Str\u00E4ng"_wx, Wide(unicode), false);
    tree.WriteValue(u"exp"_wx, u"%HOME%\\x"_wx, true);
    tree.WriteRawValue(u"blob"_wx, B({0, 1, 2, 0xFF}), T_BLOB);
    tree.WriteValue(u"dword"_wx, uint32_t(0x89ABCDEF));
    tree.WriteValue(u"qword"_wx, uint64_t(0x0123456789ABCDEFull));
    tree.WriteRawValue(u"set"_wx, PackStrSet({Wide(unicode), u""_wx, u"x"_wx}), T_STR_SET);
    tree.WriteRawValue(u"float"_wx, &pi, 8, T_FLOAT8);
    tree.WriteRawValue(u"bool"_wx, &yes, 1, T_BOOL);
    tree.GainSubkey(u"\u00C4pfel\\Unter"_wx).WriteValue(u"n"_wx, uint32_t(7));

    CFakeRegistry parsed(B(Compiled(tree)));
    std::vector<std::pair<wstringEx, wstringEx>> found;
    tree.FindValuesWildCard(found, u"*"_wx, -1, true, false, u""_wx);
    ASSERT_EQ(found.size(), 10u);
    for (const auto& [path, name] : found) {
        SCOPED_TRACE(testing::PrintToString(Text(path + name)));
        byteEx a, b;
        uint32_t ta, tb;
        tree.ReadRawValueAt(path, name, a, ta);
        parsed.ReadRawValueAt(path, name, b, tb);
        EXPECT_EQ(ta, tb);
        EXPECT_EQ(V(a), V(b));
    }
    EXPECT_EQ(Compiled(parsed), Compiled(tree));
}

TEST(RegRecordTest, TablesAreWrittenInCaseInsensitiveOrder) {
    CFakeRegistry tree;
    for (const char16_t* name : {u"zeta", u"\u00C4pfel", u"Beta", u"alpha", u"BETA2"})
        tree.WriteValue(wstringEx(name), uint32_t(1));
    Bytes record = Compiled(tree);
    std::string text(record.begin(), record.end());
    std::vector<size_t> at;
    for (const char* name : {"alpha", "Beta", "BETA2", "zeta", "\xC3\x84pfel"})
        at.push_back(text.find(name));
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        EXPECT_NE(at[i], std::string::npos);
        EXPECT_LT(at[i], at[i + 1]);
    }
}

TEST(RegRecordTest, EqualNamesInARecord) {
    // Name then NAME: one value, called Name, holding the second's type and data.
    Bytes values = Cat(Cat(Cat(Size(2), {0x00}), Cat(Str("Name"), {0x8A, 0x04, 0x03, 1, 0, 0, 0})),
                       Cat(Str("NAME"), Cat({0x8A, 0x01}, Str("x"))));
    // Two subkeys k and K: the first stays.
    Bytes first = Record(
        Cat(Cat(Cat(Size(1), {0x00}), Str("which")), {0x8A, 0x04, 0x03, 1, 0, 0, 0}), Size(0));
    Bytes second = Record(
        Cat(Cat(Cat(Size(1), {0x00}), Str("which")), {0x8A, 0x04, 0x03, 2, 0, 0, 0}), Size(0));
    Bytes subkeys = Cat(Cat(Size(2), Cat(Str("k"), Blob(first))), Cat(Str("K"), Blob(second)));
    CFakeRegistry tree(B(Record(values, subkeys)));

    EXPECT_EQ(tree.GetValueCount(), 1u);
    std::vector<std::pair<wstringEx, wstringEx>> found;
    tree.FindValuesWildCard(found, u"*"_wx, -1, false, false, u""_wx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Text(found[0].second), u"Name");
    wstringEx text;
    tree.ReadValue(u"name"_wx, text, false);
    EXPECT_EQ(Text(text), u"x");

    EXPECT_EQ(tree.GetSubkeyCount(), 1u);
    uint32_t which = 0;
    tree.ObtainSubkey(u"K"_wx).ReadValue(u"which"_wx, which);
    EXPECT_EQ(which, 1u);
    EXPECT_FALSE(tree.HasChanged(true)); // parsing changes nothing
}

TEST(RegRecordTest, BytesAfterTheRecordAreIgnored) {
    CFakeRegistry tree(B(Cat(kPathKey, {0xDE, 0xAD, 0x46, 0x52})));
    EXPECT_EQ(Compiled(tree), kPathKey);
}

TEST(RegRecordTest, ASubkeyRecordEndsWithItsBlob) {
    // k's blob holds a record and then bytes of no record; the parent goes on after the blob.
    Bytes k =
        Record(Cat(Cat(Size(1), {0x00}), Cat(Str("v"), {0x8A, 0x04, 0x03, 7, 0, 0, 0})), Size(0));
    Bytes subkeys = Cat(Cat(Size(3), Cat(Str("k"), Blob(Cat(k, {0x46, 0x52, 0xFF})))),
                        Cat(Cat(Str("l"), {0x00}), Cat(Str("m"), Blob(kEmptyKey))));
    const Bytes record = Record(Cat(Size(0), {0x00}), subkeys);
    const Bytes expected =
        Record(Cat(Size(0), {0x00}),
               Cat(Cat(Size(3), Cat(Str("k"), Blob(k))),
                   Cat(Cat(Str("l"), Blob(kEmptyKey)), Cat(Str("m"), Blob(kEmptyKey)))));
    CFakeRegistry tree(B(record));
    EXPECT_EQ(tree.GetSubkeyCount(), 3u);
    EXPECT_EQ(Compiled(tree), expected);

    EXPECT_EQ(StreamRoundTrip(record), expected);
}

TEST(RegRecordTest, ADamagedSubkeyRecordRaisesItsOwnError) {
    const std::u16string wrapped = u"RegParse - io failed when trying parsing fake registry\n@ ";
    struct CASE {
        const char* what;
        Bytes blob;
        int32_t code;
        std::u16string message; // its beginning
    };
    const CASE cases[] = {
        {"one byte", {0x46}, 3, u"RegParse - invalid tag"},
        {"bad mark",
         {0x46, 0x53, 0x84, 0, 0, 0, 0, 0, 0x84, 0, 0, 0, 0},
         3,
         u"RegParse - invalid tag"},
        {"bad type", Record(Cat(Cat(Size(1), {0x00}), Cat(Str("v"), {0x8A, 0x09, 0x00})), Size(0)),
         3, u"RegParseValues - invalid type : 9"},
        {"cut off", Bytes(kEmptyKey.begin(), kEmptyKey.end() - 1), 4,
         wrapped + u"CISXFBasic::_CheckBound - buffer overflow\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes record =
            Record(Cat(Size(0), {0x00}), Cat(Size(1), Cat(Str("k"), Blob(c.blob))));
        auto [code, message] = LoadFails(record);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(message.find(wrapped + wrapped), message.npos); // unwrapped by the outer level

        CNodePtr node = NewNode();
        CTrickleSource source(record);
        auto [streamCode, streamMessage] =
            Raised([&] { RegParse(source, int64_t(record.size()), *node); });
        EXPECT_EQ(streamCode, c.code);
        EXPECT_EQ(streamMessage, message);
    }
}

// Names and texts go through the thread's UTF-8 converter both ways, whatever they hold.
TEST(RegRecordTest, TextsAreTheConvertersUtf8) {
    const std::u16string texts[] = {u"plain", std::u16string(u"nul\0inside", 10),
                                    u"\u00E9t\u00E9 \U0001D11E", u"lone \xD800 surrogate"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        stringEx utf8 = WCtoUtf8(Wide(text));
        std::string bytes(utf8.data(), utf8.size());
        CFakeRegistry tree;
        tree.WriteValue(Wide(text), Wide(text), false);
        Bytes values = Cat(Cat(Cat(Size(1), {0x00}), Str(bytes)), Cat({0x8A, 0x01}, Str(bytes)));
        EXPECT_EQ(Compiled(tree), Record(values, Size(0)));

        CFakeRegistry parsed(B(Record(values, Size(0))));
        std::vector<std::pair<wstringEx, wstringEx>> found;
        parsed.FindValuesWildCard(found, u"*"_wx, -1, false, false, u""_wx);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Text(found[0].second), Text(Utf8toWC(utf8)));
        wstringEx read;
        parsed.ReadValue(found[0].second, read, false);
        EXPECT_EQ(Text(read), Text(Utf8toWC(utf8)));
    }
}

TEST(RegRecordTest, TimeStampIsKeptAsItWas) {
    Bytes values = Cat(Size(0), {0x05, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0x0C, 0x00});
    Bytes record = Record(values, Size(0));
    CFakeRegistry tree(B(record));
    FR_KEY_INFO info;
    tree.QueryInfo(info);
    EXPECT_EQ(info.timeStamp, 0x000CBA9876543210);
    EXPECT_EQ(Compiled(tree), record);
}

TEST(RegRecordTest, PartsReturnTheBoundLeft) {
    byteEx record = B(kPathKey);
    CByteExReader in(record, 2);
    CNodePtr node = NewNode();
    EXPECT_EQ(RegParseValues(in, 30, *node), 5);
    EXPECT_EQ(RegParseSubkeys(in, 5, *node), 0);
    EXPECT_EQ(node->values.size(), 1u);

    byteEx out;
    CByteExWriter writer(out);
    EXPECT_EQ(RegCompileValues(writer, *node, 100), 75);
    EXPECT_EQ(RegCompileSubkeys(writer, *node, 75), 70);
    EXPECT_EQ(Cat({0x46, 0x52}, V(out)), kPathKey);
}

// A bound larger than the buffer holds never lets a subkey's record be read past its end.
TEST(RegRecordTest, ASubkeyRecordPastTheBufferEndFails) {
    byteEx subkeys =
        B(Cat(Size(1), Cat(Str("k"), Cat({0x0C, 13, 0, 0, 0},
                                         Bytes(kEmptyKey.begin(), kEmptyKey.end() - 1)))));
    CByteExReader in(subkeys);
    CNodePtr node = NewNode();
    auto [code, message] = Testing::Raised<isxfExp>([&] { RegParseSubkeys(in, 1000, *node); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(message, u"CISXFBasic::_CheckBound - buffer overflow\n"
                       u"  expected size = 13\n  check bound   = -1");
    EXPECT_TRUE(node->subkeys.empty());
}

TEST(RegRecordTest, StreamFormsMatchTheBufferForms) {
    CFakeRegistry tree(B(kSubkeyA));
    tree.WriteValue(u"Path"_wx, u"C:\\"_wx, false);
    Bytes expected = Compiled(tree);

    EXPECT_EQ(StreamRoundTrip(expected), expected);
}

// --- damaged input ---------------------------------------------------------------------------

// A record with values of several types and a subkey that has a value of its own.
Bytes SampleRecord() {
    CFakeRegistry tree;
    tree.WriteValue(u"Path"_wx, u"C:\\"_wx, false);
    tree.WriteValue(u"n"_wx, uint32_t(5));
    tree.WriteRawValue(u"set"_wx, PackStrSet({u"a"_wx, u"b"_wx}), T_STR_SET);
    tree.GainSubkey(u"sub"_wx).WriteValue(u"q"_wx, uint64_t(9));
    return Compiled(tree);
}

TEST(RegRecordTest, EveryTruncationFailsCleanly) {
    const Bytes full = SampleRecord();
    EXPECT_EQ(CFakeRegistry(byteEx()).GetValueCount(), 0u); // no bytes: an empty tree
    for (size_t n = 1; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(full.begin(), full.begin() + n);
        auto [code, message] = LoadFails(cut);
        if (n < 2) {
            EXPECT_EQ(code, 3);
            EXPECT_EQ(message, u"RegParse - invalid tag");
            continue;
        }
        EXPECT_EQ(code, 4);
        const std::u16string head = u"RegParse - io failed when trying parsing fake registry\n@ "
                                    u"CISXFBasic::_CheckBound - buffer overflow\n";
        EXPECT_EQ(message.substr(0, head.size()), head);

        // The same through a stream that delivers one byte at a time.
        CNodePtr node = NewNode();
        CTrickleSource source(cut);
        auto [streamCode, streamMessage] =
            Raised([&] { RegParse(source, int64_t(full.size()), *node); });
        EXPECT_EQ(streamCode, 4);
    }
}

TEST(RegRecordTest, BadMarksAndTags) {
    struct CASE {
        const char* what;
        Bytes record;
        int32_t code;
        std::u16string message;
    };
    const CASE cases[] = {
        {"one byte", {0x46}, 3, u"RegParse - invalid tag"},
        {"FS", {0x46, 0x53, 0x84, 0, 0, 0, 0, 0, 0x84, 0, 0, 0, 0}, 3, u"RegParse - invalid tag"},
        {"void count",
         {0x46, 0x52, 0x00, 0x00, 0x84, 0, 0, 0, 0},
         4,
         u"RegParse - io failed when trying parsing fake registry\n@ CISXFReader::GetSize - size "
         u"can't be void"},
        {"integer for a size",
         {0x46, 0x52, 0x03, 0, 0, 0, 0, 0x00, 0x84, 0, 0, 0, 0},
         4,
         u"RegParse - io failed when trying parsing fake registry\n@ "
         u"CISXFReader::_GetAndVerifyType "
         u"- wrong data type\n  expected = 132\n  real     = 3"},
        {"blob for a name", Record(Cat(Cat(Size(1), {0x00}), Blob({0x61})), Size(0)), 4,
         u"RegParse - io failed when trying parsing fake registry\n@ "
         u"CISXFReader::_GetAndVerifyType "
         u"- wrong data type\n  expected = 10\n  real     = 12"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto [code, message] = LoadFails(c.record);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
}

TEST(RegRecordTest, BoundBelowTwoIsAnInvalidTag) {
    byteEx record = B(kEmptyKey);
    for (int64_t bound : {int64_t(1), int64_t(0), int64_t(-5), INT64_MIN}) {
        CByteExReader in(record);
        CNodePtr node = NewNode();
        EXPECT_EQ(Raised([&] { RegParse(in, bound, *node); }).first, 3);
    }
}

TEST(RegRecordTest, EveryUnknownTypeIsRefused) {
    for (uint32_t type = 9; type <= 255; ++type) {
        Bytes values = Cat(Cat(Cat(Size(1), {0x00}), Str("v")), {0x8A, uint8_t(type), 0x00});
        auto [code, message] = LoadFails(Record(values, Size(0)));
        EXPECT_EQ(code, 3);
        EXPECT_EQ(message,
                  u"RegParseValues - invalid type : " + Text(wstringEx().AppendUInt(type)));
    }
}

TEST(RegRecordTest, HugeCountsFailByTheBound) {
    struct CASE {
        const char* what;
        Bytes record;
    };
    const CASE cases[] = {
        {"value count", Record(Cat(Size(0xFFFFFFFF), {0x00}), {})},
        {"value count, values of three bytes",
         Cat(Record(Cat(Size(0xFFFFFFFF), {0x00}), {}), Repeated({0x00, 0x8A, 0x00}, 1000))},
        {"subkey count", Record(Cat(Size(0), {0x00}), Size(0xFFFFFFFF))},
        {"subkey count, empty subkeys",
         Cat(Record(Cat(Size(0), {0x00}), Size(0xFFFFFFFF)), Bytes(3000, 0x00))},
        {"name length", Record(Cat(Cat(Size(1), {0x00}), {0x0A, 0xFF, 0xFF, 0xFF, 0xFF}), {})},
        {"subkey record length",
         Record(Cat(Size(0), {0x00}),
                Cat(Size(1), Cat(Str("k"), {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0x46, 0x52})))},
        {"blob length", Record(Cat(Cat(Cat(Size(1), {0x00}), Str("b")),
                                   {0x8A, 0x03, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}),
                               {})},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto [code, message] = LoadFails(c.record);
        EXPECT_EQ(code, 4);
        EXPECT_NE(message.find(u"\n@ CISXFBasic::_CheckBound - buffer overflow"), message.npos)
            << testing::PrintToString(message);
    }
}

// depth records, each the only subkey "k" of the one around it.
Bytes Nested(size_t depth) {
    Bytes record = kEmptyKey;
    for (size_t i = 1; i < depth; ++i)
        record = Record(Cat(Size(0), {0x00}), Cat(Size(1), Cat(Str("k"), Blob(record))));
    return record;
}

TEST(RegRecordTest, NestingIsLimited) {
    CFakeRegistry deepest(B(Nested(kMaxRecordNesting)));
    std::u16string path = u"k";
    for (uint32_t i = 2; i < kMaxRecordNesting; ++i)
        path += u"\\k";
    EXPECT_TRUE(deepest.IsSubkeyExist(Wide(path)));
    EXPECT_EQ(Compiled(deepest), Nested(kMaxRecordNesting));

    for (size_t depth : {size_t(kMaxRecordNesting + 1), size_t(2000)}) {
        auto [code, message] = LoadFails(Nested(depth));
        EXPECT_EQ(code, 3);
        EXPECT_EQ(message, u"RegParseSubkeys - record nested too deeply");
    }
}

TEST(RegRecordTest, TooDeepATreeIsNotWritten) {
    CFakeRegistry tree;
    std::u16string path = u"k";
    for (uint32_t i = 2; i < kMaxRecordNesting; ++i)
        path += u"\\k";
    CFakeRegistry deepest = tree.GainSubkey(Wide(path)); // the root and 255 levels below it
    EXPECT_EQ(Compiled(tree), Nested(kMaxRecordNesting));

    deepest.GainSubkey(u"k"_wx);
    auto [code, message] = Raised([&] { Compiled(tree); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(message, u"RegCompileSubkeys - key nested too deeply");
}

// --- compiling what raw writes made ----------------------------------------------------------

TEST(RegRecordTest, ShortDataCompilesAsZeroFilled) {
    struct CASE {
        uint32_t type;
        Bytes data;
        Bytes payload;
        Bytes parsed;
    };
    const CASE cases[] = {
        {T_DWORD, {0x07}, {0x03, 0x07, 0, 0, 0}, {0x07, 0, 0, 0}},
        {T_DWORD, {}, {0x00}, {0, 0, 0, 0}},
        {T_QWORD, {1, 2, 3}, {0x05, 1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0, 0, 0}},
        {T_FLOAT8, {}, {0x00}, Bytes(8, 0)},
        {T_BOOL, {}, {0x00}, {0}},
        {T_BOOL, {0x02, 0xFF}, {0x09}, {1}},
        {T_STRING, {0x41, 0x00, 0x42}, Str("A"), {0x41, 0x00}},
        {T_STR_SET, {1, 0, 0}, {0x00}, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.type);
        CFakeRegistry tree;
        tree.WriteRawValue(u"v"_wx, B(c.data), c.type);
        Bytes values =
            Cat(Cat(Cat(Size(1), {0x00}), Str("v")), Cat({0x8A, uint8_t(c.type)}, c.payload));
        EXPECT_EQ(Compiled(tree), Record(values, Size(0)));
        CFakeRegistry parsed(B(Compiled(tree)));
        byteEx data;
        uint32_t type;
        parsed.ReadRawValue(u"v"_wx, data, type);
        EXPECT_EQ(V(data), c.parsed);
    }
}

TEST(RegRecordTest, CompileErrors) {
    CFakeRegistry tree;
    tree.WriteRawValue(u"bad"_wx, B({1}), 9);
    auto [code, message] = Raised([&] { Compiled(tree); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(message, u"RegCompileValues - invalid type : 9");

    // A sub-record's failure surfaces as its own, unwrapped.
    CFakeRegistry outer;
    outer.GainSubkey(u"a\\b"_wx).WriteRawValue(u"bad"_wx, B({}), 300);
    EXPECT_EQ(Raised([&] { Compiled(outer); }).second, u"RegCompileValues - invalid type : 300");

    CNodePtr node = NewNode();
    node->values.emplace(u"Path"_wx, FR_VALUE{T_STRING, u"C:\\"_wx.AsBytes()});
    byteEx out;
    CByteExWriter writer(out);
    auto [boundCode, boundMessage] = Raised([&] { RegCompile(writer, *node, 10); });
    EXPECT_EQ(boundCode, 5);
    const std::u16string head = u"RegCompile - io failed when trying compile fake registry@ "
                                u"CISXFBasic::_CheckBound - buffer overflow\n";
    EXPECT_EQ(boundMessage.substr(0, head.size()), head);
}

} // namespace
} // namespace Dunmere
