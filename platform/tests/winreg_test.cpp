/*
 * Tests registry emulation over the hive files of a prefix. The parser, ParseRegFile with
 * SplitRegPath, turns registry text into a REG_FILE tree. The key API, OpenRegKey, CreateRegKey,
 * QueryRegValue and CloseRegKey, answers from hives read out of the prefix folder or set in place
 * by the test. Parser tests put text behind kHeader and look keys up with Find, which walks the
 * tree one part of a split path at a time. The fixture gives each test its own folder and user
 * folders and resets the test hives before and after. It also checks that the count of open keys
 * ends where it began, so each test must close every key it opens. The last group checks that the
 * shell-folder key answers with XDG folders.
 */
#include "platform/winreg.h"
#include "platform/winregfile.h"

#include "platform/syserror.h"
#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Dunmere::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::CEnvVar;

// ParseRegFile refuses text that does not start with this exact line, as HeaderAndArchitecture
// checks.
const std::string kHeader = "WINE REGISTRY Version 2\n";

// A string value's bytes as the registry holds them: UTF-16LE, terminated.
std::string Sz(const std::u16string& text) {
    // Each unit goes low byte first, so u"A" becomes 41 00, and two zero bytes end the string:
    // Sz(u"text") is 10 bytes.
    std::string bytes;
    for (char16_t u : text) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes + std::string(2, '\0');
}

std::string Bytes(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

REG_FILE Parse(const std::string& body, bool header = true) {
    REG_FILE file;
    // Expects success exactly when the header is put in front, so a call with header false also
    // checks that headerless text is refused.
    EXPECT_EQ(ParseRegFile((header ? kHeader : "") + body, file), header);
    return file;
}

const REG_FILE_KEY* Find(const REG_FILE& file, std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    // Returns null both for a path that SplitRegPath refuses and for any missing part. An empty
    // path splits into no parts and yields the root.
    if (!SplitRegPath(path, parts)) return nullptr;
    const REG_FILE_KEY* key = &file.root;
    for (std::u16string_view part : parts)
        if (!(key = key->FindSubkey(part))) return nullptr;
    return key;
}

// The one value of key "[k]" in a file made of that key and line.
std::optional<REG_FILE_VALUE> OnlyValue(const std::string& line) {
    REG_FILE file = Parse("[k]\n" + line + "\n");
    const REG_FILE_KEY* key = Find(file, u"k");
    // A skipped line leaves [k] with no values, so a malformed line shows up here as nullopt.
    if (!key || key->values.size() != 1) return std::nullopt;
    return key->values.begin()->second;
}

// --- the file format --------------------------------------------------------------------------

TEST(WineRegFile, ReadsEveryValueForm) {
    struct Case {
        std::string line;
        std::u16string name;
        uint32_t type;
        std::string data;
    };
    // The number in str(N) and hex(N) is the type in hex: 2 is REG_EXPAND_SZ, 7 is REG_MULTI_SZ, b
    // is REG_QWORD. hex(1) keeps its bytes exactly as written, with no terminator added, and any
    // number, even 100000, is kept as the type. dword data is stored low byte first, so 0000001f
    // becomes 1f 00 00 00.
    const Case cases[] = {
        {R"("a"="text")", u"a", REG_SZ, Sz(u"text")},
        {R"(@="default")", u"", REG_SZ, Sz(u"default")},
        {R"("a"="")", u"a", REG_SZ, Sz(u"")},
        {R"("a"=str:"x")", u"a", REG_SZ, Sz(u"x")},
        {R"("a"=str(2):"%SystemRoot%\\x")", u"a", REG_EXPAND_SZ, Sz(u"%SystemRoot%\\x")},
        {R"("a"=str(7):"one\0two\0")", u"a", REG_MULTI_SZ, Sz(std::u16string(u"one\0two\0", 8))},
        {R"("a"=dword:0000001f)", u"a", REG_DWORD, std::string("\x1f\0\0\0", 4)},
        {R"("a"=dword:FFFFFFFE)", u"a", REG_DWORD, "\xfe\xff\xff\xff"},
        {R"("a"=hex:00,01,ff)", u"a", REG_BINARY, std::string("\0\x01\xff", 3)},
        {R"("a"=hex:)", u"a", REG_BINARY, ""},
        {R"("a"=hex(2):41,00,00,00)", u"a", REG_EXPAND_SZ, Sz(u"A")},
        {R"("a"=hex(7):41,00,00,00,00,00)", u"a", REG_MULTI_SZ, Sz(std::u16string(u"A\0", 2))},
        {R"("a"=hex(b):01,02,00,00,00,00,00,80)", u"a", REG_QWORD,
         std::string("\x01\x02\0\0\0\0\0\x80", 8)},
        {R"("a"=hex(1):53,00,74,00)", u"a", REG_SZ, std::string("S\0t\0", 4)},
        {R"("a"=hex(0):)", u"a", REG_NONE, ""},
        {R"("a"=hex(100000):7f)", u"a", 0x100000, "\x7f"},
        {"\"a\" = \"spaced\"  ", u"a", REG_SZ, Sz(u"spaced")},
    };
    for (const Case& c : cases) {
        std::optional<REG_FILE_VALUE> v = OnlyValue(c.line);
        ASSERT_TRUE(v) << c.line;
        EXPECT_EQ(v->name, c.name) << c.line;
        EXPECT_EQ(v->type, c.type) << c.line;
        EXPECT_EQ(Bytes(v->data), c.data) << c.line;
    }
}

TEST(WineRegFile, DecodesEscapesAndUtf8) {
    struct Case {
        std::string quoted; // between the quotes of "a"="..."
        std::u16string text;
    };
    // Octal escapes take at most three digits, so \1234 is \123 ("S") then 4, and \08 is NUL then
    // 8. \x takes up to four hex digits, so \x00e91 is U+00E9 then 1. A backslash before anything
    // else gives that character, so \xz with no digit gives xz. Raw bytes are read as UTF-8, and a
    // bad byte becomes U+FFFD.
    const Case cases[] = {
        {R"(C:\\Games\\StarCraft)", u"C:\\Games\\StarCraft"},
        {R"(say \"hi\")", u"say \"hi\""},
        {R"(\n\r\t\a\b\e\f\v)", u"\n\r\t\a\b\x1b\f\v"},
        {R"(a\0b)", std::u16string(u"a\0b", 3)},
        {R"(\101\60)", u"A0"},
        {R"(\08)", std::u16string(u"\0" u"8", 2)},
        {R"(\1234)", u"S4"}, // three octal digits at most
        {R"(\x41\xe9)", u"A\u00e9"},
        {R"(a\xe9\xd836\xdd77aa)", u"a\u00e9\xd836\xdd77" u"aa"}, // four hex digits at most
        {R"(\x00e91)", u"\u00e9" u"1"},
        {R"(\xz)", u"xz"},
        {R"(\q\])", u"q]"},
        {"\xc3\xa9\xe4\xb8\xad", u"\u00e9\u4e2d"},
        {"\\\xc3\xa9", u"\u00e9"},
        {"bad\xff", u"bad\ufffd"},
    };
    for (const Case& c : cases) {
        std::optional<REG_FILE_VALUE> v = OnlyValue("\"a\"=\"" + c.quoted + "\"");
        ASSERT_TRUE(v) << c.quoted;
        EXPECT_EQ(Bytes(v->data), Sz(c.text)) << c.quoted;
    }
    // Value names are unescaped the same way as string data.
    std::optional<REG_FILE_VALUE> named = OnlyValue(R"("tab\there \"q\""=dword:1)");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, u"tab\there \"q\"");
}

TEST(WineRegFile, HexDataGoesOnAfterABackslash) {
    // A trailing backslash carries hex data on to the next line, whose leading spaces or tab are
    // skipped. LF and CR LF endings may be mixed, and the value after continued lines is read as
    // usual.
    REG_FILE file = Parse("[k]\r\n"
                          "\"two\"=hex:00,01,\\\r\n"
                          "  02,03\r\n"
                          "\"three\"=hex(7):41,00,\\\n"
                          "  00,00,\\\n"
                          "\t00,00\n"
                          "\"after\"=dword:00000002\n");
    const REG_FILE_KEY* key = Find(file, u"k");
    ASSERT_TRUE(key);
    EXPECT_EQ(Bytes(key->FindValue(u"two")->data), std::string("\0\x01\x02\x03", 4));
    EXPECT_EQ(Bytes(key->FindValue(u"three")->data), Sz(std::u16string(u"A\0", 2)));
    ASSERT_TRUE(key->FindValue(u"after"));
    EXPECT_EQ(key->FindValue(u"after")->data[0], 2);
}

TEST(WineRegFile, SkipsMalformedLines) {
    // Each line is broken in one way: a missing closing quote, text after the string, an empty or
    // non-hex dword or one over eight digits, an odd hex digit or a wrong separator, a bad
    // hex(...) type, an unquoted name or value, a missing value, or a str form with type 3.
    const std::string bad[] = {
        R"("a"="unterminated)", R"("a"="ends in escape\)", R"("a"="x" trailing)",
        R"("a"=dword:)",        R"("a"=dword:xyz)",        R"("a"=dword:123456789)",
        R"("a"=hex:0g)",        R"("a"=hex:001)",          R"("a"=hex:00;01)",
        R"("a"=hex(2:00)",      R"("a"=hex():00)",         R"("a"=text)",
        R"("a")",               R"("a"=)",                 R"(name="x")",
        R"("a"=hex:00,\ x)",    "\"a\"=hex:00,\\",         "\"a\"=str(3):\"x\"",
    };
    for (const std::string& line : bad) {
        REG_FILE file = Parse("[k]\n" + line + "\n\"good\"=\"yes\"\n");
        const REG_FILE_KEY* key = Find(file, u"k");
        ASSERT_TRUE(key) << line;
        EXPECT_FALSE(key->FindValue(u"a")) << line;
        // A line ending in a backslash continues onto the next one, so there the good line may be
        // swallowed. Every other bad line must leave the following line readable.
        EXPECT_TRUE(key->FindValue(u"good") || line.back() == '\\') << line;
    }
}

TEST(WineRegFile, ValuesAfterAMalformedKeyLineBelongToNoKey) {
    // The unclosed [Second line leaves no current key. "two" and "orphan" therefore belong to no
    // key, not even to First, until [Third] starts a key again.
    REG_FILE file = Parse("[First]\n\"one\"=\"1\"\n"
                          "[Second\\\\Unclosed\n\"two\"=\"2\"\n"
                          "\"orphan\"=\"x\"\n"
                          "[Third]\n\"three\"=\"3\"\n");
    const REG_FILE_KEY* first = Find(file, u"First");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->values.size(), 1u);
    EXPECT_FALSE(Find(file, u"Second"));
    ASSERT_TRUE(Find(file, u"Third"));
    EXPECT_TRUE(Find(file, u"Third")->FindValue(u"three"));
}

TEST(WineRegFile, KeysAndValuesIgnoreCaseAndMerge) {
    // Lines starting with ; or # are skipped or read as options, and a number after the closing
    // bracket is allowed. Key and value names match without regard to case. A key written again
    // merges into the first one, and later values replace earlier ones.
    REG_FILE file = Parse(";; All keys relative to \\\\Machine\n"
                          "#arch=win64\n"
                          "\n"
                          "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft] 1700000000\n"
                          "#time=1d9f3c2a5b6e7f0\n"
                          "\"InstallPath\"=\"C:\\\\Games\\\\StarCraft\"\n"
                          "\"Shown\"=\"old\"\n"
                          "[SOFTWARE\\\\wow6432node\\\\BLIZZARD ENTERTAINMENT\\\\STARCRAFT]\n"
                          "\"SHOWN\"=\"new\"\n"
                          "[Caf\\xc9\\\\\\xc4\\x416\\\\Br\\]acket]\n"
                          "#arch=win32\n");
    EXPECT_TRUE(file.win64); // an option after a key is the key's
    const REG_FILE_KEY* key = Find(file, u"software\\WOW6432NODE\\blizzard entertainment\\starcraft");
    ASSERT_TRUE(key);
    // The key keeps the spelling of its first line, while the value at 428 takes the spelling of
    // its last setting.
    EXPECT_EQ(key->name, u"Starcraft");
    EXPECT_EQ(Bytes(key->FindValue(u"installpath")->data), Sz(u"C:\\Games\\StarCraft"));
    EXPECT_EQ(key->FindValue(u"shown")->name, u"SHOWN");
    EXPECT_EQ(Bytes(key->FindValue(u"Shown")->data), Sz(u"new"));
    EXPECT_TRUE(Find(file, u"Software\\Wow6432Node")); // parents exist without lines of their own
    // Key names are unescaped: \x416 takes all four hex digits and \] gives ]. Case folding
    // reaches past ASCII, so É, Ä and Ж in the file match é, ä and ж.
    EXPECT_TRUE(Find(file, u"CAF\u00e9\\\u00e4\u0436\\br]ACKET"));
    // The parser keeps the Wow6432Node branch where it is written and makes no copy of it under
    // the plain path.
    EXPECT_FALSE(Find(file, u"Software\\Blizzard Entertainment"));
}

TEST(WineRegFile, HeaderAndArchitecture) {
    REG_FILE none;
    // A file with no header, the wrong version or no text at all is refused, and the tree stays
    // empty.
    EXPECT_FALSE(ParseRegFile("[k]\n\"a\"=\"x\"\n", none));
    EXPECT_TRUE(none.root.subkeys.empty());
    EXPECT_FALSE(ParseRegFile("WINE REGISTRY Version 1\n[k]\n", none));
    EXPECT_FALSE(ParseRegFile("", none));
    EXPECT_TRUE(none.root.subkeys.empty());
    // win64 is false by default and for #arch=win32. It is set by #arch=win64, which may end in CR
    // LF.
    EXPECT_FALSE(Parse("[k]\n").win64);
    EXPECT_FALSE(Parse("#arch=win32\n").win64);
    EXPECT_TRUE(Parse("#arch=win64\r\n").win64);
}

TEST(WineRegFile, KeysNestNoDeeperThanTheLimit) {
    auto path = [](uint32_t depth) {
        std::string p;
        // path(3) gives k\\k\\k, the file's doubled backslashes, which is three levels.
        for (uint32_t i = 0; i < depth; ++i) p += i ? "\\\\k" : "k";
        return p;
    };
    REG_FILE file = Parse("[" + path(kMaxRegKeyDepth) + "]\n\"deep\"=\"1\"\n[" +
                          path(kMaxRegKeyDepth + 1) + "]\n\"deeper\"=\"1\"\n");
    const REG_FILE_KEY* key = &file.root;
    uint32_t depth = 0;
    // The walk follows the first subkey to the bottom. "deeper" must be absent there, which shows
    // that the too-deep key line was skipped whole rather than cut down to the limit.
    while (!key->subkeys.empty()) {
        key = key->subkeys.begin()->second.get();
        ++depth;
    }
    EXPECT_EQ(depth, kMaxRegKeyDepth);
    EXPECT_TRUE(key->FindValue(u"deep"));
    EXPECT_FALSE(key->FindValue(u"deeper"));
}

TEST(WineRegFile, KeysAndValuesPastTheFilesLimitsAreSkipped) {
    REG_FILE file;
    // The limits are 3 keys and 2 values for the whole file. A, A\B and A\C fill the keys (A
    // counts though it has no line of its own), so D is skipped. "1" and "2" fill the values, so
    // "3" and "4" are skipped, while setting "1" or "2" again only replaces its data.
    ASSERT_TRUE(ParseRegFile(kHeader + "[A\\\\B]\n\"1\"=\"x\"\n\"2\"=\"x\"\n"
                                       "\"1\"=\"again\"\n\"3\"=\"x\"\n"
                                       "[a\\\\b]\n[A\\\\C]\n\"4\"=\"x\"\n[D]\n[A\\\\B]\n\"2\"=\"y\"\n",
                             file, 3, 2));
    const REG_FILE_KEY* b = Find(file, u"A\\B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->values.size(), 2u);
    EXPECT_EQ(Bytes(b->FindValue(u"1")->data), Sz(u"again")) << "a value set again costs nothing";
    EXPECT_EQ(Bytes(b->FindValue(u"2")->data), Sz(u"y"));
    ASSERT_TRUE(Find(file, u"A\\C"));
    EXPECT_TRUE(Find(file, u"A\\C")->values.empty());
    EXPECT_FALSE(Find(file, u"D"));
}

// A value is kept only up to the most a value may hold, and is decoded no further: a longer
// one is skipped as malformed, as is a line too long to hold any value kept, and the lines
// around them are read as ever. The same file read whole and piece by piece gives the same.
TEST(WineRegFile, ValuesAndLinesPastTheirBoundsAreSkipped) {
    const size_t most = kMaxRegValueSize;
    // hex(3) gives hex:41,41,41, one byte per pair of digits.
    auto hex = [](size_t n) {
        std::string line = "hex:";
        for (size_t i = 0; i < n; ++i) line += i + 1 < n ? "41," : "41";
        return line;
    };
    auto hexLines = [](size_t n) { // 20 bytes a line, each line but the last ending in "\"
        std::string text = "hex:";
        for (size_t i = 0; i < n; ++i) text += i + 1 == n ? "41" : i % 20 == 19 ? "41,\\\n  " : "41,";
        return text;
    };
    struct CASE {
        const char* what;
        std::string data;
        size_t kept; // bytes of data kept; 0 for a value skipped
    };
    // Text is counted as UTF-16 with its terminator. most/2 − 1 units plus the terminator make
    // most bytes, the longest text kept. One unit more is too long. Two \x escapes count as two
    // units, not as the eight characters they are written with.
    const CASE cases[] = {
        {"the longest text", "\"" + std::string(most / 2 - 1, 'a') + "\"", most},
        {"one unit more", "\"" + std::string(most / 2, 'a') + "\"", 0},
        {"escapes count as units", "\"" + std::string(most / 2 - 2, 'a') + "\\x41\\x42\"", 0},
        {"16 MB of text", "\"" + std::string(size_t(16) << 20, 'a') + "\"", 0},
        {"the longest binary", hex(most), most},
        {"one byte more", hex(most + 1), 0},
        {"on many lines", hexLines(most), most},
        {"one byte more on many lines", hexLines(most + 1), 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = kHeader + "[k]\n\"before\"=\"1\"\n\"v\"=" + c.data +
                                 "\n\"after\"=\"2\"\n[k2]\n\"x\"=\"3\"\n";
        size_t at = 0;
        // Hands over as much as the parser asks for and returns 0 once the text is used up.
        const RegFileReader read = [&](char* buffer, size_t n) {
            const size_t k = std::min(n, text.size() - at);
            std::memcpy(buffer, text.data() + at, k);
            at += k;
            return k;
        };
        REG_FILE whole, pieces;
        ASSERT_TRUE(ParseRegFile(text, whole));
        ASSERT_TRUE(ParseRegFile(read, pieces));
        for (const REG_FILE* file : {&whole, &pieces}) {
            const REG_FILE_KEY* k = Find(*file, u"k");
            ASSERT_TRUE(k);
            const REG_FILE_VALUE* v = k->FindValue(u"v");
            // A skipped value is absent and counts as 0 bytes kept, and the lines on either side
            // must read the same in both files.
            EXPECT_EQ(v ? v->data.size() : 0u, c.kept);
            EXPECT_EQ(Bytes(k->FindValue(u"before")->data), Sz(u"1"));
            ASSERT_TRUE(k->FindValue(u"after"));
            EXPECT_EQ(Bytes(k->FindValue(u"after")->data), Sz(u"2"));
            ASSERT_TRUE(Find(*file, u"k2"));
        }
    }
}

// Read piece by piece, lines across the pieces' borders come whole, the last one without a
// line end too, and a line end of CR LF is one.
TEST(WineRegFile, AFileReadInPiecesGivesTheLinesWhole) {
    // The last line has no line end, yet its dword must still be read.
    const std::string text = kHeader + "[Software\\\\Game]\r\n\"InstallPath\"=\"C:\\\\Games\\\\SC\"\r\n"
                             "\"n\"=dword:0000002a";
    // Pieces of 1 and 7 bytes split the header, the key and value lines and the CR LF pairs. 65536
    // bytes hands over the whole text at once.
    for (size_t piece : {size_t(1), size_t(7), size_t(1) << 16}) {
        SCOPED_TRACE(piece);
        size_t at = 0;
        const RegFileReader read = [&](char* buffer, size_t n) {
            const size_t k = std::min({n, piece, text.size() - at});
            std::memcpy(buffer, text.data() + at, k);
            at += k;
            return k;
        };
        REG_FILE file;
        ASSERT_TRUE(ParseRegFile(read, file));
        const REG_FILE_KEY* game = Find(file, u"Software\\Game");
        ASSERT_TRUE(game);
        EXPECT_EQ(Bytes(game->FindValue(u"installpath")->data), Sz(u"C:\\Games\\SC"));
        EXPECT_EQ(Bytes(game->FindValue(u"n")->data), std::string("\x2a\0\0\0", 4));
    }
}

TEST(WineRegFile, SplitsCallersPaths) {
    struct Case {
        std::u16string path;
        bool ok;
        size_t parts;
    };
    // A trailing backslash is allowed and adds no part. A leading backslash, or two in a row,
    // would make an empty part and is refused.
    const Case cases[] = {
        {u"", true, 0},         {u"a", true, 1},      {u"a\\b", true, 2}, {u"a\\b\\", true, 2},
        {u"\\a", false, 0},     {u"a\\\\b", false, 0}, {u"\\", false, 0},
    };
    std::vector<std::u16string_view> parts;
    for (const Case& c : cases) {
        EXPECT_EQ(SplitRegPath(c.path, parts), c.ok) << c.path.size();
        if (c.ok) {
            EXPECT_EQ(parts.size(), c.parts);
        }
    }
    std::u16string deep = u"k";
    // deep has kMaxRegKeyDepth parts, the most a path may hold; one part more is refused.
    for (uint32_t i = 1; i < kMaxRegKeyDepth; ++i) deep += u"\\k";
    EXPECT_TRUE(SplitRegPath(deep, parts));
    EXPECT_FALSE(SplitRegPath(deep + u"\\k", parts));
}

// --- the hives of a prefix --------------------------------------------------------------------

class WineRegTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests below show that the prefix is then _dir/prefix and the home folder is
        // _dir/home. The open-key count is taken after the reset, so TearDown compares like with
        // like.
        _dir = Testing::MakeTempFolder("winreg");
        _folders.emplace(_dir);
        IMPL::ResetTestHives();
        _openBefore = IMPL::CountOpenKeys();
    }
    void TearDown() override {
        // Hives are reset before the user folders are dropped and the files deleted.
        EXPECT_EQ(IMPL::CountOpenKeys(), _openBefore) << "a key was left open";
        IMPL::ResetTestHives();
        _folders.reset();
        fs::remove_all(_dir);
    }

    void WriteHive(const char* name, const std::string& body, const fs::path& prefix = {}) {
        // With no prefix given, it writes into the folder the tests' prefix points at. The header
        // always comes first.
        fs::path folder = prefix.empty() ? _dir / "prefix" : prefix;
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << kHeader << body;
    }

    // The error of opening path below root, the key closed again.
    static uint32_t OpenError(HKEY root, std::u16string_view path, uint32_t access = KEY_READ) {
        HKEY key{};
        // Any key it opened is closed, so the count in TearDown stays even. The error is returned
        // as it is.
        uint32_t error = OpenRegKey(root, path, 0, access, key);
        if (error == 0) {
            EXPECT_EQ(CloseRegKey(key), 0u);
        }
        return error;
    }

    // A string value as text without its terminator; "<error N>" when it cannot be read.
    static std::u16string Text(HKEY root, std::u16string_view path, std::u16string_view name,
                               uint32_t access = KEY_READ) {
        HKEY key{};
        uint32_t error = OpenRegKey(root, path, 0, access, key);
        if (error != 0) return u"<open>";
        uint8_t data[4096];
        uint32_t size = sizeof data, type = 0;
        error = QueryRegValue(key, name, &type, data, &size);
        EXPECT_EQ(CloseRegKey(key), 0u);
        // Only a REG_SZ with at least its two-byte terminator is taken as text.
        if (error != 0 || type != REG_SZ || size < 2) return u"<query>";
        std::u16string text;
        // Joins byte pairs low byte first and leaves out the last two bytes. For Sz(u"ab"), size
        // 6, the loop reads i = 0 and 2 and stops before the terminator at 4.
        for (uint32_t i = 0; i + 1 < size - 2; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
        return text;
    }

    fs::path _dir;
    std::optional<Testing::CUserFolders> _folders;
    size_t _openBefore = 0;
};

// One value line shared by several hives; it carries its own line end.
const std::string kInstallPath = "\"InstallPath\"=\"C:\\\\Games\\\\StarCraft\"\n";

TEST_F(WineRegTest, SoftwareIsLookedUpUnderWow6432NodeFirstInA64BitPrefix) {
    // In a win64 system hive, a read of a Software path looks under Software\Wow6432Node first.
    // KEY_WOW64_64KEY reads the plain path instead.
    WriteHive("system.reg", "#arch=win64\n"
                            "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft] 1\n" +
                                kInstallPath +
                                "[Software\\\\Blizzard Entertainment\\\\Starcraft]\n"
                                "\"InstallPath\"=\"C:\\\\Native\"\n"
                                "[Software\\\\Only64]\n\"v\"=\"plain\"\n");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Blizzard Entertainment\\Starcraft", u"InstallPath"),
              u"C:\\Games\\StarCraft");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Blizzard Entertainment\\Starcraft", u"InstallPath",
                   KEY_READ | KEY_WOW64_64KEY),
              u"C:\\Native");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"software\\only64", u"v"), u"plain"); // then as written
    // Naming Wow6432Node outright reads that key directly.
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Blizzard Entertainment\\Starcraft",
                   u"InstallPath"),
              u"C:\\Games\\StarCraft");

    // Opened in steps, the subkey is still seen in the 32-bit view.
    HKEY software{}, game{};
    ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, software), 0u);
    ASSERT_EQ(OpenRegKey(software, u"Blizzard Entertainment\\Starcraft", 0, KEY_READ, game), 0u);
    uint8_t data[64];
    uint32_t size = sizeof data;
    EXPECT_EQ(QueryRegValue(game, u"InstallPath", nullptr, data, &size), 0u);
    // The size returned is that of the UTF-16 text with its two-byte terminator.
    EXPECT_EQ(size, Sz(u"C:\\Games\\StarCraft").size());
    EXPECT_EQ(CloseRegKey(game), 0u);
    EXPECT_EQ(CloseRegKey(software), 0u);

    // The user's hive is never redirected.
    WriteHive("user.reg", "#arch=win64\n[Software\\\\Wow6432Node\\\\X]\n\"v\"=\"32\"\n"
                          "[Software\\\\X]\n\"v\"=\"user\"\n");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\X", u"v"), u"user");
}

TEST_F(WineRegTest, A32BitPrefixReadsThePlainPath) {
    // A win32 hive is not redirected, so the plain path is read even though a Wow6432Node branch
    // exists.
    WriteHive("system.reg", "#arch=win32\n"
                            "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft]\n"
                            "\"InstallPath\"=\"C:\\\\Wow\"\n"
                            "[Software\\\\Blizzard Entertainment\\\\Starcraft]\n" + kInstallPath);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Blizzard Entertainment\\Starcraft", u"InstallPath"),
              u"C:\\Games\\StarCraft");
}

// A hive holding a value far longer than any path still answers the look-up, and costs no
// more than a line of it at a time: the long value is skipped, the game's path is read.
TEST_F(WineRegTest, AValueLongerThanAnyPathIsSkippedAndTheRestRead) {
    // The Junk value is three million characters long. The key still opens, and InstallPath after
    // it is read.
    WriteHive("system.reg", "[Software\\\\Blizzard Entertainment\\\\Starcraft]\n\"Junk\"=\"" +
                                std::string(size_t(3) << 20, 'j') + "\"\n" + kInstallPath);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\Blizzard Entertainment\\Starcraft",
                   u"InstallPath"),
              u"C:\\Games\\StarCraft");
    HKEY key{};
    ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"Software\\Blizzard Entertainment\\Starcraft", 0,
                         KEY_READ, key),
              0u);
    uint32_t type = 0, size = 0;
    // The skipped value reads as absent, ENOENT, not as too large.
    EXPECT_EQ(QueryRegValue(key, u"Junk", &type, nullptr, &size), uint32_t(ENOENT));
    EXPECT_EQ(CloseRegKey(key), 0u);
}

TEST_F(WineRegTest, MissingPrefixOrFileIsAnEmptyHive) {
    // With no hive file, the root opens but any subkey is ENOENT.
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software"), uint32_t(ENOENT));
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u""), 0u); // the root itself
    WriteHive("user.reg", "[Software\\\\Wine]\n");
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software"), uint32_t(ENOENT)); // no system.reg
    EXPECT_EQ(OpenError(HKEY_CURRENT_USER, u"Software\\Wine"), 0u);

    // A file that is not a registry file is empty too.
    WriteHive("system.reg", "");
    std::ofstream(_dir / "prefix" / "system.reg") << "[Software\\\\Wine]\n";
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Wine"), uint32_t(ENOENT));
}

TEST_F(WineRegTest, ThePrefixDefaultsToDotWineInTheHomeFolder) {
    // The hive lies in _dir/home/.wine and is not found while the prefix points elsewhere. With
    // WINEPREFIX unset or empty, the prefix falls back to .wine in the home folder.
    WriteHive("system.reg", "[Software\\\\Default]\n", _dir / "home" / ".wine");
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Default"), uint32_t(ENOENT));
    CEnvVar unset("WINEPREFIX", nullptr);
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Default"), 0u);
    CEnvVar empty("WINEPREFIX", "");
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Default"), 0u);
}

TEST_F(WineRegTest, AHiveIsReadAgainWhenItsFileOrThePrefixChanges) {
    WriteHive("system.reg", "[Software\\\\A]\n\"v\"=\"first\"\n");
    HKEY kept{};
    // kept stays open across the rewrites below.
    ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"Software\\A", 0, KEY_READ, kept), 0u);

    // A rewrite of a different size is seen at the next open.
    WriteHive("system.reg", "[Software\\\\A]\n\"v\"=\"second, longer\"\n");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\A", u"v"), u"second, longer");
    // The same size, a later modification time.
    WriteHive("system.reg", "[Software\\\\A]\n\"v\"=\"third!, longer\"\n");
    // The size is unchanged here, so only a later modification time marks the file as new. Moving
    // it 5 seconds on keeps it from matching the earlier write's time.
    fs::last_write_time(_dir / "prefix" / "system.reg",
                        fs::last_write_time(_dir / "prefix" / "system.reg") + std::chrono::seconds(5));
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Software\\A", u"v"), u"third!, longer");

    // The key opened first still reads the hive it was opened in.
    uint8_t data[64];
    uint32_t size = sizeof data;
    // kept still reads the hive as it was when opened. The reread hive serves only new opens.
    ASSERT_EQ(QueryRegValue(kept, u"v", nullptr, data, &size), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), Sz(u"first"));
    EXPECT_EQ(CloseRegKey(kept), 0u);

    WriteHive("system.reg", "[Software\\\\B]\n", _dir / "other");
    // Changing WINEPREFIX switches hives, so A is gone and B is found. Removing the file
    // afterwards leaves that hive empty again.
    CEnvVar other("WINEPREFIX", (_dir / "other").c_str());
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\A"), uint32_t(ENOENT));
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\B"), 0u);
    fs::remove(_dir / "other" / "system.reg");
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\B"), uint32_t(ENOENT));
}

TEST_F(WineRegTest, QueriesAnswerAsTheSystemDoes) {
    // SetTestHive parses the given text and uses it in place of the prefix file.
    IMPL::SetTestHive(HKEY_LOCAL_MACHINE, kHeader + "[K]\n@=\"dflt\"\n\"bin\"=hex:01,02,03\n");
    HKEY key{};
    ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"k", 0, KEY_READ, key), 0u);
    uint32_t type = 0, size = 0;
    // Null data with a size pointer asks only for the type and size.
    EXPECT_EQ(QueryRegValue(key, u"BIN", &type, nullptr, &size), 0u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    uint8_t data[8] = {};
    // A 2-byte buffer for 3 bytes gives ENOBUFS and sets size to the 3 needed, so the retry at 764
    // fits.
    size = 2;
    EXPECT_EQ(QueryRegValue(key, u"bin", nullptr, data, &size), uint32_t(ENOBUFS));
    EXPECT_EQ(size, 3u);
    // Data without a size pointer is EINVAL.
    EXPECT_EQ(QueryRegValue(key, u"bin", nullptr, data, nullptr), uint32_t(EINVAL));
    EXPECT_EQ(QueryRegValue(key, u"bin", nullptr, data, &size), 0u);
    EXPECT_EQ(data[2], 3);
    // An empty name reads the @ default value.
    EXPECT_EQ(QueryRegValue(key, u"", &type, nullptr, &size), 0u);
    EXPECT_EQ(size, Sz(u"dflt").size());
    EXPECT_EQ(QueryRegValue(key, u"missing", &type, nullptr, &size), uint32_t(ENOENT));
    // A predefined root can be queried directly; here it holds no values.
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, u"missing", &type, nullptr, &size), uint32_t(ENOENT));
    EXPECT_EQ(CloseRegKey(key), 0u);
}

TEST_F(WineRegTest, HandlesPathsAndCreation) {
    IMPL::SetTestHive(HKEY_CURRENT_USER, kHeader + "[A\\\\B]\n");
    HKEY a{}, b{};
    // A trailing backslash is accepted; a leading or doubled one is EINVAL.
    ASSERT_EQ(OpenRegKey(HKEY_CURRENT_USER, u"a\\", 0, KEY_READ, a), 0u);
    EXPECT_EQ(OpenRegKey(a, u"\\B", 0, KEY_READ, b), uint32_t(EINVAL));
    EXPECT_EQ(OpenRegKey(HKEY_CURRENT_USER, u"A\\\\B", 0, KEY_READ, b), uint32_t(EINVAL));
    EXPECT_EQ(OpenError(a, u"b"), 0u);
    EXPECT_EQ(OpenError(a, u"c"), uint32_t(ENOENT));

    uint32_t disposition = 0;
    // CreateRegKey on an existing key opens it, reports REG_OPENED_EXISTING_KEY and returns a
    // handle distinct from a.
    ASSERT_EQ(CreateRegKey(a, u"B", 0, KEY_ALL_ACCESS, nullptr, b, &disposition), 0u);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_NE(b, a);
    EXPECT_EQ(CloseRegKey(b), 0u);
    // A key that does not exist is not made: the call gives EACCES, b stays null, and only a
    // remains open, as the count shows.
    EXPECT_EQ(CreateRegKey(a, u"New", 0, KEY_ALL_ACCESS, nullptr, b, nullptr), uint32_t(EACCES));
    EXPECT_EQ(b, HKEY{});
    EXPECT_EQ(IMPL::CountOpenKeys(), _openBefore + 1);

    EXPECT_EQ(CloseRegKey(a), 0u);
    // A closed handle is EBADF for every later call, and so is a null handle. Closing a predefined
    // root returns 0.
    EXPECT_EQ(CloseRegKey(a), uint32_t(EBADF));
    EXPECT_EQ(OpenError(a, u"b"), uint32_t(EBADF));
    uint32_t size = 0;
    EXPECT_EQ(QueryRegValue(a, u"", nullptr, nullptr, &size), uint32_t(EBADF));
    EXPECT_EQ(OpenError(HKEY{}, u"a"), uint32_t(EBADF));
    EXPECT_EQ(CloseRegKey(HKEY_CURRENT_USER), 0u);
}

TEST_F(WineRegTest, RefusedKeysFailWithAccessDeniedWhileTheyExist) {
    IMPL::SetTestHive(HKEY_LOCAL_MACHINE,
                      kHeader + "#arch=win64\n[Software\\\\Wow6432Node\\\\Locked]\n[Software\\\\Open]\n");
    // The denial is written for the Wow6432Node path, so Software\Locked, read through it, is
    // EACCES for both open and create. A denied path with no key stays ENOENT.
    IMPL::DenyTestKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\locked");
    IMPL::DenyTestKey(HKEY_LOCAL_MACHINE, u"Software\\Missing");
    HKEY key{};
    EXPECT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"Software\\Locked", 0, KEY_READ, key), uint32_t(EACCES));
    EXPECT_EQ(CreateRegKey(HKEY_LOCAL_MACHINE, u"Software\\Locked", 0, KEY_READ, nullptr, key, nullptr),
              uint32_t(EACCES));
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Missing"), uint32_t(ENOENT));
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Open"), 0u);
    // The reset also drops the denials and the in-place hive, so the empty prefix answers again.
    IMPL::ResetTestHives();
    EXPECT_EQ(OpenError(HKEY_LOCAL_MACHINE, u"Software\\Open"), uint32_t(ENOENT)); // the file again
}

TEST_F(WineRegTest, AFailingCloseStillCloses) {
    IMPL::SetTestHive(HKEY_CURRENT_USER, kHeader + "[A]\n");
    HKEY key{};
    ASSERT_EQ(OpenRegKey(HKEY_CURRENT_USER, u"A", 0, KEY_READ, key), 0u);
    // With EIO injected, the close reports failure yet still releases the handle. A second close
    // is EBADF, and TearDown's count stays even.
    IMPL::FailCallsAfter(1, EIO);
    EXPECT_EQ(CloseRegKey(key), uint32_t(EIO));
    EXPECT_EQ(CloseRegKey(key), uint32_t(EBADF));
}

// --- the shell folders ------------------------------------------------------------------------

const std::u16string kShell = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST_F(WineRegTest, ShellFoldersAreTheXdgFolders) {
    // home is the folder the fixture uses as the home folder.
    std::u16string home = fs::path(_dir / "home").u16string();
    // In every hive, even without a prefix, and whatever the hive holds.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Desktop"), home + u"/Desktop");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"start menu"), home + u"/.local/share/applications");
    // Personal has no XDG default, so with no hive value it cannot be read.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Personal"), u"<query>");

    WriteHive("user.reg", "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\"
                          "Shell Folders]\n\"Desktop\"=\"C:\\\\users\\\\p\\\\Desktop\"\n"
                          "\"Personal\"=\"C:\\\\users\\\\p\\\\Documents\"\n");
    fs::create_directories(_dir / "home" / ".config");
    std::ofstream(_dir / "home" / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/Schreib tisch/\"\n";
    // The Desktop line in user-dirs.dirs beats both the default and the hive: $HOME is expanded
    // and the trailing slash dropped. XDG_DOCUMENTS_DIR does not answer Personal, which comes from
    // the hive.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"DESKTOP"), home + u"/Schreib tisch");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Personal"), u"C:\\users\\p\\Documents");

    fs::create_directories(_dir / "config");
    std::ofstream(_dir / "config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"/srv/d\\\"esk\"\n";
    // XDG_CONFIG_HOME moves where user-dirs.dirs is read, and the escaped quote in it is
    // unescaped. XDG_DATA_HOME moves Start Menu to the applications folder below it.
    CEnvVar config("XDG_CONFIG_HOME", (_dir / "config").c_str());
    CEnvVar data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Desktop"), u"/srv/d\"esk");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Start Menu"), u"/data/home/applications");

    // Relative paths are not XDG folders; the defaults stand.
    std::ofstream(_dir / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"Desk\"\n";
    CEnvVar relative("XDG_DATA_HOME", "data");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Desktop"), home + u"/Desktop");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, kShell, u"Start Menu"), home + u"/.local/share/applications");
}

TEST_F(WineRegTest, ShellFoldersOnlyAnswerInTheirKey) {
    // The same key in HKEY_LOCAL_MACHINE, or the parent key in HKEY_CURRENT_USER, gives no
    // shell-folder answers.
    IMPL::SetTestHive(HKEY_LOCAL_MACHINE, kHeader + "[" + std::string(
                      "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders") +
                      "]\n");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kShell, u"Desktop"), u"<query>");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                   u"Desktop"),
              u"<query>");
    IMPL::SetTestHive(HKEY_CURRENT_USER, kHeader);
    // A hive holding only the header still answers Desktop, with no key line of its own.
    EXPECT_NE(Text(HKEY_CURRENT_USER, kShell, u"Desktop"), u"<query>");
}

} // namespace
} // namespace Dunmere::Platform
