#include "system/process.h"

#include "system/dir.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/process.h"
#include "platform/syserror.h"

#include "platform/tests/fixture_helpers.h"
#include "platform/tests/process_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CEnvVar;
using Testing::N;
using Testing::ReadFile;
using Testing::Text;
using Testing::U;
using Testing::W;
using Testing::WaitUntilLaidOut;
using Testing::Wide;
using Testing::WriteFile;

// The code and message of the procExp that f raises.
template <class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<procExp>(std::forward<F>(f));
}

std::u16string SysLines(uint32_t error) {
    return u"\n  system error = " + Text(wstringEx().AppendUInt(error)) + u"\n  error desc   = " +
           Text(GetSysErrorText(error));
}

// A temporary folder for fake games, and every process started from it ended and reaped
// whatever the test did.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("process"); }
    void TearDown() override {
        for (CProcess& p : _started) {
            try {
                p.Terminate(0);
            } catch (const procExp&) {
                // ended already, or never started
            }
            try {
                p.Wait();
            } catch (const procExp&) {
            }
        }
        _started.clear();
        for (const Platform::PROCESS& p : _spawned) {
            Platform::TerminateProcess(p);
            Platform::WaitProcess(p, Platform::kInfinite);
            Platform::CloseProcess(p);
        }
        fs::remove_all(_dir);
    }

    // A copy of /bin/sleep at path.
    fs::path FakeProgram(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::copy_file("/bin/sleep", path);
        return path;
    }
    // Starts commandLine, keeping it for TearDown, and gives its id.
    uint32_t Launch(const wstringEx& commandLine, const wstringEx& folder = {},
                    const std::vector<wstringEx>& environment = {}) {
        return _started.emplace_back().Create(commandLine, folder, environment, kNoPriorityClass,
                                              false, false);
    }
    CProcess& Start(const wstringEx& commandLine, const wstringEx& folder = {},
                    const std::vector<wstringEx>& environment = {}) {
        Launch(commandLine, folder, environment);
        return _started.back();
    }
    // Runs commandLine to its end.
    void Run(const wstringEx& commandLine, const wstringEx& folder = {},
             const std::vector<wstringEx>& environment = {}) {
        EXPECT_TRUE(Start(commandLine, folder, environment).Wait());
    }
    // A Wine prefix whose C: is the temporary folder.
    fs::path MakeWinePrefix() {
        const fs::path prefix = _dir / "prefix";
        fs::create_directories(prefix / "dosdevices");
        fs::create_directory_symlink(_dir, prefix / "dosdevices" / "c:");
        return prefix;
    }
    // The fake Wine loader run as Wine runs a program (args: the program as Wine was given it,
    // then its arguments), once it is readable with variable in its environment.
    Platform::PROCESS StartUnderWine(const fs::path& loader, const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment,
                                     const char* variable, const fs::path& folder = {}) {
        Platform::SPAWN_REQUEST request;
        request.path = loader.string();
        request.args = args;
        request.environment = &environment;
        request.folder = folder.string();
        Platform::PROCESS process;
        if (!Platform::SpawnProcess(request, process)) {
            ADD_FAILURE() << "cannot start " << args[0];
            return {}; // no process of id 0 is ever found
        }
        _spawned.push_back(process);
        WaitUntilLaidOut(process, variable);
        return process;
    }

    fs::path _dir;
    std::deque<CProcess> _started; // references stay valid as it grows
    std::vector<Platform::PROCESS> _spawned;
};

// --- command lines -------------------------------------------------------------------------------

TEST(SplitCommandLineTest, WindowsQuotingRules) {
    struct {
        const char16_t* line;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"", {}},
        {u"  \t ", {}},
        {u"prog", {u"prog"}},
        {u"  prog  a\tb  ", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        // The program takes no escapes; the next argument starts after its closing quote.
        {u"\"a\\\"b c", {u"a\\", u"b", u"c"}},
        {u"a\\\\b\\c", {u"a\\\\b\\c"}},
        {u"p \"a b\" c", {u"p", u"a b", u"c"}},
        {u"p a\\\\\\b", {u"p", u"a\\\\\\b"}},   // backslashes not before a quote
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}}, // 2n + quote: n, and the quote groups
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},   // 2n + 1 + quote: n and a literal quote
        {u"p a\\\"b", {u"p", u"a\"b"}},
        {u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}}, // "" inside quotes
        {u"p \"\"", {u"p", u""}},
        {u"p a\"\"b", {u"p", u"ab"}},
        {u"p \"a b", {u"p", u"a b"}}, // unclosed
        {u"p a\"b c\"d e", {u"p", u"ab cd", u"e"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> args;
        for (const wstringEx& arg : IMPL::SplitCommandLine(Wide(c.line)))
            args.push_back(Text(arg));
        EXPECT_EQ(args, c.args) << N(Wide(c.line));
    }
}

// --- starting programs ---------------------------------------------------------------------------

TEST_F(ProcessTest, RunningProcessEndsWhenTerminated) {
    fs::path game = FakeProgram(_dir / "starcraft.exe");
    CProcess& p = Start(u"\""_wx + W(game) + u"\" 1000"_wx);
    EXPECT_TRUE(p.WaitForInited());
    EXPECT_FALSE(p.Wait(0));
    EXPECT_EQ(Text(p.GetBinFilePath()), U(game));
    p.Terminate(0);
    EXPECT_TRUE(p.Wait());
    EXPECT_TRUE(p.Wait(0)) << "ended stays ended";
}

TEST_F(ProcessTest, EnvironmentIsExactlyTheEntriesGivenOrOurs) {
    const fs::path out = _dir / "env.txt";
    const wstringEx command = u"/bin/sh -c \"env > '"_wx + W(out) + u"'\""_wx;
    // The entries are read as the system reads the block it builds of them: each entry and a
    // NUL, one more NUL at the end.
    struct {
        const char* what;
        std::vector<wstringEx> entries;
        std::vector<std::string> seen, unseen;
    } cases[] = {
        {"two entries", {u"A=1"_wx, u"B=2"_wx}, {"A=1", "B=2"}, {"HOME"}},
        {"an empty entry ends the block", {u"A=1"_wx, {}, u"B=2"_wx}, {"A=1"}, {"B", "HOME"}},
        {"a NUL parts two entries", {Wide(std::u16string(u"A=1\0B=2", 7))}, {"A=1", "B=2"}, {}},
        {"a NUL at the end ends the block",
         {Wide(std::u16string(u"A=1\0", 4)), u"B=2"_wx},
         {"A=1"},
         {"B"}},
    };
    for (const auto& c : cases) {
        Run(command, {}, c.entries);
        const std::string env = "\n" + ReadFile(out);
        for (const std::string& entry : c.seen)
            EXPECT_NE(env.find("\n" + entry + "\n"), std::string::npos) << c.what << env;
        for (const std::string& name : c.unseen)
            EXPECT_EQ(env.find("\n" + name + "="), std::string::npos) << c.what << env;
    }

    CEnvVar mark("DUNMERE_PROCESS_TEST", "inherited");
    Run(command);
    const std::string env = ReadFile(out);
    EXPECT_NE(env.find("DUNMERE_PROCESS_TEST=inherited\n"), std::string::npos) << env;
}

TEST_F(ProcessTest, ProgramStartsInTheFolderGiven) {
    const fs::path folder = _dir / "Work Folder";
    fs::create_directory(folder);
    Run(u"/bin/sh -c \"pwd > out.txt\""_wx, W(_dir / "work folder"));
    EXPECT_EQ(ReadFile(folder / "out.txt"), folder.string() + "\n") << "found ignoring case";
}

TEST_F(ProcessTest, ProgramIsFoundAsWindowsFindsIt) {
    fs::path tool = FakeProgram(_dir / "bin" / "Tool.exe");
    CEnvVar path("PATH", (_dir / "bin").string() + ":" + getenv("PATH"));
    const wstringEx commands[] = {
        W(_dir / "bin" / "Tool.exe") + u" 1000"_wx,
        W(_dir / "bin" / "tool") + u" 1000"_wx, // ".exe" added, the case resolved
        u"Tool.exe 1000"_wx,                    // in PATH
        u"Tool 1000"_wx,                        // in PATH, with ".exe"
    };
    for (const wstringEx& command : commands) {
        CProcess& p = Start(command);
        EXPECT_EQ(Text(p.GetBinFilePath()), U(tool)) << N(command);
    }
}

TEST_F(ProcessTest, AnUnquotedProgramMayHoldBlanks) {
    // As on Windows, the text up to each blank is tried in turn; the program's own arguments
    // are still split at every blank.
    const fs::path program = _dir / "Program Files" / "Tool.exe";
    fs::create_directories(program.parent_path());
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
    fs::permissions(program, fs::perms::owner_all);
    Run(W(_dir / "program files" / "tool") + u" -x"_wx);
    EXPECT_EQ(ReadFile(program.parent_path() / "args.txt"), "files/tool\n-x\n");
}

TEST_F(ProcessTest, ABareNameIsLookedForInOurOwnFolderFirst) {
    const std::string name = _dir.filename().string(); // unique
    const fs::path own = fs::read_symlink("/proc/self/exe").parent_path() / name;
    const fs::path inPath = _dir / "bin" / name;
    fs::create_directories(inPath.parent_path());
    const std::string script = "#!/bin/sh\necho \"$0\" > '" + (_dir / "ran.txt").string() + "'\n";
    WriteFile(own, script);
    WriteFile(inPath, script);
    fs::permissions(own, fs::perms::owner_all);
    fs::permissions(inPath, fs::perms::owner_all);
    struct CRemove {
        fs::path path;
        ~CRemove() { fs::remove(path); }
    } removeOwn{own};
    CEnvVar path("PATH", inPath.parent_path().string() + ":" + getenv("PATH"));
    CProcess& p = Start(W(name));
    EXPECT_TRUE(p.Wait());
    EXPECT_EQ(ReadFile(_dir / "ran.txt"), own.string() + "\n");
}

TEST_F(ProcessTest, WindowsProgramRunsThroughTheWineLauncher) {
    const fs::path bin = _dir / "bin";
    fs::create_directory(bin);
    WriteFile(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
    fs::permissions(bin / "wine", fs::perms::owner_all);
    const fs::path game = _dir / "Game.exe";
    WriteFile(game, std::string("MZ\x90\0\3\0", 6));
    const wstringEx command = u"\""_wx + W(_dir / "game.exe") + u"\" -x \"a b\""_wx;
    const std::string expected = game.string() + "\n-x\na b\n";
    {
        CEnvVar path("PATH", bin.string() + ":" + getenv("PATH"));
        unsetenv("WINE");
        Run(command);
        EXPECT_EQ(ReadFile(bin / "args.txt"), expected);
    }
    fs::remove(bin / "args.txt");
    CEnvVar wine("WINE", (bin / "wine").string());
    Run(command);
    EXPECT_EQ(ReadFile(bin / "args.txt"), expected);
}

TEST_F(ProcessTest, FailedStartsRaiseCode2AndLeaveTheHandleEmpty) {
    const fs::path game = _dir / "game.exe";
    WriteFile(game, "MZ");
    const fs::path text = _dir / "notes.txt";
    WriteFile(text, "text");
    fs::permissions(text, fs::perms::owner_read | fs::perms::owner_write);
    CEnvVar noLauncher("PATH", _dir.string());
    unsetenv("WINE");
    struct {
        const char* what;
        wstringEx command;
        uint32_t error;
    } cases[] = {
        {"missing program", W(_dir / "missing.exe") + u" a"_wx, ENOENT},
        {"missing bare name", u"dunmere-no-such-program"_wx, ENOENT},
        {"no launcher", W(game), ENOENT},
        {"not executable", W(text), EACCES},
        {"empty", u""_wx, EINVAL},
    };
    for (const auto& c : cases) {
        CProcess p = CProcess::GetCurrent();
        auto [code, message] =
            Raised([&] { p.Create(c.command, {}, {}, kNoPriorityClass, false, false); });
        EXPECT_EQ(code, 2) << c.what;
        EXPECT_EQ(message, u"CProcess::Create - failed creating process\n  cmd line     = " +
                               Text(c.command) + SysLines(c.error))
            << c.what;
        EXPECT_EQ(Raised([&] { p.Wait(0); }).first, 1) << c.what;
    }
}

// --- opening and finding -----------------------------------------------------------------------

TEST_F(ProcessTest, OpenedProcessCanBeReadEndedAndWaitedFor) {
    fs::path game = FakeProgram(_dir / "StarCraft.exe");
    uint32_t id = Launch(W(game) + u" 1000"_wx);
    CProcess opened;
    opened.Open(id, kProcessTerminate | kSynchronize, false);
    EXPECT_EQ(Text(opened.GetBinFilePath()), U(game));
    EXPECT_TRUE(opened.WaitForInited(0));
    EXPECT_FALSE(opened.Wait(0));
    opened.Terminate(1);
    EXPECT_TRUE(opened.Wait());
    EXPECT_FALSE(opened.WaitForInited()) << "no longer running";

    auto [code, message] = Raised([&] { opened.Open(0x7FFFFFFF, kSynchronize, false); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(message, u"CProcess::Open - failed opening process\n  process id   = 2147483647" +
                           SysLines(ESRCH));
    EXPECT_EQ(Raised([&] { opened.Terminate(0); }).first, 1) << "left empty";
}

TEST_F(ProcessTest, FindsTheProcessesRunFromAFolder) {
    // The game folder is C:\Games\StarCraft of a Wine prefix.
    const fs::path prefix = MakeWinePrefix();
    const fs::path folder = _dir / "Games" / "StarCraft";
    fs::path lower = FakeProgram(folder / "starcraft.exe");
    fs::path upper = FakeProgram(folder / "StarCraft.exe");
    FakeProgram(_dir / "Games" / "Other" / "starcraft.exe");
    fs::path loader = FakeProgram(_dir / "wine" / "wine64-preloader");

    std::vector<uint32_t> ids;
    ids.push_back(Launch(W(lower) + u" 1000"_wx));
    ids.push_back(Launch(W(upper) + u" 1000"_wx));
    Launch(W(_dir / "Games" / "Other" / "starcraft.exe") + u" 1000"_wx);
    // Wine runs the game by its Windows path, with the prefix in its environment.
    ids.push_back(StartUnderWine(loader, {"C:\\Games\\StarCraft\\starcraft.exe", "1000"},
                                 {"WINEPREFIX=" + prefix.string()}, "WINEPREFIX")
                      .pid);

    // By their folder, spelled in another case.
    std::vector<PROCESS_MATCH> found{{0, u"kept"_wx}};
    const wstringEx pattern = W(_dir / "GAMES" / "starcraft") + u"\\*"_wx;
    EXPECT_EQ(FindProcessesByPath(found, pattern, true), 3);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(Text(found[0].path), u"kept");
    std::sort(found.begin() + 1, found.end(),
              [](const PROCESS_MATCH& a, const PROCESS_MATCH& b) { return a.id < b.id; });
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(found[i + 1].id, ids[i]);
    EXPECT_EQ(FindProcessesByPath(found, pattern, false), 0);
}

TEST_F(ProcessTest, AGameHasOnePathHoweverItWasStarted) {
    // The system names a native program with every link resolved. Linked is a link to the
    // game folder, as players keep their games on another disk.
    const fs::path prefix = MakeWinePrefix();
    const fs::path game =
        fs::canonical(FakeProgram(_dir / "Games" / "StarCraft" / "starcraft.exe"));
    fs::create_directory_symlink(_dir / "Games" / "StarCraft", _dir / "Linked");
    const fs::path loader = FakeProgram(_dir / "wine" / "wine64-preloader");
    const std::vector<std::string> environment = {"WINEPREFIX=" + prefix.string()};
    struct {
        const char* what;
        std::string arg;
        fs::path folder;
    } starts[] = {
        {"a Windows path", "C:\\Games\\StarCraft\\starcraft.exe", {}},
        {"its Unix path", game.string(), {}},
        {"a Unix path through the drive",
         (prefix / "dosdevices" / "c:" / "Games" / "StarCraft" / "starcraft.exe").string(),
         {}},
        {"a Unix path through a linked folder", (_dir / "Linked" / "starcraft.exe").string(), {}},
        {"a Windows path through a linked folder", "C:\\Linked\\starcraft.exe", {}},
        {"a bare name, in a linked folder", "starcraft.exe", _dir / "Linked"},
    };
    std::vector<std::pair<uint32_t, std::string>> ids{
        {Launch(W(_dir / "Linked" / "starcraft.exe") + u" 1000"_wx), "a native start"}};
    for (const auto& s : starts)
        ids.emplace_back(
            StartUnderWine(loader, {s.arg, "1000"}, environment, "WINEPREFIX", s.folder).pid,
            s.what);

    std::vector<PROCESS_MATCH> found;
    FindProcessesByPath(found, W(game.parent_path()) + u"\\*"_wx, false);
    for (const auto& [id, what] : ids) {
        auto match = std::find_if(found.begin(), found.end(),
                                  [pid = id](const PROCESS_MATCH& m) { return m.id == pid; });
        if (match == found.end())
            ADD_FAILURE() << what << ": not found";
        else
            EXPECT_EQ(Text(match->path), U(game)) << what;
    }
    EXPECT_EQ(found.size(), ids.size());
}

TEST_F(ProcessTest, AWineProcessNamesItsProgramThroughItsOwnPrefix) {
    const fs::path loader = FakeProgram(_dir / "wine" / "wine64");
    CEnvVar ours("WINEPREFIX", (_dir / "ours").string());
    const std::string game = "/dosdevices/c:/Games/StarCraft.exe";
    const std::string home = (_dir / "home").string();
    struct {
        const char* what;
        std::vector<std::string> environment;
        std::string path;
    } cases[] = {
        {"its WINEPREFIX",
         {"WINEPREFIX=" + (_dir / "p").string(), "HOME=" + home},
         (_dir / "p").string() + game},
        {"no WINEPREFIX: .wine in its home", {"HOME=" + home}, home + "/.wine" + game},
        {"an empty WINEPREFIX is none", {"WINEPREFIX=", "HOME=" + home}, home + "/.wine" + game},
    };
    for (const auto& c : cases) {
        Platform::PROCESS wineGame =
            StartUnderWine(loader, {"C:\\Games\\StarCraft.exe", "1000"}, c.environment, "HOME");
        CProcess opened;
        opened.Open(wineGame.pid, kProcessQueryInformation, false);
        EXPECT_EQ(Text(opened.GetBinFilePath()), U(c.path)) << c.what;
    }
}

TEST_F(ProcessTest, AGameWineIsStillStartingIsFoundByItsProgram) {
    const fs::path prefix = MakeWinePrefix();
    const fs::path game = fs::canonical(FakeProgram(_dir / "Games" / "SC" / "starcraft.exe"));
    for (const Platform::PROCESS& process :
         Testing::StartGamesWineIsStarting(_dir / "bin", "C:\\Games\\SC\\starcraft.exe",
                                           {"WINEPREFIX=" + prefix.string()}, "WINEPREFIX")) {
        _spawned.push_back(process);
        std::vector<PROCESS_MATCH> found;
        FindProcessesByPath(found, W(game.parent_path()) + u"\\*"_wx, false);
        auto match = std::find_if(found.begin(), found.end(),
                                  [&](const PROCESS_MATCH& m) { return m.id == process.pid; });
        if (match == found.end())
            ADD_FAILURE() << process.pid << ": not found";
        else
            EXPECT_EQ(Text(match->path), U(game)) << process.pid;
    }
}

TEST_F(ProcessTest, AFoundProcessIsGoneWhenItHasBeenEnded) {
    const fs::path folder = _dir / "Games";
    const fs::path game = FakeProgram(folder / "starcraft.exe");
    const wstringEx pattern = W(folder) + u"\\*"_wx;
    auto findGame = [&] {
        std::vector<PROCESS_MATCH> found;
        FindProcessesByPath(found, pattern, false);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? PROCESS_MATCH{0, {}} : found[0];
    };

    // Ours: reaped at once. Another's: a zombie until its parent, which never waits, ends.
    CProcess& ours = Start(W(game) + u" 1000"_wx);
    EndFoundProcess(findGame(), 10000);
    EXPECT_TRUE(ours.Wait(0));
    CProcess& parent =
        Start(u"/bin/sh -c \"$0 1000 & exec sleep 1000\" "_wx + W(game), W(_dir));
    const PROCESS_MATCH child = [&] {
        for (int i = 0; i < 5000; ++i) {
            std::vector<PROCESS_MATCH> found;
            FindProcessesByPath(found, pattern, false);
            if (!found.empty()) return found[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return PROCESS_MATCH{0, {}};
    }();
    ASSERT_NE(child.id, 0u);
    EndFoundProcess(child, 10000);
    const std::string stat = ReadFile("/proc/" + std::to_string(child.id) + "/stat");
    EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "Z") << "a zombie, and gone as far as it goes";
    EXPECT_FALSE(parent.Wait(0));

    // Gone meanwhile, or its id now another program's: nothing is ended, nothing raised.
    EndFoundProcess(PROCESS_MATCH{Testing::EndedProcessId(), W(game)}, 10000);
    CProcess& other = Start(W(game) + u" 1000"_wx);
    EndFoundProcess(PROCESS_MATCH{findGame().id, W(_dir / "Other" / "starcraft.exe")}, 10000);
    EXPECT_FALSE(other.Wait(0)) << "another program runs on";

    // One that cannot be waited for is not known to have gone.
    const PROCESS_MATCH running = findGame();
    Platform::IMPL::FailCallsAfter(1, EIO);
    auto [code, message] = Raised([&] { EndFoundProcess(running, 10000); });
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(message, u"EndFoundProcess - process did not end\n  process id   = " +
                           Text(wstringEx().AppendUInt(running.id)) + u"\n  image path   = " +
                           U(game));
}

TEST(WineImagePathTest, FirstArgumentOfAWineProcess) {
    struct {
        const char16_t* arg;
        const char* prefix;
        const char* native;
    } cases[] = {
        {u"/home/p/Games/StarCraft.exe", "/p", "/home/p/Games/StarCraft.exe"},
        {u"C:\\Games\\StarCraft.exe", "/p", "/p/dosdevices/c:/Games/StarCraft.exe"},
        {u"C:\\Games\\StarCraft.exe", "rel/p",
         "/dunmere-none/rel/p/dosdevices/c:/Games/StarCraft.exe"},
        {u"StarCraft.exe", "/p", "/dunmere-none/StarCraft.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(IMPL::WineImagePath(Wide(c.arg), IMPL::FromNativePath(c.prefix),
                                           u"/dunmere-none"_wx)),
                  U(c.native))
            << N(Wide(c.arg));
    }
    for (const char16_t* loader :
         {u"/usr/lib/wine/wine64", u"/usr/bin/wine", u"wine-preloader", u"/opt/wine64-preloader"})
        EXPECT_TRUE(IMPL::IsWineLoader(Wide(loader))) << N(Wide(loader));
    for (const char16_t* other : {u"/usr/bin/winecfg", u"/wine/sleep", u"/usr/bin/Wine"})
        EXPECT_FALSE(IMPL::IsWineLoader(Wide(other))) << N(Wide(other));
}

TEST(WineImagePathTest, TheProgramAmongTheArgumentsWhileWineStartsIt) {
    struct {
        std::vector<const char16_t*> args;
        bool loaderImage;
        uint32_t program;
    } cases[] = {
        {{u"C:\\sc\\starcraft.exe", u"", u""}, true, 0},           // started, padded
        {{u"/usr/lib/wine/wine64", u"C:\\sc\\starcraft.exe"}, true, 1}, // in the loader
        {{u"/opt/wine-preloader", u"/opt/wine", u"starcraft.exe"}, true, 2},
        {{u"/bin/sh", u"-e", u"/usr/bin/wine", u"starcraft.exe", u"-x"}, false, 3}, // launcher
        {{u"/bin/sh", u"/usr/bin/wine", u"starcraft.exe"}, false, 2},
        {{}, true, npos}, // before the exec has laid them out
        {{u"/usr/lib/wine/wine64", u""}, true, npos},
        {{u"/usr/lib/wine/wine64"}, true, npos},
        {{u"/bin/sh", u"/usr/bin/wine"}, false, npos},
        {{u"/bin/sh", u"-c", u"wine starcraft.exe"}, false, npos},
        {{u"/bin/sh", u"-e", u"-x", u"/usr/bin/wine", u"starcraft.exe"}, false, npos},
        {{u"/usr/bin/sleep", u"1000"}, false, npos},
    };
    for (const auto& c : cases) {
        std::vector<wstringEx> args;
        for (const char16_t* arg : c.args)
            args.push_back(Wide(arg));
        EXPECT_EQ(IMPL::FindWineProgramArg(args, c.loaderImage), c.program)
            << "case " << (&c - cases);
    }
}

// --- the current process and empty handles ---------------------------------------------------

int LocalFunction() {
    return 7;
}

TEST(CurrentProcessTest, PseudoHandleReadsThisProcessAndClosesNothing) {
    std::u16string exe;
    {
        CProcess self = CProcess::GetCurrent();
        CProcess copy = self;
        exe = Text(self.GetBinFilePath());
        EXPECT_TRUE(CDir::IsFileExist(Wide(exe)));
        EXPECT_EQ(Text(copy.GetModuleFilePathByBase(nullptr)), exe);
        EXPECT_EQ(Text(copy.GetModuleFilePathByAny(reinterpret_cast<const void*>(&LocalFunction))),
                  exe);
        EXPECT_TRUE(self.WaitForInited());
        EXPECT_FALSE(self.Wait(0)) << "this process never ends while it waits";
        self.ShrinkMemUsage();
        // Leaving the scope closes nothing, so nothing fails.
    }
    CProcess again = CProcess::GetCurrent();
    EXPECT_EQ(Text(again.GetBinFilePath()), exe);

    int onStack = 0;
    auto [code, message] = Raised([&] { again.GetModuleFilePathByAny(&onStack); });
    EXPECT_EQ(code, 17);
    EXPECT_EQ(message,
              u"CProcess::GetModuleFilePathByAny - failed getting module's base from given "
              u"address" +
                  SysLines(EFAULT));
}

TEST_F(ProcessTest, ModulesOfAnotherProcessCannotBeRead) {
    CProcess& p = Start(u"/bin/sleep 1000"_wx);
    const void* base = reinterpret_cast<const void*>(0x1000);
    auto [code, message] = Raised([&] { p.GetModuleFilePathByBase(base); });
    EXPECT_EQ(code, 17);
    EXPECT_EQ(message, u"CProcess::GetModuleFilePathByBase - failed getting module's image "
                       u"path\n  base address = " +
                           Text(wstringEx().Format(u"%p", base)) + SysLines(ENOSYS));
    EXPECT_EQ(Raised([&] { p.GetModuleFilePathByAny(base); }).second,
              u"CProcess::GetModuleFilePathByAny - failed getting module's base from given "
              u"address" +
                  SysLines(ENOSYS));
    p.ShrinkMemUsage(); // nothing to do for another process
}

TEST(EmptyProcessTest, EveryOperationRaisesCode1) {
    CProcess empty;
    CProcess copy = empty;
    struct {
        const char16_t* message;
        std::function<void()> call;
    } cases[] = {
        {u"CProcess::Terminate - invalid object", [&] { copy.Terminate(0); }},
        {u"CProcess::ShrinkMemUsage - invalid object", [&] { copy.ShrinkMemUsage(); }},
        {u"CProcess::Wait - invalid object", [&] { copy.Wait(0); }},
        {u"CProcess::Wait - invalid object", [&] { copy.Wait(); }},
        {u"CProcess::WaitForInited - invalid object", [&] { copy.WaitForInited(); }},
        {u"CProcess::GetBinFilePath - invalid object", [&] { copy.GetBinFilePath(); }},
        {u"CProcess::GetModuleFilePathByBase - invalid object",
         [&] { copy.GetModuleFilePathByBase(nullptr); }},
        {u"CProcess::GetModuleFilePathByAny - invalid object",
         [&] { copy.GetModuleFilePathByAny(nullptr); }},
    };
    for (const auto& c : cases) {
        auto [code, message] = Raised(c.call);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(message, c.message);
    }
}

TEST(EnumAllTest, AppendsTheIdsOfRunningProcesses) {
    std::vector<uint32_t> ids{12345678};
    uint32_t n = CProcess::EnumAll(ids);
    ASSERT_EQ(ids.size(), n + 1);
    EXPECT_EQ(ids[0], 12345678u);
    EXPECT_NE(std::find(ids.begin() + 1, ids.end(), Platform::GetCurrentProcess().pid), ids.end());
}

} // namespace
} // namespace Dunmere
