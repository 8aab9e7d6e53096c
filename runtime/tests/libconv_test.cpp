#include "runtime/libconv.h"

#include "runtime/charset.h"
#include "runtime/exceptions.h"

#include "platform/dynlib.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {


using ConvPtr = std::unique_ptr<TTextConv>;

// A failure of the library's family, as the tests compare it.
struct RAISED {
    std::string kind; // the most derived of the classes below
    // Raise returns -1 and an empty message together with the kind "nothing raised" when f returns
    // without throwing.
    int32_t code = -1;
    std::u16string message;
};

// Only dunmereExp and its subclasses are caught, so any other exception passes through and gtest
// reports it. The casts are tried in order, so an exception that matches more than one class
// reports the first match.
template <class F>
RAISED Raise(F f) {
    try {
        f();
    } catch (const dunmereExp& e) {
        const char* kind = dynamic_cast<const libiconvExp*>(&e) ? "libiconvExp"
                           : dynamic_cast<const libicuExp*>(&e) ? "libicuExp"
                           : dynamic_cast<const tconvExp*>(&e)  ? "tconvExp"
                                                                : "other";
        return {kind, e.GetCode(), Text(e.GetMessage())};
    }
    return {"nothing raised", -1, u""};
}

// Concatenates n copies of s. Zero or a negative n gives an empty string.
std::u16string Repeat(const std::u16string& s, int n) {
    std::u16string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// One text in both forms; the converter is made for a code page (when not 0) or a name.
struct CONV_CASE {
    // Zero selects the encoding name instead. encoding must then be non-null, because CaseName and
    // MakeConv both read it as a C string.
    int32_t codePage;
    const char* encoding;
    std::string bytes;
    std::u16string text;
};

// Labels the case in SCOPED_TRACE output, for example "code page 936" or "UTF-8".
std::string CaseName(const CONV_CASE& c) {
    return c.codePage ? "code page " + std::to_string(c.codePage) : std::string(c.encoding);
}

// Conv is CTextLibIConv or CTextLibIcu, and both are built from an int code page or a stringEx
// name. If the constructor throws, no pointer exists yet, so nothing leaks.
template <class Conv>
ConvPtr MakeConv(const CONV_CASE& c) {
    if (c.codePage) return ConvPtr(new Conv(c.codePage));
    return ConvPtr(new Conv(stringEx::FromLiteral(c.encoding)));
}

// Both directions append to what out already holds.
void ExpectConvertsBothWays(TTextConv& conv, const CONV_CASE& c) {
    // Seeding both outputs with "<" checks that each call appends. For kZhongWen the wide result
    // must be six units: the "<" and then five converted units.
    wstringEx wide(u"<");
    conv.AppendMBtoWC(wide, Narrow(c.bytes));
    EXPECT_EQ(Text(wide), u"<" + c.text);
    stringEx narrow("<");
    conv.AppendWCtoMB(narrow, Wide(c.text));
    EXPECT_EQ(Text(narrow), "<" + c.bytes);
}

// Seven bytes on the code page 936 side: four for the two CJK characters and three ASCII. The text
// side is five UTF-16 units.
const CONV_CASE kZhongWen{936, nullptr,
                          "\xD6\xD0\xCE\xC4"
                          "abc",
                          u"\u4E2D\u6587abc"};

// --- the stand-in libraries of tests/stubs
// --------------------------------------------------------

// The controls that a stand-in library exports (tests/stubs/stub_control.h). The library is
// the one the converters load: the same file, found through the same library path.
class CStub {
public:
    // A failed load leaves _module null instead of throwing. SetUp turns that into a failed
    // assertion through IsLoaded.
    explicit CStub(const char* file)
        : _module(Platform::LoadLibrary(file)) {}
    ~CStub() {
        if (_module) Platform::FreeLibrary(_module);
    }
    // Copying is deleted so the module is freed exactly once, by the destructor.
    CStub(const CStub&) = delete;
    CStub& operator=(const CStub&) = delete;

    bool IsLoaded() const { return _module != nullptr; }

    // As the expectations below read it, entries are separated by ";" and a refused name ends in
    // "!".
    std::string Log() { return Get<const char*()>("DunmereStubLog")(); }
    void Reset() { Get<void()>("DunmereStubReset")(); }
    void Refuse(const char* name) { Get<void(const char*)>("DunmereStubRefuse")(name); }
    // Makes the nth call of the named export fail with error. The tests use 1 or 2 for nth.
    void FailCall(const char* function, int32_t nth, int32_t error) {
        Get<void(const char*, int32_t, int32_t)>("DunmereStubFailCall")(function, nth, error);
    }
    int32_t Calls() { return Get<int32_t()>("DunmereStubCalls")(); }
    int32_t Live() { return Get<int32_t()>("DunmereStubLive")(); }

private:
    // Each control looks its export up again on every call. A missing export throws runtime_error
    // rather than calling through a null pointer.
    template <class F>
    F* Get(const char* name) {
        void* p = Platform::GetProcAddress(_module, name);
        if (!p) throw std::runtime_error(std::string("the stand-in lacks ") + name);
        return reinterpret_cast<F*>(p);
    }

    Platform::MODULE* _module;
};

// Tests of one run with a stand-in library (runtime/CMakeLists.txt): they skip themselves in
// every other run, as the library a process loads first is the one it keeps.
class CStubRun : public ::testing::Test {
protected:
    // run and library are string literals from the fixtures. A null library means the run has
    // nothing to load and only selects the ICU setup.
    CStubRun(const char* run, const char* library)
        : _run(run)
        , _library(library) {}

    // GTEST_SKIP and a failed ASSERT_TRUE in SetUp both stop the test body from running. Reset
    // comes last so that the log and armed failures start empty for each test.
    void SetUp() override {
        const char* run = std::getenv("DUNMERE_TEST_LIBCONV");
        if (!run || std::strcmp(run, _run) != 0)
            GTEST_SKIP() << "belongs to the run with DUNMERE_TEST_LIBCONV=" << _run;
        if (!_library) return;
        _stub = std::make_unique<CStub>(_library);
        ASSERT_TRUE(_stub->IsLoaded()) << _library << " is not on the library path";
        _stub->Reset();
    }

    // _stub stays null in fixtures built with a null library, so tests of those fixtures must not
    // call Stub.
    CStub& Stub() { return *_stub; }

private:
    const char* _run;
    const char* _library;
    std::unique_ptr<CStub> _stub;
};

class LibIConvOwnNames : public CStubRun {
protected:
    LibIConvOwnNames()
        : CStubRun("libiconv_names", "libiconv.so.2") {}
};

class LibIConvStandardNames : public CStubRun {
protected:
    LibIConvStandardNames()
        : CStubRun("iconv_names", "libiconv.so.2") {}
};

class LibIcuRelease44 : public CStubRun {
protected:
    LibIcuRelease44()
        : CStubRun("icu44", "libicuuc.so.44") {}
};

class LibIcuMissingEntry : public CStubRun {
protected:
    LibIcuMissingEntry()
        : CStubRun("icu44_missing_entry", nullptr) {}
};

// No library is loaded either. The run sets DUNMERE_LIBICU_VER=99, so the converter looks for a
// libicuuc.so.99 that is not there.
class LibIcuAbsent : public CStubRun {
protected:
    LibIcuAbsent()
        : CStubRun("icu_absent", nullptr) {}
};

// Deletes a converter from a destructor that may see its failure while another exception
// unwinds.
struct CDeleteAtScopeEnd {
    TTextConv* conv;
    // noexcept(false) lets a failure from delete leave the destructor. If that happened while
    // another exception unwinds, std::terminate would end the process, so the second half of
    // FailedReleaseRaisesCode5ButNotWhileUnwinding depends on the converter not throwing then.
    ~CDeleteAtScopeEnd() noexcept(false) { delete conv; }
};

// Shared first line of every construction failure. Each case appends its detail lines after the
// trailing newline.
const char16_t kIConvInit[] = u"CTextLibIConv::CTextLibIConv - failed init encoding convertion\n";
const char16_t kIcuInit[] = u"CTextLibIcu::CTextLibIcu - failed init encoding convertion\n";

} // namespace

// --- libiconv, as the system has it
// ---------------------------------------------------------------

TEST(LibIConv, ConvertsBothWaysByCodePageAndName) {
    const CONV_CASE cases[] = {
        kZhongWen,
        {1252, nullptr, "\x80\xE9", u"\u20AC\u00E9"},
        {0, "UTF-8", "\xF0\x9F\x98\x80z", u"\U0001F600z"},
        {0, "GBK", "\xD6\xD0", u"\u4E2D"},
        // Not a name iconv knows: its code page from the charset table is opened instead.
        {0, "ANSI-LatinI", "\x80", u"\u20AC"},
    };
    // The converter from MakeConv is a temporary, so it is destroyed at the end of each case's
    // statement.
    for (const CONV_CASE& c : cases) {
        SCOPED_TRACE(CaseName(c));
        ExpectConvertsBothWays(*MakeConv<CTextLibIConv>(c), c);
    }
}

// The GBK part is 7 bytes × 150 = 1050 bytes. The 5 units × 150 = 750 UTF-16 units give the 1500
// output bytes.
TEST(LibIConv, LongTextConvertsInSeveralStepsAsInOne) {
    // 1050 bytes of GBK, 1500 bytes of output.
    CONV_CASE gbk = kZhongWen;
    gbk.bytes = Repeat(gbk.bytes, 150);
    gbk.text = Repeat(gbk.text, 150);
    ExpectConvertsBothWays(*MakeConv<CTextLibIConv>(gbk), gbk);

    // A surrogate pair that does not fit in the rest of the first step's output.
    CONV_CASE utf8{0, "UTF-8", std::string(255, 'a') + "\xF0\x9F\x98\x80z",
                   std::u16string(255, u'a') + u"\U0001F600z"};
    // After the 255 'a' units, the emoji's two surrogate units are units 256 and 257 of the wide
    // result.
    ExpectConvertsBothWays(*MakeConv<CTextLibIConv>(utf8), utf8);
}

TEST(LibIConv, InputThatConvertsToNothingBecomesQuestionMarks) {
    CTextLibIConv gbk(936);
    // The last byte starts a sequence that never ends: one "?" for it, then the end.
    EXPECT_EQ(Text(gbk.DecodeToWide(Narrow("\xD6\xD0\xCE\xC4\xD6"))), u"\u4E2D\u6587?");
    // A high surrogate with nothing after it.
    EXPECT_EQ(Text(gbk.EncodeFromWide(Wide(u"a\xD800"))), "a?");

    // ISO-8859-1 has no byte for U+4E2D, so the whole character becomes a single "?".
    CTextLibIConv latin1(stringEx::FromLiteral("ISO-8859-1"));
    EXPECT_EQ(Text(latin1.EncodeFromWide(Wide(u"\u4E2D"))), "?");
}

// The second append must produce exactly the same bytes as the first. That holds only if each call
// starts and ends in the encoding's initial state. The decode then shows that the trailing "x" is
// read in that state.
TEST(LibIConv, StatefulEncodingEndsInItsInitialState) {
    CTextLibIConv jis(stringEx::FromLiteral("ISO-2022-JP"));
    const std::string nihon = "\x1B$BF|K\\\x1B(B";
    stringEx out;
    jis.AppendWCtoMB(out, Wide(u"\u65E5\u672C"));
    EXPECT_EQ(Text(out), nihon);
    jis.AppendWCtoMB(out, Wide(u"\u65E5\u672C"));
    EXPECT_EQ(Text(out), nihon + nihon);
    EXPECT_EQ(Text(jis.DecodeToWide(Narrow(nihon + "x"))), u"\u65E5\u672Cx");
}

// Code 3 marks a descriptor the library would not open, and code 1 a name the charset table cannot
// map. A code page is reported under its derived name: 12345 becomes "CP12345". A name is reported
// with the name actually opened in parentheses.
TEST(LibIConv, RefusedEncodingsAreReported) {
    struct {
        std::function<void()> make;
        const char* kind;
        int32_t code;
        std::u16string message;
    } cases[] = {
        {[] { CTextLibIConv conv(12345); }, "libiconvExp", 3,
         kIConvInit + std::u16string(u"  code page     = 12345\n  encoding name = CP12345")},
        {[] { CTextLibIConv conv(stringEx::FromLiteral("CP12345")); }, "libiconvExp", 3,
         kIConvInit + std::u16string(u"  encoding name = CP12345 (CP12345)")},
        // A name without a code page to fall back on: the charset table's failure.
        {[] { CTextLibIConv conv(stringEx::FromLiteral("x-no-such-charset")); }, "tconvExp", 1,
         u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
         u"  corresponding mapping doesn't exist\n"
         u"  encoding name = x-no-such-charset"},
    };
    for (const auto& c : cases) {
        // The expected message labels each case, because the lambdas cannot be printed.
        SCOPED_TRACE(::testing::PrintToString(c.message));
        RAISED r = Raise(c.make);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
    }
}

// NewByCP, NewByName and Clone hand over raw pointers, which ConvPtr takes ownership of. The
// dynamic_cast checks that each new converter stays on libiconv.
TEST(LibIConv, NewConvertersAreOfTheSameBackEnd) {
    CTextLibIConv utf8(stringEx::FromLiteral("UTF-8"));
    ConvPtr byCP(utf8.NewByCP(936));
    ConvPtr byName(utf8.NewByName(stringEx::FromLiteral("ANSI-LatinI")));
    ConvPtr clone(byName->Clone());
    for (TTextConv* conv : {byCP.get(), byName.get(), clone.get()})
        EXPECT_NE(dynamic_cast<CTextLibIConv*>(conv), nullptr);
    ExpectConvertsBothWays(*byCP, kZhongWen);
    ExpectConvertsBothWays(*clone, {1252, nullptr, "\x80", u"\u20AC"});
}

TEST(LibIConv, OneConverterServesSeveralThreads) {
    // A stateful encoding: shared descriptors used at once would mix up their shift states.
    CTextLibIConv jis(stringEx::FromLiteral("ISO-2022-JP"));
    // 40 repetitions of four units give 160 units, so each round converts a text of many shift
    // changes.
    const std::u16string text = Repeat(u"\u65E5\u672Cab", 40);
    const std::string bytes = Text(jis.EncodeFromWide(Wide(text)));
    std::vector<std::thread> threads;
    // Each thread counts into its own element, so no counter is shared between threads. The vector
    // is never resized, so every reference w stays valid until the joins.
    std::vector<int> wrong(4, 0);
    for (int& w : wrong)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (Text(jis.EncodeFromWide(Wide(text))) != bytes) ++w;
                if (Text(jis.DecodeToWide(Narrow(bytes))) != text) ++w;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// --- ICU, as the build found it
// -------------------------------------------------------------------

TEST(LibIcu, ConvertsBothWaysByCodePageAndName) {
    const CONV_CASE cases[] = {
        kZhongWen,
        {1252, nullptr, "\x80\xE9", u"\u20AC\u00E9"},
        {0, "UTF-8", "\xF0\x9F\x98\x80z", u"\U0001F600z"},
        {0, "ISO-2022-JP", "\x1B$BF|K\\\x1B(B", u"\u65E5\u672C"},
        // Not a name ICU knows: "windows-" and its code page are opened instead.
        {0, "ANSI-LatinI", "\x80", u"\u20AC"},
    };
    for (const CONV_CASE& c : cases) {
        SCOPED_TRACE(CaseName(c));
        ExpectConvertsBothWays(*MakeConv<CTextLibIcu>(c), c);
    }
}

// ICU does not throw here. The invalid byte becomes U+FFFD on decode, and the unmappable character
// becomes byte 0x1A on encode.
TEST(LibIcu, BadInputIsSubstitutedWithoutFailing) {
    CTextLibIcu utf8(stringEx::FromLiteral("UTF-8"));
    EXPECT_EQ(Text(utf8.DecodeToWide(Narrow("a\xFF"
                                            "b"))),
              u"a\uFFFDb");
    CTextLibIcu latin1(1252);
    EXPECT_EQ(Text(latin1.EncodeFromWide(Wide(u"a\u4E2Db"))), "a\x1A"
                                                              "b");
}

// These messages add ICU's error number and name. The name "CP12345" maps to code page 12345, and
// the converter opens "windows-12345", as the parentheses show.
TEST(LibIcu, RefusedEncodingsAreReported) {
    struct {
        std::function<void()> make;
        const char* kind;
        int32_t code;
        std::u16string message;
    } cases[] = {
        {[] { CTextLibIcu conv(12345); }, "libicuExp", 3,
         kIcuInit + std::u16string(u"  code page     = 12345\n"
                                   u"  encoding name = CP12345\n"
                                   u"  error number  = 4\n"
                                   u"  error desc    = U_FILE_ACCESS_ERROR")},
        {[] { CTextLibIcu conv(stringEx::FromLiteral("CP12345")); }, "libicuExp", 3,
         kIcuInit + std::u16string(u"  encoding name = CP12345 (windows-12345)\n"
                                   u"  error number  = 4\n"
                                   u"  error desc    = U_FILE_ACCESS_ERROR")},
        {[] { CTextLibIcu conv(stringEx::FromLiteral("x-no-such-charset")); }, "tconvExp", 1,
         u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
         u"  corresponding mapping doesn't exist\n"
         u"  encoding name = x-no-such-charset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        RAISED r = Raise(c.make);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
    }
}

// Same checks as the libiconv version, against CTextLibIcu.
TEST(LibIcu, NewConvertersAreOfTheSameBackEnd) {
    CTextLibIcu utf8(stringEx::FromLiteral("UTF-8"));
    ConvPtr byCP(utf8.NewByCP(936));
    ConvPtr byName(utf8.NewByName(stringEx::FromLiteral("ANSI-LatinI")));
    ConvPtr clone(byName->Clone());
    for (TTextConv* conv : {byCP.get(), byName.get(), clone.get()})
        EXPECT_NE(dynamic_cast<CTextLibIcu*>(conv), nullptr);
    ExpectConvertsBothWays(*byCP, kZhongWen);
    ExpectConvertsBothWays(*clone, {1252, nullptr, "\x80", u"\u20AC"});
}

// --- a libiconv.so.2 with libiconv's own names
// ----------------------------------------------------

TEST_F(LibIConvOwnNames, IsPreferredToTheCLibrary) {
    int32_t calls = Stub().Calls();
    ExpectConvertsBothWays(*MakeConv<CTextLibIConv>(kZhongWen), kZhongWen);
    EXPECT_GE(Stub().Calls(), calls + 6); // two opens, two conversions, two closes
}

// The log holds three opens: the refused CP936, then the charset table's GBK in the to-UTF-16
// direction, then in the from-UTF-16 direction. After Reset, the clone's log shows that it opens
// GBK directly without trying CP936 again.
TEST_F(LibIConvOwnNames, CodePageFallsBackToTheTableNameAndCloneReopensIt) {
    Stub().Refuse("CP936");
    CTextLibIConv conv(936);
    EXPECT_EQ(Stub().Log(), "UTF-16LE//IGNORE,CP936!;UTF-16LE//IGNORE,GBK;GBK//IGNORE,UTF-16LE");
    Stub().Reset();
    ConvPtr clone(conv.Clone());
    EXPECT_EQ(Stub().Log(), "UTF-16LE//IGNORE,GBK;GBK//IGNORE,UTF-16LE");
    ExpectConvertsBothWays(*clone, kZhongWen);
}

// Failing the second open leaves the first descriptor open inside the constructor. An unchanged
// Live count shows the constructor closed it before throwing.
TEST_F(LibIConvOwnNames, FailedSecondDescriptorLeavesNothingOpen) {
    int32_t live = Stub().Live();
    struct {
        std::function<void()> make;
        std::u16string message;
    } cases[] = {
        {[] { CTextLibIConv conv(1252); },
         kIConvInit + std::u16string(u"  code page     = 1252\n  encoding name = CP1252")},
        {[] { CTextLibIConv conv(stringEx::FromLiteral("GBK")); },
         kIConvInit + std::u16string(u"  encoding name = GBK")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        // Set again before each case, so each construction meets its own failing second open.
        Stub().FailCall("libiconv_open", 2, EINVAL);
        RAISED r = Raise(c.make);
        EXPECT_EQ(r.kind, "libiconvExp");
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(Stub().Live(), live);
    }
}

// Live rises by two, one descriptor per direction. A failed first close raises code 5, yet Live
// returns to its earlier value.
TEST_F(LibIConvOwnNames, FailedReleaseRaisesCode5ButNotWhileUnwinding) {
    int32_t live = Stub().Live();
    TTextConv* conv = new CTextLibIConv(1252);
    EXPECT_EQ(Stub().Live(), live + 2);
    Stub().FailCall("libiconv_close", 1, EBADF);
    RAISED r = Raise([&] { delete conv; });
    EXPECT_EQ(r.kind, "libiconvExp");
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.message, u"CTextLibIConv::~CTextLibIConv - failed release lib iconv's convertion "
                         u"descriptor");
    EXPECT_EQ(Stub().Live(), live); // both descriptors closed all the same

    conv = new CTextLibIConv(1252);
    // This time the second close fails during the unwinding of "first". EXPECT_THROW still sees
    // that runtime_error only if the destructor keeps the close failure to itself.
    Stub().FailCall("libiconv_close", 2, EBADF);
    EXPECT_THROW(
        {
            CDeleteAtScopeEnd end{conv};
            throw std::runtime_error("first");
        },
        std::runtime_error);
    EXPECT_EQ(Stub().Live(), live);
}

// --- a libiconv.so.2 with only the standard names
// ---------------------------------------------------

TEST_F(LibIConvStandardNames, IsAccepted) {
    // The open names show that code page 936 is opened as CP936 for both directions, with no
    // fallback.
    int32_t calls = Stub().Calls();
    ExpectConvertsBothWays(*MakeConv<CTextLibIConv>(kZhongWen), kZhongWen);
    EXPECT_GE(Stub().Calls(), calls + 6);
    EXPECT_EQ(Stub().Log(), "UTF-16LE//IGNORE,CP936;CP936//IGNORE,UTF-16LE");
}

// --- ICU 4.4: DUNMERE_LIBICU_VER=44
// -----------------------------------------------------------------

TEST_F(LibIcuRelease44, EntryPointsOfTheReleaseAreUsedAndCloneReopensByName) {
    // Each open logs only the name passed to ICU. The clone logs "windows-1252" again, so it opens
    // a fresh converter by name instead of copying one.
    int32_t calls = Stub().Calls();
    CTextLibIcu conv(1252);
    EXPECT_EQ(Stub().Log(), "windows-1252");
    ConvPtr clone(conv.Clone());
    EXPECT_EQ(Stub().Log(), "windows-1252;windows-1252");
    ExpectConvertsBothWays(*clone, {1252, nullptr, "\x80\xE9", u"\u20AC\u00E9"});
    EXPECT_GE(Stub().Calls(), calls + 6); // two opens, two conversions of two calls each
}

TEST_F(LibIcuRelease44, CodePageFallsBackToTheTableName) {
    // With "windows-936" refused, the converter retries with the charset table's name for 936,
    // which the log shows as GBK.
    Stub().Refuse("windows-936");
    CTextLibIcu conv(936);
    EXPECT_EQ(Stub().Log(), "windows-936!;GBK");
    ExpectConvertsBothWays(conv, kZhongWen);

    // The error text comes from the library too.
    Stub().Reset();
    Stub().Refuse("windows-1252");
    // With both names refused, the message reports the table name, which is the last name tried.
    // AppendNarrow widens it for the comparison.
    Stub().Refuse(CPToEnc(1252).c_str());
    RAISED r = Raise([] { CTextLibIcu conv(1252); });
    EXPECT_EQ(r.kind, "libicuExp");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, kIcuInit + std::u16string(u"  code page     = 1252\n  encoding name = ") +
                             Text(wstringEx().AppendNarrow(CPToEnc(1252))) +
                             u"\n  error number  = 4\n  error desc    = U_FILE_ACCESS_ERROR");
}

// Errors 5 and 15 are raised as code 4 with the step and ICU's error name. Errors 10, 11 and 12
// count as substitution and are not raised. On failure neither output changes beyond its "<".
TEST_F(LibIcuRelease44, ConversionFailuresAreReportedAndLeaveTheOutputAlone) {
    struct {
        const char* function;
        int32_t nth; // 1: asking for the size, 2: converting
        int32_t error;
        std::u16string message; // empty: no failure
    } cases[] = {
        {"ucnv_toUChars_4_4", 1, 5,
         u"CTextLibIcu::AppendMBtoWC - failed retrive dest size\n"
         u"  error code = 5\n  error desc = U_INTERNAL_PROGRAM_ERROR"},
        {"ucnv_toUChars_4_4", 2, 5,
         u"CTextLibIcu::AppendMBtoWC - failed converting string\n"
         u"  error code = 5\n  error desc = U_INTERNAL_PROGRAM_ERROR"},
        {"ucnv_fromUChars_4_4", 1, 5,
         u"CTextLibIcu::WCtoMB - failed retrive dest size\n"
         u"  error code = 5\n  error desc = U_INTERNAL_PROGRAM_ERROR"},
        {"ucnv_fromUChars_4_4", 2, 15,
         u"CTextLibIcu::WCtoMB - failed converting string\n"
         u"  error code = 15\n  error desc = U_BUFFER_OVERFLOW_ERROR"},
        // Bad input, which ICU substitutes: not a failure in either call.
        {"ucnv_toUChars_4_4", 1, 10, u""},
        {"ucnv_toUChars_4_4", 2, 11, u""},
        {"ucnv_fromUChars_4_4", 1, 12, u""},
        {"ucnv_fromUChars_4_4", 2, 10, u""},
    };
    // One converter serves every case, so the cases that expect no failure also check that the
    // earlier failures left it usable.
    CTextLibIcu conv(936);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " call " + std::to_string(c.nth) + " error " +
                     std::to_string(c.error));
        Stub().FailCall(c.function, c.nth, c.error);
        // The failing function decides the direction. Only one of wide and narrow is written in
        // each case.
        bool toWide = std::strcmp(c.function, "ucnv_toUChars_4_4") == 0;
        wstringEx wide(u"<");
        stringEx narrow("<");
        RAISED r = Raise([&] {
            if (toWide)
                conv.AppendMBtoWC(wide, Narrow(kZhongWen.bytes));
            else
                conv.AppendWCtoMB(narrow, Wide(kZhongWen.text));
        });
        if (c.message.empty()) {
            EXPECT_EQ(r.kind, "nothing raised");
            // When nothing is raised, the written output holds the full conversion and the other
            // output keeps its lone "<".
            EXPECT_EQ(Text(wide), toWide ? u"<" + kZhongWen.text : u"<");
            EXPECT_EQ(Text(narrow), toWide ? "<" : "<" + kZhongWen.bytes);
            continue;
        }
        EXPECT_EQ(r.kind, "libicuExp");
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(Text(wide), u"<");
        EXPECT_EQ(Text(narrow), "<");
    }
}

// --- ICU 4.4 without u_errorName_4_4
// ------------------------------------------------------------------

TEST_F(LibIcuMissingEntry, FirstConstructionReportsTheMissingEntryLaterOnesTheEarlyFault) {
    // The first construction reports the missing export, with ENOSYS and its system text taken
    // from the loader.
    RAISED first = Raise([] { CTextLibIcu conv(1252); });
    EXPECT_EQ(first.kind, "libicuExp");
    EXPECT_EQ(first.code, 3);
    EXPECT_EQ(first.message, u"CTextLibIcu::__AddRef - failed locate icu api\n"
                             u"@ CDllLoader::GetProc - error get the address of specific proc\n"
                             u"  proc name      = u_errorName_4_4\n"
                             u"  sys error code = " +
                                 Text(wstringEx().AppendInt(ENOSYS)) + u"\n  sys error desc = " +
                                 Text(GetSysErrorText(ENOSYS)));

    // The unary + turns each captureless lambda into a function pointer, so both items have the
    // same type for the initializer list.
    for (auto make : {+[] { CTextLibIcu conv(1252); },
                      +[] { CTextLibIcu conv(stringEx::FromLiteral("UTF-8")); }}) {
        // Later constructions, by code page or by name, get only the short early-fault message
        // instead of new details.
        RAISED later = Raise(make);
        EXPECT_EQ(later.kind, "libicuExp");
        EXPECT_EQ(later.code, 3);
        EXPECT_EQ(later.message,
                  u"CTextLibIcu::__AddRef - libicu could not be loaded (early fault)");
    }
}

// --- no libicuuc.so.99: DUNMERE_LIBICU_VER=99
// ------------------------------------------------------

TEST_F(LibIcuAbsent, FirstConstructionReportsTheLoadFailureLaterOnesTheEarlyFault) {
    RAISED first = Raise([] { CTextLibIcu conv(stringEx::FromLiteral("UTF-8")); });
    EXPECT_EQ(first.kind, "libicuExp");
    EXPECT_EQ(first.code, 3);
    const std::u16string head = u"CTextLibIcu::__AddRef - failed load dynamic library\n"
                                u"@ CDllLoader::CDllLoader - error loading dynamic library\n"
                                u"  dll path       = libicuuc.so.99\n";
    // Only the head is compared. The lines after the library path are not checked.
    EXPECT_EQ(first.message.substr(0, head.size()), head);

    // As in the missing-entry test, later constructions by either route report the early fault.
    for (auto make : {+[] { CTextLibIcu conv(1252); },
                      +[] { CTextLibIcu conv(stringEx::FromLiteral("UTF-8")); }}) {
        RAISED later = Raise(make);
        EXPECT_EQ(later.kind, "libicuExp");
        EXPECT_EQ(later.code, 3);
        EXPECT_EQ(later.message,
                  u"CTextLibIcu::__AddRef - libicu could not be loaded (early fault)");
    }
}
