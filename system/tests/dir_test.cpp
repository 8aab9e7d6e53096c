/*
 * Tests for the CDir path library: path text, names resolved without regard to case, folders,
 * files, drives and environment text. The DirTest fixture gives each test a fresh temporary folder
 * as the current folder and restores the old one afterwards. Name resolution learns a folder's
 * names on the first miss there and keeps them current as entries change. Tests that need a system
 * call to fail arm Platform::IMPL::FailCallsAfter just around the one call under test, and reset
 * it with (0, 0) before any expectation runs. Raised turns a dirExp into a comparable code and
 * message pair.
 */
#include "system/dir.h"
#include "system/replacefile.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/tests/file_systems.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/process_helpers.h"
#include "platform/tests/special_files.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CEnvVar;
using Testing::Names;
using Testing::ReadFile;
using Testing::Text;
using Testing::Wide;
using Testing::WriteFile;

// Turns UTF-8 test text into the library's path text through the same conversion the library uses
// for native paths. Native paths can then be compared byte for byte against ResolveNativePath
// results.
wstringEx W(const std::string& utf8) {
    return IMPL::FromNativePath(utf8);
}

// The dirExp code and message f raises.
template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    // Tests compare the result with std::make_pair(code, message), or only with .first when the
    // message holds paths that vary from run to run.
    return Testing::Raised<dirExp>(std::forward<F>(f));
}

// Each test runs in a fresh temporary folder, which is also the current folder.
class DirTest : public testing::Test {
protected:
    // The old current folder is saved before the switch, so TearDown can return to it.
    void SetUp() override {
        _root = Testing::MakeTempFolder("dir_test");
        _oldCwd = fs::current_path();
        fs::current_path(_root);
    }
    // Leaves the temporary folder before removing it, so neither the next test nor remove_all
    // works inside a folder that is being deleted.
    void TearDown() override {
        fs::current_path(_oldCwd);
        // Every step uses the error_code overloads, so a failure during cleanup is ignored and
        // does not throw out of TearDown.
        std::error_code ignored;
        // Gives the owner full rights on every entry first. Folders made read-only by a test (such
        // as the 0555 "locked" one) would otherwise stop remove_all from deleting what they hold.
        for (const auto& e : fs::recursive_directory_iterator(_root, ignored))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(_root, ignored);
    }

    // The fixture's path + rest, as the library's text.
    wstringEx At(const std::string& rest = "") const { return W(_root.string() + rest); }
    // The same text as At, in the form the expectations compare.
    std::u16string AtText(const std::string& rest = "") const { return Text(At(rest)); }

    // True when the permissions keep this process out of a read-only folder.
    bool PermissionsHold(const fs::path& readOnlyFolder) {
        // Tries to create a file in a folder whose write bits are off. A process the permission
        // bits do not stop, such as one running as root, can still create the probe, and the
        // caller then skips.
        WriteFile(readOnlyFolder / "probe", "x");
        return !fs::exists(readOnlyFolder / "probe");
    }

    // The fixture's temporary folder, which is the current folder while a test runs.
    fs::path _root;
    // The current folder from before SetUp, restored in TearDown.
    fs::path _oldCwd;
};

// --- path text --------------------------------------------------------------------------------

TEST(DirPathTest, NormalizePathTurnsBackslashesAndCollapsesOnlyTheTrailingRun) {
    // Each case gives the input and the results of NormalizePath and NormalizeDirPath. For
    // example, "/a//b" followed by four backslashes becomes "/a//b/": backslashes turn into
    // slashes and only the trailing run is cut to one, so the inner "//" stays. Empty input stays
    // empty even as a folder path, with no slash added.
    struct {
        std::u16string in, path, dirPath;
    } cases[] = {
        {u"/a//b\\\\\\\\", u"/a//b/", u"/a//b/"},
        {u"a\\b", u"a/b", u"a/b/"},
        {u"/", u"/", u"/"},
        {u"//", u"/", u"/"},
        {u"./x/../y", u"./x/../y", u"./x/../y/"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        // The failure note streams the input's length, not its text.
        EXPECT_EQ(Text(CDir::NormalizePath(Wide(c.in))), c.path) << Text(Wide(c.in)).size();
        EXPECT_EQ(Text(CDir::NormalizeDirPath(Wide(c.in))), c.dirPath);
    }
}

// GetPathDir and GetPathFilename rewrite their argument in place. A bare name gets "./" as its
// folder part.
TEST_F(DirTest, FolderAndFileParts) {
    // "sub" exists so the last two cases can show that a path naming an existing folder, with no
    // trailing slash, counts wholly as folder part. This holds even when spelled "SUB", and that
    // spelling is kept in the result.
    fs::create_directory(_root / "sub");
    struct {
        std::u16string in, dir, file;
    } cases[] = {
        {u"/a/b.txt", u"/a/", u"b.txt"},
        {u"a/b/c.txt", u"a/b/", u"c.txt"},
        {u"a\\b.txt", u"a/", u"b.txt"},
        {u"b.txt", u"./", u"b.txt"},
        {u"/dir/", u"/dir/", u""},
        {u"/dir\\", u"/dir/", u""},
        {u"C:b.txt", u"./", u"C:b.txt"}, // ":" is an ordinary character
        {AtText("/sub"), AtText("/sub/"), u""},
        {AtText("/SUB"), AtText("/SUB/"), u""},
    };
    for (const auto& c : cases) {
        // Two copies are made because each call overwrites the string it is given.
        wstringEx dir = Wide(c.in), file = Wide(c.in);
        CDir::GetPathDir(dir);
        CDir::GetPathFilename(file);
        EXPECT_EQ(Text(dir), c.dir);
        EXPECT_EQ(Text(file), c.file);
    }
    // For empty input both calls raise code 2 instead of returning an empty part.
    wstringEx empty;
    EXPECT_EQ(Raised([&] { CDir::GetPathDir(empty); }),
              std::make_pair(2, std::u16string(u"CDir::GetPathDir - nothing to match")));
    EXPECT_EQ(Raised([&] { CDir::GetPathFilename(empty); }),
              std::make_pair(2, std::u16string(u"CDir::GetPathFilename - nothing to match")));
}

// Full paths are worked out from the text alone. A relative path gets the current folder (the
// fixture root) in front, "." and ".." are folded away, doubled slashes collapse and a trailing
// slash survives. "/../.." stops at "/", and "." gives the root with no trailing slash. None of
// the named files exist.
TEST_F(DirTest, FullPathsAreLexicalAndNeedNoFile) {
    struct {
        std::u16string in, full;
    } cases[] = {
        {u"x.txt", AtText("/x.txt")},
        {u"sub/../a.txt", AtText("/a.txt")},
        {u"a\\b\\", AtText("/a/b/")},
        {u".", AtText()},
        {u"/a/./b/../c", u"/a/c"},
        {u"/a//b", u"/a/b"},
        {u"/a/b/", u"/a/b/"},
        {u"/../..", u"/"},
        {u"/", u"/"},
    };
    for (const auto& c : cases) {
        wstringEx path = Wide(c.in);
        CDir::ConvToFullPath(path);
        EXPECT_EQ(Text(path), c.full);
    }
    wstringEx empty;
    // Empty input raises code 2.
    EXPECT_EQ(Raised([&] { CDir::ConvToFullPath(empty); }).first, 2);
}

// A relative path needs the current folder, so a failure to read it surfaces as code 9. The
// message shows the path already turned into "a/b", so the backslash was converted before the
// failing call.
TEST_F(DirTest, FullPathOfARelativePathFailsWithoutCurrentFolder) {
    wstringEx path = u"a\\b"_wx;
    Platform::IMPL::FailCallsAfter(1, EACCES);
    auto raised = Raised([&] { CDir::ConvToFullPath(path); });
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(raised, std::make_pair(
                          9, std::u16string(u"CDir::ConvToFullPath - error convert to full path\n"
                                            u"  path to convert   = a/b\n"
                                            u"  system error no   = 13\n"
                                            u"  system error desc = Permission denied")));
}

// --- names without regard to case --------------------------------------------------------------

TEST_F(DirTest, NamesResolveWithoutRegardToCase) {
    // The folder and file are spelled in mixed case, so lookups in other cases must find the
    // stored spelling.
    fs::create_directories(_root / "Game" / "Maps");
    WriteFile(_root / "Game" / "StarCraft.exe", "old");
    // "ab" and "AB" both exist, so a lookup of "Ab" has two matches and must not pick either.
    WriteFile(_root / "ab", "");
    WriteFile(_root / "AB", "");
    std::string root = _root.string();
    struct {
        std::string in, resolved;
    } cases[] = {
        {"/game/starcraft.EXE", "/Game/StarCraft.exe"},
        {"/GAME\\maps/", "/Game/Maps/"},
        {"/gAmE/new/File.txt", "/Game/new/File.txt"}, // kept as spelled from the first miss
        {"/Ab", "/Ab"},                               // two candidates: none is chosen
        {"/Game/../game/./StarCraft.exe", "/Game/../Game/./StarCraft.exe"},
    };
    // Each part of the path is matched separately. From the first part with no match ("new")
    // onward, the text is kept as spelled. "." and ".." are kept as written, not folded, while the
    // part after ".." is still matched ("game" to "Game").
    for (const auto& c : cases)
        EXPECT_EQ(IMPL::ResolveNativePath(W(root + c.in)), root + c.resolved) << c.in;
    // A relative path resolves against the current folder and stays relative.
    EXPECT_EQ(IMPL::ResolveNativePath(u"game/starcraft.exe"_wx), "Game/StarCraft.exe");
    // The existence checks also ignore case and tell files from folders. A missing name or empty
    // text gives false rather than raising.
    EXPECT_TRUE(CDir::IsFileExist(At("/GAME/STARCRAFT.EXE")));
    EXPECT_FALSE(CDir::IsDirExist(At("/GAME/STARCRAFT.EXE")));
    EXPECT_TRUE(CDir::IsDirExist(At("/game/maps")));
    EXPECT_FALSE(CDir::IsFileExist(At("/game/maps")));
    EXPECT_FALSE(CDir::IsFileExist(At("/game/missing")));
    EXPECT_FALSE(CDir::IsFileExist(u""_wx));
    EXPECT_FALSE(CDir::IsDirExist(u""_wx));
}

// What kind of entry a name stands for: only a regular file (or a link to one) is one that
// reading cannot block on; any entry at all, a link to nothing included, takes up the name.
TEST_F(DirTest, RegularFilesAndEntriesOfEveryKind) {
    // The links cover the three link cases: a link to a regular file, a link to a device, and a
    // link to nothing.
    WriteFile(_root / "file", "x");
    fs::create_directory(_root / "folder");
    // Without the pipe the "/pipe" case has nothing to test, so the test stops here.
    ASSERT_TRUE(Testing::MakePipe(_root / "pipe"));
    fs::create_symlink(_root / "file", _root / "to-file");
    fs::create_symlink("/dev/null", _root / "to-device");
    fs::create_symlink(_root / "missing", _root / "to-nothing");
    const struct {
        const char* name;
        bool regular, entry;
    } cases[] = {
        {"/file", true, true},        {"/FILE", true, true},      {"/to-file", true, true},
        {"/folder", false, true},     {"/pipe", false, true},     {"/to-device", false, true},
        {"/to-nothing", false, true}, {"/missing", false, false},
    };
    // "/to-nothing" counts as an entry though it leads nowhere, so the entry check does not follow
    // links. "/to-device" leads to an existing device yet is not a regular file.
    for (const auto& c : cases) {
        EXPECT_EQ(CDir::IsRegularFile(At(c.name)), c.regular) << c.name;
        EXPECT_EQ(CDir::IsEntryExist(At(c.name)), c.entry) << c.name;
    }
    EXPECT_FALSE(CDir::IsRegularFile(u""_wx));
    EXPECT_FALSE(CDir::IsEntryExist(u""_wx));
}

// The target "/game/starcraft.exe" resolves to the existing "StarCraft.exe", so the move
// overwrites that entry. The folder ends up holding one file with the old spelling and the new
// contents.
TEST_F(DirTest, ADifferentlyCasedFileIsReplacedNotDuplicated) {
    fs::create_directory(_root / "Game");
    WriteFile(_root / "Game" / "StarCraft.exe", "old");
    WriteFile(_root / "new.exe", "new");
    CDir::TransferFile(At("/new.exe"), At("/game/starcraft.exe"), true, false, false);
    EXPECT_EQ(Names(_root / "Game"), std::vector<std::string>{"StarCraft.exe"});
    EXPECT_EQ(ReadFile(_root / "Game" / "StarCraft.exe"), "new");

    // Without overwrite the existing entry of another case counts as existing.
    WriteFile(_root / "other.exe", "other");
    // With overwrite off, the entry in another case blocks the move and code 16 is raised.
    EXPECT_EQ(Raised([&] {
                  CDir::TransferFile(At("/other.exe"), At("/GAME/STARCRAFT.EXE"), false, false,
                                     false);
              }).first,
              16);
    // Moving a file onto its own name in another case renames it.
    CDir::TransferFile(At("/Game/StarCraft.exe"), At("/Game/starcraft.exe"), false, false, false);
    EXPECT_EQ(Names(_root / "Game"), std::vector<std::string>{"starcraft.exe"});
}

// A folder's names are learned at the first lookup of a name missing there and kept current:
// what enters or leaves it afterwards, through the library or not, resolves as a fresh listing
// would, and a file created in another case still replaces the entry that came later.
TEST_F(DirTest, AFolderLearnedEarlierKnowsTheNamesThatCameLater) {
    // The folder starts empty, so the first lookup learns an empty listing.
    fs::create_directory(_root / "Game");
    const std::string game = _root.string() + "/Game";
    // Resolves a name inside "Game", with the folder itself spelled "game" to show it is matched
    // too.
    auto resolved = [&](const char* name) {
        return IMPL::ResolveNativePath(At("/game/") + W(name));
    };
    // Nothing matches, so the name is kept as spelled. This miss is what makes the folder learned.
    EXPECT_EQ(resolved("starcraft.exe"), game + "/starcraft.exe"); // learned: nothing matches

    // Written with no call through the library, so only the kept-current listing can make the next
    // lookup find it.
    WriteFile(_root / "Game" / "StarCraft.exe", "written by another program");
    EXPECT_EQ(resolved("STARCRAFT.EXE"), game + "/StarCraft.exe");
    {
        // Writing "starcraft.exe" through CReplaceFile lands on the existing "StarCraft.exe". The
        // next two checks show one entry, with the old spelling and the new contents.
        CReplaceFile out(At("/game/starcraft.exe"));
        out.GetFile().Write("new", 3);
        out.Commit(true);
    }
    EXPECT_EQ(Names(_root / "Game"), std::vector<std::string>{"StarCraft.exe"});
    EXPECT_EQ(ReadFile(_root / "Game" / "StarCraft.exe"), "new");

    // The cases run in order, and each starts from the folder the previous one left. "moved in"
    // needs no change because the rename in "moved away" already brought "Install.EXE" in.
    struct {
        const char* what;
        std::function<void()> change;
        const char* name;
        const char* entry; // what the name resolves to
    } cases[] = {
        {"moved away",
         [&] { fs::rename(_root / "Game" / "StarCraft.exe", _root / "Game" / "Install.EXE"); },
         "starcraft.exe", "starcraft.exe"},
        {"moved in", [] {}, "install.exe", "Install.EXE"},
        {"removed", [&] { fs::remove(_root / "Game" / "Install.EXE"); }, "install.exe",
         "install.exe"},
        {"two of one name",
         [&] {
             // With both "ab" and "AB" present, "Ab" has two matches and resolves as spelled. Once
             // "ab" is removed, only "AB" is left and "Ab" resolves to it.
             WriteFile(_root / "Game" / "ab", "");
             WriteFile(_root / "Game" / "AB", "");
         },
         "Ab", "Ab"},
        {"one of the two removed", [&] { fs::remove(_root / "Game" / "ab"); }, "Ab", "AB"},
        {"folder made anew",
         [&] {
             // Removing and recreating "Game" gives a different folder under the same path. Its
             // new file must still resolve.
             fs::remove_all(_root / "Game");
             fs::create_directory(_root / "Game");
             WriteFile(_root / "Game" / "Readme.TXT", "");
         },
         "readme.txt", "Readme.TXT"},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(resolved(c.name), game + "/" + c.entry) << c.what;
    }
}

// Folders are known by what they are, not by how a path spells them, and many may be known
// at once: an entry made in one learned long before, through another spelling, is found.
TEST_F(DirTest, LearnedFoldersAreKnownByIdentity) {
    // Forty folders are each learned by one miss, so many are known at the same time.
    constexpr int kFolders = 40;
    for (int i = 0; i < kFolders; ++i) {
        fs::create_directory(_root / ("f" + std::to_string(i)));
        IMPL::ResolveNativePath(At("/f" + std::to_string(i) + "/missing"));
    }
    // The link gives a second spelling of the already learned "f0".
    fs::create_directory_symlink(_root / "f0", _root / "link");
    // The link part is kept as written, and the missing name as spelled.
    EXPECT_EQ(IMPL::ResolveNativePath(At("/link/missing")), _root.string() + "/link/missing");
    // Only the first and the last folder learned get a late file. Both must still be current after
    // the others were learned.
    for (int i : {0, kFolders - 1}) {
        WriteFile(_root / ("f" + std::to_string(i)) / "Late.Dat", "");
        EXPECT_EQ(IMPL::ResolveNativePath(At("/F" + std::to_string(i) + "/late.dat")),
                  _root.string() + "/f" + std::to_string(i) + "/Late.Dat");
    }
    // "LINK" resolves to "link", and "LATE.DAT" is found in f0 reached through that other
    // spelling. So the link is not learned as a folder of its own.
    EXPECT_EQ(IMPL::ResolveNativePath(At("/LINK/LATE.DAT")), _root.string() + "/link/Late.Dat");
}

// More changes than the system keeps for a watch (16384 by default): the learned names are
// dropped and the folder learned again.
TEST_F(DirTest, ANameResolvesAfterTheWatchLostChanges) {
    // The first miss in "many" learns it before the flood of new entries.
    fs::create_directory(_root / "many");
    IMPL::ResolveNativePath(At("/many/missing"));
    // 17000 creations exceed the 16384 changes the watch keeps, so changes are lost. The lookups
    // after it succeed only if the folder is learned again.
    for (int i = 0; i < 17000; ++i)
        std::ofstream(_root / "many" / std::to_string(i));
    WriteFile(_root / "many" / "Late.TXT", "");
    EXPECT_EQ(IMPL::ResolveNativePath(At("/many/late.txt")), _root.string() + "/many/Late.TXT");
    EXPECT_EQ(IMPL::ResolveNativePath(At("/many/16999")), _root.string() + "/many/16999");
}

// An exchange of two entries reports each name as moved out and the other in, as two renames
// one after the other would: names exchanged in one folder or across two are there still, and
// a file written in another case replaces the entry, with no second one beside it.
TEST_F(DirTest, NamesExchangedByARenameStayKnown) {
    // Fixture: "one" with a subfolder and three files, and "two" with one file. Each file's
    // contents are its own relative name.
    for (const char* folder : {"one", "two"})
        fs::create_directory(_root / folder);
    fs::create_directory(_root / "one" / "Folder");
    for (const char* file : {"one/alpha", "one/beta", "one/delta", "two/gamma"})
        WriteFile(_root / file, file);
    auto resolved = [&](const std::string& path) {
        return IMPL::ResolveNativePath(At("/" + path));
    };
    // A miss in each folder makes both learned before any exchange.
    resolved("one/missing"); // both folders learned
    resolved("two/missing");
    const struct {
        const char* what;
        const char *from, *to;
    } exchanges[] = {
        {"in one folder", "one/alpha", "one/beta"},
        {"across folders", "one/alpha", "two/gamma"},
        {"a folder and a file", "one/Folder", "one/delta"},
    };
    // Exchanges run in order on what the previous one left. Since an exchange swaps two entries
    // under their names, the set of names in each folder stays the same, and every name looked up
    // in capitals must resolve to its own spelling.
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.what);
        // ExchangeEntries reports failure with errno set. The test is skipped where the system
        // offers no exchange.
        if (!Testing::ExchangeEntries(_root / e.from, _root / e.to))
            GTEST_SKIP() << "no exchange of names here: " << std::strerror(errno);
        for (const char* name : {"one/alpha", "one/beta", "one/delta", "one/Folder", "two/gamma"}) {
            std::string upper = name;
            // Upper-cases the path byte by byte. The names here are plain ASCII.
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            EXPECT_EQ(resolved(upper), _root.string() + "/" + name);
        }
    }
    // Two renames, one after the other: the name between is gone.
    fs::rename(_root / "one" / "alpha", _root / "one" / "between");
    fs::rename(_root / "one" / "between", _root / "one" / "Alpha");
    EXPECT_EQ(resolved("one/BETWEEN"), _root.string() + "/one/BETWEEN");
    EXPECT_EQ(resolved("one/ALPHA"), _root.string() + "/one/Alpha");
    {
        // "BETA" resolves to "beta", so the written file replaces it and no "BETA" appears beside
        // it.
        CReplaceFile out(At("/one/BETA"));
        out.GetFile().Write("new", 3);
        out.Commit(true);
    }
    EXPECT_EQ(Names(_root / "one"), (std::vector<std::string>{"Alpha", "Folder", "beta", "delta"}));
    EXPECT_EQ(ReadFile(_root / "one" / "beta"), "new");
}

// A FUSE mount tells nothing of the changes made below it (by the program behind it, or by
// others on a file server): names made there are found through the mount all the same.
TEST_F(DirTest, NamesMadeBelowAFuseMountAreFoundThroughIt) {
    // "below" is mounted at "game". Changes are then made in "below", outside the mount, to show
    // that lookups through "game" do not depend on being told of them.
    Testing::CFuseMount mount(_root / "below", _root / "game");
    // Skipped where no FUSE mount can be made; Why() gives the reason.
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    const std::string game = _root.string() + "/game/";
    // Nothing exists yet, so the name is kept as spelled.
    EXPECT_EQ(IMPL::ResolveNativePath(At("/game/starcraft.exe")), game + "starcraft.exe");
    WriteFile(_root / "below" / "StarCraft.exe", "below");
    EXPECT_EQ(IMPL::ResolveNativePath(At("/game/STARCRAFT.EXE")), game + "StarCraft.exe");
    // A rename that changes only the case must be seen through the mount too.
    fs::rename(_root / "below" / "StarCraft.exe", _root / "below" / "Starcraft.EXE");
    EXPECT_EQ(IMPL::ResolveNativePath(At("/game/starcraft.exe")), game + "Starcraft.EXE");
    {
        // Written through the mount, the file replaces "Starcraft.EXE" under its current spelling.
        CReplaceFile out(At("/game/starcraft.exe"));
        out.GetFile().Write("new", 3);
        out.Commit(true);
    }
    EXPECT_EQ(Names(_root / "below"), std::vector<std::string>{"Starcraft.EXE"});
    EXPECT_EQ(ReadFile(_root / "below" / "Starcraft.EXE"), "new");
}

// A forked child inherits its parent's watch: it learns its folders anew and leaves the
// changes to the parent, whose names stay current.
TEST_F(DirTest, AForkedChildLeavesTheParentsNamesCurrent) {
    // The folder is learned in the parent before the fork, and the late file is written after.
    fs::create_directory(_root / "Game");
    const std::string late = _root.string() + "/Game/Late.Dat";
    IMPL::ResolveNativePath(At("/Game/missing")); // learned
    WriteFile(late, "");
    // The child exits 0 only when it finds the late file by another case.
    EXPECT_EQ(Testing::RunInForkedChild(
                  [&] { return IMPL::ResolveNativePath(At("/Game/LATE.DAT")) == late ? 0 : 1; }),
              0);
    // The parent still resolves the late name after the child has run and ended.
    EXPECT_EQ(IMPL::ResolveNativePath(At("/Game/late.dat")), late);
}

// The file name holds the byte 0xE9, which does not decode as UTF-8 alone. In the library's text
// it is the code unit 0xDCE9, and that unit must map back to the same byte for the existence
// check, resolution and removal.
TEST_F(DirTest, UndecodableNamesRoundTrip) {
    WriteFile(_root / "caf\xE9", "latin-1");
    wstringEx name = At("/") + u"caf\xDCE9"_wx;
    EXPECT_TRUE(CDir::IsFileExist(name));
    EXPECT_EQ(IMPL::ResolveNativePath(name), _root.string() + "/caf\xE9");
    CDir::RemoveFile(name);
    EXPECT_FALSE(fs::exists(_root / "caf\xE9"));
}

// --- folders --------------------------------------------------------------------------------

TEST_F(DirTest, MakeDirCreatesParentsOnlyWhenRecursive) {
    // Only "x" exists, so the recursive call must create both "y" and "z".
    fs::create_directory(_root / "x");
    CDir::MakeDir(At("/x/y/z/"), true);
    EXPECT_TRUE(fs::is_directory(_root / "x" / "y" / "z"));
    // The backslash spelling with "Y" resolves to the existing "y", so no second folder appears
    // beside it.
    CDir::MakeDir(At("\\x\\Y\\z"), true); // exists in another case: nothing new
    EXPECT_EQ(Names(_root / "x"), std::vector<std::string>{"y"});
    // A relative path is made under the current folder.
    CDir::MakeDir(u"rel/sub"_wx, true);
    EXPECT_TRUE(fs::is_directory(_root / "rel" / "sub"));

    // Without recursion, the missing parent "q" makes the call fail with code 8 and errno 2.
    EXPECT_EQ(Raised([&] { CDir::MakeDir(At("/x/q/z"), false); }),
              std::make_pair(8, u"CDir::MakeDir - error create dir\n"
                                u"  dir to create     = " +
                                    AtText("/x/q/z") +
                                    u"\n"
                                    u"  is recursive job  = false\n"
                                    u"  system error no   = 2\n"
                                    u"  system error desc = No such file or directory"));
    // A failed call leaves no partial folder behind.
    EXPECT_FALSE(fs::exists(_root / "x" / "q"));
    // Empty input raises code 2 even when recursive.
    EXPECT_EQ(Raised([] { CDir::MakeDir(u""_wx, true); }),
              std::make_pair(2, std::u16string(u"CDir::MakeDir - nothing to make")));
}

// "/F/" resolves to the existing file "f", so the folder cannot be made and errno 17 (File exists)
// is reported.
TEST_F(DirTest, MakeDirOverAFileFails) {
    WriteFile(_root / "f", "");
    auto raised = Raised([&] { CDir::MakeDir(At("/F/"), true); });
    EXPECT_EQ(raised.first, 8);
    EXPECT_NE(raised.second.find(u"  is recursive job  = true\n  system error no   = 17\n"),
              std::u16string::npos);
}

// "data" holds a file and a subfolder, so HasFile can be shown to accept files only.
TEST_F(DirTest, OpenCompleteAndHasFile) {
    fs::create_directory(_root / "data");
    WriteFile(_root / "data" / "a.txt", "");
    fs::create_directory(_root / "data" / "inner");
    // Opening by a relative name stores the full path with a trailing slash.
    CDir dir(u"data"_wx);
    EXPECT_EQ(Text(dir.GetPath()), AtText("/data/"));

    struct {
        std::u16string in, out;
    } cases[] = {
        {u"sub\\..\\a.txt", AtText("/data/a.txt")},
        {u"x/y", AtText("/data/x/y")},
        {u"/x", u"/x"},
        {u"\\x", u"\\x"},
        {u"", u""},
    };
    // CompletePath puts the open folder in front of a relative path and folds it. A path starting
    // with "/" or "\\" is left unchanged, backslash included, and empty text stays empty.
    for (const auto& c : cases) {
        wstringEx path = Wide(c.in);
        dir.CompletePath(path);
        EXPECT_EQ(Text(path), c.out);
    }
    // HasFile ignores case, gives false for a subfolder, and gives false for empty text.
    EXPECT_TRUE(dir.HasFile(u"A.TXT"_wx));
    EXPECT_FALSE(dir.HasFile(u"inner"_wx));
    EXPECT_FALSE(dir.HasFile(u""_wx));

    // Opening a missing folder raises code 3, and the message gives the current folder with a
    // trailing slash.
    EXPECT_EQ(Raised([&] { dir.Open(u"missing"_wx); }),
              std::make_pair(3, u"CDir::Open - error open dir : not exist\n"
                                u"  dir to open         = " +
                                    AtText("/missing/") +
                                    u"\n"
                                    u"  current working dir = " +
                                    AtText("/") + u"\n"));
    // After that failure the object holds no path.
    EXPECT_TRUE(dir.GetPath().empty());
    // With the second argument true, a missing folder is created, parents included.
    dir.Open(u"made/deep"_wx, true);
    EXPECT_TRUE(fs::is_directory(_root / "made" / "deep"));
    // With the third argument true, Open succeeds and keeps the path although the folder is never
    // created.
    dir.Open(u"never/made"_wx, false, true);
    EXPECT_EQ(Text(dir.GetPath()), AtText("/never/made/"));
    // Empty input raises code 2.
    EXPECT_EQ(Raised([&] { dir.Open(u""_wx); }),
              std::make_pair(2, std::u16string(u"CDir::Open - nothing to open")));
}

TEST_F(DirTest, CurrentFolder) {
    // The current folder is returned with a trailing slash.
    EXPECT_EQ(Text(CDir::GetPwd()), AtText("/"));
    Platform::IMPL::FailCallsAfter(1, EACCES);
    auto raised = Raised([] { CDir::GetPwd(); });
    Platform::IMPL::FailCallsAfter(0, 0);
    // The error is raised as code 12 and carries the system error, 13.
    EXPECT_EQ(
        raised,
        std::make_pair(12, std::u16string(u"CDir::GetPwd - error get path of current working dir\n"
                                          u"  system error no   = 13\n"
                                          u"  system error desc = Permission denied")));
}

// APPDATA is used when set and not empty. Otherwise XDG_CONFIG_HOME is used, with its trailing run
// of slashes cut to one. Otherwise HOME followed by "/.config/" is used. nullptr leaves a variable
// unset for that case.
TEST_F(DirTest, AppDataFolderFallsBackInOrder) {
    struct {
        const char* appData;
        const char* xdg;
        const char* home;
        std::u16string expected;
    } cases[] = {
        {"/x/app", "/x/xdg", "/h", u"/x/app/"},
        {"", "/x/xdg//", "/h", u"/x/xdg/"},
        {nullptr, nullptr, "/h", u"/h/.config/"},
    };
    for (const auto& c : cases) {
        // The variables are set for one iteration only, so the cases do not see each other's
        // settings.
        CEnvVar appData("APPDATA", c.appData), xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(Text(CDir::GetAppDataDir()), c.expected);
    }
}

// PATH holds a missing folder and an empty entry before "bin". The lookup must pass over both.
TEST_F(DirTest, FindInPathSearchesTheCurrentFolderThenPath) {
    fs::create_directories(_root / "bin");
    WriteFile(_root / "bin" / "tool", "");
    WriteFile(_root / "here", "");
    CEnvVar path("PATH", (_root.string() + "/nothing::" + _root.string() + "/bin").c_str());
    // "here" exists only in the current folder and is found there. "bin/tool" contains a slash and
    // is found relative to the current folder.
    EXPECT_EQ(Text(CDir::FindInPath(u"tool"_wx)), AtText("/bin/tool"));
    EXPECT_EQ(Text(CDir::FindInPath(u"here"_wx)), AtText("/here"));
    EXPECT_EQ(Text(CDir::FindInPath(u"bin/tool"_wx)), AtText("/bin/tool"));
    // When nothing is found, code 7 is raised. The message repeats PATH as it was set.
    EXPECT_EQ(Raised([] { CDir::FindInPath(u"nope"_wx); }),
              std::make_pair(7, u"CDir::FindInPath - can't find file in path\n"
                                u"  file name         = nope\n"
                                u"  environment path  = " +
                                    AtText("/nothing::") + AtText("/bin") +
                                    u"\n"
                                    u"  system error no   = 2\n"
                                    u"  system error desc = No such file or directory"));
    // Empty input raises code 2.
    EXPECT_EQ(Raised([] { CDir::FindInPath(u""_wx); }).first, 2);
}

// --- files ----------------------------------------------------------------------------------

TEST_F(DirTest, SetAttributesTurnsWritePermissionsOffAndOn) {
    // The file starts at 0664 so the checks can show which write bits come back.
    WriteFile(_root / "f", "");
    fs::permissions(_root / "f", fs::perms(0664));
    // "/F" resolves to "f". Read-only clears every write bit: 0664 becomes 0444.
    CDir::SetAttributes(At("/F"), kFileAttributeReadOnly);
    EXPECT_EQ(fs::status(_root / "f").permissions(), fs::perms(0444));
    // Normal gives back only the owner's write bit, so 0444 becomes 0644 rather than the 0664 it
    // started at.
    CDir::SetAttributes(At("/f"), kFileAttributeNormal);
    EXPECT_EQ(fs::status(_root / "f").permissions(), fs::perms(0644));
    // The message prints the attributes in hex, so read-only appears as "0X1".
    EXPECT_EQ(
        Raised([] { CDir::SetAttributes(u"/no/such"_wx, kFileAttributeReadOnly); }),
        std::make_pair(5, std::u16string(u"CDir::SetAttributes - error set attributes\n"
                                         u"  path              = /no/such\n"
                                         u"  attributes to set = 0X1\n"
                                         u"  system error no   = 2\n"
                                         u"  system error desc = No such file or directory")));
}

// Removal resolves "/F" to "f". Removing the then-missing "f" or the folder "d" raises nothing,
// and "d" stays.
TEST_F(DirTest, RemoveFileLeavesMissingFilesAndFoldersAlone) {
    WriteFile(_root / "f", "");
    fs::create_directory(_root / "d");
    CDir::RemoveFile(At("/F"));
    EXPECT_FALSE(fs::exists(_root / "f"));
    CDir::RemoveFile(At("/f"));
    CDir::RemoveFile(At("/d"));
    EXPECT_TRUE(fs::is_directory(_root / "d"));
}

// An injected EBUSY gives code 14. The message shows the path as given, "\\F", not normalized, and
// the file is left in place.
TEST_F(DirTest, RemoveFileFailure) {
    WriteFile(_root / "f", "");
    Platform::IMPL::FailCallsAfter(1, EBUSY);
    auto raised = Raised([&] { CDir::RemoveFile(At("\\F")); });
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(raised, std::make_pair(14, u"CDir::RemoveFile - error remove file\n"
                                         u"  file to remove    = " +
                                             AtText("\\F") +
                                             u"\n"
                                             u"  system error no   = 16\n"
                                             u"  system error desc = Device or resource busy"));
    EXPECT_TRUE(fs::exists(_root / "f"));
}

// With overwrite off, the existing "b" stops the move (code 16, errno 17) even with copy and
// delete allowed, and "b" keeps its contents.
TEST_F(DirTest, TransferFileWithinOneFileSystem) {
    WriteFile(_root / "a", "a");
    WriteFile(_root / "b", "b");
    EXPECT_EQ(Raised([&] { CDir::TransferFile(At("/a"), At("/b"), false, false, true); }),
              std::make_pair(16, u"CDir::TransferFile - error move file\n"
                                 u"  from                = " +
                                     AtText("/a") +
                                     u"\n"
                                     u"  to                  = " +
                                     AtText("/b") +
                                     u"\n"
                                     u"  overwrite exists    = false\n"
                                     u"  delay to reboot     = false\n"
                                     u"  allow copy & delete = true\n"
                                     u"  system error no     = 17\n"
                                     u"  system error desc   = File exists"));
    EXPECT_EQ(ReadFile(_root / "b"), "b");
    // With overwrite on, "a" replaces "b". After that, a plain move to the free name "c" renames
    // it.
    CDir::TransferFile(At("\\a"), At("/b"), true, false, false);
    EXPECT_EQ(Names(_root), std::vector<std::string>{"b"});
    EXPECT_EQ(ReadFile(_root / "b"), "a");
    CDir::TransferFile(At("/b"), At("/c"), false, false, false);
    EXPECT_EQ(Names(_root), std::vector<std::string>{"c"});
}

// Asking for the move to wait for a reboot fails with errno 95 even with overwrite and copy
// allowed. Nothing is moved.
TEST_F(DirTest, TransferFileRefusesToWaitForAReboot) {
    WriteFile(_root / "a", "a");
    EXPECT_EQ(Raised([&] { CDir::TransferFile(At("/a"), At("/b"), true, true, true); }),
              std::make_pair(16, u"CDir::TransferFile - error move file\n"
                                 u"  from                = " +
                                     AtText("/a") +
                                     u"\n"
                                     u"  to                  = " +
                                     AtText("/b") +
                                     u"\n"
                                     u"  overwrite exists    = true\n"
                                     u"  delay to reboot     = true\n"
                                     u"  allow copy & delete = true\n"
                                     u"  system error no     = 95\n"
                                     u"  system error desc   = Operation not supported"));
    EXPECT_EQ(Names(_root), std::vector<std::string>{"a"});
}

// Needs a second file system, so the source is made under /dev/shm. The test is skipped if that
// folder cannot be made.
TEST_F(DirTest, TransferFileAcrossFileSystemsCopiesAndRemovesTheSource) {
    char pattern[] = "/dev/shm/dir_test.XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
    fs::path shm = pattern;
    WriteFile(shm / "game.exe", "content");
    fs::permissions(shm / "game.exe", fs::perms(0751));
    // A fixed time, one billion seconds after the clock's epoch, so the copy can be checked for
    // keeping it.
    auto mtime = fs::file_time_type(std::chrono::seconds(1000000000));
    fs::last_write_time(shm / "game.exe", mtime);
    // The old target is spelled "Game.EXE", so the checks can show the moved file takes over that
    // spelling.
    WriteFile(_root / "Game.EXE", "old");
    wstringEx from = W(shm.string() + "/game.exe");

    // Without copy and delete, a move across file systems must fail. A code of 0 means the call
    // raised nothing, because both folders sit on one file system.
    auto raised = Raised([&] { CDir::TransferFile(from, At("/game.exe"), true, false, false); });
    if (raised.first == 0) {
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    }
    // errno 18 is EXDEV, the error for a rename across file systems.
    EXPECT_NE(raised.second.find(u"  system error no     = 18\n"), std::u16string::npos);

    // Copy is allowed but overwrite is off, so the existing target still blocks it.
    EXPECT_EQ(Raised([&] { CDir::TransferFile(from, At("/game.exe"), false, false, true); }).first,
              16);
    // With both allowed, the file is copied and the source removed. The target keeps its old
    // spelling and gets the contents, the 0751 permissions and the time of the source.
    CDir::TransferFile(from, At("/game.exe"), true, false, true);
    EXPECT_FALSE(fs::exists(shm / "game.exe"));
    EXPECT_EQ(Names(_root), std::vector<std::string>{"Game.EXE"});
    EXPECT_EQ(ReadFile(_root / "Game.EXE"), "content");
    EXPECT_EQ(fs::status(_root / "Game.EXE").permissions(), fs::perms(0751));
    EXPECT_EQ(fs::last_write_time(_root / "Game.EXE"), mtime);
    fs::remove_all(shm);
}

// --- drives ---------------------------------------------------------------------------------

TEST(DriveListTest, MountInfoLinesAndLabelNames) {
    // Each mountinfo line gives the mount point as its fifth field and the source as the second
    // field after the "-" separator. The octal escapes \040, \011 and \134 stand for space, tab
    // and backslash. An escape cut short, as in "\\04", is kept as text.
    struct {
        std::string line;
        bool ok;
        std::string mountPoint, source;
    } cases[] = {
        {"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw", true, "/", "/dev/sda1"},
        {"30 22 0:25 / /mnt/my\\040disk rw - vfat /dev/sdb\\0401 rw", true, "/mnt/my disk",
         "/dev/sdb 1"},
        {"31 22 0:26 / /tab\\011and\\134 rw master:2 shared:3 - tmpfs tmpfs rw", true,
         "/tab\tand\\", "tmpfs"},
        {"32 22 0:27 / /a\\04 rw - tmpfs src rw", true, "/a\\04", "src"},
        {"33 22 0:28 / /m rw shared:1 ext4 /dev/sda1 rw", false, "", ""},
        {"", false, "", ""},
    };
    // Lines with no "-" separator, and empty lines, are rejected, so only accepted lines have
    // their fields checked.
    for (const auto& c : cases) {
        Platform::MOUNT_ENTRY entry;
        EXPECT_EQ(Platform::IMPL::ParseMountInfoLine(c.line, entry), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(entry.mountPoint, c.mountPoint);
        EXPECT_EQ(entry.source, c.source);
    }
    struct {
        std::string name, label;
    } labels[] = {
        {"My\\x20Disk", "My Disk"},
        {"a\\x2fb\\x5C", "a/b\\"},
        {"bad\\xZZ", "bad\\xZZ"},
        {"cut\\x2", "cut\\x2"},
    };
    // Label names decode \xHH escapes in either case of hex digit. A bad or cut-off escape stays
    // as written.
    for (const auto& c : labels)
        EXPECT_EQ(Platform::IMPL::DecodeLabelName(c.name), c.label);

    // A drive root gets a trailing slash unless it is "/" already.
    DRIVE_ENTRY drive = IMPL::MakeDriveEntry("/mnt/x", "/dev/sdb1");
    EXPECT_EQ(Text(drive.root), u"/mnt/x/");
    EXPECT_EQ(Text(drive.device), u"/dev/sdb1");
    EXPECT_EQ(Text(IMPL::MakeDriveEntry("/", "/dev/sda1").root), u"/");

    std::vector<DRIVE_ENTRY> drives{IMPL::MakeDriveEntry("/", "/dev/sda1"),
                                    IMPL::MakeDriveEntry("/mnt/x", "/dev/sdb1"),
                                    IMPL::MakeDriveEntry("/run", "tmpfs")};
    // Labels are matched to drives by source device. The UTF-8 label is decoded, the 70-character
    // label is cut to 63, and a drive with no matching device keeps an empty label.
    IMPL::AddLabels(drives, {{"/dev/sdb1", std::string(70, 'L')}, {"/dev/sda1", "Syst\xC3\xA8me"}});
    EXPECT_EQ(Text(drives[0].label), u"Syst\u00E8me");
    EXPECT_EQ(Text(drives[1].label), std::u16string(63, u'L'));
    EXPECT_TRUE(drives[2].label.empty());
}

TEST(DriveListTest, ListsTheRootAndReportsFailure) {
    // The stale entry must not survive, since the returned count equals the size of the list after
    // the call.
    std::vector<DRIVE_ENTRY> entries{{u"stale"_wx, {}, {}}};
    uint32_t n = GetDrvList(entries, true);
    EXPECT_EQ(n, entries.size());
    bool root = false;
    // Every root ends with "/", and one of them is "/" itself.
    for (const DRIVE_ENTRY& e : entries) {
        EXPECT_EQ(e.root[e.root.size() - 1], u'/');
        root = root || Text(e.root) == u"/";
    }
    EXPECT_TRUE(root);

    Platform::IMPL::FailCallsAfter(1, EACCES);
    // A failed listing raises code 21 and leaves the list empty.
    auto raised = Raised([&] { GetDrvList(entries, false); });
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(raised, std::make_pair(
                          21, std::u16string(u"RetriveDrvList_Nt51 - failed enum system volumes\n"
                                             u"  system error no   = 13\n"
                                             u"  system error desc = Permission denied")));
    EXPECT_TRUE(entries.empty());
}

// --- environment, extensions, forced removal --------------------------------------------------

TEST(EnvStringsTest, ExpandsSetVariablesOnly) {
    // nullptr makes sure DIR_TEST_UNSET is not set while the cases run.
    CEnvVar set("DIR_TEST_GAME", "StarCraft"), unset("DIR_TEST_UNSET", nullptr);
    struct {
        std::u16string in, out;
    } cases[] = {
        {u"%DIR_TEST_GAME%\\x", u"StarCraft\\x"},
        {u"no references", u"no references"},
        {u"%DIR_TEST_UNSET%/%DIR_TEST_GAME%", u"%DIR_TEST_UNSET%/StarCraft"},
        {u"50%", u"50%"},
    };
    // Each %NAME% whose variable is set is replaced by its value. A reference to an unset
    // variable, and a lone "%", stay as written.
    for (const auto& c : cases) {
        wstringEx text = Wide(c.in);
        ExpandEnvStrings(text);
        EXPECT_EQ(Text(text), c.out);
    }
}

TEST(FileExtensionTest, OnlyTheFileNameCounts) {
    struct {
        std::u16string path;
        bool has;
    } cases[] = {
        {u"/dir/game.exe", true}, {u"/dir.d/game", false}, {u"/dir/game.", false},
        {u"/dir/.profile", true}, {u"game.tar.gz", true},  {u"/dir.d/", false},
        {u"\\dir\\a.b", true},
    };
    // Only a dot in the file name counts, so a dot in a folder name does not. A trailing dot is no
    // extension, while a leading dot, as in ".profile", is one. Backslashes separate like slashes.
    for (const auto& c : cases)
        EXPECT_EQ(HasFileExtension(Wide(c.path)), c.has) << Text(Wide(c.path)).size();
    // Empty input raises the error of GetPathFilename, the call used to find the file name.
    EXPECT_EQ(Raised([] { HasFileExtension(u""_wx); }),
              std::make_pair(2, std::u16string(u"CDir::GetPathFilename - nothing to match")));
}

// The file is read-only and the first removal is made to fail with EBUSY. The file is still gone
// afterwards, so a second attempt followed.
TEST_F(DirTest, ForceRemoveFileTriesOnceMoreWhenWritable) {
    WriteFile(_root / "f", "");
    fs::permissions(_root / "f", fs::perms(0444));
    Platform::IMPL::FailCallsAfter(1, EBUSY);
    ForceRemoveFile(At("/F"), false);
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_FALSE(fs::exists(_root / "f"));
}

// A read-only file is removed, and a missing one is ignored without an error.
TEST_F(DirTest, ForceRemoveFileDeletesReadOnlyFilesAndIgnoresMissingOnes) {
    WriteFile(_root / "ro", "");
    fs::permissions(_root / "ro", fs::perms(0444));
    ForceRemoveFile(u"ro"_wx, false);
    EXPECT_FALSE(fs::exists(_root / "ro"));
    ForceRemoveFile(u"missing"_wx, false);
}

// Making the folder read-only stops removal no matter what the file's own permissions are.
TEST_F(DirTest, ForceRemoveFileFailsInAReadOnlyFolder) {
    fs::create_directory(_root / "locked");
    WriteFile(_root / "locked" / "f", "");
    fs::permissions(_root / "locked" / "f", fs::perms(0444));
    fs::permissions(_root / "locked", fs::perms(0555));
    if (!PermissionsHold(_root / "locked")) GTEST_SKIP() << "permissions do not hold for this user";
    // The relative path with ".." is reported in its full, folded form. The error comes out of
    // RemoveFile as code 14 with errno 13.
    EXPECT_EQ(Raised([] { ForceRemoveFile(u"locked/../locked/f"_wx, false); }),
              std::make_pair(14, u"CDir::RemoveFile - error remove file\n"
                                 u"  file to remove    = " +
                                     AtText("/locked/f") +
                                     u"\n"
                                     u"  system error no   = 13\n"
                                     u"  system error desc = Permission denied"));
    // The second attempt made the file writable before it failed again.
    EXPECT_EQ(fs::status(_root / "locked" / "f").permissions(), fs::perms(0644));
    // The same situation with true as the second argument raises nothing. Empty text raises code 2
    // with false and nothing with true.
    ForceRemoveFile(u"locked/f"_wx, true);
    EXPECT_EQ(Raised([] { ForceRemoveFile(u""_wx, false); }).first, 2);
    ForceRemoveFile(u""_wx, true);
}

} // namespace
} // namespace Dunmere
