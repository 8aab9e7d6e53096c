#include "platform/file.h"
#include "platform/folder.h"
#include "platform/fs.h"

#include "platform/syserror.h"
#include "platform/tests/file_systems.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/folder_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Dunmere::Platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::canonical(Testing::MakeTempFolder("fs"));
        fs::create_directory(_dir / "sub");
        std::ofstream(_dir / "t") << "x";
    }
    void TearDown() override { fs::remove_all(_dir); }

    std::string P(const std::string& name) const { return (_dir / name).string(); }

    fs::path _dir;
};

TEST_F(FsTest, FollowLinksReachesTheFinalTarget) {
    fs::create_symlink(P("t"), P("absolute"));
    fs::create_symlink("t", P("relative"));
    fs::create_symlink("../t", P("sub/up"));      // relative to the link's own folder
    fs::create_symlink("sub/up", P("chain"));     // a link to a link
    fs::create_symlink(P("sub"), P("linkedSub")); // a folder on the way through a link
    struct CASE {
        std::string path, target;
    };
    const CASE cases[] = {
        {P("t"), P("t")},        {P("missing"), P("missing")}, {P("sub"), P("sub")},
        {P("absolute"), P("t")}, {P("relative"), P("t")},      {P("sub/up"), P("t")},
        {P("chain"), P("t")},    {P("linkedSub/up"), P("t")},
    };
    for (const CASE& c : cases) {
        std::string target;
        EXPECT_TRUE(FollowLinks(c.path.c_str(), target)) << c.path;
        EXPECT_EQ(target, c.target) << c.path;
    }
}

TEST_F(FsTest, FollowLinksRefusesBrokenChains) {
    fs::create_symlink("nothing", P("dangling"));
    fs::create_symlink("dangling", P("toDangling"));
    fs::create_symlink("loopB", P("loopA"));
    fs::create_symlink("loopA", P("loopB"));
    fs::create_symlink("self", P("self"));
    fs::create_symlink("t/inside", P("throughFile"));
    // A chain far longer than the system follows.
    fs::create_symlink("t", P("link0"));
    for (int i = 1; i <= 100; ++i)
        fs::create_symlink("link" + std::to_string(i - 1), P("link" + std::to_string(i)));
    struct CASE {
        std::string path;
        uint32_t error;
    };
    const CASE cases[] = {
        {P("dangling"), ENOENT}, {P("toDangling"), ENOENT}, {P("loopA"), ELOOP},
        {P("self"), ELOOP},      {P("link100"), ELOOP},     {P("throughFile"), ENOTDIR},
    };
    for (const CASE& c : cases) {
        std::string target = "unchanged";
        EXPECT_FALSE(FollowLinks(c.path.c_str(), target)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_EQ(target, "unchanged") << c.path;
    }
}

TEST_F(FsTest, SetFileModeAndOwner) {
    int fd = OpenFile(P("t").c_str(), kGenericWrite, kOpenExisting);
    ASSERT_NE(fd, kInvalidFile);
    PATH_INFO info;
    for (uint32_t mode : {0600u, 0640u, 04750u}) {
        EXPECT_TRUE(SetFileMode(fd, mode));
        ASSERT_TRUE(GetPathInfo(P("t").c_str(), info));
        EXPECT_EQ(info.mode, mode);
    }
    // Keeping the owner and group is always allowed; giving the file away takes privilege.
    EXPECT_TRUE(SetFileOwner(fd, info.owner, info.group));
    if (SetFileOwner(fd, 65534, 65534)) {
        ASSERT_TRUE(GetPathInfo(P("t").c_str(), info));
        EXPECT_EQ(info.owner, 65534u);
        EXPECT_EQ(info.group, 65534u);
    } else {
        EXPECT_EQ(GetLastError(), uint32_t(EPERM));
    }
    EXPECT_TRUE(CloseFile(fd));
    EXPECT_FALSE(SetFileMode(fd, 0600));
    EXPECT_EQ(GetLastError(), uint32_t(EBADF));
    EXPECT_FALSE(SetFileOwner(fd, 0, 0));
    EXPECT_EQ(GetLastError(), uint32_t(EBADF));
}

// The kinds of entry the volume packer tells apart: followed, a link is what it leads to.
TEST_F(FsTest, GetPathInfoTellsTheKindOfEntry) {
    fs::create_symlink("t", P("link"));
    fs::create_symlink("nothing", P("dangling"));
    ASSERT_EQ(std::system(("mkfifo '" + P("fifo") + "'").c_str()), 0);
    struct CASE {
        std::string name;
        bool noFollow, isDir, isRegular, isLink;
    };
    const CASE cases[] = {
        {"t", false, false, true, false},    {"t", true, false, true, false},
        {"sub", true, true, false, false},   {"link", false, false, true, false},
        {"link", true, false, false, true},  {"dangling", true, false, false, true},
        {"fifo", true, false, false, false},
    };
    for (const CASE& c : cases) {
        PATH_INFO info;
        ASSERT_TRUE(GetPathInfo(P(c.name).c_str(), info, c.noFollow)) << c.name;
        EXPECT_EQ(info.isDir, c.isDir) << c.name << " " << c.noFollow;
        EXPECT_EQ(info.isRegular, c.isRegular) << c.name << " " << c.noFollow;
        EXPECT_EQ(info.isLink, c.isLink) << c.name << " " << c.noFollow;
    }
    PATH_INFO info;
    EXPECT_FALSE(GetPathInfo(P("dangling").c_str(), info));
}

// A folder's listing and what comes and goes in it afterwards, in order; the folder's own end.
// A folder that may be written and entered but not listed is told apart (a user's own, mode
// 0300; root lists any folder), and the room of a file system comes in whole blocks of its own.
TEST_F(FsTest, AFolderThatCannotBeListedAndTheRoomOfItsDisk) {
    EXPECT_TRUE(Platform::CheckFolderListable(P("sub").c_str()));
    EXPECT_FALSE(Platform::CheckFolderListable(P("t").c_str())) << "a file is no folder";
    Platform::FOLDER_ROOM room;
    ASSERT_TRUE(Platform::GetFolderRoom(P("sub").c_str(), room));
    EXPECT_GT(room.blockSize, 0u);
    EXPECT_EQ(room.bytes % room.blockSize, 0u);
    EXPECT_FALSE(Platform::GetFolderRoom(P("none").c_str(), room));
    EXPECT_EQ(Platform::GetLastError(), uint32_t(ENOENT));
    if (Testing::RunsAsRoot()) return;
    fs::permissions(_dir / "sub", fs::perms(0300));
    EXPECT_TRUE(Platform::CheckFolderWritable(P("sub").c_str()));
    EXPECT_FALSE(Platform::CheckFolderListable(P("sub").c_str()));
    EXPECT_EQ(Platform::GetLastError(), uint32_t(EACCES));
    fs::permissions(_dir / "sub", fs::perms(0700));
}

TEST_F(FsTest, AWatchedFolderReportsItsChanges) {
    int watcher = OpenFolderWatcher();
    ASSERT_NE(watcher, kInvalidFile);
    std::vector<std::string> names;
    PATH_INFO info, direct;
    int watch = -1;
    fs::create_directory_symlink(_dir / "sub", _dir / "linked");
    ASSERT_TRUE(ListAndWatchFolder(watcher, P("linked").c_str(), names, info, watch));
    EXPECT_GE(watch, 0);
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(GetPathInfo(P("sub").c_str(), direct));
    EXPECT_EQ(std::make_pair(info.device, info.inode), std::make_pair(direct.device, direct.inode));
    EXPECT_TRUE(info.isDir);

    std::ofstream(P("sub/a")) << "a";
    fs::rename(P("t"), P("sub/B"));     // moved in
    fs::rename(P("sub/a"), P("sub/c")); // renamed inside
    fs::rename(P("sub/B"), P("moved")); // moved out
    fs::remove(P("sub/c"));
    std::vector<FOLDER_CHANGE> changes;
    ASSERT_TRUE(ReadFolderChanges(watcher, changes));
    std::vector<std::tuple<EFolderChange, std::string, bool>> seen;
    for (const FOLDER_CHANGE& c : changes) {
        EXPECT_EQ(c.watch, watch);
        seen.emplace_back(c.kind, c.name, c.moved);
    }
    using E = EFolderChange;
    EXPECT_EQ(seen, (std::vector<std::tuple<E, std::string, bool>>{{E::Added, "a", false},
                                                                   {E::Added, "B", true},
                                                                   {E::Removed, "a", true},
                                                                   {E::Added, "c", true},
                                                                   {E::Removed, "B", true},
                                                                   {E::Removed, "c", false}}));
    changes.clear();
    ASSERT_TRUE(ReadFolderChanges(watcher, changes));
    EXPECT_TRUE(changes.empty()); // nothing new: no waiting either

    fs::remove(P("sub"));
    ASSERT_TRUE(ReadFolderChanges(watcher, changes));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().kind, E::Ended);
    EXPECT_FALSE(ListAndWatchFolder(watcher, P("sub").c_str(), names, info, watch));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_EQ(watch, -1);
    EXPECT_FALSE(ListAndWatchFolder(watcher, P("moved").c_str(), names, info, watch));
    EXPECT_EQ(GetLastError(), uint32_t(ENOTDIR));
    CloseFolderWatcher(watcher);
}

// What the changes of a watched folder cannot tell on a FUSE mount (changes made below it,
// by the program behind the mount or by others, are never reported): such a folder is listed,
// and not watched.
TEST_F(FsTest, AFolderOnAFuseMountIsListedButNotWatched) {
    Testing::CFuseMount mount(_dir / "below", _dir / "mounted");
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    std::ofstream(_dir / "below" / "Game.exe") << "x";
    int watcher = OpenFolderWatcher();
    ASSERT_NE(watcher, kInvalidFile);
    std::vector<std::string> names;
    PATH_INFO info;
    int watch = 0;
    ASSERT_TRUE(ListAndWatchFolder(watcher, P("mounted").c_str(), names, info, watch));
    EXPECT_EQ(names, std::vector<std::string>{"Game.exe"});
    EXPECT_EQ(watch, -1);
    EXPECT_TRUE(info.isDir);
    ASSERT_TRUE(ListAndWatchFolder(watcher, P("below").c_str(), names, info, watch));
    EXPECT_GE(watch, 0); // the folder itself, on the local disk
    CloseFolderWatcher(watcher);
}

std::string Content(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each entry under root, sorted: "name=content" for a file, "name/" for a folder and
// "name->target" for a symbolic link.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink())
            entries.push_back(name + "->" + fs::read_symlink(e.path()).string());
        else if (e.is_directory())
            entries.push_back(name + "/");
        else
            entries.push_back(name + "=" + Content(e.path()));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A rename that must not replace moves files, folders and links to free names, and refuses
// every name that is taken, leaving both entries as they were.
void ExpectRenamesNeverReplace(const fs::path& root) {
    const std::vector<std::string> before = {"d/", "d/x=3", "e/", "e/y=4", "f=1", "l->f", "t=2"};
    struct {
        const char *from, *to;
        int error; // 0: renamed
        std::vector<std::string> after;
    } cases[] = {
        {"f", "n", 0, {"d/", "d/x=3", "e/", "e/y=4", "l->f", "n=1", "t=2"}},
        {"d", "n", 0, {"e/", "e/y=4", "f=1", "l->f", "n/", "n/x=3", "t=2"}},
        {"l", "n", 0, {"d/", "d/x=3", "e/", "e/y=4", "f=1", "n->f", "t=2"}},
        {"f", "t", EEXIST, before},
        {"f", "e", EEXIST, before},
        {"d", "e", EEXIST, before},
        {"d", "t", EEXIST, before},
        {"l", "f", EEXIST, before},
        {"missing", "n", ENOENT, before},
        {"f", "none/n", ENOENT, before},
        {"d", "d/n", EINVAL, before}, // a folder into itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        for (const auto& e : fs::directory_iterator(root))
            fs::remove_all(e.path());
        fs::create_directories(root / "d");
        fs::create_directories(root / "e");
        std::ofstream(root / "d" / "x") << "3";
        std::ofstream(root / "e" / "y") << "4";
        std::ofstream(root / "f") << "1";
        std::ofstream(root / "t") << "2";
        fs::create_symlink("f", root / "l");
        ASSERT_EQ(Tree(root), before);

        bool renamed = RenameEntry((root / c.from).c_str(), (root / c.to).c_str(), false);
        EXPECT_EQ(renamed, c.error == 0);
        if (!renamed) {
            EXPECT_EQ(GetLastError(), uint32_t(c.error));
        }
        EXPECT_EQ(Tree(root), c.after);
    }
}

// The calls for names in an open folder reach the folder that was opened, not what its path
// names by then: the game folder moved away and another one put in its place meanwhile.
TEST_F(FsTest, TheEntriesOfAnOpenFolderAreReachedWhereverItsPathLeadsSince) {
    fs::create_directory(P("game"));
    std::ofstream(_dir / "game" / "a") << "1";
    const int folder = OpenFolder(P("game").c_str());
    ASSERT_NE(folder, kInvalidFile);
    fs::rename(P("game"), P("moved"));
    fs::create_directory(P("game"));
    std::ofstream(_dir / "game" / "other") << "2";

    PATH_INFO info;
    EXPECT_TRUE(GetEntryInfo(folder, "a", info, true) && info.isRegular);
    EXPECT_FALSE(GetEntryInfo(folder, "other", info));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_TRUE(MakeFolderIn(folder, "sub"));
    const int sub = OpenFolderIn(folder, "sub");
    EXPECT_NE(sub, kInvalidFile);
    CloseFile(sub);
    EXPECT_TRUE(RenameEntryIn(folder, "a", "b", false));
    EXPECT_FALSE(RenameEntryIn(folder, "sub", "b", false));
    EXPECT_EQ(GetLastError(), uint32_t(EEXIST));
    EXPECT_FALSE(IsEntryLockedIn(folder, "b"));
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolderIn(folder, ".", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "sub"}));
    ASSERT_TRUE(ListFolderIn(folder, ".", names)) << "each listing reads from the start";
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(RemoveFolderIn(folder, "sub"));
    const int file = OpenFileIn(folder, "c", kGenericWrite, kCreateNew);
    ASSERT_NE(file, kInvalidFile);
    EXPECT_TRUE(WriteFile(file, "3", 1));
    CloseFile(file);
    EXPECT_EQ(OpenFileIn(folder, "c", kGenericWrite, kCreateNew), kInvalidFile);
    EXPECT_EQ(GetLastError(), uint32_t(EEXIST));
    EXPECT_TRUE(RemoveEntryIn(folder, "b"));
    EXPECT_FALSE(RemoveEntryIn(folder, "b"));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    const int node = OpenFileNodeIn(folder, "c");
    EXPECT_NE(node, kInvalidFile);
    CloseFile(node);
    const int watcher = OpenFolderWatcher();
    int watch = -1;
    ASSERT_TRUE(ListAndWatchFolderIn(watcher, folder, ".", names, info, watch));
    EXPECT_EQ(names, (std::vector<std::string>{"c"}));
    EXPECT_TRUE(info.isDir);
    CloseFolderWatcher(watcher);
    FOLDER_ROOM room;
    EXPECT_TRUE(GetFolderRoomOf(folder, room) && room.blockSize > 0);
    CloseFile(folder);

    EXPECT_EQ(Tree(_dir / "moved"), (std::vector<std::string>{"c=3"}));
    EXPECT_EQ(Tree(_dir / "game"), (std::vector<std::string>{"other=2"}));
}

TEST_F(FsTest, ARenameWithoutReplacingNeverReplaces) {
    fs::create_directory(_dir / "renames");
    ExpectRenamesNeverReplace(_dir / "renames");
}

// FUSE file systems refuse to be told not to replace: the rename links the entry under its
// new name, or renames a folder once the name is seen to be free.
TEST_F(FsTest, ARenameWithoutReplacingNeverReplacesOnAFuseMount) {
    Testing::CFuseMount mount(_dir / "below", _dir / "mounted");
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    ExpectRenamesNeverReplace(_dir / "mounted");
}

// A file system the system keeps itself is flushed whole in one call; one behind a FUSE mount
// is not (the flush need not reach the program's disk): its files are flushed one by one.
TEST_F(FsTest, OnlyAFileSystemTheSystemKeepsIsFlushedWhole) {
    Testing::CFuseMount mount(_dir / "below", _dir / "mounted");
    const int local = OpenFolder(_dir.c_str());
    ASSERT_NE(local, kInvalidFile);
    EXPECT_TRUE(FlushFileSystem(local));
    CloseFile(local);
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    const int fuse = OpenFolder((_dir / "mounted").c_str());
    ASSERT_NE(fuse, kInvalidFile);
    EXPECT_FALSE(FlushFileSystem(fuse));
    EXPECT_EQ(GetLastError(), uint32_t(EOPNOTSUPP));
    CloseFile(fuse);
}

TEST_F(FsTest, IsTerminalOnlyForATerminal) {
    int file = OpenFile(P("t").c_str(), kGenericRead, kOpenExisting);
    int readEnd = kInvalidFile, writeEnd = kInvalidFile;
    ASSERT_TRUE(CreatePipe(readEnd, writeEnd));
    int terminal = OpenFile("/dev/ptmx", kGenericRead | kGenericWrite, kOpenExisting);
    ASSERT_NE(terminal, kInvalidFile) << "no pseudo-terminal: " << GetLastError();
    EXPECT_FALSE(IsTerminal(file));
    EXPECT_FALSE(IsTerminal(readEnd));
    EXPECT_FALSE(IsTerminal(writeEnd));
    EXPECT_TRUE(IsTerminal(terminal));
    for (int fd : {file, readEnd, writeEnd, terminal})
        CloseFile(fd);
    EXPECT_FALSE(IsTerminal(file));
}

// real/game.exe reached through the links Linked (to real), current.exe (to game.exe), Gone
// (to nothing) and Loop (to itself).
TEST(ResolveLinksTest, ResolvesTheLeadingPartThatExists) {
    const fs::path dir = fs::canonical(Testing::MakeTempFolder("links"));
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "game.exe") << "x";
    fs::create_directory_symlink("real", dir / "Linked");
    fs::create_symlink("game.exe", dir / "real" / "current.exe");
    fs::create_symlink("nowhere", dir / "Gone");
    fs::create_symlink("Loop", dir / "Loop");
    const std::string d = dir.string();
    struct {
        std::string path, resolved;
    } cases[] = {
        {d + "/real/game.exe", d + "/real/game.exe"},
        {d + "/Linked/game.exe", d + "/real/game.exe"},
        {d + "/Linked/current.exe", d + "/real/game.exe"},
        {d + "/Linked/./../real/game.exe", d + "/real/game.exe"}, // ".." after the link
        {d + "/Linked", d + "/real"},
        {d + "/Linked/", d + "/real/"},
        {d + "/Linked/new/file.txt", d + "/real/new/file.txt"},
        {d + "/Linked/new/", d + "/real/new/"},
        {d + "/Gone/x.exe", d + "/Gone/x.exe"},
        {d + "/Loop/x.exe", d + "/Loop/x.exe"},
        {d + "/Linked/game.exe/x", d + "/real/game.exe/x"},
        {"/", "/"},
        {"/dunmere-none/x", "/dunmere-none/x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLinks(c.path), c.resolved) << c.path;
    fs::remove_all(dir);
}

} // namespace
} // namespace Dunmere::Platform
