#include "runtime/textconv.h"

#include "runtime/exceptions.h"
#include "runtime/libconv.h"
#include "runtime/osconv.h"

#include "platform/codepage.h"

#include "runtime/tests/conv_helpers.h"
#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {

// Which back-end a converter belongs to; for the system one, also its code page.
enum class EKind { ByteCopy, OS, IConv, Icu, Isoc };

EKind KindOf(TTextConv* conv) {
    static const ConvPtr isoc(NewIsoSysDefConv());
    if (dynamic_cast<COSTextConv*>(conv)) return EKind::OS;
    if (dynamic_cast<CTextLibIConv*>(conv)) return EKind::IConv;
    if (dynamic_cast<CTextLibIcu*>(conv)) return EKind::Icu;
    const TTextConv& isocConv = *isoc; // typeid of a call would evaluate it
    if (typeid(*conv) == typeid(isocConv)) return EKind::Isoc;
    EXPECT_EQ(typeid(*conv), typeid(TTextConv));
    return EKind::ByteCopy;
}



// Runs body on a thread of its own that releases its converters at the end, as the library's
// threads do on their way out.
template <class Body>
void OnNewThread(Body body) {
    std::thread thread([&] {
        body();
        ReleaseThreadConvs();
    });
    thread.join();
}

// Counts its living instances; its destructor raises when asked to.
class CProbeConv : public TTextConv {
public:
    CProbeConv(int& alive, bool raise = false)
        : _alive(alive)
        , _raise(raise) {
        ++_alive;
    }
    ~CProbeConv() noexcept(false) override {
        --_alive;
        if (_raise) throw tconvExp(9, u"CProbeConv::~CProbeConv - refused"_wx);
    }

private:
    int& _alive;
    bool _raise;
};

} // namespace

// --- the byte-copy converter and handles -----------------------------------------------------

TEST(ByteCopyConv, WidensBySignExtensionAndNarrowsToTheLowByte) {
    TTextConv conv;
    EXPECT_EQ(Text(conv.DecodeToWide("A\xE9\x7F\x80"_sx)), u"A\xFFE9\x7F\xFF80");
    EXPECT_EQ(Text(conv.EncodeFromWide(u"A\xFFE9\x4E2D\x00E9"_wx)), "A\xE9\x2D\xE9");
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(char(b));
    EXPECT_EQ(Text(conv.EncodeFromWide(conv.DecodeToWide(Narrow(every)))), every);
    wstringEx out(u"x");
    conv.AppendMBtoWC(out, "y"_sx);
    EXPECT_EQ(Text(out), u"xy");
    for (TTextConv* other : {conv.NewByName("GBK"_sx), conv.NewByCP(936), conv.Clone()}) {
        EXPECT_EQ(typeid(*other), typeid(TTextConv));
        DeleteTextConv(other);
    }
}

TEST(ByteCopyConv, DeleteFreesEvenWhenTheDestructorRaises) {
    DeleteTextConv(nullptr);
    int alive = 0;
    DeleteTextConv(new CProbeConv(alive));
    EXPECT_EQ(alive, 0);
    // The leak checker of the sanitizer build sees whether the memory went too.
    EXPECT_THROW(DeleteTextConv(new CProbeConv(alive, true)), tconvExp);
    EXPECT_EQ(alive, 0);
}

TEST(TextConvHandle, AssignSharesAndReleasesItsOwn) {
    int alive = 0;
    CTextConvHandle a(new CProbeConv(alive)), b(new CProbeConv(alive));
    TTextConv* first = a.Get();
    a.Assign(a);
    EXPECT_EQ(a.UseCount(), 1);
    CTextConvHandle c = a;
    c.Assign(a); // the same converter: nothing changes
    EXPECT_EQ(a.UseCount(), 2);
    a.Assign(b);
    EXPECT_EQ(alive, 2); // c still holds the first
    EXPECT_EQ(b.UseCount(), 2);
    c.Assign(b);
    EXPECT_EQ(alive, 1);
    EXPECT_NE(b.Get(), first);
    a.Release();
    c.Release();
    b.Release();
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(b.IsValid());
}

// --- choosing a back-end -------------------------------------------------------------------

TEST(TextConvChoice, IgnoreListParsing) {
    struct Case {
        const char* list;
        int32_t mask;
    };
    const Case cases[] = {
        {"", 0},
        {"msw; Icu", 5},
        {"ICONV|ISOC", 10},
        {" iconv , icu / msw | isoc ", 15},
        {"\tIsoC\r\n", 8},
        {"MSW,,msw;", 1},
        {";/|,", 0},
        {"icu iconv", 0}, // one item, no such back-end
        {"msw2,xicu", 0}, // whole words only
        {"ICU\f", 0},     // a form feed is not a blank
        {"unknown|ICU", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IMPL::ParseConvIgnoreList(stringEx(c.list)), c.mask) << c.list;
}

TEST(TextConvChoice, SystemIsUtf8) {
    EXPECT_EQ(GetSysCodePage(), 65001);
    EXPECT_TRUE(IsSysCodePageUtf8());
    EXPECT_EQ(Text(GetSysEncName()), "UTF-8");
    EXPECT_EQ(ReadConvIgnoreList(), 0);
}

TEST(TextConvChoice, GainConvRouting) {
    struct Case {
        int32_t codePage;
        const char* name;
        EKind kind;
        int32_t result; // the system converter's code page
    };
    const Case cases[] = {
        {65001, "", EKind::OS, 65001},
        {0, "utf-8", EKind::OS, 65001},
        {932, "UTF-8", EKind::OS, 65001}, // the system's name wins over the code page
        {65001, "GBK", EKind::OS, 65001},
        {936, "", EKind::OS, 936},
        {936, "BIG5", EKind::OS, 936}, // by code page before the name
        {0, "gbk", EKind::OS, 936},
        {0, "cp1251", EKind::OS, 1251},
        {1252, "no such charset", EKind::OS, 1252},
        {99999, "ANSI-LatinI", EKind::OS, 1252}, // the code page is refused, the name is not
        {0, "", EKind::ByteCopy, -1},
        {99999, "", EKind::ByteCopy, -1}, // nobody knows that code page
        {0, "UTF8", EKind::IConv, -1},    // not in the charset table, but iconv knows it
    };
    for (const auto& c : cases) {
        CTextConvHandle handle = GainConv(c.codePage, stringEx(c.name));
        ASSERT_TRUE(handle.IsValid()) << c.codePage << " " << c.name;
        EXPECT_EQ(KindOf(handle.Get()), c.kind) << c.codePage << " " << c.name;
        EXPECT_EQ(CodePageOf(handle.Get()), c.result) << c.codePage << " " << c.name;
        EXPECT_EQ(handle.UseCount(), 1);
        EXPECT_NE(GainConv(c.codePage, stringEx(c.name)).Get(), handle.Get());
    }
    EXPECT_EQ(CodePageOf(GainConvByName("KOI8-R"_sx).Get()), 20866);
}

TEST(TextConvChoice, SystemAndUtf8ConvertersAreNewCopies) {
    CTextConvHandle sys = GainSysConv(), utf8 = GainUtf8Conv();
    EXPECT_EQ(CodePageOf(sys.Get()), 65001);
    EXPECT_EQ(CodePageOf(utf8.Get()), 65001);
    EXPECT_NE(sys.Get(), utf8.Get());
    EXPECT_NE(GainSysConv().Get(), sys.Get());
}

TEST(TextConvChoice, StandInsThroughGainConv) {
    CMissing missing({936});
    CTextConvHandle handle = GainConv(936, "GBK"_sx);
    EXPECT_EQ(CodePageOf(handle.Get()), 54936);
    EXPECT_EQ(Text(handle->DecodeToWide("\xD6\xD0"_sx)), u"\u4E2D");
}

// --- per-thread converters -------------------------------------------------------------------

TEST(ThreadConvs, OneConverterServesBothOnAUtf8System) {
    OnNewThread([] {
        TTextConv* sys = GetThreadSysConv();
        EXPECT_EQ(CodePageOf(sys), 65001);
        EXPECT_EQ(GetThreadUtf8Conv(), sys);
        EXPECT_EQ(GetThreadSysConv(), sys);
    });
    OnNewThread([] {
        TTextConv* utf8 = GetThreadUtf8Conv();
        EXPECT_EQ(CodePageOf(utf8), 65001);
        EXPECT_EQ(GetThreadSysConv(), utf8);
    });
}

TEST(ThreadConvs, EachThreadHasItsOwn) {
    TTextConv* convs[2] = {};
    std::latch bothHaveOne(2);
    auto body = [&](int i) {
        convs[i] = GetThreadUtf8Conv();
        bothHaveOne.arrive_and_wait(); // both alive: the addresses cannot be reused
        EXPECT_EQ(Text(WCtoUtf8(u"\u00E9"_wx)), "\xC3\xA9");
        ReleaseThreadConvs();
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_NE(convs[0], nullptr);
    EXPECT_NE(convs[0], convs[1]);
}

TEST(ThreadConvs, ReleaseAndStartAgain) {
    // Each release frees the record and its converter; the leak checker of the sanitizer
    // build sees any that stays behind.
    OnNewThread([] {
        ReleaseThreadConvs(); // nothing to release yet
        EXPECT_EQ(Text(Utf8toWC("\xC3\xA9"_sx)), u"\u00E9");
        ReleaseThreadConvs();
        ReleaseThreadConvs();
        TTextConv* again = GetThreadUtf8Conv();
        EXPECT_EQ(CodePageOf(again), 65001);
        EXPECT_EQ(GetThreadSysConv(), again);
        EXPECT_EQ(Text(again->DecodeToWide("\xC3\xA9"_sx)), u"\u00E9");
    });
}

// --- entry points ----------------------------------------------------------------------------

TEST(TextConvEntryPoints, Utf8ThroughTheThreadConverter) {
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"", u""},
        {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", u"caf\u00E9 \u4E2D \xD83D\xDE00"},
        {"\xC3", u"\uFFFD"},
        {"\xC3(", u"\uFFFD("},
        {"\xE2\x82", u"\uFFFD"},
        {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\x80\xBF", u"\uFFFD\uFFFD"},
        {std::string("\0\xC3\xA9", 3), std::u16string(u"\0\u00E9", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(Utf8toWC(Narrow(c.bytes))), c.units) << c.bytes;
        wstringEx out(u"old");
        AssignUtf8toWC(out, Narrow(c.bytes));
        EXPECT_EQ(Text(out), c.units) << c.bytes;
    }
    EXPECT_EQ(Text(WCtoUtf8(u"caf\u00E9 \xD83D\xDE00"_wx)), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    stringEx out("old");
    AssignWCtoUtf8(out, u"\xD800!"_wx);
    EXPECT_EQ(Text(out), "\xEF\xBF\xBD!");
    EXPECT_EQ(Text(SysMBtoWC("caf\xC3\xA9"_sx)), u"caf\u00E9");
    EXPECT_EQ(Text(ToWC(u"as it is"_wx)), u"as it is");
}

TEST(TextConvEntryPoints, FallBackToBytesWhenTheConverterFails) {
    // Everything is built before the system refuses the code page, so that no process-wide
    // converter is chosen while it does.
    GainSysConv();
    GainUtf8Conv();
    ASSERT_EQ(CodePageOf(GetThreadUtf8Conv()), 65001);
    ASSERT_EQ(GetThreadSysConv(), GetThreadUtf8Conv());
    CMissing missing({65001});
    EXPECT_EQ(Text(Utf8toWC("a\xC3\xA9"_sx)), u"a\xFFC3\xFFA9");
    EXPECT_EQ(Text(SysMBtoWC("a\xC3\xA9"_sx)), u"a\xFFC3\xFFA9");
    wstringEx wide(u"old");
    AssignUtf8toWC(wide, "a\xC3\xA9"_sx);
    EXPECT_EQ(Text(wide), u"a\xFFC3\xFFA9");
    EXPECT_EQ(Text(WCtoUtf8(u"a\xFFC3\x4E2D"_wx)), "a\xC3\x2D");
    stringEx narrow("old");
    AssignWCtoUtf8(narrow, u"a\xFFC3\x4E2D"_wx);
    EXPECT_EQ(Text(narrow), "a\xC3\x2D");
}

// --- once per process ------------------------------------------------------------------------
// The choices are made once per process, so each of these runs in a process of its own that
// CTest starts with the environment it names (runtime/CMakeLists.txt); anywhere else they skip.

namespace {

bool EnvIs(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return value ? set && std::string(set) == value : !set;
}

// The ignore list and the system code page a process was started with (null: not set).
bool StartedWith(const char* ignoreList, const char* codePage) {
    if (!EnvIs("DUNMERE_TEXTCONV_IGNORE_LIST", ignoreList) || !EnvIs("DUNMERE_TEST_ACP", codePage))
        return false;
    if (codePage) Platform::SetACPForTests(uint32_t(std::atoi(codePage)));
    return true;
}

#define SKIP_UNLESS_STARTED_WITH(ignoreList, codePage)                                             \
    if (!StartedWith(ignoreList, codePage)) GTEST_SKIP() << "runs in a process of its own (ctest)"

} // namespace

TEST(TextConvOnce, EverythingIgnored) {
    SKIP_UNLESS_STARTED_WITH(" msw , Icu|ICONV/isoc", nullptr);
    EXPECT_EQ(ReadConvIgnoreList(), 15);
    wstringEx wide = Utf8toWC("\xC3\xA9"_sx);
    EXPECT_EQ(Text(wide), u"\xFFC3\xFFA9");
    EXPECT_EQ(Text(WCtoUtf8(wide)), "\xC3\xA9");
    for (const CTextConvHandle& handle :
         {GainSysConv(), GainUtf8Conv(), GainConv(936, "GBK"_sx), GainConv(1252, ""_sx)})
        EXPECT_EQ(KindOf(handle.Get()), EKind::ByteCopy);
    EXPECT_EQ(KindOf(GetThreadSysConv()), EKind::ByteCopy);
    EXPECT_EQ(GetThreadUtf8Conv(), GetThreadSysConv());
}

TEST(TextConvOnce, OnlyTheCLibraryLeftOn1252) {
    SKIP_UNLESS_STARTED_WITH("MSW,ICONV,ICU", "1252");
    // The system converter is the C library's; with a system that is not UTF-8 that one
    // cannot serve as the UTF-8 converter, so UTF-8 falls to byte copying.
    EXPECT_EQ(KindOf(GainSysConv().Get()), EKind::Isoc);
    EXPECT_EQ(KindOf(GainConv(1252, ""_sx).Get()), EKind::Isoc);
    EXPECT_EQ(KindOf(GainUtf8Conv().Get()), EKind::ByteCopy);
    EXPECT_EQ(KindOf(GainConv(936, "GBK"_sx).Get()), EKind::ByteCopy);
    EXPECT_EQ(KindOf(GetThreadSysConv()), EKind::Isoc);
    EXPECT_EQ(KindOf(GetThreadUtf8Conv()), EKind::ByteCopy);
    EXPECT_EQ(Text(Utf8toWC("\xC3\xA9"_sx)), u"\xFFC3\xFFA9");
}

TEST(TextConvOnce, System1252) {
    SKIP_UNLESS_STARTED_WITH(nullptr, "1252");
    EXPECT_EQ(GetSysCodePage(), 1252);
    EXPECT_FALSE(IsSysCodePageUtf8());
    EXPECT_EQ(Text(GetSysEncName()), "ANSI-LatinI");
    EXPECT_EQ(CodePageOf(GainSysConv().Get()), 1252);
    EXPECT_EQ(CodePageOf(GainUtf8Conv().Get()), 65001);
    EXPECT_EQ(CodePageOf(GainConv(0, "ansi-latini"_sx).Get()), 1252);
    EXPECT_EQ(CodePageOf(GainConv(65001, "ANSI-LatinI"_sx).Get()), 1252);
    EXPECT_EQ(CodePageOf(GainConv(65001, ""_sx).Get()), 65001);
    // two code pages, two converters per thread
    EXPECT_EQ(CodePageOf(GetThreadSysConv()), 1252);
    EXPECT_EQ(CodePageOf(GetThreadUtf8Conv()), 65001);
    EXPECT_EQ(Text(SysMBtoWC("caf\xE9"_sx)), u"caf\u00E9");
    EXPECT_EQ(Text(Utf8toWC("caf\xC3\xA9"_sx)), u"caf\u00E9");
}

TEST(TextConvOnce, System936NotInstalled) {
    SKIP_UNLESS_STARTED_WITH(nullptr, "936");
    CMissing missing({936});
    EXPECT_EQ(Text(GetSysEncName()), "GBK");
    EXPECT_EQ(CodePageOf(GainSysConv().Get()), 54936);
    EXPECT_EQ(CodePageOf(GainConv(936, ""_sx).Get()), 54936);
    EXPECT_EQ(Text(SysMBtoWC("\xD6\xD0"_sx)), u"\u4E2D");
}

TEST(TextConvOnce, LibrariesWhenTheSystemBackEndIsIgnored) {
    SKIP_UNLESS_STARTED_WITH("MSW", nullptr);
    CTextConvHandle gbk = GainConv(936, "GBK"_sx);
    EXPECT_EQ(KindOf(gbk.Get()), EKind::IConv);
    EXPECT_EQ(Text(gbk->DecodeToWide("a\xD6\xD0"_sx)), u"a\u4E2D");
    EXPECT_EQ(KindOf(GainConv(1252, ""_sx).Get()), EKind::IConv); // by code page
    EXPECT_EQ(KindOf(GetThreadUtf8Conv()), EKind::IConv);
    EXPECT_EQ(Text(Utf8toWC("caf\xC3\xA9"_sx)), u"caf\u00E9");
}

TEST(TextConvOnce, IcuWhenIconvIsIgnoredToo) {
    SKIP_UNLESS_STARTED_WITH("MSW,ICONV", nullptr);
    CTextConvHandle gbk = GainConv(936, "GBK"_sx);
    EXPECT_EQ(KindOf(gbk.Get()), EKind::Icu);
    EXPECT_EQ(Text(gbk->DecodeToWide("a\xD6\xD0"_sx)), u"a\u4E2D");
    EXPECT_EQ(KindOf(GetThreadUtf8Conv()), EKind::Icu);
    EXPECT_EQ(Text(Utf8toWC("caf\xC3\xA9"_sx)), u"caf\u00E9");
}

TEST(TextConvOnce, SystemLocaleName) {
    const char* expected = std::getenv("DUNMERE_TEST_LOCALE_NAME");
    if (!expected) GTEST_SKIP() << "runs in a process of its own (ctest)";
    EXPECT_EQ(Text(GetSysLocaleName()), expected);
}
