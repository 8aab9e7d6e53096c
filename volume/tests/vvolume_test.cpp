#include "volume/vvolume.h"

#include "volume/tests/map_volume.h"
#include "volume/tests/vvol_exp_helpers.h"

#include "system/fakereg.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"
#include "runtime/tests/text_helpers.h"

#include "platform/file.h"
#include "platform/syserror.h"
#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CMapVolume;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Testing::MAP_FILE;
using Testing::Names;
using Testing::RAISED;
using Testing::RaisedVol;
using Testing::ReadFile;
using Testing::Text;
using Testing::U;
using Testing::W;
using Testing::WriteFile;

std::vector<std::u16string> Texts(const CVPathList& list) {
    std::vector<std::u16string> texts;
    for (const wstringEx& s : list)
        texts.push_back(Text(s));
    return texts;
}

wstringEx Wx(const std::u16string& s) {
    return Testing::Wide(s);
}

// The last-write time of a disk file.
CTimeStamp DiskTime(const fs::path& path) {
    CSysFile file(W(path), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    CTimeStamp write;
    file.GetTime(nullptr, nullptr, &write);
    return write;
}

byteEx Record(const wstringEx& name, uint32_t value) {
    CFakeRegistry tree;
    tree.WriteValue(name, value);
    byteEx record;
    tree.Save(record);
    return record;
}

uint32_t Dword(const fs::path& settingsFile, const wstringEx& name) {
    CFakeRegistry tree;
    tree.Open(W(settingsFile), 0);
    uint32_t value = 0;
    tree.ReadValue(name, value);
    return value;
}

// The volume every search runs over:
//   a.txt b.htm starcraft.exe
//   a\a1.txt   a\b\b1.htm   a\b\c\c1.txt
//   sub\x.htm sub\y.txt sub\z.HTM   sub\d (empty)
//   empty (empty)
void BuildSearchVolume(CMapVolume& v) {
    v.AddFile(u"a.txt"_wx, "a");
    v.AddFile(u"b.htm"_wx, "b");
    v.AddFile(u"starcraft.exe"_wx, "exe");
    v.AddFile(u"a\\a1.txt"_wx, "a1");
    v.AddFile(u"a\\b\\b1.htm"_wx, "b1");
    v.AddFile(u"a\\b\\c\\c1.txt"_wx, "c1");
    v.AddFile(u"sub\\x.htm"_wx, "x");
    v.AddFile(u"sub\\y.txt"_wx, "y");
    v.AddFile(u"sub\\z.HTM"_wx, "z");
    v.AddDir(u"sub\\d"_wx);
    v.AddDir(u"empty"_wx);
}

// --- searches ---------------------------------------------------------------------------------

struct SEARCH_CASE {
    bool files;
    std::u16string pattern;
    bool recursive;
    std::u16string prefix;
    std::vector<std::u16string> found;
};

TEST(VVolumeSearch, WildCardPatterns) {
    CMapVolume v;
    BuildSearchVolume(v);
    const std::vector<SEARCH_CASE> cases = {
        // an empty name part is "*"
        {true, u"", false, u"", {u"a.txt", u"b.htm", u"starcraft.exe"}},
        {true, u"\\/\\", false, u"", {u"a.txt", u"b.htm", u"starcraft.exe"}},
        // separators at the end go first: a bare name is a name pattern
        {true, u"sub/", false, u"", {}},
        // the directory part, whatever its separators; case is ignored
        {true, u"sub/*.htm", false, u"", {u"sub\\x.htm", u"sub\\z.HTM"}},
        {true, u"/SUB\\*.htm\\", false, u"p\\", {u"p\\SUB\\x.htm", u"p\\SUB\\z.HTM"}},
        {true, u"missing\\*", true, u"", {}},
        {true, u"sub\\missing\\*", true, u"", {}},
        {true, u"*.EXE", false, u"", {u"starcraft.exe"}},
        {true, u"?.txt", true, u"", {u"a.txt", u"sub\\y.txt"}},
        // a directory's own files before those of its subdirectories
        {true, u"*.htm", true, u"", {u"b.htm", u"a\\b\\b1.htm", u"sub\\x.htm", u"sub\\z.HTM"}},
        {true, u"a\\b\\*", true, u"x\\", {u"x\\a\\b\\b1.htm", u"x\\a\\b\\c\\c1.txt"}},
        // each directory before its descendants; non-matching ones are searched too
        {false, u"*", true, u"", {u"a", u"a\\b", u"a\\b\\c", u"sub", u"sub\\d", u"empty"}},
        {false, u"", false, u"", {u"a", u"sub", u"empty"}},
        {false, u"?", true, u"", {u"a", u"a\\b", u"a\\b\\c", u"sub\\d"}},
        {false, u"a\\*", true, u"x\\", {u"x\\a\\b", u"x\\a\\b\\c"}},
        {false, u"missing\\*", true, u"", {}},
        {false, u"*", true, u"", {u"a", u"a\\b", u"a\\b\\c", u"sub", u"sub\\d", u"empty"}},
    };
    for (const SEARCH_CASE& t : cases) {
        SCOPED_TRACE(Testing::N(Wx(t.pattern)) + (t.files ? " files" : " dirs"));
        CVPathList list{u"kept"_wx};
        int32_t n = t.files ? v.GetAllFiles(list, Wx(t.pattern), t.recursive, Wx(t.prefix))
                            : v.GetAllDirs(list, Wx(t.pattern), t.recursive, Wx(t.prefix));
        std::vector<std::u16string> expected{u"kept"};
        expected.insert(expected.end(), t.found.begin(), t.found.end());
        EXPECT_EQ(Texts(list), expected);
        EXPECT_EQ(n, int32_t(t.found.size()));
    }
}

TEST(VVolumeSearch, RegularExpressions) {
    CMapVolume v;
    BuildSearchVolume(v);
    CVPathList list;
    // found anywhere in the name, case ignored, in the order of the wildcard searches
    EXPECT_EQ(v.GetAllFilesRegEx(list, u"\\.HTM$"_wx, true, false, u"p\\"_wx), 4);
    EXPECT_THAT(Texts(list),
                ElementsAre(u"p\\b.htm", u"p\\a\\b\\b1.htm", u"p\\sub\\x.htm", u"p\\sub\\z.HTM"));
    list.clear();
    EXPECT_EQ(v.GetAllFilesRegEx(list, u"\\d"_wx, true, true, u""_wx), 3);
    EXPECT_THAT(Texts(list), ElementsAre(u"a\\a1.txt", u"a\\b\\b1.htm", u"a\\b\\c\\c1.txt"));
    list.clear();
    EXPECT_EQ(v.GetAllFilesRegEx(list, u"\\d"_wx, false, true, u""_wx), 0);
    EXPECT_EQ(v.GetAllDirsRegEx(list, u"^[bcd]"_wx, true, false, u""_wx), 3);
    EXPECT_THAT(Texts(list), ElementsAre(u"a\\b", u"a\\b\\c", u"sub\\d"));
    list.clear();
    EXPECT_EQ(v.GetAllDirsRegEx(list, u"(u|m)"_wx, false, false, u""_wx), 2);
    EXPECT_THAT(Texts(list), ElementsAre(u"sub", u"empty"));
}

// A damaged table is reported once, by the search level that met it, with its code as cause.
TEST(VVolumeSearch, TableFailuresAreWrapped) {
    CMapVolume v;
    BuildSearchVolume(v);
    v.AddDir(u"a\\b"_wx).failEnum = true;
    const std::u16string lower = u"\n@ CFakeRegistry::EnumSubkey - failed found specified key";
    struct CASE {
        const char* name;
        std::function<void(CVPathList&)> search;
        int32_t code;
        std::u16string head;
    };
    const std::vector<CASE> cases = {
        {"dirs", [&](CVPathList& l) { v.GetAllDirs(l, u"*"_wx, true, u""_wx); }, 10,
         u"TVVolume::GetAllDirs - failed access volume table"},
        {"dirs regex", [&](CVPathList& l) { v.GetAllDirsRegEx(l, u"."_wx, true, false, u""_wx); },
         10, u"TVVolume::GetAllDirsRegEx - failed access volume table"},
        {"files", [&](CVPathList& l) { v.GetAllFiles(l, u"a\\*"_wx, true, u""_wx); }, 13,
         u"TVVolume::GetAllFiles - failed access volume table"},
        {"files regex", [&](CVPathList& l) { v.GetAllFilesRegEx(l, u"."_wx, true, false, u""_wx); },
         13, u"TVVolume::GetAllFilesRegEx - failed access volume table"},
    };
    for (const CASE& t : cases) {
        SCOPED_TRACE(t.name);
        CVPathList list;
        RAISED r = RaisedVol([&] { t.search(list); });
        EXPECT_EQ(r.code, t.code);
        EXPECT_EQ(r.cause, 19);
        EXPECT_EQ(r.message, t.head + lower);
    }
}

// --- counts, lookups and defaults -------------------------------------------------------------

TEST(VVolume, CountsAndConditionalOpens) {
    CMapVolume v;
    BuildSearchVolume(v);
    EXPECT_EQ(v.GetDirCount(u"empty"_wx), 0);
    EXPECT_EQ(v.GetFileCount(u"empty"_wx), 0);
    EXPECT_EQ(v.GetDirCount(u"/"_wx), 3);
    EXPECT_EQ(v.GetFileCount(u"/"_wx), 3);
    EXPECT_EQ(v.GetFileCount(u"sub"_wx), 3);
    EXPECT_EQ(v.GetDirCount(u"a/b"_wx), 1);

    EXPECT_FALSE(v.OpenDirIfExist(u"missing"_wx));
    EXPECT_FALSE(v.OpenFileIfExist(u"sub\\missing.htm"_wx));
    CVVolHandle sub = v.OpenDirIfExist(u"sub"_wx);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->GetFileCount(u""_wx), 3);
    CVFileHandle file = v.OpenFileIfExist(u"sub\\x.htm"_wx);
    ASSERT_TRUE(file);
    EXPECT_EQ(Text(file->GetPath()), u"sub\\x.htm");
}

TEST(VVolume, BaseDefaults) {
    CMapVolume v;
    v.AddFile(u"f"_wx, "x");
    EXPECT_EQ(v.TVVolume::GetTypeId(), -1);
    EXPECT_EQ(std::u16string(v.TVVolume::GetTypeName()), u"Unknown Virtual Volume");
    EXPECT_FALSE(v.TVVolume::HasMetaData(u"f"_wx));
    EXPECT_EQ(v.TVVolume::GetFileMetaData(u"f"_wx).GetValueCount(), 0u);
    EXPECT_EQ(v.TVVolume::GetDirMetaData(u"/"_wx).GetSubkeyCount(), 0u);
    EXPECT_FALSE(v.IsEmpty());
    v.Close();
    EXPECT_TRUE(v.IsEmpty());
}

// A cursor whose destructor raises: the raise passes on, unless another exception unwinds.
TEST(VVolume, CookieHandles) {
    struct CFailingCookie : TVVolume::ICookie {
        ~CFailingCookie() noexcept(false) override { throw std::runtime_error("cursor"); }
    };
    CCookieHandle cookie(new CFailingCookie);
    CCookieHandle copy = cookie;
    EXPECT_EQ(cookie.UseCount(), 2);
    cookie.Release();
    EXPECT_FALSE(cookie);
    EXPECT_THROW(copy.Release(), std::runtime_error);
    EXPECT_FALSE(copy);
    try {
        CCookieHandle unwinding(new CFailingCookie);
        throw std::logic_error("first");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

// --- reading whole files ----------------------------------------------------------------------

TEST(VVolumeRead, TheThreeForms) {
    CMapVolume v;
    v.AddFile(u"five"_wx, "hello");
    v.AddFile(u"short"_wx, "abcdefghij").chunk = 3; // reads give at most 3 bytes
    byteEx bytes = Testing::Bytes("old");
    wstringEx wide = u"old"_wx;
    stringEx narrow = "old"_sx;

    v.ReadFile(u"five"_wx, bytes);
    EXPECT_EQ(Text(bytes), "hello");
    v.ReadFile(u"five"_wx, wide);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(Text(wide.AsBytes()), "hell");
    v.ReadFile(u"five"_wx, narrow);
    EXPECT_EQ(Text(narrow), "hello");
    EXPECT_STREQ(narrow.c_str(), "hello");

    v.ReadFile(u"short"_wx, narrow);
    EXPECT_EQ(Text(narrow), "abcdefghij");
    v.ReadFile(u"short"_wx, bytes);
    EXPECT_EQ(Text(bytes), "abcdefghij");
}

// The size is what the file claims: the room grows with the bytes that come, across several
// moves of the content (odd bytes included), and a file that claims more than it holds costs
// what it holds.
TEST(VVolumeRead, RoomFollowsTheBytesThatCome) {
    CMapVolume v;
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4099);
    v.AddFile(u"big"_wx, big).chunk = 4093;
    v.AddFile(u"claims"_wx, "tiny").reportedSize = int64_t(3) << 30;
    byteEx bytes;
    wstringEx wide;
    stringEx narrow;
    v.ReadFile(u"big"_wx, bytes);
    EXPECT_EQ(Text(bytes), big);
    v.ReadFile(u"big"_wx, wide);
    EXPECT_EQ(Text(wide.AsBytes()), big.substr(0, big.size() - 1));
    v.ReadFile(u"big"_wx, narrow);
    EXPECT_EQ(Text(narrow), big);

    byteEx claimedBytes;
    stringEx claimedText;
    v.ReadFile(u"claims"_wx, claimedBytes);
    EXPECT_EQ(Text(claimedBytes), "tiny");
    EXPECT_LE(claimedBytes.capacity(), 1u << 21);
    v.ReadFile(u"claims"_wx, claimedText);
    EXPECT_EQ(Text(claimedText), "tiny");
    EXPECT_LE(claimedText.capacity(), 1u << 21);
}

TEST(VVolumeRead, Failures) {
    CMapVolume v;
    v.AddFile(u"huge"_wx, "tiny").reportedSize = int64_t(1) << 32;
    v.AddFile(u"bad"_wx, "abcdef").failAfter = 2;
    const std::u16string head = u"TVVolume::ReadFile - failed reading vfile\n  vpath = ";
    byteEx bytes;
    wstringEx wide;
    stringEx narrow;
    const std::vector<std::function<void(const wstringEx&)>> forms = {
        [&](const wstringEx& p) { v.ReadFile(p, bytes); },
        [&](const wstringEx& p) { v.ReadFile(p, wide); },
        [&](const wstringEx& p) { v.ReadFile(p, narrow); },
    };
    for (const auto& read : forms) {
        // a size that no 32-bit count holds is refused, not cut to its low bits
        RAISED big = RaisedVol([&] { read(u"huge"_wx); });
        EXPECT_EQ(big.code, 21);
        EXPECT_EQ(big.cause, 0);
        EXPECT_EQ(big.message, head + u"huge\n  vsize = 4294967296");

        RAISED bad = RaisedVol([&] { read(u"bad"_wx); });
        EXPECT_EQ(bad.code, 21);
        EXPECT_EQ(bad.cause, 7);
        EXPECT_EQ(bad.message, head + u"bad\n@ CMapVFile::Read - the block cannot be read");

        // the volume's own failure passes unchanged
        RAISED missing = RaisedVol([&] { read(u"missing"_wx); });
        EXPECT_EQ(missing.code, 11);
        EXPECT_EQ(missing.message, u"CMapVolume::OpenFile - no such file");
    }
    // The narrow text needs a unit more than the file's size.
    v.AddFile(u"edge"_wx, "x").reportedSize = int64_t(UINT32_MAX);
    EXPECT_EQ(RaisedVol([&] { v.ReadFile(u"edge"_wx, narrow); }).code, 21);
}

// --- extraction -------------------------------------------------------------------------------

class VVolumeExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        _top = Testing::MakeTempFolder("vvolume");
        _dir = _top / "out";
        fs::create_directory(_dir);
    }
    void TearDown() override {
        fs::permissions(_top, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(_top);
    }

    fs::path P(const std::string& name) const { return _dir / name; }
    wstringEx WP(const std::string& name) const { return W(P(name)); }

    fs::path _top; // holds only _dir, so that anything written beside it shows
    fs::path _dir;
    // Held apart: a volume's destructor may raise, a fixture's may not.
    std::unique_ptr<CMapVolume> _volume = std::make_unique<CMapVolume>();
    CMapVolume& _v = *_volume;
};

// Every pairing of overwrite and folder creation, onto an existing file and into a missing
// folder, so that two swapped flags cannot pass.
TEST_F(VVolumeExtractTest, OverwriteAndFolderCreation) {
    _v.AddFile(u"f.dat"_wx, "new");
    struct CASE {
        bool overwrite, createFolders;
        std::string target;
        bool written;
    };
    const std::vector<CASE> cases = {
        {false, false, "old.dat", false}, {false, false, "new/sub/f.dat", false},
        {false, true, "old.dat", false},  {false, true, "new/sub/f.dat", true},
        {true, false, "old.dat", true},   {true, false, "new/sub/f.dat", false},
        {true, true, "old.dat", true},    {true, true, "new/sub/f.dat", true},
    };
    for (const CASE& t : cases) {
        SCOPED_TRACE(t.target + (t.overwrite ? " overwrite" : "") +
                     (t.createFolders ? " create" : ""));
        fs::remove_all(_dir);
        fs::create_directory(_dir);
        WriteFile(P("old.dat"), "old");
        auto extract = [&] {
            _v.ExtractFile(u"f.dat"_wx, WP(t.target), t.overwrite, t.createFolders, u""_wx, false);
        };
        if (t.written) {
            extract();
            EXPECT_EQ(ReadFile(P(t.target)), "new");
        } else {
            RAISED r = RaisedVol(extract);
            EXPECT_EQ(r.code, 15);
            EXPECT_EQ(r.message.substr(0, 44), u"TVVolume::ExtractFile - error access file\n@ ");
            EXPECT_FALSE(fs::exists(P("new/sub/f.dat")));
        }
        EXPECT_EQ(ReadFile(P("old.dat")), t.target == "old.dat" && t.written ? "new" : "old");
        const bool made = t.createFolders && t.target != "old.dat";
        EXPECT_EQ(fs::exists(P("new/sub")), made);
        EXPECT_EQ(Names(_dir).size(), made ? 2u : 1u); // no temporary file left
    }
}

// Without overwrite, an existing file of another case counts as the target; with it, that
// entry is replaced and no second one appears.
TEST_F(VVolumeExtractTest, TheTargetResolvesWithoutRegardToCase) {
    _v.AddFile(u"StarCraft.exe"_wx, "new");
    WriteFile(P("starcraft.exe"), "old");
    RAISED r = RaisedVol([&] {
        _v.ExtractFile(u"StarCraft.exe"_wx, WP("StarCraft.exe"), false, false, u""_wx, false);
    });
    EXPECT_EQ(r.code, 15);
    EXPECT_EQ(r.cause, 16);
    const std::u16string head = u"TVVolume::ExtractFile - error access file\n"
                                u"@ CDir::TransferFile - error move file\n";
    EXPECT_EQ(r.message.substr(0, head.size()), head);
    EXPECT_NE(r.message.find(u"  to                  = " + U(P("starcraft.exe"))), // as on disk
              std::u16string::npos);
    EXPECT_NE(r.message.find(Text(GetSysErrorText(EEXIST))), std::u16string::npos);
    EXPECT_EQ(ReadFile(P("starcraft.exe")), "old");

    _v.ExtractFile(u"StarCraft.exe"_wx, WP("StarCraft.exe"), true, false, u""_wx, false);
    EXPECT_THAT(Names(_dir), ElementsAre("starcraft.exe"));
    EXPECT_EQ(ReadFile(P("starcraft.exe")), "new");
}

TEST_F(VVolumeExtractTest, AReadOnlyFileOrALinkIsReplacedItself) {
    _v.AddFile(u"f.dat"_wx, "new");
    WriteFile(P("ro.dat"), "old");
    fs::permissions(P("ro.dat"), fs::perms::owner_read);
    WriteFile(_top / "outside.dat", "keep");
    fs::create_symlink(_top / "outside.dat", P("link.dat"));
    fs::create_symlink(_top / "nowhere.dat", P("dangling.dat"));

    for (const char* target : {"ro.dat", "link.dat", "dangling.dat"}) {
        _v.ExtractFile(u"f.dat"_wx, WP(target), true, false, u""_wx, false);
        EXPECT_FALSE(fs::is_symlink(P(target))) << target;
        EXPECT_EQ(ReadFile(P(target)), "new") << target;
    }
    EXPECT_EQ(ReadFile(_top / "outside.dat"), "keep");
    EXPECT_THAT(Names(_top), ElementsAre("out", "outside.dat"));
}

// A disk file matches when it is a regular file of the same size and bytes, compared a piece
// at a time: a difference in the last piece, a size, a link or a folder does not.
TEST_F(VVolumeExtractTest, ADiskFileMatchesOnlyWithTheSameBytes) {
    const std::string bytes(600000, 'b');
    _v.AddFile(u"f.dat"_wx, bytes);
    _v.AddFile(u"empty.dat"_wx, "");
    std::string last = bytes;
    last.back() = 'x';
    WriteFile(_top / "outside.dat", bytes);
    struct {
        const char* what;
        std::function<void()> make;
        bool matches;
    } cases[] = {
        {"the same bytes", [&] { WriteFile(P("f.dat"), bytes); }, true},
        {"another last byte", [&] { WriteFile(P("f.dat"), last); }, false},
        {"one byte more", [&] { WriteFile(P("f.dat"), bytes + "b"); }, false},
        {"one byte less", [&] { WriteFile(P("f.dat"), bytes.substr(1)); }, false},
        {"a link to the same bytes",
         [&] { fs::create_symlink(_top / "outside.dat", P("f.dat")); }, false},
        {"a folder", [&] { fs::create_directory(P("f.dat")); }, false},
        {"nothing", [] {}, false},
        {"another case of its name", [&] { WriteFile(P("F.DAT"), bytes); }, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(_dir);
        fs::create_directory(_dir);
        c.make();
        EXPECT_EQ(_v.MatchesDiskFile(u"f.dat"_wx, WP("f.dat")), c.matches) << c.what;
    }
    WriteFile(P("empty.dat"), "");
    EXPECT_TRUE(_v.MatchesDiskFile(u"empty.dat"_wx, WP("empty.dat")));
}

// A file that fails part way, or a full disk, leaves the old file whole and nothing beside it.
TEST_F(VVolumeExtractTest, AFailureMidCopyKeepsTheOldFile) {
    MAP_FILE& big = _v.AddFile(u"big.dat"_wx, std::string(600000, 'n'));
    WriteFile(P("big.dat"), "old");

    big.failAfter = 300000; // past the first buffer
    RAISED r =
        RaisedVol([&] { _v.ExtractFile(u"big.dat"_wx, WP("big.dat"), true, true, u""_wx, true); });
    EXPECT_EQ(r.code, 15);
    EXPECT_EQ(r.cause, 7);
    EXPECT_EQ(r.message, u"TVVolume::ExtractFile - error access file\n"
                         u"@ CMapVFile::Read - the block cannot be read");
    EXPECT_EQ(ReadFile(P("big.dat")), "old");
    EXPECT_THAT(Names(_dir), ElementsAre("big.dat"));

    big.failAfter = UINT32_MAX;
    Platform::IMPL::FailWritesAfter(2, ENOSPC);
    RAISED full =
        RaisedVol([&] { _v.ExtractFile(u"big.dat"_wx, WP("big.dat"), true, true, u""_wx, true); });
    Platform::IMPL::FailWritesAfter(0, 0);
    EXPECT_EQ(full.code, 15);
    EXPECT_EQ(full.cause, 9);
    EXPECT_NE(full.message.find(Text(GetSysErrorText(ENOSPC))), std::u16string::npos);
    EXPECT_EQ(ReadFile(P("big.dat")), "old");
    EXPECT_THAT(Names(_dir), ElementsAre("big.dat"));

    _v.ExtractFile(u"big.dat"_wx, WP("big.dat"), true, true, u""_wx, true);
    EXPECT_EQ(ReadFile(P("big.dat")), std::string(600000, 'n'));
}

// A volume that lets the extraction open files ahead of the one written gives what opening
// them in turn gives: the same files, and on a failure of opening, reading or writing the n-th
// file the same exception, the files before it written and nothing after it or beside them.
TEST_F(VVolumeExtractTest, FilesOpenedAheadExtractAsFilesOpenedInTurn) {
    constexpr int kFiles = 11; // more than are opened ahead, so that the slots go round
    auto name = [](int i) { return "f" + std::to_string(i) + ".dat"; };
    auto content = [](int i) { return std::string(size_t(i) * 70001 % 300000, char('a' + i)); };
    for (int i = 0; i < kFiles; ++i)
        _v.AddFile(W(name(i)), content(i));
    Testing::MAP_DIR& root = _v.Root();
    struct CASE {
        const char* what;
        int failing; // the file that fails; kFiles: none
        std::function<void(MAP_FILE&)> fault;
    };
    const CASE cases[] = {
        {"whole", kFiles, [](MAP_FILE&) {}},
        {"the first cannot be opened", 0, [](MAP_FILE& f) { f.failOpen = true; }},
        {"one cannot be opened", 6, [](MAP_FILE& f) { f.failOpen = true; }},
        {"the last cannot be opened", kFiles - 1, [](MAP_FILE& f) { f.failOpen = true; }},
        {"one fails part way", 5, [](MAP_FILE& f) { f.failAfter = 1000; }},
        {"the disk fills", 7, [](MAP_FILE&) { Platform::IMPL::FailWritesAfter(0, 0); }},
    };
    for (const CASE& c : cases) {
        std::pair<int32_t, std::u16string> raised[2];
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ahead ? ", opened ahead" : ", opened in turn"));
            fs::remove_all(_dir);
            fs::create_directory(_dir);
            _v.opensAhead = ahead;
            if (c.failing < kFiles) c.fault(*root.files[size_t(c.failing)].second);
            int writes = 0; // the disk fills at the first write of its file
            for (int i = 0; i < c.failing && c.failing < kFiles; ++i)
                writes += int((content(i).size() + 0x3FFFF) / 0x40000);
            if (std::string(c.what) == "the disk fills")
                Platform::IMPL::FailWritesAfter(uint32_t(writes + 1), ENOSPC);
            if (c.failing == kFiles) {
                _v.ExtractDir(W(_dir), false, false, false, u""_wx, false);
            } else {
                RAISED r =
                    RaisedVol([&] { _v.ExtractDir(W(_dir), false, false, false, u""_wx, false); });
                raised[ahead] = {r.code, r.message};
            }
            Platform::IMPL::FailWritesAfter(0, 0);
            std::vector<std::string> written;
            for (int i = 0; i < std::min(c.failing, kFiles); ++i) {
                written.push_back(name(i));
                EXPECT_EQ(ReadFile(P(name(i))), content(i)) << name(i);
            }
            std::sort(written.begin(), written.end());
            EXPECT_EQ(Names(_dir), written);
            for (auto& [n, file] : root.files) {
                file->failOpen = false;
                file->failAfter = UINT32_MAX;
            }
        }
        EXPECT_EQ(raised[true], raised[false]) << c.what;
    }
}

// Files opened ahead are bounded by the memory they hold: with files holding a large block
// each, one waits beside the one written; with small ones, several do. The files come out as
// they are either way.
TEST_F(VVolumeExtractTest, FilesOpenedAheadHoldLittleMoreThanTwoFilesBlocks) {
    constexpr int kFiles = 8;
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const struct {
        uint64_t held; // by each open file
        int64_t most;  // held at once at most
    } cases[] = {
        {1024 * kMiB, 2 * 1024 * kMiB}, // the one written and one more
        {5 * kMiB, 3 * 5 * kMiB},       // and as many more as hold less than 8 MiB, and one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        CMapVolume v;
        v.opensAhead = true;
        for (int i = 0; i < kFiles; ++i)
            v.AddFile(W("f" + std::to_string(i)), std::string(size_t(i) * 1000, 'x')).held = c.held;
        fs::remove_all(_dir);
        v.ExtractDir(W(_dir), false, true, false, u""_wx, false);
        EXPECT_LE(v.openMemory->most, c.most);
        EXPECT_EQ(v.openMemory->now, 0);
        EXPECT_EQ(Names(_dir).size(), size_t(kFiles));
        EXPECT_EQ(ReadFile(P("f7")), std::string(7000, 'x'));
    }
}

// A volume that lets files be opened ahead, of which the extraction can have no thread (a
// process limit refuses one): the failure of the thread's creation is what the next call of
// the system makes after the listing.
class CNoThreadVolume : public CMapVolume {
public:
    bool EnumFile(CCookieHandle& cookie, wstringEx& name) override {
        const bool more = CMapVolume::EnumFile(cookie, name);
        if (!more) Platform::IMPL::FailCallsAfter(1, EAGAIN);
        return more;
    }
};

// Without a thread to open files ahead, extraction opens them in turn and writes them all.
TEST_F(VVolumeExtractTest, WithoutAThreadTheFilesAreOpenedInTurn) {
    CNoThreadVolume v;
    v.opensAhead = true;
    for (int i = 0; i < 6; ++i)
        v.AddFile(W("f" + std::to_string(i) + ".dat"), std::string(size_t(i) * 100000, 'a' + i));
    v.ExtractDir(W(_dir), false, true, false, u""_wx, false);
    const uint32_t left = Platform::IMPL::CallsUntilFailure();
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(left, 0u) << "the failing call was made";
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        EXPECT_EQ(ReadFile(P(name)), std::string(size_t(i) * 100000, 'a' + i)) << name;
    }
    EXPECT_EQ(Names(_dir).size(), 6u);
}

// A file that gives no more bytes while it says it has not ended fails the copy at once.
TEST_F(VVolumeExtractTest, AFileThatEndsEarlyFailsTheCopy) {
    _v.AddFile(u"short.dat"_wx, "abc").endsAt = 10;
    WriteFile(P("short.dat"), "old");
    RAISED r = RaisedVol(
        [&] { _v.ExtractFile(u"short.dat"_wx, WP("short.dat"), true, false, u""_wx, false); });
    EXPECT_EQ(r.code, 15);
    EXPECT_EQ(r.cause, 2);
    EXPECT_EQ(r.message, u"TVVolume::ExtractFile - error access file\n"
                         u"@ TVVolume::ExtractFile - virtual file ended before its end\n"
                         u"  vpath = short.dat");
    EXPECT_EQ(ReadFile(P("short.dat")), "old");
    EXPECT_THAT(Names(_dir), ElementsAre("short.dat"));
}

// The volume's time is set when it lies at or after 1970 and the file system keeps it as set;
// otherwise the file keeps the time it was given, and the copy still succeeds.
TEST_F(VVolumeExtractTest, TimesOnlyWhenTheDiskHoldsThem) {
    const CTimeStamp y2001(1000000000123456);
    _v.AddFile(u"2001"_wx, "a", y2001);
    _v.AddFile(u"1969"_wx, "b", CTimeStamp(-1000000));
    _v.AddFile(u"epoch"_wx, "c", CTimeStamp(0));
    _v.AddFile(u"never"_wx, "d", CTimeStamp(INT64_MAX)); // beyond any file time
    const CTimeStamp before(CTimeStamp::Now().Microseconds() - 60000000);
    for (const char* name : {"2001", "1969", "epoch", "never"})
        _v.ExtractFile(W(name), WP(name), false, false, u""_wx, false);
    EXPECT_EQ(DiskTime(P("2001")), y2001);
    EXPECT_EQ(DiskTime(P("epoch")), CTimeStamp(0));
    const CTimeStamp after(CTimeStamp::Now().Microseconds() + 60000000);
    for (const char* name : {"1969", "never"}) {
        EXPECT_GT(DiskTime(P(name)), before) << name;
        EXPECT_LT(DiskTime(P(name)), after) << name;
        EXPECT_EQ(ReadFile(P(name)).size(), 1u) << name;
    }
}

TEST_F(VVolumeExtractTest, MetaFilesOnlyWhenAskedAndPresent) {
    MAP_FILE& with = _v.AddFile(u"with.dat"_wx, "w");
    with.meta = Record(u"MD5"_wx, 7);
    with.hasMeta = true;
    _v.AddFile(u"without.dat"_wx, "o");
    _v.ExtractFile(u"with.dat"_wx, WP("a.dat"), false, false, u""_wx, false);
    _v.ExtractFile(u"without.dat"_wx, WP("b.dat"), false, false, u".meta"_wx, false);
    _v.ExtractFile(u"with.dat"_wx, WP("c.dat"), false, false, u".meta"_wx, false);
    EXPECT_THAT(Names(_dir), ElementsAre("a.dat", "b.dat", "c.dat", "c.dat.meta"));
    EXPECT_EQ(Dword(P("c.dat.meta"), u"md5"_wx), 7u);

    // A meta file that cannot be written: the data are out, the failure is the meta data's.
    fs::create_directories(P("d.dat.meta/inner"));
    RAISED r = RaisedVol(
        [&] { _v.ExtractFile(u"with.dat"_wx, WP("d.dat"), false, false, u".meta"_wx, false); });
    EXPECT_EQ(r.code, 16);
    EXPECT_EQ(r.cause, 5);
    const std::u16string head = u"TVVolume::ExtractFile - failed write meta data\n"
                                u"@ CFakeRegistry::Save - failed manipulate file path";
    EXPECT_EQ(r.message.substr(0, head.size()), head);
    EXPECT_EQ(ReadFile(P("d.dat")), "w");
}

TEST_F(VVolumeExtractTest, FailuresBeforeAnythingIsWritten) {
    _v.AddFile(u"f.dat"_wx, "x");
    // a missing volume file: the volume's failure, and no folder made
    RAISED missing = RaisedVol(
        [&] { _v.ExtractFile(u"nope.dat"_wx, WP("new/f.dat"), true, true, u""_wx, false); });
    EXPECT_EQ(missing.code, 11);
    EXPECT_FALSE(fs::exists(P("new")));

    // a folder that cannot be made, under a file
    WriteFile(P("file"), "");
    RAISED folder = RaisedVol(
        [&] { _v.ExtractFile(u"f.dat"_wx, WP("file/sub/f.dat"), true, true, u""_wx, false); });
    EXPECT_EQ(folder.code, 14);
    EXPECT_EQ(folder.cause, 8);
    const std::u16string head = u"TVVolume::ExtractFile - failed access os directory\n"
                                u"@ CDir::MakeDir - error create dir";
    EXPECT_EQ(folder.message.substr(0, head.size()), head);
}

// --- extracting trees -------------------------------------------------------------------------

TEST_F(VVolumeExtractTest, ATreeIsExtractedWithItsTimesAndMetaData) {
    BuildSearchVolume(_v);
    _v.Root().meta = Record(u"root"_wx, 1);
    _v.Root().hasMeta = true;
    MAP_FILE& meta = _v.AddFile(u"a\\m.dat"_wx, "m", CTimeStamp(1200000000000000));
    meta.meta = Record(u"MD5"_wx, 2);
    meta.hasMeta = true;

    _v.ExtractDir(u"/"_wx, WP("tree"), true, true, true, u".meta"_wx, true);
    EXPECT_THAT(Names(P("tree")),
                ElementsAre(".meta", "a", "a.txt", "b.htm", "empty", "starcraft.exe", "sub"));
    EXPECT_THAT(Names(P("tree/a")), ElementsAre("a1.txt", "b", "m.dat", "m.dat.meta"));
    EXPECT_THAT(Names(P("tree/a/b/c")), ElementsAre("c1.txt"));
    EXPECT_THAT(Names(P("tree/sub")), ElementsAre("d", "x.htm", "y.txt", "z.HTM"));
    EXPECT_THAT(Names(P("tree/empty")), IsEmpty());
    EXPECT_EQ(ReadFile(P("tree/a/b/b1.htm")), "b1");
    EXPECT_EQ(DiskTime(P("tree/a/m.dat")), CTimeStamp(1200000000000000));
    EXPECT_EQ(Dword(P("tree/.meta"), u"root"_wx), 1u);
    EXPECT_EQ(Dword(P("tree/a/m.dat.meta"), u"md5"_wx), 2u);

    // one directory of the volume, without its subdirectories
    _v.ExtractDir(u"a"_wx, WP("only-a"), false, true, false, u""_wx, false);
    EXPECT_THAT(Names(P("only-a")), ElementsAre("a1.txt", "m.dat"));
}

// The argument order of the directory form differs from the file form's: every pairing of
// its two flags is told apart.
TEST_F(VVolumeExtractTest, DirectoryFormOverwriteAndFolderCreation) {
    _v.AddFile(u"d\\f.dat"_wx, "new");
    struct CASE {
        bool createFolders, overwrite;
        bool folderExists;
        int32_t code; // 0: extracted
    };
    const std::vector<CASE> cases = {
        {false, false, false, 14}, {false, false, true, 15}, {false, true, false, 14},
        {false, true, true, 0},    {true, false, false, 0},  {true, false, true, 15},
        {true, true, false, 0},    {true, true, true, 0},
    };
    for (const CASE& t : cases) {
        SCOPED_TRACE(std::string(t.createFolders ? "create " : "") +
                     (t.overwrite ? "overwrite " : "") + (t.folderExists ? "exists" : "missing"));
        fs::remove_all(_dir);
        fs::create_directory(_dir);
        if (t.folderExists) {
            fs::create_directory(P("d"));
            WriteFile(P("d/f.dat"), "old");
        }
        auto extract = [&] {
            _v.ExtractDir(u"d"_wx, WP("d"), false, t.createFolders, t.overwrite, u""_wx, false);
        };
        if (t.code == 0) {
            extract();
            EXPECT_EQ(ReadFile(P("d/f.dat")), "new");
            continue;
        }
        RAISED r = RaisedVol(extract);
        EXPECT_EQ(r.code, t.code);
        if (t.code == 14) {
            EXPECT_EQ(r.cause, 3);
            const std::u16string head = u"TVVolume::ExtractDir - failed access os directory\n"
                                        u"@ CDir::Open - error open dir : not exist";
            EXPECT_EQ(r.message.substr(0, head.size()), head);
            EXPECT_FALSE(fs::exists(P("d")));
        } else {
            EXPECT_EQ(ReadFile(P("d/f.dat")), "old");
        }
    }
}

// Names from the volume that could lead out of the folder are refused before anything of the
// entry is written, and nothing ever lands beside the folder.
TEST_F(VVolumeExtractTest, HostileEntryNamesAreRefused) {
    // each name and how the message shows it: whole, on one line, "\" and controls escaped
    const std::vector<std::pair<std::u16string, std::u16string>> names = {
        {u"..", u".."},
        {u".", u"."},
        {u"", u""},
        {u"a\\b", u"a\\\\b"},
        {u"a/b", u"a/b"},
        {u"\\etc", u"\\\\etc"},
        {u"/etc", u"/etc"},
        {u"C:", u"C:"},
        {u"c:x", u"c:x"},
        {std::u16string(u"a\0b", 3), u"a\\x00b"},
        {u"../a\nb", u"../a\\x0Ab"},
    };
    for (const auto& entry : names) {
        const std::u16string& name = entry.first;
        const std::u16string& shown = entry.second;
        for (bool asDir : {false, true}) {
            SCOPED_TRACE(Testing::N(Wx(name)) + (asDir ? " dir" : " file"));
            CMapVolume v;
            auto file = std::make_shared<MAP_FILE>();
            file->content = "escaped";
            if (asDir) {
                auto dir = std::make_shared<Testing::MAP_DIR>();
                dir->files.emplace_back(u"escape.txt"_wx, file);
                v.Root().dirs.emplace_back(Wx(name), dir);
            } else {
                v.Root().files.emplace_back(Wx(name), file);
            }
            fs::remove_all(_dir);
            RAISED r = RaisedVol([&] { v.ExtractDir(W(_dir), true, true, true, u""_wx, false); });
            EXPECT_EQ(r.code, 14);
            EXPECT_EQ(r.cause, 0);
            EXPECT_EQ(r.message, u"TVVolume::ExtractDir - entry name leads out of the folder\n"
                                 u"  entry name  = " +
                                     shown + u"\n  disk folder = " + U(_dir) + u"/");
            EXPECT_THAT(Names(_top), ElementsAre("out"));
            EXPECT_THAT(Names(_dir), IsEmpty());
        }
    }
    for (const char* name : {"...", "a.b", "c", "1:", "ab:c"})
        EXPECT_TRUE(IMPL::IsSafeEntryName(W(name))) << name;
}

} // namespace
} // namespace Dunmere
