// CProcess, the library's shared handle to a process: it starts programs, opens running
// processes by id, ends them and waits for them, trims the program's own memory, lists the ids
// of all processes and tells the image path of a process or of a module in this one.
// FindProcessesByPath finds every running process whose image path matches a wildcard pattern.
//
// Here a process is held through a pidfd; the current process is a pseudo handle that is never
// closed. A command line is split by the Windows rules (see IMPL::SplitCommandLine) and the
// program started without a shell; a Windows program (a PE image, "MZ" at its start) is run by
// the Wine launcher, $WINE or "wine" from PATH. The image path of a process that Wine runs is
// the Windows program's path, converted to a native one (system/winpath.h), from the moment
// Wine's launcher runs it: so a game just started is found as surely as one long running.
//
// Failures raise procExp with these codes: 1 empty handle, 2 not started, 3 not opened,
// 4 not closed, 8 not ended, 17 image path not found, 23 processes not listed. System error
// numbers are errno values.
#pragma once

#include "runtime/shared_handle.h"
#include "runtime/strings.h"

#include "platform/process.h"

#include <cstdint>
#include <vector>

namespace Dunmere {

// Accesses of CProcess::Open, as Windows defines them; a pidfd allows everything, so they
// only tell what the caller means to do.
inline constexpr uint32_t kProcessTerminate = 0x0001;
inline constexpr uint32_t kProcessVmRead = 0x0010;
inline constexpr uint32_t kProcessQueryInformation = 0x0400;
inline constexpr uint32_t kSynchronize = 0x00100000;

// The priority class of CProcess::Create that asks for none. Every other class is accepted
// and has no effect either: the new program runs at our priority.
inline constexpr uint32_t kNoPriorityClass = 0xFFFFFFFF;

// A time-out of CProcess::Wait that never runs out.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

class CProcess {
public:
    // Empty: every operation but Create, Open and EnumAll raises procExp 1.
    CProcess() noexcept = default;
    // The current process, through its pseudo handle.
    static CProcess GetCurrent();

    // Copies share the process record; the last holder closes it, raising procExp 4 only when
    // no other exception is unwinding.

    // Starts commandLine in folder (empty: ours) with exactly the environment entries given
    // ("NAME=value"; none passes ours on) and returns its id; this handle then holds it. The
    // entries are read as the system reads its environment block: an empty entry ends them,
    // a NUL inside one starts another. The program is the first argument: a name with a
    // folder as given (made absolute against our current folder), with ".exe" added when it
    // has no extension and is not found; a bare name found in our executable's folder, the
    // current folder or PATH. An unquoted program whose name holds blanks is found by trying
    // the text up to each blank in turn. A suspended program is stopped (SIGSTOP) as soon as
    // it has started; hidden has no effect here. The handle is empty first, and stays so when
    // starting fails. procExp 2.
    uint32_t Create(const wstringEx& commandLine, const wstringEx& folder,
                    const std::vector<wstringEx>& environment, uint32_t priorityClass,
                    bool suspended, bool hidden);
    // Holds the running process id; access and inherit have no effect here. The handle is
    // empty first, and stays so when opening fails. procExp 3.
    void Open(uint32_t id, uint32_t access, bool inherit);

    // Kills the process; exitCode cannot be imposed here (it ends as killed by SIGKILL).
    // procExp 1, 8.
    void Terminate(uint32_t exitCode);
    // True when the process ended within milliseconds; false on time-out or a failed wait
    // (waiting for the current process fails at once). procExp 1.
    bool Wait(uint32_t milliseconds);
    bool Wait();
    // Ready for input: for a program this handle started, that it has started (its exec
    // succeeded); otherwise that it is still running. Never waits. procExp 1.
    bool WaitForInited(uint32_t milliseconds);
    bool WaitForInited();
    // The current process gives its free heap memory back to the system; for another process
    // there is nothing to do. Never fails. procExp 1.
    void ShrinkMemUsage();

    // Appends the ids of all running processes and returns how many. procExp 23.
    static uint32_t EnumAll(std::vector<uint32_t>& ids);

    // The full path of the process's executable. procExp 1, 17.
    wstringEx GetBinFilePath() const;
    // The full path of the module loaded at base in the current process; null is the program
    // itself. Another process's modules cannot be read here. procExp 1, 17.
    wstringEx GetModuleFilePathByBase(const void* base) const;
    // The full path of the module of the current process that holds address. procExp 1, 17.
    wstringEx GetModuleFilePathByAny(const void* address) const;

private:
    // Closes a record and frees it. procExp 4, raised only when no other exception is
    // unwinding.
    struct PROCESS_RECORD {
        Platform::PROCESS process;
    };
    static void _CloseProcess(PROCESS_RECORD* record);

    struct TRecordTraits {
        using value_type = PROCESS_RECORD*;
        static constexpr PROCESS_RECORD* Invalid() noexcept { return nullptr; }
        static void Destroy(PROCESS_RECORD* record) { _CloseProcess(record); }
    };

    // Holds process (with a new count) in place of the held one.
    void _Take(const Platform::PROCESS& process);
    // The held process; procExp 1 with head + " - invalid object" when empty.
    const Platform::PROCESS& _Get(const char16_t* head) const;

    TSharedHandle<TRecordTraits> _record;
};

// One process FindProcessesByPath found.
struct PROCESS_MATCH {
    uint32_t id;
    wstringEx path; // the full path of its executable
};

// Appends one record for every running process whose image path matches pattern (? for one
// character, * for any run; "\" in the pattern reads as "/"), without regard to case when
// ignoreCase, and returns how many it appended. A process that cannot be opened or read, or
// that ends meanwhile, is skipped. procExp 23.
int32_t FindProcessesByPath(std::vector<PROCESS_MATCH>& out, const wstringEx& pattern,
                            bool ignoreCase);

// Ends a process FindProcessesByPath found, unless it has gone meanwhile or its id names
// another program by now, and waits up to milliseconds until it is gone: until every thread of
// it has ended. A zombie, ended but not yet reaped by its parent (whichever that is), counts as
// gone: it runs nothing and holds no file open. procExp 3 (not opened), 8 (not ended, or still
// running after the wait).
void EndFoundProcess(const PROCESS_MATCH& match, uint32_t milliseconds);

// Wine's launcher as CProcess::Create runs a Windows program in startFolder (empty: ours)
// with it: $WINE as given, else "wine". A name with a folder is taken against our current
// folder; a bare name is looked for in PATH the way the start looks (without PATH in
// /bin:/usr/bin), its relative entries, an empty one among them, taken against startFolder:
// never in our current folder otherwise.
struct WINE_LAUNCHER {
    wstringEx name;     // $WINE, else "wine"
    bool named = false; // by $WINE
    bool found = false; // a file of that name is there
};
WINE_LAUNCHER FindWineLauncher(const wstringEx& startFolder);

// The file starts with "MZ", the mark of a Windows program, which Wine's launcher runs.
bool IsWindowsProgram(const wstringEx& path);

namespace IMPL {

// The arguments of a command line by the Windows rules. The program (the first argument)
// runs up to the first blank, or when it starts with a quote up to the next quote, with no
// escapes. In the others, blanks (space, tab) outside quotes part arguments and quotes
// group; 2n backslashes before a quote are n backslashes and the quote groups, 2n + 1 are n
// backslashes and a literal quote, other backslashes are literal; inside quotes "" is a
// literal quote. "" alone is an empty argument.
std::vector<wstringEx> SplitCommandLine(const wstringEx& commandLine);

// The image path a Wine process of this first argument reports: a native path as it is, a
// Windows path through winePrefix (the process's own: its $WINEPREFIX, else .wine in its
// home; empty: ours), anything else against folder, the process's current folder.
wstringEx WineImagePath(const wstringEx& firstArg, const wstringEx& winePrefix,
                        const wstringEx& folder);

// The file is one of Wine's loaders (wine, wine64, wine-preloader, wine64-preloader).
bool IsWineLoader(const wstringEx& path);

// Which of a process's arguments names the Windows program that Wine runs or is starting:
// once Wine has started it, the first; while it starts, the first after Wine's loaders (the
// loader's own path comes first then); and while Wine's launcher script still runs in its
// shell (loaderImage false: the executable is the shell), the one after the shell, at most
// one option of the shell and the script. npos when the arguments name none.
uint32_t FindWineProgramArg(const std::vector<wstringEx>& args, bool loaderImage);

} // namespace IMPL

} // namespace Dunmere
