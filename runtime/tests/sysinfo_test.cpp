#include "runtime/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;

namespace {

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}
wstringEx Wide(const std::u16string& s) {
    return wstringEx(s.data(), uint32_t(s.size()));
}

// The command-line tokenizer's reading of a text, without environment expansion: states 0
// between arguments, 1 unquoted, 2 in double quotes, 3 in single quotes; a backslash escapes
// the next unit.
std::vector<std::u16string> Tokenize(const std::u16string& text) {
    std::vector<std::u16string> args;
    std::u16string segment, raw;
    int state = 0;
    bool escaped = false;
    auto blank = [](char16_t c) {
        return c == 0 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
    };
    auto endArg = [&] {
        raw += segment;
        segment.clear();
        if (!raw.empty()) args.push_back(raw);
    };
    // The escapes of states 1 to 3: true when c was taken as an escaped or an escaping unit.
    auto escape = [&](char16_t c, bool special) {
        if (escaped) {
            if (!special && c != u'\\') segment += u'\\';
            segment += c;
            escaped = false;
            return true;
        }
        if (c == u'\\') return escaped = true;
        return false;
    };
    for (char16_t c : text) {
        switch (state) {
        case 0:
            segment.clear();
            raw.clear();
            escaped = false;
            if (blank(c)) break;
            state = c == u'"' ? 2 : c == u'\'' ? 3 : 1;
            if (c == u'\\')
                escaped = true;
            else if (state == 1)
                segment += c;
            break;
        case 1:
            if (escape(c, blank(c) || c == u'"' || c == u'\'')) break;
            if (blank(c)) {
                endArg();
                state = 0;
            } else if (c == u'"') {
                state = 2;
            } else if (c == u'\'') {
                raw += segment;
                segment.clear();
                state = 3;
            } else {
                segment += c;
            }
            break;
        case 2:
            if (escape(c, c == u'"')) break;
            if (c == u'"')
                state = 1;
            else
                segment += c;
            break;
        case 3:
            if (escape(c, c == u'\'')) break;
            if (c == u'\'') {
                raw += segment;
                segment.clear();
                state = 1;
            } else {
                segment += c;
            }
            break;
        }
    }
    if (state != 0) endArg();
    return args;
}

std::vector<std::u16string> ReadBack(const std::vector<std::u16string>& args) {
    std::vector<wstringEx> wide;
    for (const auto& a : args)
        wide.push_back(Wide(a));
    return Tokenize(Text(IMPL::JoinCommandLine(wide)));
}

std::u16string Join(const std::vector<std::u16string>& args) {
    std::vector<wstringEx> wide;
    for (const auto& a : args)
        wide.push_back(Wide(a));
    return Text(IMPL::JoinCommandLine(wide));
}

} // namespace

// --- command line -------------------------------------------------------------------------------

TEST(CommandLine, ReferenceTokenizerReadsTheDocumentedForms) {
    // The reading the quoting relies on, checked on its own.
    EXPECT_EQ(Tokenize(u"prog /v:1.16.1 -p=\"C:\\Star Craft\" /snr"),
              (std::vector<std::u16string>{u"prog", u"/v:1.16.1", u"-p=C:\\Star Craft", u"/snr"}));
    EXPECT_EQ(Tokenize(u"C:\\Games a\\ b \"q\\\"\" 'x\\'y' trail\\"),
              (std::vector<std::u16string>{u"C:\\Games", u"a b", u"q\"", u"x'y", u"trail"}));
    EXPECT_EQ(Tokenize(u"a\"b c\"'d e' \"\" ''"), (std::vector<std::u16string>{u"ab cd e"}));
}

TEST(CommandLine, ArgumentsAreWrittenSoTheyReadBack) {
    struct {
        std::vector<std::u16string> args;
        std::u16string text;
    } cases[] = {
        {{u"/usr/bin/kovrane", u"/v:1.16.1", u"-p=/home/p/Star Craft", u"/snr"},
         u"/usr/bin/kovrane /v:1.16.1 \"-p=/home/p/Star Craft\" /snr"},
        {{u"C:\\Games\\StarCraft"}, u"C:\\Games\\StarCraft"}, // lone backslashes stay single
        {{u"C:\\dir\\"}, u"C:\\dir\\\\"},                     // trailing: doubled
        {{u"a\\"}, u"a\\\\"},
        {{u"\\"}, u"\\\\"},
        {{u"\\\\"}, u"\\\\\\\\"},
        {{u"\\\\server\\share"}, u"\\\\\\server\\share"}, // a run before a letter
        {{u"dir with space\\"}, u"\"dir with space\\\\\""},
        {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{u"a\\\"b"}, u"\"a\\\\\\\"b\""}, // a backslash before a quote
        {{u"\""}, u"\"\\\"\""},
        {{u"it's"}, u"\"it's\""},
        {{u"x\\'y"}, u"\"x\\'y\""},
        {{u"tab\there"}, u"\"tab\there\""},
        {{u"line\nfeed", u"cr\rvt\v"}, u"\"line\nfeed\" \"cr\rvt\v\""},
        {{u"%PATH%", u"Gr\u00FC\u00DFe", u"\u65E5\u672C"}, u"%PATH% Gr\u00FC\u00DFe \u65E5\u672C"},
        {{std::u16string(u"nul\0inside", 10)}, std::u16string(u"\"nul\0inside\"", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.args.size() << " args, first of " << c.args[0].size() << " units");
        EXPECT_EQ(Join(c.args), c.text);
        EXPECT_EQ(ReadBack(c.args), c.args);
    }
}

TEST(CommandLine, AnEmptyArgumentIsWrittenButNotReadBack) {
    EXPECT_EQ(Join({u"prog", u"", u"x"}), u"prog \"\" x");
    EXPECT_EQ(ReadBack({u"prog", u"", u"x"}), (std::vector<std::u16string>{u"prog", u"x"}));
    EXPECT_EQ(Join({}), u"");
}

TEST(CommandLine, OwnCommandLineStartsWithTheProgram) {
    std::vector<std::u16string> args = Tokenize(Text(GetCommandLineText()));
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find(u"runtime_tests"), std::u16string::npos);
}

// Run again by CTest with awkward arguments after the filter (runtime/CMakeLists.txt).
TEST(CommandLine, OwnAwkwardArgumentsReadBack) {
    if (GetEnvVar("DUNMERE_TEST_CMDLINE"_sx).empty()) GTEST_SKIP() << "not the command-line run";
    const std::vector<std::u16string> expected = {
        u"two words",
        u"say \"hi\"",
        u"trailing\\",
        u"in quotes\\\"",
        /* the empty one is dropped */ u"tab\there",
        u"it's",
        u"\\\\server\\share",
    };
    std::vector<std::u16string> args = Tokenize(Text(GetCommandLineText()));
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(std::vector<std::u16string>(args.begin() + 2, args.end()), expected);
}

// --- environment --------------------------------------------------------------------------------

class Environment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("DUNMERE_T_FOO", "toto", 1);
        setenv("DUNMERE_T_Mix", "exact", 1);
        setenv("DUNMERE_T_MIX", "upper", 1);
        setenv("DUNMERE_T_EMPTY", "", 1);
        setenv("DUNMERE_T_UTF",
               "Gr\xC3\xBC\xC3\x9F"
               "e \xE6\x97\xA5",
               1);
        setenv("DUNMERE_T_\xC3\x89T\xC3\x89", "summer", 1); // "ÉTÉ"
        setenv("DUNMERE_T_PCT", "%DUNMERE_T_FOO%", 1);
        unsetenv("DUNMERE_T_NONE");
    }
};

TEST_F(Environment, ExpandsReferencesByWindowsRules) {
    struct {
        std::u16string in, out;
    } cases[] = {
        {u"hello%DUNMERE_T_FOO%world", u"hellototoworld"},
        {u"%dunmere_t_foo%", u"toto"},                        // any letter case
        {u"%DUNMERE_T_Mix%/%DUNMERE_T_MIX%", u"exact/upper"}, // the exact spelling first
        {u"%dunmere_t_\u00E9t\u00E9%", u"summer"},            // not only ASCII letters
        {u"%DUNMERE_T_FOO%%DUNMERE_T_FOO%", u"totototo"},
        {u"[%DUNMERE_T_EMPTY%]", u"[]"},
        {u"%DUNMERE_T_UTF%", u"Gr\u00FC\u00DFe \u65E5"},
        {u"%DUNMERE_T_PCT%", u"%DUNMERE_T_FOO%"}, // values are not expanded again
        {u"a%DUNMERE_T_NONE%b", u"a%DUNMERE_T_NONE%b"},
        // An unknown reference is passed over whole, so its closing % opens nothing.
        {u"%DUNMERE_T_NONE%DUNMERE_T_FOO%", u"%DUNMERE_T_NONE%DUNMERE_T_FOO%"},
        {u"hello%DUNMERE_T_FOO", u"hello%DUNMERE_T_FOO"},
        {u"%%", u"%%"},
        // A lone % pairs with the next one: " " is no variable, and the reference's own
        // opener is taken.
        {u"100% %DUNMERE_T_FOO%", u"100% %DUNMERE_T_FOO%"},
        {u"% DUNMERE_T_FOO%", u"% DUNMERE_T_FOO%"}, // the blank is part of the name
        {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        EXPECT_EQ(Text(ExpandSysEnvStrings(Wide(c.in))), c.out);
    }
}

TEST_F(Environment, TextWithoutReferencesComesBackShared) {
    wstringEx plain(u"no references here");
    EXPECT_EQ(ExpandSysEnvStrings(plain).data(), plain.data());
}

TEST_F(Environment, ReadsVariablesInBothWidths) {
    EXPECT_EQ(Text(GetEnvVar(u"DUNMERE_T_UTF"_wx)), u"Gr\u00FC\u00DFe \u65E5");
    EXPECT_EQ(Text(GetEnvVar(u"DUNMERE_T_\u00C9T\u00C9"_wx)), u"summer");
    EXPECT_EQ(std::string(GetEnvVar("DUNMERE_T_UTF"_sx).c_str()), "Gr\xC3\xBC\xC3\x9F"
                                                                  "e \xE6\x97\xA5");
    // Exact spelling only, unlike the expansion.
    EXPECT_TRUE(GetEnvVar(u"dunmere_t_foo"_wx).empty());
    EXPECT_TRUE(GetEnvVar(u"DUNMERE_T_NONE"_wx).empty());
    EXPECT_TRUE(GetEnvVar("DUNMERE_T_NONE"_sx).empty());
    EXPECT_TRUE(GetEnvVar(u""_wx).empty());
    EXPECT_EQ(GetEnvVarMark(), u'%');
}

TEST_F(Environment, NameViewsEndWhereTheViewEnds) {
    wstringEx wide(u"DUNMERE_T_FOOBAR");
    stringEx narrow("DUNMERE_T_FOOBAR");
    EXPECT_EQ(Text(GetEnvVar(wide.subview(0, 13))), u"toto");
    EXPECT_EQ(std::string(GetEnvVar(narrow.subview(0, 13)).c_str()), "toto");
}

// --- operating system ---------------------------------------------------------------------------

TEST(OSInfo, TheVersionFlagsFollowTheRecord) {
    struct {
        uint32_t platform, major, minor;
        bool multi;
        IMPL::OS_VERSION_FLAGS flags;
    } cases[] = {
        {kOSPlatformWinNT, 4, 0, false, {true, false, false, false, false}},
        {kOSPlatformWinNT, 5, 0, false, {true, false, false, false, false}},
        {kOSPlatformWinNT, 5, 1, false, {true, true, false, false, false}},
        {kOSPlatformWinNT, 5, 2, true, {true, true, true, false, true}},
        {kOSPlatformWinNT, 6, 0, true, {true, true, true, false, true}},
        {kOSPlatformWinNT, 6, 1, true, {true, true, true, true, true}},
        {kOSPlatformWinNT, 6, 2, false, {true, true, true, true, false}},
        {kOSPlatformWinNT, 6, 3, true, {true, true, true, true, true}},
        {kOSPlatformWinNT, 10, 0, true, {true, true, true, false, true}}, // 10.0 is not "6.1 on"
        {kOSPlatformWin9x, 4, 10, true, {false, false, false, false, true}},
        {kOSPlatformWin9x, 6, 1, false, {false, false, false, false, false}},
        {kOSPlatformWinCE, 6, 1, false, {false, false, false, false, false}},
        {kOSPlatformOther, 6, 1, false, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.platform << std::dec << " " << c.major << "." << c.minor);
        COSInfo info;
        info.platform = c.platform;
        info.majorVersion = c.major;
        info.minorVersion = c.minor;
        info.multiProcessor = c.multi;
        IMPL::OS_VERSION_FLAGS f = IMPL::ComputeVersionFlags(info);
        EXPECT_EQ(f.winNT, c.flags.winNT);
        EXPECT_EQ(f.winNT51OrLater, c.flags.winNT51OrLater);
        EXPECT_EQ(f.winNT52OrLater, c.flags.winNT52OrLater);
        EXPECT_EQ(f.winNT61OrLater, c.flags.winNT61OrLater);
        EXPECT_EQ(f.multiProcessor, c.flags.multiProcessor);
    }
}

TEST(OSInfo, RecordCodesFromTheVersionQuery) {
    struct {
        uint32_t platformId;
        uint8_t productType;
        uint32_t build;
        uint32_t platform;
        int32_t product;
        uint32_t buildNumber;
    } cases[] = {
        {0, 0, 0x12345678, kOSPlatformWin32s, kOSProductUnknown, 0x5678},
        {1, 1, 0x040A0B6E, kOSPlatformWin9x, kOSProductWorkstation, 0x0B6E},
        {2, 1, 0x12345678, kOSPlatformWinNT, kOSProductWorkstation, 0x12345678},
        {2, 2, 7601, kOSPlatformWinNT, kOSProductServer, 7601},
        {2, 3, 7601, kOSPlatformWinNT, kOSProductServer, 7601},
        {3, 4, 7, kOSPlatformWinCE, kOSProductUnknown, 7},
        {4, 1, 7, kOSPlatformOther, kOSProductWorkstation, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platformId);
        Platform::OS_VERSION_INFO v{};
        v.platformId = c.platformId;
        v.productType = c.productType;
        v.buildNumber = c.build;
        v.majorVersion = 5;
        v.minorVersion = 2;
        v.servicePackMajor = 3;
        v.servicePackMinor = 1;
        std::memcpy(v.csdVersion, u"SP3", sizeof(u"SP3"));
        COSInfo info = IMPL::MakeOSInfo(&v, 8192, 1);
        EXPECT_EQ(info.layout, 2);
        EXPECT_EQ(info.platform, c.platform);
        EXPECT_EQ(info.productType, c.product);
        EXPECT_EQ(info.buildNumber, c.buildNumber);
        EXPECT_EQ(info.majorVersion, 5u);
        EXPECT_EQ(info.minorVersion, 2u);
        EXPECT_EQ(info.servicePackMajor, 3u);
        EXPECT_EQ(info.servicePackMinor, 1u);
        EXPECT_EQ(Text(info.servicePack), u"SP3");
        EXPECT_EQ(info.pageSize, 8192u);
        EXPECT_FALSE(info.multiProcessor);
    }
    Platform::OS_VERSION_INFO v{};
    EXPECT_TRUE(IMPL::MakeOSInfo(&v, 4096, 2).multiProcessor);
}

TEST(OSInfo, ASystemThatDoesNotTellIsWindows95) {
    COSInfo info = IMPL::MakeOSInfo(nullptr, 4096, 1);
    EXPECT_EQ(info.platform, kOSPlatformWin9x);
    EXPECT_EQ(info.productType, kOSProductUnknown);
    EXPECT_EQ(info.majorVersion, 4u);
    EXPECT_EQ(info.minorVersion, 0u);
    EXPECT_EQ(info.buildNumber, 0u);
    EXPECT_EQ(info.servicePackMajor, 0u);
    EXPECT_EQ(Text(info.servicePack), u"C\n");
    EXPECT_FALSE(IMPL::ComputeVersionFlags(info).winNT);
}

TEST(OSInfo, ThisSystemIsAnNT61Workstation) {
    const COSInfo& info = GetOSInfo();
    EXPECT_EQ(&info, &GetOSInfo());
    EXPECT_EQ(info.platform, kOSPlatformWinNT);
    EXPECT_EQ(info.productType, kOSProductWorkstation);
    EXPECT_EQ(info.majorVersion, 6u);
    EXPECT_EQ(info.minorVersion, 1u);
    EXPECT_GE(info.pageSize, 4096u);
    EXPECT_EQ(info.pageSize & (info.pageSize - 1), 0u);
    EXPECT_EQ(info.multiProcessor, std::thread::hardware_concurrency() > 1);
    EXPECT_TRUE(IsWinNT());
    EXPECT_TRUE(IsWinNT51OrLater());
    EXPECT_TRUE(IsWinNT52OrLater());
    EXPECT_TRUE(IsWinNT61OrLater());
    EXPECT_EQ(IsMultiProcessor(), info.multiProcessor);
}

TEST(OSInfo, ProcessorCountComesFromTheBoundMaximum) {
    uint32_t n = GetProcessorCount();
    EXPECT_GE(n, std::thread::hardware_concurrency());
    EXPECT_EQ(n, BindGetMaximumProcessorCount(0xFFFF));
    EXPECT_EQ(BindGetMaximumProcessorCount(0), n);
    EXPECT_EQ(BindGetMaximumProcessorCount(1), 0u); // there is one processor group
}

// --- run-time binding ---------------------------------------------------------------------------

namespace {

std::u16string SysLines(uint32_t error) {
    return u"\n  sys error code = " + Text(wstringEx().AppendUInt(error)) +
           u"\n  sys error desc = " + Text(GetSysErrorText(error));
}

template <class F>
dlllExp BindFailure(F f) {
    try {
        f();
    } catch (const dlllExp& e) {
        return e;
    }
    ADD_FAILURE() << "no dlllExp";
    return dlllExp(0, wstringEx());
}

} // namespace

TEST(DllLoader, MissingLibraryMessage) {
    dlllExp e = BindFailure([] { CDllLoader(u"a/b"_wx, u""_wx, u"dll"_wx); });
    EXPECT_EQ(e.GetCode(), 1);
    EXPECT_EQ(Text(e.GetMessage()), u"CDllLoader::CDllLoader - error loading dynamic library\n"
                                    u"  dll path       = a/b.dll\n"
                                    u"  path hex code  = 61002F0062002E0064006C006C00" +
                                        SysLines(ENOENT));
}

TEST(DllLoader, PathIsNameSuffixAndExtension) {
    struct {
        std::u16string name, suffix, extension, path;
        uint32_t error;
    } cases[] = {
        {u"libnothere", u"38", u"", u"libnothere38", ENOENT}, // no dot without an extension
        {u"libnothere", u".so", u"6", u"libnothere.so.6", ENOENT},
        {u"/proc/self/", u"status", u"", u"/proc/self/status", ENOEXEC}, // there, but no library
    };
    for (const auto& c : cases) {
        dlllExp e =
            BindFailure([&] { CDllLoader(Wide(c.name), Wide(c.suffix), Wide(c.extension)); });
        std::u16string message = Text(e.GetMessage());
        EXPECT_EQ(e.GetCode(), 1);
        EXPECT_NE(message.find(u"\n  dll path       = " + c.path + u"\n"), std::u16string::npos)
            << std::string(c.path.begin(), c.path.end());
        EXPECT_TRUE(message.ends_with(SysLines(c.error)))
            << std::string(c.path.begin(), c.path.end());
    }
}

TEST(DllLoader, MissingFunctionMessage) {
    CDllLoader kernel32(u"kernel32"_wx, u""_wx, u"dll"_wx);
    dlllExp e = BindFailure([&] { kernel32.GetProc("ReOpenFile"); });
    EXPECT_EQ(e.GetCode(), 3);
    EXPECT_EQ(Text(e.GetMessage()),
              u"CDllLoader::GetProc - error get the address of specific proc\n"
              u"  proc name      = ReOpenFile" +
                  SysLines(ENOSYS));

    CDllLoader libc(u"libc.so"_wx, u""_wx, u"6"_wx);
    e = BindFailure([&] { libc.GetProc("no_such_\xE9_function"); });
    EXPECT_EQ(Text(e.GetMessage()),
              u"CDllLoader::GetProc - error get the address of specific proc\n"
              u"  proc name      = no_such_\xFFE9_function" + // bytes widened by sign extension
                  SysLines(ENOSYS));
}

TEST(DllLoader, BindsRealLibraryFunctions) {
    CDllLoader libc(u"libc.so"_wx, u""_wx, u"6"_wx);
    auto* length = reinterpret_cast<size_t (*)(const char*)>(libc.GetProc("strlen"));
    EXPECT_EQ(length("seven.."), 7u);
}

TEST(DllLoader, SystemLibraryNamesAreBuiltIn) {
    for (auto name : {u"kernel32"_wx, u"KERNEL32"_wx, u"Kernel32.DLL"_wx, u"psapi"_wx}) {
        CDllLoader loader(name, u""_wx, u""_wx);
    }
    CDllLoader kernel32(u"kernel32"_wx, u""_wx, u"dll"_wx);
    auto* maximum = reinterpret_cast<Platform::GetMaximumProcessorCountProc*>(
        kernel32.GetProc("GetMaximumProcessorCount"));
    EXPECT_EQ(maximum(0xFFFF), GetProcessorCount());
    // GetProcAddress names are exact.
    EXPECT_EQ(BindFailure([&] { kernel32.GetProc("switchtothread"); }).GetCode(), 3);
    EXPECT_EQ(BindFailure([] { CDllLoader(u"kernel32x"_wx, u""_wx, u"dll"_wx); }).GetCode(), 1);
}

TEST(SysProc, BindsAStandInOnce) {
    EXPECT_NE(YieldThread(), 0);
    static constinit CSysProc<Platform::SwitchToThreadProc> yield{ESysLibrary::Kernel32,
                                                                  "SwitchToThread"};
    Platform::SwitchToThreadProc* first = yield.Get();
    EXPECT_EQ(yield.Get(), first);
    EXPECT_NE(yield(), 0);
}

TEST(SysProc, AFunctionWithoutStandInFailsEachTime) {
    static constinit CSysProc<int32_t()> missing{ESysLibrary::Psapi, "EnumProcesses"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        dlllExp e = BindFailure([] { missing(); });
        EXPECT_EQ(e.GetCode(), 3);
        EXPECT_EQ(Text(e.GetMessage()),
                  u"CDllLoader::GetProc - error get the address of specific proc\n"
                  u"  proc name      = EnumProcesses" +
                      SysLines(ENOSYS));
    }
    // No stand-in can do these jobs here; the callers take their other ways.
    EXPECT_EQ(BindFailure([] { BindHeapSetInformation(nullptr, 0, nullptr, 0); }).GetCode(), 3);
    EXPECT_EQ(BindFailure([] { BindGetLogicalProcessorInformation(nullptr, nullptr); }).GetCode(),
              3);
}

TEST(SysProc, ThreadsBindingTogetherGetOneAddress) {
    static constinit CSysProc<Platform::GetMaximumProcessorCountProc> maximum{
        ESysLibrary::Kernel32, "GetMaximumProcessorCount"};
    std::vector<std::thread> threads;
    std::vector<Platform::GetMaximumProcessorCountProc*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = maximum.Get(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0](0xFFFF), GetProcessorCount());
}
