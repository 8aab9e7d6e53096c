#include "app/switcher.h"
#include "volume/diskmatch.h"

#include "app/detect.h"
#include "app/startup.h"
#include "app/tests/app_fixtures.h"

#include "wxml/langpack.h"

#include "volume/sysvfile.h"
#include "volume/tests/map_volume.h"

#include "system/process.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/tests/exp_helpers.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/syserror.h"
#include "platform/tests/file_systems.h"
#include "platform/tests/folder_holder.h"
#include "platform/tests/process_helpers.h"
#include "platform/tests/special_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CEnvVar;
using Testing::ReadFile;
using Testing::W;

// A message for a failure's report; its texts are ASCII.
std::string Ascii(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

std::string Text8(const wstringEx& text) {
    return Ascii(Testing::Text(text));
}

// The id of a process that has ended and been reaped: what it left is a leftover.
std::string EndedProcessId() {
    Platform::SPAWN_REQUEST request;
    request.path = "/bin/true";
    request.args = {"true"};
    Platform::PROCESS process;
    EXPECT_TRUE(Platform::SpawnProcess(request, process));
    Platform::WaitProcess(process, Platform::kInfinite);
    Platform::CloseProcess(process);
    return std::to_string(process.pid);
}

// What the platform's flush hook saw: each file or folder flushed ({device, inode}; inode 0 for
// a whole file system), and flushes held for a while, as a disk busy with other programs' data
// holds them.
struct FLUSH_LOG {
    std::mutex lock;
    std::set<std::pair<uint64_t, uint64_t>> flushed;
    std::atomic<int> holdMilliseconds{0};
    std::atomic<int> held{0};
    std::atomic<int> failIn{0}; // the flush that fails with EIO, counted from 1; 0 for none
};
FLUSH_LOG& Flushes() {
    static FLUSH_LOG log;
    return log;
}
int FlushesHeld() {
    return Flushes().held.load();
}
uint32_t LogFlush(uint64_t device, uint64_t inode) {
    FLUSH_LOG& log = Flushes();
    if (log.failIn.fetch_sub(1) == 1) return EIO;
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.flushed.insert({device, inode});
    }
    if (const int ms = log.holdMilliseconds.load()) {
        ++log.held;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        --log.held;
    }
    return 0;
}
// Logs the flushes while it lives, each held for holdMilliseconds, the failIn-th failing.
class CFlushLog {
public:
    explicit CFlushLog(int holdMilliseconds = 0, int failIn = 0) {
        Flushes().flushed.clear();
        Flushes().holdMilliseconds = holdMilliseconds;
        Flushes().failIn = failIn;
        Platform::IMPL::HookFlushes(&LogFlush);
    }
    ~CFlushLog() { Platform::IMPL::HookFlushes(nullptr); }
    std::set<std::pair<uint64_t, uint64_t>> Flushed() const { return Flushes().flushed; }
};
// The game folder moved to moved and another folder put at its path, holding planted, once,
// by the first call while it is armed: from the flush hook on whichever thread flushes first, or
// from the busy note.
struct FOLDER_SWAP {
    fs::path game, moved;
    std::map<std::string, std::string> planted;
    std::atomic<bool> armed{false};
};
FOLDER_SWAP& Swap() {
    static FOLDER_SWAP swap;
    return swap;
}
void SwapOnce() {
    FOLDER_SWAP& swap = Swap();
    if (!swap.armed.exchange(false)) return;
    fs::rename(swap.game, swap.moved);
    fs::create_directory(swap.game);
    for (const auto& [name, bytes] : swap.planted)
        Testing::WriteFile(swap.game / name, bytes);
}
uint32_t SwapAtFirstFlush(uint64_t, uint64_t) {
    SwapOnce();
    return 0;
}
// The {device, inode} of an entry, as the flush hook tells it.
std::pair<uint64_t, uint64_t> EntryId(const fs::path& path) {
    Platform::PATH_INFO info;
    EXPECT_TRUE(Platform::GetPathInfo(path.c_str(), info)) << path;
    return {info.device, info.inode};
}

// The user, scripted: the boxes shown, the answers given, the busy note's state.
class CFakeUI : public ISwitchUI {
public:
    void ShowError(const stringEx& key) override { errors.push_back(Testing::Text(key)); }
    void ShowWriteError(const stringEx& key, const WRITE_FAILURE& failure) override {
        writeErrors.push_back({Testing::Text(key), failure});
        shownWhileBusy = shownWhileBusy || busy;
    }
    void ShowStartError(const START_FAILURE& failure) override { startErrors.push_back(failure); }
    bool AskEndRunningGame() override {
        ++questions;
        askedWhileBusy = askedWhileBusy || busy;
        if (answers.empty()) return false;
        bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void ShowBusy() override {
        busy = true;
        ++busyShown;
    }
    void HideBusy() noexcept override { busy = false; }
    void StillBusy(bool waiting) override {
        if (FlushesHeld() > 0) ++toldDuringFlush;
        toldToWait = toldToWait || waiting;
        if (onStillBusy) onStillBusy(waiting);
    }

    std::vector<std::string> errors;
    std::vector<std::pair<std::string, WRITE_FAILURE>> writeErrors;
    std::vector<START_FAILURE> startErrors;
    bool shownWhileBusy = false; // a write error's box came while the busy note was up
    std::deque<bool> answers;
    int questions = 0;
    int busyShown = 0;
    bool busy = false;
    bool askedWhileBusy = false;
    int toldDuringFlush = 0; // StillBusy while a flush was held
    bool toldToWait = false; // StillBusy asked for the note at once
    std::function<void(bool waiting)> onStillBusy; // called at each StillBusy
};

// What a file is on disk: its entry and its time, to tell a file left alone from one written.
struct FILE_STAMP {
    fs::file_time_type time;
    uintmax_t size;
    uintmax_t links; // a file renamed over the entry has its own count
    bool operator==(const FILE_STAMP&) const = default;
};

// The ways a folder or file is kept from being written: a disk that fills up (the write hook),
// a full disk (a tiny tmpfs mounted on the folder and filled), a read-only mount and a locked
// (immutable) entry, which need root, and a lack of permission, which root does not have
// (app.unprivileged runs the tests without root).
enum class EBlock { FillingDisk, FullDisk, ReadOnlyMount, Locked, NoPermission, Unlistable };

struct BLOCK_CASE {
    const char* what;
    EBlock block;
    uint32_t error;
};

// A game folder, a volume of releases packed from files given per release, and fake games
// (copies of /bin/sleep) that are ended whatever the test did.
class SwitcherTest : public Testing::CTempFolderTest {
protected:
    ~SwitcherTest() noexcept override {}
    void SetUp() override {
        CTempFolderTest::SetUp();
        _game = _dir / "Games" / "StarCraft";
        fs::create_directories(_game);
    }
    void TearDown() override {
        for (CProcess& p : _started) {
            try {
                p.Terminate(0);
                p.Wait();
            } catch (const procExp&) {
                // ended already
            }
        }
        for (const Platform::PROCESS& p : _spawned) {
            Platform::TerminateProcess(p);
            Platform::WaitProcess(p, Platform::kInfinite);
            Platform::CloseProcess(p);
        }
        Unblock();
        CTempFolderTest::TearDown();
    }

    // Runs the shell command that makes a folder or file unwritable, and keeps the one that
    // undoes it for Unblock; false when the command failed (the file system has no such mark).
    bool Block(const std::string& command, const std::string& undo) {
        if (std::system(command.c_str()) != 0) return false;
        _undo.push_back(undo);
        return true;
    }
    void Unblock() {
        Platform::IMPL::FailWritesAfter(0, 0);
        for (; !_undo.empty(); _undo.pop_back())
            EXPECT_EQ(std::system(_undo.back().c_str()), 0) << _undo.back();
    }
    // Keeps path from being written the case's way (a full disk: the tmpfs mounted there by
    // MountTinyDisk is filled); false, after a note, when this user or file system cannot.
    bool Apply(const BLOCK_CASE& c, const fs::path& path) {
        const bool root = Testing::RunsAsRoot();
        const std::string p = Quoted(path);
        bool applied = false;
        switch (c.block) {
        case EBlock::FillingDisk:
            Platform::IMPL::FailWritesAfter(1, ENOSPC);
            applied = true;
            break;
        case EBlock::FullDisk:
            applied = root && Block("dd if=/dev/zero of=" + Quoted(path / "filler") +
                                        " bs=4k 2>/dev/null; test -s " + Quoted(path / "filler"),
                                    "true");
            break;
        case EBlock::ReadOnlyMount:
            applied = root && Block("mount --bind " + p + " " + p +
                                        " && mount -o remount,bind,ro " + p + " " + p,
                                    "umount " + p);
            break;
        case EBlock::Locked:
            applied = root && Block("chattr +i " + p + " 2>/dev/null", "chattr -i " + p);
            break;
        case EBlock::NoPermission:
            applied = !root && Block("chmod a-w " + p, "chmod u+w " + p);
            break;
        case EBlock::Unlistable: // written and entered, never listed
            applied = !root && Block("chmod 0300 " + p, "chmod 0700 " + p);
            break;
        }
        if (!applied)
            std::cout << "skipped \"" << c.what << "\": not for this user or file system\n";
        return applied;
    }

    // A tmpfs of 1 MiB mounted on path, for a full disk; false without root.
    bool MountTinyDisk(const fs::path& path) {
        return Testing::RunsAsRoot() &&
               Block("mount -t tmpfs -o size=1m tmpfs " + Quoted(path), "umount " + Quoted(path));
    }

    // The failure of a switch to release that is refused for want of room (bytes or file
    // entries) on the disk of the folder named (the game folder's unless said), before
    // anything has changed.
    WRITE_FAILURE RefusedForRoom(TVVolume& patch, const std::string& release, CFakeUI& ui,
                                 const std::string& named = std::string()) {
        const std::map<std::string, FILE_STAMP> before = TreeStamps();
        EXPECT_FALSE(SwitchRelease(Request(release), patch, ui));
        EXPECT_EQ(TreeStamps(), before);
        if (ui.writeErrors.size() != 1) {
            ADD_FAILURE() << ui.writeErrors.size() << " boxes";
            return {};
        }
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(Text8(ui.writeErrors[0].second.path), named.empty() ? _game.string() : named);
        EXPECT_EQ(ui.writeErrors[0].second.error, uint32_t(ENOSPC));
        return ui.writeErrors[0].second;
    }

    // A path quoted for the shell; the test's paths hold no quote.
    static std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    // Every entry of the game folder with its stamp (a folder's size and links count as 0, and
    // so does its time unless folderTimes: files written aside and dropped change it).
    std::map<std::string, FILE_STAMP> TreeStamps(bool folderTimes = true) const {
        std::map<std::string, FILE_STAMP> stamps;
        for (const auto& entry : fs::recursive_directory_iterator(_game)) {
            const bool file = entry.is_regular_file();
            stamps[fs::relative(entry.path(), _game).string()] = FILE_STAMP{
                file || folderTimes ? fs::last_write_time(entry.path()) : fs::file_time_type(),
                file ? fs::file_size(entry.path()) : 0,
                file ? fs::hard_link_count(entry.path()) : 0};
        }
        return stamps;
    }

    using TFiles = std::map<std::string, std::string>; // relative path -> bytes

    // The volume's folder "patch" with one folder per release holding the files.
    CVVolHandle Patch(const std::map<std::string, TFiles>& releases,
                      const Tools::PACK_OPTIONS& options = {}) {
        const fs::path tree = _dir / "volume.tree";
        for (const auto& [release, files] : releases)
            for (const auto& [path, bytes] : files)
                Put(fs::path("volume.tree") / "patch" / release / path, bytes);
        Tools::PackVolumeFile(W(tree), W(_dir / "volume"), options);
        _volume = Tools::OpenPackedVolume(W(_dir / "volume"));
        return _volume->OpenDir(u"patch"_wx);
    }

    // The usual pair: an old and a new release, each with a program, a data file and a map.
    CVVolHandle TwoReleases() {
        return Patch({{"1.15",
                       {{"starcraft.exe", "old game"},
                        {"patch.mpq", "old data"},
                        {"maps/one.scm", "old map"}}},
                      {"1.16.1",
                       {{"starcraft.exe", "new game"},
                        {"patch.mpq", "new data"},
                        {"maps/one.scm", "new map"}}}});
    }

    SWITCH_REQUEST Request(const std::string& release, bool quiet = false) {
        return SWITCH_REQUEST{A(release), W(_game), quiet};
    }

    // Every file of the release is in the game folder (or in folder) byte for byte.
    bool HoldsWholly(const TFiles& release) const { return HoldsWholly(release, _game); }
    static bool HoldsWholly(const TFiles& release, const fs::path& folder) {
        for (const auto& [path, bytes] : release)
            if (!fs::is_regular_file(folder / path) || ReadFile(folder / path) != bytes)
                return false;
        return true;
    }
    // A fresh detection takes the game folder for one of the volume's releases.
    bool ReadsAsARelease() const {
        const wstringEx seen = DetectGameVersion(W(_game), *_volume).version;
        return _volume->OpenDir(u"patch"_wx)->IsDirExist(seen);
    }
    // The names of the game folder's (or folder's) temporary files.
    std::vector<std::string> TemporaryNames() const { return TemporaryNames(_game); }
    static std::vector<std::string> TemporaryNames(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                names.push_back(fs::relative(entry.path(), folder).string());
        return names;
    }

    static FILE_STAMP Stamp(const fs::path& path) {
        return FILE_STAMP{fs::last_write_time(path), fs::file_size(path),
                          fs::hard_link_count(path)};
    }
    // An ASCII text.
    static wstringEx A(const std::string& text) { return W(fs::path(text)); }

    // A copy of /bin/sleep at path, started to sleep long.
    CProcess& RunFake(const fs::path& path) {
        if (!fs::exists(path)) {
            fs::create_directories(path.parent_path());
            fs::copy_file("/bin/sleep", path);
        }
        _lastId = _started.emplace_back().Create(u"\""_wx + W(path) + u"\" 1000"_wx, {}, {},
                                                 kNoPriorityClass, false, false);
        return _started.back();
    }
    static bool Ended(CProcess& process) { return process.Wait(0); }
    static std::vector<uint32_t> Sorted(std::vector<uint32_t> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The ids of the games FindRunningGames finds in the folder, sorted.
    static std::vector<uint32_t> RunningGameIds(const fs::path& folder) {
        std::vector<uint32_t> ids;
        for (const PROCESS_MATCH& m : FindRunningGames(W(folder)))
            ids.push_back(m.id);
        return Sorted(std::move(ids));
    }

    // A Wine prefix whose C: is the temporary folder.
    fs::path MakeWinePrefix() {
        const fs::path prefix = _dir / "prefix";
        fs::create_directories(prefix / "dosdevices");
        fs::create_directory_symlink(_dir, prefix / "dosdevices" / "c:");
        return prefix;
    }
    // A fake Wine loader running the program as Wine is given it (a Windows or a Unix path).
    uint32_t RunUnderFakeWine(const std::string& program, const fs::path& prefix) {
        const fs::path loader = _dir / "wine" / "wine64-preloader";
        if (!fs::exists(loader)) {
            fs::create_directories(loader.parent_path());
            fs::copy_file("/bin/sleep", loader);
        }
        const std::vector<std::string> environment = {"WINEPREFIX=" + prefix.string()};
        Platform::SPAWN_REQUEST request;
        request.path = loader.string();
        request.args = {program, "1000"};
        request.environment = &environment;
        Platform::PROCESS process;
        EXPECT_TRUE(Platform::SpawnProcess(request, process)) << program;
        _spawned.push_back(process);
        Testing::WaitUntilLaidOut(process, "WINEPREFIX");
        return process.pid;
    }

    fs::path _game;
    CVVolHandle _volume;
    std::deque<CProcess> _started;
    uint32_t _lastId = 0; // of the game RunFake started last
    std::vector<Platform::PROCESS> _spawned;
    std::vector<std::string> _undo; // commands that make the blocked paths writable again
};

// --- checks before anything is written ----------------------------------------------------------

TEST_F(SwitcherTest, FailedChecksShowTheirBoxAndWriteNothing) {
    CVVolHandle patch = TwoReleases();
    struct {
        const char* what;
        SWITCH_REQUEST request;
        const char* box;
    } cases[] = {
        {"no selection", Request(""), "msg.invsel"},
        {"an empty path", {u"1.15"_wx, {}, false}, "msg.invpath"},
        {"a missing folder", {u"1.15"_wx, W(_dir / "none"), false}, "msg.invpath"},
        {"a file for a folder", {u"1.15"_wx, W(Put("file", "x")), false}, "msg.invpath"},
        {"no such release", Request("1.17"), "msg.invver"},
        {"a release name's prefix", Request("1.16"), "msg.invver"},
    };
    for (const auto& c : cases) {
        CFakeUI ui;
        EXPECT_FALSE(SwitchRelease(c.request, *patch, ui)) << c.what;
        EXPECT_EQ(ui.errors, std::vector<std::string>{c.box}) << c.what;
        EXPECT_EQ(ui.busyShown, 0) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(_game));
}

// Whether a switch is needed is read from the folder, under its lock: a folder whose program
// is the release asked for is left as it is, and no game is touched.
TEST_F(SwitcherTest, TheReleaseTheFolderHoldsIsNotWrittenAgain) {
    CVVolHandle patch = TwoReleases();
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    fs::create_hard_link(_game / "starcraft.exe", _dir / "program.link");
    fs::create_hard_link(_game / "maps" / "one.scm", _dir / "map.link");
    const FILE_STAMP program = Stamp(_game / "starcraft.exe");
    const FILE_STAMP map = Stamp(_game / "maps" / "one.scm");
    fs::last_write_time(_game / "starcraft.exe",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));
    const FILE_STAMP moved = Stamp(_game / "starcraft.exe");
    CProcess& running = RunFake(_game / "staredit.exe");

    EXPECT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_EQ(Stamp(_game / "starcraft.exe"), moved);
    EXPECT_EQ(Stamp(_game / "maps" / "one.scm"), map);
    EXPECT_NE(moved, program);
    EXPECT_FALSE(Ended(running)) << "no process is touched";
    EXPECT_EQ(ui.questions, 0);
    EXPECT_EQ(ui.busyShown, 2) << "the decision waits behind the note for the folder's lock";
}

// A folder that does not hold the release is written, whatever a window showed before: after a
// switch that stopped part way (the program moved aside), after the program was replaced by
// hand, after another copy switched the folder to another release.
TEST_F(SwitcherTest, AReleaseTheFolderDoesNotHoldIsWrittenWhateverWasShown) {
    const TFiles newer = {
        {"starcraft.exe", "new game"}, {"patch.mpq", "new data"}, {"maps/one.scm", "new map"}};
    CVVolHandle patch = TwoReleases();
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a switch that stopped part way", [&] { fs::remove(_game / "starcraft.exe"); }},
        {"a program replaced by hand", [&] { Put("Games/StarCraft/starcraft.exe", "mine"); }},
        {"another copy's switch",
         [&] {
             CFakeUI other;
             ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, other));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(_game);
        fs::create_directories(_game);
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui)); // the window shows 1.16.1
        c.change();
        EXPECT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
        EXPECT_TRUE(HoldsWholly(newer));
        EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.16.1");
    }
}

// --- writing the release
// --------------------------------------------------------------------------

TEST_F(SwitcherTest, AnUnknownReleaseIsWrittenWholeAndOtherFilesStay) {
    CVVolHandle patch = TwoReleases();
    Put("Games/StarCraft/save/game.sav", "mine");
    Put("Games/StarCraft/starcraft.exe", "something else");
    fs::create_hard_link(_game / "starcraft.exe", _dir / "program.link");
    CFakeUI ui;
    EXPECT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "old game");
    EXPECT_EQ(ReadFile(_game / "patch.mpq"), "old data");
    EXPECT_EQ(ReadFile(_game / "maps" / "one.scm"), "old map");
    EXPECT_EQ(ReadFile(_game / "save" / "game.sav"), "mine");
    // Written beside and renamed over: the old entry is gone, not rewritten in place.
    EXPECT_EQ(fs::hard_link_count(_game / "starcraft.exe"), 1u);
    EXPECT_EQ(ReadFile(_dir / "program.link"), "something else");
    EXPECT_EQ(ui.busyShown, 1);
    EXPECT_FALSE(ui.busy);
    EXPECT_TRUE(ui.errors.empty());

    EXPECT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "new game");
    EXPECT_EQ(ReadFile(_game / "maps" / "one.scm"), "new map");
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(_game))
        names.push_back(fs::relative(entry.path(), _game).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"maps", "maps/one.scm", "patch.mpq", "save",
                                               "save/game.sav", "starcraft.exe"}));
}

TEST_F(SwitcherTest, TheDemoVolumeSwitchesBetweenItsReleases) {
    CVVolHandle volume = Tools::OpenPackedVolume(W(KOVRANE_DEMO_VOLUME));
    CVVolHandle patch = volume->OpenDir(u"patch"_wx);
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    byteEx stored;
    patch->ReadFile(u"1.16.1/starcraft.exe"_wx, stored);
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"),
              std::string(reinterpret_cast<const char*>(stored.data()), stored.size()));
    EXPECT_TRUE(fs::exists(_game / "BroodWar.mpq"));
    ASSERT_TRUE(SwitchRelease(Request("1.09"), *patch, ui));
    patch->ReadFile(u"1.09/starcraft.exe"_wx, stored);
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"),
              std::string(reinterpret_cast<const char*>(stored.data()), stored.size()));
    // The demo's releases carry the renamed file themselves: the one written keeps its name,
    // and the other release's file is not renamed over it.
    patch->ReadFile(u"1.09/Install.exe"_wx, stored);
    EXPECT_EQ(ReadFile(_game / "Install.exe"),
              std::string(reinterpret_cast<const char*>(stored.data()), stored.size()));
    EXPECT_TRUE(fs::exists(_game / "BroodWar.mpq"));
}

// A switch that fails midway names the file and leaves whole files but no game program, so
// the folder is taken for neither the old release nor the new one.
TEST_F(SwitcherTest, AFailingFileIsNamedAndTheGameProgramIsWrittenLast) {
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}}},
                               {"1.16.1",
                                {{"starcraft.exe", "new game"},
                                 {"a.dat", std::string(300000, 'a')},
                                 {"maps/blocked.scm", "map"},
                                 {"z.dat", "z"}}}});
    Put("Games/StarCraft/starcraft.exe", "old game");
    // A folder where the release has a file: nothing can be renamed over it.
    Put("Games/StarCraft/maps/blocked.scm/inside", "x");
    CFakeUI ui;
    EXPECT_FALSE(SwitchRelease(Request("1.16.1"), *patch, ui));
    ASSERT_EQ(ui.writeErrors.size(), 1u);
    EXPECT_EQ(ui.writeErrors[0].first, "msg.writefailed");
    EXPECT_EQ(Text8(ui.writeErrors[0].second.path), (_game / "maps" / "blocked.scm").string());
    EXPECT_EQ(ui.writeErrors[0].second.error, uint32_t(EISDIR));
    EXPECT_FALSE(fs::exists(_game / "starcraft.exe"));
    EXPECT_EQ(ReadFile(_game / "a.dat"), std::string(300000, 'a'));
    EXPECT_EQ(ReadFile(_game / "z.dat"), "z");
    EXPECT_FALSE(ui.busy) << "the note goes whichever way the switch ends";
    EXPECT_FALSE(ui.shownWhileBusy) << "the box comes after the note has gone";
    for (const auto& entry : fs::recursive_directory_iterator(_game))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}

// A switch cut short at any write (a full disk here) has written its files beside their targets
// only: the folder still holds the old release whole and reads as it, the box says nothing was
// changed, and a switch back finds nothing to do.
TEST_F(SwitcherTest, ASwitchCutShortAtAnyWriteLeavesTheOldReleaseWhole) {
    const TFiles older = {{"starcraft.exe", "old game"},
                          {"a.dat", std::string(600000, 'a')},
                          {"patch.mpq", "old data"},
                          {"maps/one.scm", "old map"}};
    const TFiles newer = {{"starcraft.exe", "new game"},
                          {"a.dat", std::string(600000, 'b')},
                          {"patch.mpq", "new data"},
                          {"maps/one.scm", "new map"},
                          {"maps/two.scm", "new map two"}};
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    const std::map<std::string, const TFiles*> releases = {{"1.15", &older}, {"1.16.1", &newer}};
    uint32_t interrupted = 0;
    for (uint32_t k = 1; k < 100; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        fs::remove_all(_game);
        fs::create_directories(_game);
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        Platform::IMPL::FailWritesAfter(k, ENOSPC);
        CFakeUI failing;
        const bool cut = !SwitchRelease(Request("1.16.1"), *patch, failing);
        Platform::IMPL::FailWritesAfter(0, 0);

        const wstringEx shown = DetectGameVersion(W(_game), *_volume).version;
        const std::string seen = Text8(shown);
        if (releases.count(seen)) {
            EXPECT_TRUE(HoldsWholly(*releases.at(seen))) << "reads as " << seen << ", a mix";
        }
        if (cut) {
            EXPECT_EQ(seen, "1.15");
            ASSERT_EQ(failing.writeErrors.size(), 1u) << "the switch says so";
            EXPECT_EQ(failing.writeErrors[0].first, "msg.nowrite");
            EXPECT_EQ(failing.writeErrors[0].second.error, uint32_t(ENOSPC));
        }
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});

        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        EXPECT_TRUE(HoldsWholly(older));
        EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");
        if (!cut) break;
        ++interrupted;
    }
    EXPECT_GE(interrupted, 6u) << "every file's write and the three of a.dat were cut";
}

// The files a switch writes take their names only once all of them, the game program among
// them, are written and on the disk: a write that fails leaves them all as they were, the old
// program in place.
TEST_F(SwitcherTest, NoFileTakesItsNameBeforeAllAreWritten) {
    TFiles older, newer;
    for (const char* name : {"a.dat", "b.dat", "maps/c.scm", "maps/d.scm", "save/e.dat"}) {
        older[name] = std::string(300000, 'o');
        newer[name] = std::string(300000, 'n');
    }
    older["starcraft.exe"] = "old game";
    newer["starcraft.exe"] = "new game";
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    uint32_t cut = 0;
    for (uint32_t k = 1; k < 100; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        Platform::IMPL::FailWritesAfter(k, ENOSPC);
        CFakeUI failing;
        const bool done = SwitchRelease(Request("1.16.1"), *patch, failing);
        Platform::IMPL::FailWritesAfter(0, 0);
        if (done) break;
        ++cut;
        EXPECT_TRUE(HoldsWholly(older));
        EXPECT_EQ(failing.writeErrors.at(0).first, "msg.nowrite");
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
    }
    EXPECT_GE(cut, 5u) << "each file's writes were cut";
}

// Behind a FUSE mount (a Windows partition through ntfs-3g), whose disk a flush of the whole
// file system need not reach, each file is flushed on its own: the switch writes the release
// whole there too, and back.
TEST_F(SwitcherTest, ASwitchBehindAFuseMountWritesTheReleaseWhole) {
    const TFiles older = {{"starcraft.exe", "old game"}, {"maps/one.scm", "old map"}};
    const TFiles newer = {{"starcraft.exe", "new game"},
                          {"patch.mpq", std::string(300000, 'n')},
                          {"maps/one.scm", "new map"}};
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    fs::remove_all(_game);
    Testing::CFuseMount mount(_dir / "below", _game);
    if (!mount.IsMounted()) GTEST_SKIP() << mount.Why();
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    EXPECT_TRUE(HoldsWholly(older));
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_TRUE(HoldsWholly(newer));
    EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.16.1");
    EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
    EXPECT_TRUE(ui.writeErrors.empty());
}

// A switch clears the leftovers of the names a switch writes (the files of every release of the
// volume, the game's program in any case, the renamed file's two names), each in its own
// folder, and no other file of that form: a player's "replay.tmp-31111-1" stays.
TEST_F(SwitcherTest, OnlyLeftoversOfNamesASwitchWritesAreCleared) {
    CVVolHandle patch = Patch(
        {{"1.15",
          {{"starcraft.exe", "old game"}, {"patch.mpq", "old data"}, {"maps/old.scm", "old map"}}},
         {"1.16.1",
          {{"starcraft.exe", "new game"},
           {"patch.mpq", "new data"},
           {"maps/one.scm", "new map"}}}});
    const std::string ended = EndedProcessId();
    const std::vector<std::string> cleared = {
        "patch.mpq.tmp-" + ended + "-0",     "STARCRAFT.EXE.tmp-" + ended + "-1",
        "maps/one.scm.tmp-" + ended + "-2",  "maps/old.scm.tmp-" + ended + "-3",
        "Install.exe.tmp-" + ended + "-4",   "broodwar.mpq.tmp-" + ended + "-5",
        "starcraft.exe.tmp-" + ended + "-6",
    };
    const std::vector<std::string> kept = {
        "maps/replay.tmp-" + ended + "-1",
        "save/notes.tmp-" + ended + "-12",
        "notes.tmp-" + ended + "-2024",
        "patch.mpq.bak.tmp-" + ended + "-1",
        "one.scm.tmp-" + ended + "-1",
        "maps/patch.mpq.tmp-" + ended + "-6",
        "save/starcraft.exe.tmp-" + ended + "-7",
    };
    for (const std::string& name : cleared)
        Put("Games/StarCraft/" + name, "left by a killed switch");
    for (const std::string& name : kept)
        Put("Games/StarCraft/" + name, "the player's");
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    for (const std::string& name : cleared)
        EXPECT_FALSE(fs::exists(_game / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(ReadFile(_game / name), "the player's") << name;
    // A switch killed while it wrote aside left the folder holding its release: a switch to that
    // release writes nothing and still clears them.
    for (const std::string& name : cleared)
        Put("Games/StarCraft/" + name, "left by a killed switch");
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    for (const std::string& name : cleared)
        EXPECT_FALSE(fs::exists(_game / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(ReadFile(_game / name), "the player's") << name;
}

// A game program that is none of the volume's releases (a player's own build) already reads as
// no release: it is never moved or removed. A switch cut short at any write leaves it in place;
// only a switch that gets to its end replaces it, last.
TEST_F(SwitcherTest, AProgramTheVolumeDoesNotHoldStaysUntilTheNewOneReplacesIt) {
    const TFiles newer = {{"starcraft.exe", "new game"},
                          {"a.dat", std::string(600000, 'b')},
                          {"patch.mpq", "new data"},
                          {"maps/one.scm", "new map"}};
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}}}, {"1.16.1", newer}});
    uint32_t interrupted = 0;
    for (uint32_t k = 1; k < 100; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        fs::remove_all(_game);
        Put("Games/StarCraft/starcraft.exe", "my own build");
        CFakeUI ui;
        Platform::IMPL::FailWritesAfter(k, ENOSPC);
        const bool cut = !SwitchRelease(Request("1.16.1"), *patch, ui);
        Platform::IMPL::FailWritesAfter(0, 0);
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
        if (!cut) {
            EXPECT_TRUE(HoldsWholly(newer));
            break;
        }
        ++interrupted;
        EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "my own build");
        EXPECT_FALSE(ReadsAsARelease());
    }
    EXPECT_GE(interrupted, 5u);
}

// Everything the switch wrote is on the disk before the game's program goes in: a flush that
// fails, of the files' data (before any takes its name) or of their entries (once all have
// it), leaves the old release whole and says nothing changed, or a folder without the program,
// which reads as no release, each file whole.
TEST_F(SwitcherTest, TheProgramGoesInOnlyOnceTheRestIsOnTheDisk) {
    CVVolHandle patch = TwoReleases();
    uint32_t before = 0, after = 0;
    for (int k = 1; k < 20; ++k) {
        SCOPED_TRACE("failing flush " + std::to_string(k));
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        CFakeUI failing;
        bool done = false;
        {
            CFlushLog log(0, k);
            done = SwitchRelease(Request("1.16.1"), *patch, failing);
        }
        if (done) break;
        ASSERT_EQ(failing.writeErrors.size(), 1u) << "the switch says so";
        EXPECT_EQ(failing.writeErrors[0].second.error, uint32_t(EIO));
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
        const std::string data = ReadFile(_game / "patch.mpq");
        EXPECT_TRUE(data == "old data" || data == "new data") << data;
        if (failing.writeErrors[0].first == "msg.nowrite") {
            ++before;
            EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");
            EXPECT_EQ(data, "old data");
            continue;
        }
        EXPECT_EQ(failing.writeErrors[0].first, "msg.writefailed");
        if (fs::exists(_game / "starcraft.exe")) { // the flush of its own entry failed
            EXPECT_TRUE(HoldsWholly({{"starcraft.exe", "new game"},
                                     {"patch.mpq", "new data"},
                                     {"maps/one.scm", "new map"}}));
            continue;
        }
        ++after;
        EXPECT_FALSE(ReadsAsARelease());
    }
    EXPECT_EQ(before, 3u) << "the flush of each file's data, the program's among them";
    EXPECT_EQ(after, 2u) << "the flush of each changed folder's entries";
}

// A switch flushes exactly what it wrote: the data of each file it wrote and the entries of each
// folder that changed, a folder that is a file system of its own (a mount on data/) among them;
// never a whole file system, whose other programs' data are not the switch's to wait for, and
// no file or folder it left as it was.
TEST_F(SwitcherTest, ASwitchFlushesWhatItWroteAndNothingElse) {
    const TFiles older = {{"starcraft.exe", "old game"},
                          {"patch.mpq", "old data"},
                          {"same.dat", "same"},
                          {"data/one.dat", "old one"},
                          {"maps/one.scm", "same map"}};
    const TFiles newer = {{"starcraft.exe", "new game"}, {"patch.mpq", "new data"},
                          {"same.dat", "same"},          {"data/one.dat", "new one"},
                          {"maps/one.scm", "same map"},  {"saves/new/first.sav", "a save"}};
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    fs::create_directories(_game / "data");
    const bool mounted =
        Testing::RunsAsRoot() && Block("mount -t tmpfs -o size=1m tmpfs " + Quoted(_game / "data"),
                                       "umount " + Quoted(_game / "data"));
    if (!mounted) std::cout << "data/ is no mount of its own: mounting a tmpfs needs root\n";
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    std::set<std::pair<uint64_t, uint64_t>> flushed;
    {
        CFlushLog log;
        ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
        flushed = log.Flushed();
    }
    EXPECT_TRUE(HoldsWholly(newer));
    const std::set<std::pair<uint64_t, uint64_t>> wanted = {EntryId(_game / "starcraft.exe"),
                                                            EntryId(_game / "patch.mpq"),
                                                            EntryId(_game / "data/one.dat"),
                                                            EntryId(_game / "saves/new/first.sav"),
                                                            EntryId(_game),
                                                            EntryId(_game / "data"),
                                                            EntryId(_game / "saves"),
                                                            EntryId(_game / "saves/new")};
    EXPECT_EQ(flushed, wanted);
    if (mounted) {
        EXPECT_NE(EntryId(_game / "data").first, EntryId(_game).first);
    }
}

// The game folder is moved away, and another folder put at its path, while the switch compares
// the folder with the release or flushes what it wrote: the switch goes on in the folder it
// holds, which gets the new release whole, and the folder now at the path is left alone, though
// it holds a file of the new release that the folder held lacks.
TEST_F(SwitcherTest, ASwitchWritesIntoTheFolderItHoldsWhereverItsPathLeads) {
    const TFiles older = {{"starcraft.exe", "old game"},
                          {"patch.mpq", "old data"},
                          {"maps/one.scm", "old map"}};
    const TFiles newer = {{"starcraft.exe", "new game"},
                          {"patch.mpq", "new data"},
                          {"maps/one.scm", "new map"},
                          {"saves/first.sav", "a save"}};
    const TFiles planted = {{"mine", "mine"}, {"patch.mpq", "new data"}};
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    const fs::path moved = _dir / "Games" / "Moved";
    for (const bool atFlush : {false, true}) {
        SCOPED_TRACE(atFlush ? "while it flushes" : "while it compares");
        fs::remove_all(moved);
        fs::create_directories(_game);
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        Swap().game = _game;
        Swap().moved = moved;
        Swap().planted = planted;
        Swap().armed = true;
        if (atFlush)
            Platform::IMPL::HookFlushes(&SwapAtFirstFlush);
        else
            ui.onStillBusy = [](bool) { SwapOnce(); };
        const bool switched = SwitchRelease(Request("1.16.1"), *patch, ui);
        Platform::IMPL::HookFlushes(nullptr);
        ASSERT_FALSE(Swap().armed) << "the switch never got there";
        EXPECT_TRUE(switched);
        EXPECT_TRUE(ui.writeErrors.empty());
        EXPECT_TRUE(HoldsWholly(newer, moved));
        EXPECT_TRUE(TemporaryNames(moved).empty());
        EXPECT_EQ(Testing::Names(_game), (std::vector<std::string>{"mine", "patch.mpq"}));
        EXPECT_TRUE(HoldsWholly(planted, _game));
        fs::remove_all(_game);
    }
}

// While the disk takes its time to flush (each flush held here for 300 ms), the switch keeps
// telling the busy note it is at work, so that a note held back comes up during the flush and
// not only after it.
TEST_F(SwitcherTest, TheBusyNoteIsToldWhileTheFlushWaits) {
    CVVolHandle patch = TwoReleases();
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    CFakeUI held;
    {
        CFlushLog log(300);
        ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, held));
    }
    EXPECT_GE(held.toldDuringFlush, 3) << "told every so often while the flushes were held";
    EXPECT_FALSE(held.busy);
}

// The note is asked for at once before the wait for a running game to end (asked while the game
// still runs); a comparison tells it between its pieces, so that a note held back comes up
// while a slow disk is read.
TEST_F(SwitcherTest, TheBusyNoteIsToldBeforeAndDuringALongWait) {
    {
        CVVolHandle patch = TwoReleases();
        CProcess& game = RunFake(_game / "starcraft.exe");
        CFakeUI ui;
        bool whileRunning = false;
        ui.onStillBusy = [&](bool waiting) {
            whileRunning = whileRunning || (waiting && !Ended(game));
        };
        ASSERT_TRUE(SwitchRelease(Request("1.15", true), *patch, ui));
        EXPECT_TRUE(Ended(game));
        EXPECT_TRUE(whileRunning) << "asked for before the game's end was waited for";
    }
    // Less than takes threads to compare: the switch's own thread compares every piece.
    const TFiles release = {{"starcraft.exe", "new game"},
                            {"BroodWar.mpq", std::string(7 << 20, 'b')}};
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}}}, {"1.16.1", release}});
    CFakeUI first;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, first));
    fs::remove(_game / "starcraft.exe"); // no release: every file is compared
    CFakeUI ui;
    int beforeWriting = 0;
    ui.onStillBusy = [&](bool) { beforeWriting += TemporaryNames().empty() ? 1 : 0; };
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_GE(beforeWriting, int((7 << 20) / CDiskMatches::kPieceSize))
        << "told between the pieces compared";
    EXPECT_TRUE(HoldsWholly(release));
}

// A release whose files and folders would take more file entries than the disk has left (a
// tmpfs with few inodes, plenty of space) is refused before the first change, naming how many it
// needs and how many are left; one that fits is written.
TEST_F(SwitcherTest, AReleaseThatNeedsMoreFileEntriesThanAreLeftIsRefusedUntouched) {
    TFiles many = {{"starcraft.exe", "new game"}};
    for (int i = 0; i < 12; ++i)
        many["maps/set" + std::to_string(i % 4) + "/map" + std::to_string(i) + ".scm"] = "map";
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}, {"patch.mpq", "old"}}},
                               {"1.16.1", many},
                               {"1.16.0", {{"starcraft.exe", "other game"}, {"patch.mpq", "x"}}}});
    if (!Testing::RunsAsRoot() ||
        !Block("mount -t tmpfs -o size=16m,nr_inodes=64 tmpfs " + Quoted(_game),
               "umount " + Quoted(_game))) {
        std::cout << "skipped: mounting a tmpfs needs root\n";
        return;
    }
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    // The player's files take all but 8 of the disk's entries.
    fs::create_directories(_game / "saves");
    for (int i = 0;; ++i) {
        Platform::FOLDER_ROOM room;
        ASSERT_TRUE(Platform::GetFolderRoom(_game.c_str(), room));
        if (room.entries <= 8) break;
        Put("Games/StarCraft/saves/" + std::to_string(i) + ".sav", "s");
    }
    const WRITE_FAILURE failure = RefusedForRoom(*patch, "1.16.1", ui);
    EXPECT_EQ(failure.neededEntries, 12u + 5u + 1u) << "12 maps, 5 folders and the program";
    EXPECT_EQ(failure.roomEntries, 8u);
    EXPECT_EQ(failure.needed, 0u) << "the space would do";
    EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");

    EXPECT_TRUE(SwitchRelease(Request("1.16.0"), *patch, ui)) << "a release that fits";
    EXPECT_EQ(ui.writeErrors.size(), 1u);
}

// A file that already holds the release's bytes is left as it is (the same entry, a piece at a
// time compared); one that differs is written anew however alike it looks (a player's edit of
// the same size and time), a link is replaced by the file, and the program is always written.
TEST_F(SwitcherTest, FilesThatHoldTheReleasesBytesAreNotWrittenAgain) {
    const std::string shared(700000, 's');
    const TFiles release = {{"starcraft.exe", "new game"}, {"shared.dat", shared},
                            {"maps/one.scm", "same map"},  {"edited.dat", shared},
                            {"linked.dat", "linked"},      {"patch.mpq", "new data"}};
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}}}, {"1.16.1", release}});
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    for (const char* name : {"starcraft.exe", "shared.dat", "maps/one.scm"})
        fs::create_hard_link(_game / name, _dir / (fs::path(name).filename().string() + ".link"));
    // An edit of one byte far into the file, its size and time kept.
    const fs::file_time_type time = fs::last_write_time(_game / "edited.dat");
    std::string edited = shared;
    edited[650000] = 'x';
    fs::remove(_game / "edited.dat");
    Put("Games/StarCraft/edited.dat", edited);
    fs::last_write_time(_game / "edited.dat", time);
    fs::remove(_game / "linked.dat");
    Put("outside.dat", "linked");
    fs::create_symlink(_dir / "outside.dat", _game / "linked.dat");
    Put("Games/StarCraft/starcraft.exe", "mine"); // no release: the switch writes

    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_TRUE(HoldsWholly(release));
    EXPECT_EQ(fs::hard_link_count(_game / "shared.dat"), 2u) << "written again";
    EXPECT_EQ(fs::hard_link_count(_game / "maps" / "one.scm"), 2u) << "written again";
    EXPECT_EQ(fs::hard_link_count(_game / "starcraft.exe"), 1u) << "the program goes in last";
    EXPECT_FALSE(fs::is_symlink(_game / "linked.dat"));
    EXPECT_EQ(ReadFile(_dir / "outside.dat"), "linked");
    EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
}

// Bytes that deflate stores as they are, with a run of text that it compresses.
std::string MixedBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = i % 700000 < 200000 ? "release notes "[i % 14] : char(random());
    return bytes;
}

// Releases large enough to be compared on several threads, a piece at a time: the files that
// hold their bytes stay (the same entries), and one that differs anywhere, in its first or last
// piece or in its size, is written anew; the folder then holds the release byte for byte.
TEST_F(SwitcherTest, LargeFilesAreComparedSideBySideAndOnlyThoseThatDifferAreWritten) {
    const TFiles release = {{"starcraft.exe", "new game"},
                            {"BroodWar.mpq", MixedBytes(5 << 20, 1)},
                            {"patch_rt.mpq", MixedBytes(3 << 20, 2)},
                            {"maps/big.scm", MixedBytes(2 << 20, 3)},
                            {"first.dat", MixedBytes(2 << 20, 4)},
                            {"last.dat", MixedBytes(2 << 20, 5)},
                            {"size.dat", MixedBytes(1 << 20, 6)}};
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}}}, {"1.16.1", release}});
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    for (const char* name : {"BroodWar.mpq", "patch_rt.mpq", "maps/big.scm"})
        fs::create_hard_link(_game / name, _dir / (fs::path(name).filename().string() + ".link"));
    auto edit = [&](const char* name, size_t at) {
        std::string bytes = release.at(name);
        if (at < bytes.size())
            bytes[at] ^= 1;
        else
            bytes.push_back('x');
        fs::remove(_game / name);
        Put(fs::path("Games/StarCraft") / name, bytes);
    };
    edit("first.dat", 0);
    edit("last.dat", (2 << 20) - 1);
    edit("size.dat", 1 << 20);
    fs::remove(_game / "starcraft.exe"); // no release: the switch writes

    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_TRUE(HoldsWholly(release));
    for (const char* name : {"BroodWar.mpq", "patch_rt.mpq", "maps/big.scm"})
        EXPECT_EQ(fs::hard_link_count(_game / name), 2u) << name << " written again";
    EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
}

// A folder in which no file can be made or written is refused before anything is touched: no
// game is ended and nothing written, moved or left behind; the box names the folder and why.
TEST_F(SwitcherTest, AFolderThatCannotBeWrittenIsRefusedUntouched) {
    CVVolHandle patch = TwoReleases();
    const BLOCK_CASE cases[] = {
        {"a full disk", EBlock::FullDisk, ENOSPC},
        {"a read-only mount", EBlock::ReadOnlyMount, EROFS},
        {"a locked folder", EBlock::Locked, EPERM},
        {"no permission", EBlock::NoPermission, EACCES},
        {"a folder that cannot be listed", EBlock::Unlistable, EACCES},
    };
    for (const BLOCK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.block == EBlock::FullDisk && !MountTinyDisk(_game)) {
            std::cout << "skipped \"" << c.what << "\": mounting a tmpfs needs root\n";
            continue;
        }
        CFakeUI ui;
        // Quiet: the editor of a case skipped after its start is ended here.
        ASSERT_TRUE(SwitchRelease(Request("1.15", true), *patch, ui));
        CProcess& editor = RunFake(_game / "staredit.exe");
        const std::map<std::string, FILE_STAMP> unblocked = TreeStamps();
        if (!Apply(c, _game)) continue;
        // A folder that cannot be listed is looked into once it can be again.
        const bool unlistable = c.block == EBlock::Unlistable;
        const std::map<std::string, FILE_STAMP> before = unlistable ? unblocked : TreeStamps();
        const fs::file_time_type folderTime = fs::last_write_time(_game);
        EXPECT_FALSE(SwitchRelease(Request("1.16.1", true), *patch, ui));
        if (!unlistable) {
            EXPECT_EQ(TreeStamps(), before);
        }
        EXPECT_EQ(fs::last_write_time(_game), folderTime) << "not even a probe was written";
        EXPECT_FALSE(Ended(editor)) << "no game is ended";
        editor.Terminate(0);
        editor.Wait();
        Unblock();
        if (unlistable) {
            EXPECT_EQ(TreeStamps(), before);
        }
        ASSERT_EQ(ui.writeErrors.size(), 1u);
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(ui.writeErrors[0].second, (WRITE_FAILURE{W(_game), c.error}));
        EXPECT_EQ(ui.busyShown, 1) << "only the first switch's note";
    }
}

// A game program locked against changes, which could neither go aside nor be replaced, is seen
// before anything is written: the box says the folder cannot be written, naming the file and
// why, and the folder is as it was, entries, times and all.
TEST_F(SwitcherTest, AFailureBeforeTheFirstChangeSaysNothingWasChanged) {
    CVVolHandle patch = TwoReleases();
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    const BLOCK_CASE locked{"a locked game program", EBlock::Locked, EPERM};
    if (!Apply(locked, _game / "starcraft.exe")) return;
    const std::map<std::string, FILE_STAMP> before = TreeStamps();
    const fs::file_time_type folderTime = fs::last_write_time(_game);
    EXPECT_FALSE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_EQ(TreeStamps(), before);
    EXPECT_EQ(fs::last_write_time(_game), folderTime);
    Unblock();
    ASSERT_EQ(ui.writeErrors.size(), 1u);
    EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
    EXPECT_EQ(ui.writeErrors[0].second, (WRITE_FAILURE{W(_game / "starcraft.exe"), EPERM}));
    EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");
}

// A release whose files would not fit in the room its disk has left is refused before the
// first change, with the room it needs and the room there is; one that fits is written.
TEST_F(SwitcherTest, AReleaseThatCannotFitIsRefusedUntouched) {
    const std::string big = MixedBytes(600 << 10, 7);
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old game"}, {"patch.mpq", "old"}}},
                               {"1.16.1", {{"starcraft.exe", "new game"}, {"patch.mpq", big}}},
                               {"1.16.0", {{"starcraft.exe", "other game"}, {"patch.mpq", "x"}}}});
    if (!MountTinyDisk(_game)) {
        std::cout << "skipped: mounting a tmpfs needs root\n";
        return;
    }
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    Put("Games/StarCraft/save.dat", std::string(600 << 10, 's')); // the player's, in the room
    const WRITE_FAILURE failure = RefusedForRoom(*patch, "1.16.1", ui);
    EXPECT_GE(failure.needed, big.size() + 8);
    EXPECT_LT(failure.room, failure.needed);
    EXPECT_GT(failure.room, 0u) << "short of room, not without any";
    EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");

    EXPECT_TRUE(SwitchRelease(Request("1.16.0"), *patch, ui)) << "a release that fits";
    EXPECT_EQ(ui.writeErrors.size(), 1u);
}

// A folder of the game that is a file system of its own (a small disk mounted on data/) is
// refused for its own room, naming it, however much room the game folder's disk has.
TEST_F(SwitcherTest, AFolderOnAFileSystemOfItsOwnIsRefusedForItsOwnRoom) {
    const std::string big = MixedBytes(600 << 10, 8);
    CVVolHandle patch = Patch(
        {{"1.15", {{"starcraft.exe", "old game"}, {"data/patch.mpq", "old"}}},
         {"1.16.1", {{"starcraft.exe", "new game"}, {"data/one.mpq", big}, {"data/two.mpq", big}}},
         {"1.16.0", {{"starcraft.exe", "other game"}, {"data/patch.mpq", big}}}});
    fs::create_directories(_game / "data");
    if (!MountTinyDisk(_game / "data")) {
        std::cout << "skipped: mounting a tmpfs needs root\n";
        return;
    }
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    const WRITE_FAILURE failure =
        RefusedForRoom(*patch, "1.16.1", ui, (_game / "data").string() + "/");
    EXPECT_GE(failure.needed, 2 * big.size());
    EXPECT_LT(failure.room, failure.needed);
    EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");

    EXPECT_TRUE(SwitchRelease(Request("1.16.0"), *patch, ui)) << "a release that fits";
    EXPECT_EQ(ui.writeErrors.size(), 1u);
}

// A file that cannot be written beside its target, or cannot take its name before any other
// has, stops the switch before anything a player sees has changed, and the program goes on: the
// box says the folder cannot be written, naming the file and why; the folder holds the old
// release whole, with its program, and the folders the switch made are gone again; once the
// cause is gone the next switch writes the release whole.
TEST_F(SwitcherTest, AFileThatCannotBeWrittenLeavesTheFolderAsItWasAndSaysWhich) {
    const TFiles older = {
        {"starcraft.exe", "old game"}, {"patch.mpq", "old data"}, {"maps/one.scm", "old map"}};
    const TFiles newer = {{"starcraft.exe", "new game"},
                          {"patch.mpq", "new data"},
                          {"maps/one.scm", "new map"},
                          {"saves/new/first.sav", "a save"}};
    CVVolHandle patch = Patch({{"1.15", older}, {"1.16.1", newer}});
    const struct {
        BLOCK_CASE how;
        const char* blocked; // what is blocked, in the game folder
        const char* file;    // the file the box names
    } cases[] = {
        // The first write, of patch.mpq, the first file written.
        {{"a disk full part way", EBlock::FillingDisk, ENOSPC}, "", "patch.mpq"},
        {{"a locked file", EBlock::Locked, EPERM}, "patch.mpq", "patch.mpq"},
        {{"a locked folder below", EBlock::Locked, EPERM}, "maps", "maps/one.scm"},
        {{"a read-only mount below", EBlock::ReadOnlyMount, EROFS}, "maps", "maps/one.scm"},
        {{"no permission below", EBlock::NoPermission, EACCES}, "maps", "maps/one.scm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how.what);
        fs::remove_all(_game);
        fs::create_directories(_game);
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        const std::map<std::string, FILE_STAMP> before = TreeStamps(false);
        if (!Apply(c.how, _game / c.blocked)) continue;
        EXPECT_FALSE(SwitchRelease(Request("1.16.1"), *patch, ui));
        Unblock();
        ASSERT_EQ(ui.writeErrors.size(), 1u);
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(ui.writeErrors[0].second, (WRITE_FAILURE{W(_game / c.file), c.how.error}));
        EXPECT_FALSE(ui.shownWhileBusy);
        EXPECT_EQ(TreeStamps(false), before) << "no entry made, replaced or removed";
        EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});

        EXPECT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
        EXPECT_TRUE(HoldsWholly(newer));
        EXPECT_EQ(ui.writeErrors.size(), 1u);
    }
}

// A volume that does not give what it holds stops the switch before the first rename, so the
// folder is as it was: a file whose block cannot be read, named in the box, and the folder it
// would have gone to made and removed again; a game program whose bytes are not those whose
// digest the volume keeps for it (a changed byte), which never takes the program's name.
TEST_F(SwitcherTest, ADamagedVolumeLeavesTheFolderAsItWas) {
    const TFiles older = {{"starcraft.exe", "old game"}, {"patch.mpq", "old data"}};
    {
        SCOPED_TRACE("a block that cannot be read");
        Testing::CMapVolume damaged;
        damaged.AddFile(u"1.16.1\\starcraft.exe"_wx, "new game");
        damaged.AddFile(u"1.16.1\\patch.mpq"_wx, "new data");
        damaged.AddFile(u"1.16.1\\maps\\one.scm"_wx, "new map").failAfter = 0;
        for (const auto& [path, bytes] : older)
            Put("Games/StarCraft/" + path, bytes);
        const std::map<std::string, FILE_STAMP> before = TreeStamps(false);
        CFakeUI ui;
        EXPECT_FALSE(SwitchRelease(Request("1.16.1"), damaged, ui));
        ASSERT_EQ(ui.writeErrors.size(), 1u);
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(Text8(ui.writeErrors[0].second.path), (_game / "maps" / "one.scm").string());
        EXPECT_EQ(TreeStamps(false), before);
        EXPECT_FALSE(fs::exists(_game / "maps")) << "the folder made for it is gone";
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("a changed byte of the program");
        const std::string program = "the program of release 1.16.1, stored as it is";
        Tools::PACK_OPTIONS plain;
        plain.compAlgm = Crypto::kNoAlgorithm;
        CVVolHandle patch =
            Patch({{"1.15", older}, {"1.16.1", {{"starcraft.exe", program}, {"patch.mpq", "new"}}}},
                  plain);
        patch = CVVolHandle();
        _volume = CVVolHandle();
        std::string volume = ReadFile(_dir / "volume");
        const size_t at = volume.find(program);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(volume.find(program, at + 1), std::string::npos);
        volume[at + 20] ^= 1;
        Put("volume", volume);
        _volume = Tools::OpenPackedVolume(W(_dir / "volume"));
        patch = _volume->OpenDir(u"patch"_wx);
        fs::remove_all(_game);
        fs::create_directories(_game);
        CFakeUI ui;
        ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
        const std::map<std::string, FILE_STAMP> before = TreeStamps(false);
        EXPECT_FALSE(SwitchRelease(Request("1.16.1"), *patch, ui));
        ASSERT_EQ(ui.writeErrors.size(), 1u);
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(Text8(ui.writeErrors[0].second.path), (_game / "starcraft.exe").string());
        EXPECT_EQ(TreeStamps(false), before);
        EXPECT_EQ(Text8(DetectGameVersion(W(_game), *_volume).version), "1.15");
        EXPECT_EQ(TemporaryNames(), std::vector<std::string>{});
    }
}

// A game program that is neither a regular file nor a link to one is refused before any game is
// ended or any file written, the box naming it; what it holds is the player's and stays.
TEST_F(SwitcherTest, AGameProgramThatIsNoFileIsRefusedUntouched) {
    CVVolHandle patch = TwoReleases();
    const fs::path program = _game / "starcraft.exe";
    const struct {
        const char* what;
        std::function<void()> make;
        uint32_t error;
    } cases[] = {
        {"a folder", [&] { Put("Games/StarCraft/starcraft.exe/saves/mine.sav", "mine"); }, EISDIR},
        {"a named pipe", [&] { ASSERT_TRUE(Testing::MakePipe(program)); }, EINVAL},
        {"a link to a folder",
         [&] {
             fs::create_directories(_dir / "elsewhere");
             fs::create_directory_symlink(_dir / "elsewhere", program);
         },
         EISDIR},
        {"a link to nothing", [&] { fs::create_symlink(_dir / "nothing", program); }, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(_game);
        fs::remove_all(_dir / "elsewhere");
        Put("Games/StarCraft/patch.mpq", "old data");
        c.make();
        CProcess& editor = RunFake(_game / "staredit.exe");
        const std::vector<std::string> names = Testing::Names(_game);
        const FILE_STAMP data = Stamp(_game / "patch.mpq");
        const fs::file_time_type folderTime = fs::last_write_time(_game);
        CFakeUI ui;
        EXPECT_FALSE(SwitchRelease(Request("1.16.1", true), *patch, ui));
        EXPECT_FALSE(Ended(editor)) << "no game is ended";
        editor.Terminate(0);
        editor.Wait();
        EXPECT_EQ(Testing::Names(_game), names);
        EXPECT_EQ(Stamp(_game / "patch.mpq"), data);
        EXPECT_EQ(fs::last_write_time(_game), folderTime) << "nothing made or removed";
        ASSERT_EQ(ui.writeErrors.size(), 1u);
        EXPECT_EQ(ui.writeErrors[0].first, "msg.nowrite");
        EXPECT_EQ(ui.writeErrors[0].second, (WRITE_FAILURE{W(program), c.error}));
        if (fs::is_directory(program) && !fs::is_symlink(program)) {
            EXPECT_EQ(ReadFile(program / "saves" / "mine.sav"), "mine") << "what it holds stays";
        }
    }
}

// The release is checked whole before any game ends or any file is written: every entry's
// name, and the game's program at its top.
TEST_F(SwitcherTest, AReleaseThatCannotBeWrittenWholeIsRefusedFirst) {
    struct {
        const char* what;
        const char* folder; // where the bad entry goes, "" for the release's top
        const char16_t* name;
        bool file;
    } cases[] = {
        {"a drive name", "", u"C:x", true},
        {"a drive name below", "maps", u"d:map.scm", true},
        {"a folder of a drive name", "", u"c:maps", false},
        {"a parent", "maps", u"..", false},
        {"a separator", "", u"a\\b", true},
        {"a slash in a folder's name", "maps", u"x/y", false},
        {"no game program", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Testing::CMapVolume patch;
        patch.AddFile(u"1.16.1\\maps\\one.scm"_wx, "map");
        patch.AddFile(u"1.16.1\\patch.mpq"_wx, "data");
        if (c.folder) {
            patch.AddFile(u"1.16.1\\starcraft.exe"_wx, "new game");
            Testing::MAP_DIR& dir = patch.AddDir(u"1.16.1\\"_wx + W(fs::path(c.folder)));
            const wstringEx name(c.name);
            if (c.file)
                dir.files.emplace_back(name, std::make_shared<Testing::MAP_FILE>());
            else
                dir.dirs.emplace_back(name, std::make_shared<Testing::MAP_DIR>());
        }
        fs::remove_all(_game);
        Put("Games/StarCraft/starcraft.exe", "old game");
        CProcess& running = RunFake(_game / "staredit.exe");
        const std::vector<std::string> before = Testing::Names(_game);
        CFakeUI ui;
        EXPECT_FALSE(SwitchRelease(Request("1.16.1", true), patch, ui));
        EXPECT_EQ(ui.errors, std::vector<std::string>{"msg.invver"});
        EXPECT_FALSE(Ended(running)) << "no game is ended";
        EXPECT_EQ(Testing::Names(_game), before);
        EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "old game");
        running.Terminate(0);
        running.Wait();
    }
}

// --- the renamed file ---------------------------------------------------------------------------

TEST(ReleaseNameTest, NewNameFromTheMinorAndThirdNumbers) {
    struct {
        const char* release;
        bool newName;
    } cases[] = {{"1.08b", false}, {"1.14", false},   {"1.15", false},   {"1.15.2", false},
                 {"1.15.3", true}, {"1.15.4", false}, {"1.15.03", true}, {"1.16.0", true},
                 {"1.16.1", true}, {"1.16", true},    {"1.20b", true},   {"2", false},
                 {"", false},      {"1", false},      {"1.x.3", false}};
    for (const auto& c : cases)
        EXPECT_EQ(UsesNewReleaseName(W(fs::path(c.release))), c.newName) << c.release;
}

TEST_F(SwitcherTest, TheDataFileIsRenamedBothWaysWhenItIsThere) {
    CVVolHandle patch = Patch({{"1.15", {{"starcraft.exe", "old"}}},
                               {"1.15.3", {{"starcraft.exe", "mid"}}},
                               {"1.16.1", {{"starcraft.exe", "new"}}}});
    Put("Games/StarCraft/BroodWar.mpq", "the data");
    CFakeUI ui;
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "Install.exe"), "the data");
    EXPECT_FALSE(fs::exists(_game / "BroodWar.mpq"));
    ASSERT_TRUE(SwitchRelease(Request("1.15.3"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "BroodWar.mpq"), "the data");
    EXPECT_FALSE(fs::exists(_game / "Install.exe"));
    ASSERT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "BroodWar.mpq"), "the data");

    fs::remove(_game / "BroodWar.mpq");
    ASSERT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    EXPECT_FALSE(fs::exists(_game / "Install.exe"));
    EXPECT_FALSE(fs::exists(_game / "BroodWar.mpq"));
}

// Into a name that is taken nothing is renamed: both files stay as they were, and the log says
// why.
TEST_F(SwitcherTest, TheDataFileIsNotRenamedOverAnotherFile) {
    CVVolHandle patch =
        Patch({{"1.15", {{"starcraft.exe", "old"}}}, {"1.16.1", {{"starcraft.exe", "new"}}}});
    class CRecords : public ILogSink {
    public:
        bool Write(CTimeStamp, int32_t, const wstringEx& channel, const wstringEx& text) override {
            texts.push_back(Text8(channel) + ": " + Text8(text));
            return true;
        }
        void Flush() override {}
        void OnLoggingThreadEnd() override {}
        std::vector<std::string> texts;
    };
    auto records = std::make_shared<CRecords>();
    auto logger = std::make_shared<CLogger>(0, 4096);
    logger->AddSink(records);
    IMPL::InstallLogger(logger);
    Put("Games/StarCraft/Install.exe", "the data");
    Put("Games/StarCraft/broodwar.mpq", "other data");
    CFakeUI ui;
    const bool switched = SwitchRelease(Request("1.16.1"), *patch, ui);
    const bool back = SwitchRelease(Request("1.15"), *patch, ui);
    IMPL::InstallLogger(nullptr);
    EXPECT_TRUE(switched);
    EXPECT_TRUE(back);
    EXPECT_EQ(ReadFile(_game / "Install.exe"), "the data");
    EXPECT_EQ(ReadFile(_game / "broodwar.mpq"), "other data");
    ASSERT_EQ(records->texts.size(), 2u);
    EXPECT_NE(records->texts[0].find("Install.exe"), std::string::npos) << records->texts[0];
    EXPECT_NE(records->texts[0].find("BroodWar.mpq"), std::string::npos) << records->texts[0];
}

// A name taken by a link to nothing is taken all the same: the rule leaves both, and the
// switch is done.
TEST_F(SwitcherTest, TheDataFileIsNotRenamedOverALinkToNothing) {
    CVVolHandle patch =
        Patch({{"1.15", {{"starcraft.exe", "old"}}}, {"1.16.1", {{"starcraft.exe", "new"}}}});
    Put("Games/StarCraft/Install.exe", "the data");
    fs::create_symlink(_dir / "nothing", _game / "BroodWar.mpq");
    CFakeUI ui;
    EXPECT_TRUE(SwitchRelease(Request("1.16.1"), *patch, ui));
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "new");
    EXPECT_EQ(ReadFile(_game / "Install.exe"), "the data");
    EXPECT_TRUE(fs::is_symlink(_game / "BroodWar.mpq"));
}

// --- running games ----------------------------------------------------------------------------

TEST_F(SwitcherTest, QuietEndsEveryGameAndEditorOfTheFolderOnly) {
    CVVolHandle patch = TwoReleases();
    CProcess* inFolder[] = {&RunFake(_game / "starcraft.exe"), &RunFake(_game / "StarCraft.exe"),
                            &RunFake(_game / "STARCRAFT.EXE"), &RunFake(_game / "staredit.exe")};
    CProcess& other = RunFake(_game / "other.exe");
    CProcess& elsewhere = RunFake(_dir / "Games" / "Other" / "starcraft.exe");
    CProcess& below = RunFake(_game / "maps" / "starcraft.exe");
    CFakeUI ui;
    EXPECT_TRUE(SwitchRelease(Request("1.15", true), *patch, ui));
    EXPECT_EQ(ui.questions, 0);
    for (CProcess* p : inFolder)
        EXPECT_TRUE(Ended(*p));
    EXPECT_FALSE(Ended(other));
    EXPECT_FALSE(Ended(elsewhere));
    EXPECT_FALSE(Ended(below)) << "a sub-folder is another folder";
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "old game");
}

TEST_F(SwitcherTest, NotQuietAsksForEachGameAndANoLeavesEverything) {
    CVVolHandle patch = TwoReleases();
    CProcess& first = RunFake(_game / "starcraft.exe");
    CProcess& second = RunFake(_game / "staredit.exe");
    {
        CFakeUI ui;
        ui.answers = {false};
        EXPECT_FALSE(SwitchRelease(Request("1.15"), *patch, ui));
        EXPECT_EQ(ui.questions, 1);
        EXPECT_TRUE(ui.askedWhileBusy);
        EXPECT_FALSE(ui.busy);
        EXPECT_FALSE(Ended(first));
        EXPECT_FALSE(Ended(second));
        EXPECT_EQ(fs::file_size(_game / "starcraft.exe"), fs::file_size("/bin/sleep"));
        EXPECT_FALSE(fs::exists(_game / "patch.mpq"));
    }
    CFakeUI ui;
    ui.answers = {true, true};
    EXPECT_TRUE(SwitchRelease(Request("1.15"), *patch, ui));
    EXPECT_EQ(ui.questions, 2);
    EXPECT_TRUE(Ended(first));
    EXPECT_TRUE(Ended(second));
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "old game");
}

// The folder is a path: its "*" or "?" widens nothing.
TEST_F(SwitcherTest, AFolderNamedWithWildcardsIsNoPattern) {
    for (const char* name : {"Star*", "Sta?Craft", "[S]tar"}) {
        const fs::path folder = _dir / name;
        const fs::path near = _dir / (std::string(name) == "[S]tar" ? "S" : "StarCraft");
        CProcess& inside = RunFake(folder / "starcraft.exe");
        CProcess& beside = RunFake(near / "starcraft.exe");
        std::vector<PROCESS_MATCH> found = FindRunningGames(W(folder));
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(Testing::Text(found[0].path), Testing::Text(W(folder / "starcraft.exe")));
        inside.Terminate(0);
        inside.Wait();
        beside.Terminate(0);
        beside.Wait();
    }
}

// A game that Wine runs is found however it was started: by a Windows path through the
// prefix's drive, by its Unix path, and with the folder given through a link.
TEST_F(SwitcherTest, GamesRunByWineAreFoundByTheirFile) {
    const fs::path prefix = MakeWinePrefix();
    fs::copy_file("/bin/sleep", _game / "StarCraft.exe");
    const uint32_t windows = RunUnderFakeWine("C:\\games\\starcraft\\starcraft.exe", prefix);
    const uint32_t unix = RunUnderFakeWine((_game / "StarCraft.exe").string(), prefix);
    fs::create_directory_symlink(_game, _dir / "Linked");
    for (const fs::path& folder : {_game, _dir / "Linked", _dir / "GAMES" / "starcraft"}) {
        EXPECT_EQ(RunningGameIds(folder), Sorted({windows, unix})) << folder;
    }
}

// Folders are told apart as the system names them: ~/Games/sc and ~/Games/SC are two folders,
// and a switch ends only the games of its own. A game started by Wine through a Windows path
// spelled in another case is still found: the path resolves to the file it names.
TEST_F(SwitcherTest, FoldersThatDifferInCaseOnlyAreTwoFolders) {
    CVVolHandle patch = TwoReleases();
    const fs::path lower = _dir / "Games" / "sc", upper = _dir / "Games" / "SC";
    CProcess& inLower = RunFake(lower / "starcraft.exe");
    const uint32_t lowerId = _lastId;
    CProcess& inUpper = RunFake(upper / "starcraft.exe");
    const fs::path prefix = MakeWinePrefix();
    const uint32_t byWine = RunUnderFakeWine("C:\\GAMES\\sc\\starcraft.exe", prefix);

    EXPECT_EQ(RunningGameIds(lower), Sorted({lowerId, byWine}));

    CFakeUI ui;
    EXPECT_TRUE(SwitchRelease(SWITCH_REQUEST{u"1.15"_wx, W(lower), true}, *patch, ui));
    EXPECT_TRUE(Ended(inLower));
    EXPECT_FALSE(Ended(inUpper)) << "the game of the other folder runs on";
    EXPECT_EQ(ReadFile(lower / "starcraft.exe"), "old game");
    EXPECT_EQ(fs::file_size(upper / "starcraft.exe"), fs::file_size("/bin/sleep"));
}

// A game that Wine is still starting names Wine's loader first and itself after it, and before
// that its launcher script runs in a shell: a quiet switch ends it in either state before it
// writes, as it ends one that has long been running.
TEST_F(SwitcherTest, AGameThatWineIsStillStartingIsEndedToo) {
    CVVolHandle patch = TwoReleases();
    const fs::path prefix = MakeWinePrefix();
    const std::vector<Platform::PROCESS> starting =
        Testing::StartGamesWineIsStarting(_dir / "bin", "C:\\Games\\StarCraft\\starcraft.exe",
                                          {"WINEPREFIX=" + prefix.string()}, "WINEPREFIX");
    _spawned.insert(_spawned.end(), starting.begin(), starting.end());
    CFakeUI ui;
    EXPECT_TRUE(SwitchRelease(Request("1.15", true), *patch, ui));
    EXPECT_TRUE(ui.errors.empty());
    for (const Platform::PROCESS& process : starting)
        EXPECT_EQ(Platform::WaitProcess(process, 0), Platform::EWaitResult::Signaled)
            << process.pid << " runs on";
    EXPECT_EQ(ReadFile(_game / "starcraft.exe"), "old game");
}

// --- starting the game --------------------------------------------------------------------------

TEST_F(SwitcherTest, StartingNeedsTheFolderAndItsGame) {
    CFakeUI ui;
    EXPECT_FALSE(StartGame(W(_dir / "none"), ui));
    EXPECT_FALSE(StartGame(W(_game), ui));
    EXPECT_FALSE(StartGame({}, ui));
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"msg.invpath", "msg.invpath", "msg.invpath"}));
}

// The game starts in its own folder; a Windows program through the Wine launcher.
TEST_F(SwitcherTest, TheGameStartsInItsFolderThroughWine) {
    const fs::path record = _dir / "record";
    const fs::path bin = _dir / "bin";
    Put("bin/wine", "#!/bin/sh\n{ pwd; echo \"$@\"; } > '" + record.string() + ".tmp'\n/bin/mv '" +
                        record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(bin / "wine", fs::perms::owner_all);
    Put("Games/StarCraft/StarCraft.exe", "MZ a Windows program");
    CEnvVar path("PATH", bin.string());
    CEnvVar noWine("WINE", nullptr);
    CFakeUI ui;
    ASSERT_TRUE(StartGame(W(_game), ui));
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(record), _game.string() + "\n" + (_game / "StarCraft.exe").string() + "\n");
    EXPECT_TRUE(ui.errors.empty());
}

// A start that fails tells why, with Wine's launcher judged as the start looks for it: $WINE as
// given, else "wine" in PATH, never in the current folder unless PATH names it. The program
// goes on: nothing is raised.
TEST_F(SwitcherTest, AGameThatCannotStartSaysWhyWithoutRaising) {
    using R = START_FAILURE::EReason;
    const fs::path bin = _dir / "bin", here = _dir / "here";
    Put("bin/other", "");
    Put("here/wine", "#!/bin/sh\necho started >> '" + (_dir / "started").string() + "'\n");
    fs::permissions(here / "wine", fs::perms::owner_all);
    Put("unrunnable/wine", "#!/bin/sh\n");
    struct CASE {
        const char* what;
        const char* wine;     // null: unset
        std::string path;     // PATH
        const char* game;     // the game program's bytes
        START_FAILURE::EReason reason;
        std::string launcher; // for WineNotFound
        uint32_t error;       // for System
    } cases[] = {
        {"no wine in PATH", nullptr, bin.string(), "MZ a Windows game", R::NoWine, "", ENOENT},
        {"an empty WINE is none", "", bin.string(), "MZ a Windows game", R::NoWine, "", ENOENT},
        {"a wine only in our current folder", nullptr, bin.string(), "MZ a Windows game",
         R::NoWine, "", ENOENT},
        // The game starts in its own folder: PATH's empty entry is that one, not ours.
        {"an empty PATH entry and a wine in our folder", nullptr, bin.string() + ":",
         "MZ a Windows game", R::NoWine, "", ENOENT},
        {"WINE names a missing file", "/no/such/wine", bin.string(), "MZ a Windows game",
         R::WineNotFound, "/no/such/wine", ENOENT},
        {"WINE names a program not in PATH", "wine-none", bin.string() + ":" + here.string(),
         "MZ a Windows game", R::WineNotFound, "wine-none", ENOENT},
        {"a wine that cannot run", nullptr, (_dir / "unrunnable").string(), "MZ a Windows game",
         R::System, "", EACCES},
        {"a program of this system that cannot run", nullptr, bin.string(), "not a program",
         R::System, "", EACCES},
    };
    const fs::path saved = fs::current_path();
    fs::current_path(here);
    for (const CASE& c : cases) {
        fs::remove(_game / "starcraft.exe");
        Put("Games/StarCraft/starcraft.exe", c.game);
        CEnvVar path("PATH", c.path);
        CEnvVar wine("WINE", c.wine);
        CFakeUI ui;
        EXPECT_NO_THROW(EXPECT_FALSE(StartGame(W(_game), ui))) << c.what;
        const START_FAILURE expected{W(_game / "starcraft.exe"), c.reason,
                                     c.launcher.empty() ? wstringEx() : W(c.launcher), c.error};
        ASSERT_EQ(ui.startErrors.size(), 1u) << c.what;
        const START_FAILURE& got = ui.startErrors[0];
        EXPECT_EQ(Ascii(Testing::Text(got.program)), Ascii(Testing::Text(expected.program))) << c.what;
        EXPECT_EQ(got.reason, expected.reason) << c.what;
        EXPECT_EQ(Ascii(Testing::Text(got.launcher)), Ascii(Testing::Text(expected.launcher))) << c.what;
        EXPECT_EQ(got.error, expected.error) << c.what;
        EXPECT_TRUE(ui.errors.empty()) << c.what;
    }
    // A wine there is the one the start runs.
    fs::remove(_game / "starcraft.exe");
    Put("Games/StarCraft/starcraft.exe", "MZ a Windows game");
    fs::copy_file(here / "wine", _game / "wine");
    CEnvVar path("PATH", bin.string() + ":");
    CEnvVar wine("WINE", nullptr);
    CFakeUI ui;
    EXPECT_TRUE(StartGame(W(_game), ui));
    fs::current_path(saved);
    for (int i = 0; i < 500 && !fs::exists(_dir / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(_dir / "started"));
    EXPECT_TRUE(ui.startErrors.empty());
}

// The box's text in the player's language: the program, and what to do about the reason.
TEST_F(SwitcherTest, TheStartErrorSaysWhatToDoInThePacksLanguage) {
    using R = START_FAILURE::EReason;
    const wstringEx program = u"/games/sc/starcraft.exe"_wx;
    struct CASE {
        const char* pack;
        std::u16string noWine, wineMissing, other;
    } cases[] = {
        {"english.lpk", u"Install the package wine", u"names a program that is not there: /x/wine",
         u"The system gives this reason:"},
        {"chinese_simplified.lpk", u"请安装软件包 wine", u"变量 WINE 指定的程序不存在：/x/wine",
         u"系统给出的原因："},
        {"chinese_traditional.lpk", u"請安裝套件 wine", u"變數 WINE 指定的程式不存在：/x/wine",
         u"系統提供的原因："},
    };
    CLangPackHandle saved = GetLangPack();
    for (const CASE& c : cases) {
        auto pack = std::make_unique<CLangPack>();
        const std::string file = std::string(KOVRANE_LPK_DIR) + "/" + c.pack;
        CSysVFile packFile(W(fs::path(file)), W(fs::path(c.pack)));
        pack->Open(packFile);
        SetLangPack(CLangPackHandle(pack.release()));
        const std::u16string noWine = Testing::Text(StartFailureText({program, R::NoWine, {}, 0}));
        const std::u16string missing =
            Testing::Text(StartFailureText({program, R::WineNotFound, u"/x/wine"_wx, 0}));
        const std::u16string other =
            Testing::Text(StartFailureText({program, R::System, {}, EACCES}));
        for (const std::u16string* text : {&noWine, &missing, &other}) {
            EXPECT_NE(text->find(Testing::Text(program) + u"\n\n"), std::u16string::npos) << c.pack;
            EXPECT_EQ(text->find(u"%s"), std::u16string::npos) << c.pack;
        }
        EXPECT_NE(noWine.find(c.noWine), std::u16string::npos) << c.pack;
        EXPECT_NE(noWine.find(u"apt install wine"), std::u16string::npos) << c.pack;
        EXPECT_NE(missing.find(c.wineMissing), std::u16string::npos) << c.pack;
        EXPECT_NE(other.find(c.other), std::u16string::npos) << c.pack;
        EXPECT_NE(other.find(u"(13)"), std::u16string::npos) << c.pack;
        EXPECT_TRUE(HasTextDirectives(GetLangDesc("msg.nostart"_sx), 2)) << c.pack;
        EXPECT_TRUE(HasTextDirectives(GetLangDesc("why.winemissing"_sx), 1)) << c.pack;
    }
    SetLangPack(saved);
}

} // namespace
} // namespace Dunmere
