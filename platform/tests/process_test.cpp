#include "platform/process.h"
#include "platform/fault.h"

#include "platform/tests/fixture_helpers.h"
#include "platform/tests/process_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Dunmere::Platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped, 'Z' zombie); 0 once the
// process is gone.
char ProcessState(uint32_t pid) {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("platform-process"); }
    // Every child started is ended and reaped, whatever the test did.
    void TearDown() override {
        for (const PROCESS& p : _started) {
            TerminateProcess(p);
            WaitProcess(p, kInfinite);
            CloseProcess(p);
        }
        fs::remove_all(_dir);
    }

    // Starts request, keeping the child for TearDown.
    PROCESS Spawn(const SPAWN_REQUEST& request) {
        PROCESS p;
        EXPECT_TRUE(SpawnProcess(request, p)) << strerror(errno);
        if (p.fd != kCurrentProcess) _started.push_back(p);
        return p;
    }
    static SPAWN_REQUEST Sleeper(const std::string& path = "/bin/sleep") {
        SPAWN_REQUEST r;
        r.path = path;
        r.args = {"sleep", "1000"};
        return r;
    }

    fs::path _dir;
    std::vector<PROCESS> _started;
};

TEST_F(ProcessTest, SpawnedChildEndsWhenKilledAndIsReaped) {
    PROCESS p = Spawn(Sleeper());
    ASSERT_NE(p.fd, kCurrentProcess);
    EXPECT_TRUE(p.spawned);
    EXPECT_EQ(WaitProcess(p, 0), EWaitResult::TimedOut);
    ASSERT_TRUE(TerminateProcess(p));
    EXPECT_EQ(WaitProcess(p, kInfinite), EWaitResult::Signaled);
    // Reaped by the wait: no zombie is left, and the handle no longer names a process.
    EXPECT_EQ(ProcessState(p.pid), 0);
    std::string exe;
    EXPECT_FALSE(ReadProcessExe(p, exe));
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(TerminateProcess(p));
}

TEST_F(ProcessTest, ChildWhoseHandleIsClosedFirstIsReapedLater) {
    PROCESS p;
    ASSERT_TRUE(SpawnProcess(Sleeper(), p));
    ASSERT_TRUE(TerminateProcess(p));
    ASSERT_TRUE(CloseProcess(p));
    // Later calls of the service reap it once it has ended.
    for (int i = 0; i < 1000 && ProcessState(p.pid) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PROCESS self;
        ASSERT_TRUE(OpenProcess(uint32_t(getpid()), self));
        CloseProcess(self);
    }
    EXPECT_EQ(ProcessState(p.pid), 0);
}

// True once the process is gone, zombie included, within a generous wait; nothing of the
// service is called meanwhile.
bool ReapedWithin(uint32_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ProcessState(pid) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A child that ends on its own (a game the player quits) is reaped then, with its handle still
// held or closed long before, with no later call of the service: it never lingers as a zombie.
TEST_F(ProcessTest, AChildIsReapedWhenItEndsWithoutFurtherCalls) {
    for (const bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "handle closed first" : "handle held");
        PROCESS p = Spawn(Sleeper());
        if (closeFirst) {
            ASSERT_TRUE(CloseProcess(p));
            _started.pop_back();
        }
        ASSERT_EQ(kill(pid_t(p.pid), SIGKILL), 0); // ended from outside, as a game ends
        EXPECT_TRUE(ReapedWithin(p.pid, std::chrono::seconds(30)))
            << "state " << ProcessState(p.pid);
        if (!closeFirst) {
            EXPECT_EQ(WaitProcess(p, 0), EWaitResult::Signaled);
        }
    }
}

// A forked child starts children of its own, reaped as they end; its parent's are none of its
// business.
TEST_F(ProcessTest, AForkedChildReapsItsOwnChildren) {
    Spawn(Sleeper()); // the parent's reaper runs
    Testing::WaitUntilOtherThreadsSleep();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PROCESS p;
        if (!SpawnProcess(Sleeper(), p)) _exit(2);
        CloseProcess(p);
        kill(pid_t(p.pid), SIGKILL);
        _exit(ReapedWithin(p.pid, std::chrono::seconds(30)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessTest, FailedStartsReportTheExecError) {
    fs::path text = _dir / "notes.txt";
    std::ofstream(text) << "not a program";
    fs::permissions(text, fs::perms::owner_read | fs::perms::owner_write);
    struct {
        const char* what;
        std::string path;
        std::string folder;
        int error;
    } cases[] = {
        {"missing file", (_dir / "missing").string(), "", ENOENT},
        {"not executable", text.string(), "", EACCES},
        {"missing folder", "/bin/sleep", (_dir / "missing").string(), ENOENT},
    };
    for (const auto& c : cases) {
        SPAWN_REQUEST r = Sleeper(c.path);
        r.folder = c.folder;
        PROCESS p;
        errno = 0;
        EXPECT_FALSE(SpawnProcess(r, p)) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
}

TEST_F(ProcessTest, ChildGetsItsFirstArgFolderAndEnvironment) {
    fs::path loader = _dir / "wine64-preloader";
    fs::copy_file("/bin/sleep", loader);
    std::vector<std::string> environment = {"WINEPREFIX=/p/wine", "OTHER=1"};
    SPAWN_REQUEST r = Sleeper(loader.string());
    r.args[0] = "C:\\Games\\StarCraft\\starcraft.exe";
    r.folder = _dir.string();
    r.environment = &environment;
    PROCESS p = Spawn(r);
    Testing::WaitUntilLaidOut(p, "OTHER");

    std::string text;
    ASSERT_TRUE(ReadProcessExe(p, text));
    EXPECT_EQ(text, loader.string());
    ASSERT_TRUE(ReadProcessFirstArg(p, text));
    EXPECT_EQ(text, "C:\\Games\\StarCraft\\starcraft.exe");
    ASSERT_TRUE(ReadProcessFolder(p, text));
    EXPECT_EQ(text, _dir.string());
    bool found = false;
    ASSERT_TRUE(ReadProcessEnvVar(p, "WINEPREFIX", text, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "/p/wine");
    ASSERT_TRUE(ReadProcessEnvVar(p, "WINE", text, found));
    EXPECT_FALSE(found) << "a longer name is no match";
    ASSERT_TRUE(ReadProcessEnvVar(p, "HOME", text, found));
    EXPECT_FALSE(found) << "only the entries given";
}

TEST_F(ProcessTest, SuspendedChildIsStoppedAndCanStillBeKilled) {
    SPAWN_REQUEST r = Sleeper();
    r.suspended = true;
    PROCESS p = Spawn(r);
    char state = 0;
    for (int i = 0; i < 1000 && (state = ProcessState(p.pid)) != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(state, 'T');
    ASSERT_TRUE(TerminateProcess(p));
    EXPECT_EQ(WaitProcess(p, kInfinite), EWaitResult::Signaled);
}

TEST_F(ProcessTest, OpenedProcessIsHeldByItsId) {
    PROCESS child = Spawn(Sleeper());
    PROCESS opened;
    ASSERT_TRUE(OpenProcess(child.pid, opened));
    EXPECT_FALSE(opened.spawned);
    EXPECT_EQ(opened.pid, child.pid);
    std::string exe;
    ASSERT_TRUE(ReadProcessExe(opened, exe));
    EXPECT_EQ(fs::path(exe).filename(), "sleep");
    ASSERT_TRUE(TerminateProcess(opened));
    EXPECT_EQ(WaitProcess(opened, kInfinite), EWaitResult::Signaled);
    EXPECT_TRUE(CloseProcess(opened));

    std::vector<uint32_t> ids;
    ASSERT_TRUE(ListProcessIds(ids));
    EXPECT_NE(std::find(ids.begin(), ids.end(), uint32_t(getpid())), ids.end());

    PROCESS none;
    EXPECT_FALSE(OpenProcess(0, none));
    EXPECT_EQ(errno, EINVAL);
}

TEST(CurrentProcessTest, PseudoHandleNamesThisProcessAndIsNeverClosed) {
    PROCESS self = GetCurrentProcess();
    EXPECT_EQ(self.fd, kCurrentProcess);
    EXPECT_EQ(self.pid, uint32_t(getpid()));
    EXPECT_TRUE(IsCurrentProcess(self));
    EXPECT_TRUE(CloseProcess(self));
    EXPECT_EQ(WaitProcess(self, 0), EWaitResult::Failed);
    EXPECT_EQ(errno, EDEADLK);
    std::string exe, program;
    ASSERT_TRUE(ReadProcessExe(self, exe));
    EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(GetModulePath(nullptr, program));
    EXPECT_EQ(program, exe);
    TrimMemory();
}

// The id is kept once asked; a forked child must still get its own.
TEST(CurrentProcessTest, OwnIdIsThisProcessEvenInAForkedChild) {
    ASSERT_EQ(GetOwnProcessId(), uint32_t(getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(GetOwnProcessId() == uint32_t(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(GetOwnProcessId(), uint32_t(getpid()));
}

int LocalFunction() {
    return 42;
}

TEST(ModuleTest, ModulesAreFoundByAnyAddressAndByTheirBase) {
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    const void* base = nullptr;
    std::string path;
    ASSERT_TRUE(FindModuleBase(reinterpret_cast<const void*>(&LocalFunction), base));
    ASSERT_TRUE(GetModulePath(base, path));
    EXPECT_EQ(path, exe) << "the program, by its path, not by the text it was started with";

    // A function of the C++ library lies in another module.
    ASSERT_TRUE(FindModuleBase(reinterpret_cast<const void*>(&std::terminate), base));
    ASSERT_TRUE(GetModulePath(base, path));
    EXPECT_NE(path.find("libstdc++"), std::string::npos) << path;
    EXPECT_FALSE(GetModulePath(static_cast<const char*>(base) + 16, path));
    EXPECT_EQ(errno, EFAULT);

    int onStack = 0;
    EXPECT_FALSE(FindModuleBase(&onStack, base));
    EXPECT_EQ(errno, EFAULT);
}

} // namespace
} // namespace Dunmere::Platform
