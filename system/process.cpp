#include "system/process.h"

#include "system/dir.h"
#include "system/winpath.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fs.h"
#include "platform/syserror.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace Dunmere {

namespace {

constexpr SYS_ERROR_KEYS kCloseErrorKeys{u"  sys error  = ", u"  error desc = "};

std::string ToNative(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

// A failure whose last lines are the system lines of the last error.
[[noreturn]] void ThrowLastError(int32_t code, CExpMessage& message) {
    uint32_t error = Platform::GetLastError();
    throw procExp(code, message.SysError(kSystemErrorKeys, error).Text());
}

[[noreturn]] void ThrowLastError(int32_t code, const char16_t* head) {
    CExpMessage message{wstringEx::FromLiteral(head)};
    ThrowLastError(code, message);
}

wstringEx FormatAddress(const void* address) {
    return wstringEx().Format(u"%p", const_cast<void*>(address));
}

// No path for the module at base: code 17 with the base and the last error.
[[noreturn]] void ThrowModuleError(const char16_t* head, const void* base) {
    CExpMessage message{wstringEx::FromLiteral(head)};
    message.Detail(u"  base address = ", FormatAddress(base));
    ThrowLastError(17, message);
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// --- starting programs -------------------------------------------------------------------------

// The folder of our own executable, ending in "/"; empty when it cannot be read.
wstringEx OwnFolder() {
    std::string exe;
    if (!Platform::ReadProcessExe(Platform::GetCurrentProcess(), exe)) return {};
    wstringEx folder = IMPL::FromNativePath(exe);
    uint32_t slash = folder.rfind(u"/", npos, 1);
    return slash == npos ? wstringEx() : wstringEx(folder, 0, slash + 1);
}

// The file path names, made absolute against our current folder: as given, then with ".exe"
// when it has no extension. Empty when there is none.
wstringEx ExistingProgram(const wstringEx& path, bool hasExtension) {
    wstringEx full = path;
    CDir::ConvToFullPath(full);
    if (CDir::IsFileExist(full)) return full;
    if (!hasExtension && CDir::IsFileExist(full + u".exe"_wx)) return full + u".exe"_wx;
    return {};
}

// The file the program text names, made absolute, the way Windows finds a program: a name
// with a folder as given (then with ".exe"); a bare name in the folder of our own executable,
// then in the current folder and PATH. Empty when there is none.
wstringEx FindProgram(const wstringEx& program) {
    try {
        const bool hasExtension = HasFileExtension(program);
        if (program.find_first_of(u"/\\"_wx) != npos) return ExistingProgram(program, hasExtension);
        const wstringEx own = OwnFolder();
        if (!own.empty()) {
            wstringEx found = ExistingProgram(own + program, hasExtension);
            if (!found.empty()) return found;
        }
        wstringEx found = ExistingProgram(program, hasExtension);
        if (!found.empty()) return found;
        try {
            return CDir::FindInPath(program);
        } catch (const dirExp&) {
            if (hasExtension) return {};
        }
        return CDir::FindInPath(program + u".exe"_wx);
    } catch (const dirExp&) {
        return {};
    }
}

// The program of a command line. An unquoted name may hold blanks: as Windows does, each
// longer run of the text up to a blank is tried in turn until one names a program
// ("C:\Program Files\x.exe a" tries "C:\Program", then "C:\Program Files\x.exe").
wstringEx FindCommandProgram(const wstringEx& commandLine, const wstringEx& firstArg) {
    wstringEx program = FindProgram(firstArg);
    uint32_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start]))
        ++start;
    if (!program.empty() || start == commandLine.size() || commandLine[start] == u'"')
        return program;
    for (uint32_t i = start + firstArg.size(); program.empty() && i < commandLine.size();) {
        while (i < commandLine.size() && IsBlank(commandLine[i]))
            ++i;
        while (i < commandLine.size() && !IsBlank(commandLine[i]))
            ++i;
        program = FindProgram(wstringEx(commandLine, start, i - start));
    }
    return program;
}

// The entries the new program sees: the block Windows builds (each entry and a NUL, one more
// NUL at the end) read as the new program reads it, up to its first empty entry. So an empty
// entry ends the block, and an entry holding a NUL is two entries.
std::vector<std::string> EnvironmentEntries(const std::vector<wstringEx>& environment) {
    std::u16string block;
    for (const wstringEx& entry : environment) {
        block.append(entry.data(), entry.size());
        block += u'\0';
    }
    block += u'\0';
    std::vector<std::string> entries;
    for (size_t start = 0, nul; (nul = block.find(u'\0', start)) != start; start = nul + 1)
        entries.push_back(ToNative(wstringEx(block.data() + start, uint32_t(nul - start))));
    return entries;
}

// The file starts with "MZ", the mark of a Windows program.
bool IsWindowsImage(const std::string& path) {
    int fd = Platform::OpenFile(path.c_str(), Platform::kGenericRead, Platform::kOpenExisting);
    if (fd == Platform::kInvalidFile) return false;
    char head[2];
    uint32_t have = 0;
    for (uint32_t done = 1; have < sizeof head && done > 0; have += done) {
        if (!Platform::ReadFile(fd, head + have, sizeof head - have, done)) break;
    }
    Platform::CloseFile(fd);
    return have == sizeof head && head[0] == 'M' && head[1] == 'Z';
}

// A path of the system made absolute against our current folder (the new program may start
// in another); empty when there is no current folder.
std::string FullNativePath(const std::string& path) {
    wstringEx full = IMPL::FromNativePath(path);
    try {
        CDir::ConvToFullPath(full);
    } catch (const dirExp&) {
        return {};
    }
    return IMPL::ResolveNativePath(full);
}

// The launcher $WINE names, else "wine", in the system's encoding.
std::string WineLauncherName() {
    const char* wine = Platform::GetEnvironmentVariable("WINE");
    return wine && *wine ? wine : "wine";
}

// A file, not a folder, at the system's path as spelled (the start resolves nothing).
bool IsNativeFile(const std::string& path) {
    Platform::PATH_INFO info;
    return !path.empty() && Platform::GetPathInfo(path.c_str(), info) && !info.isDir;
}

// A bare name in PATH as the start looks for it, from the folder it starts in (empty: ours),
// against which a relative entry, an empty one among them, is taken.
bool IsInSearchPath(const std::string& name, const std::string& startFolder) {
    const char* path = Platform::GetEnvironmentVariable("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    for (;;) {
        const size_t colon = rest.find(':');
        std::string candidate(rest.substr(0, colon));
        if (!candidate.empty()) candidate += "/";
        candidate += name;
        if (candidate[0] != '/' && !startFolder.empty()) candidate = startFolder + "/" + candidate;
        if (IsNativeFile(candidate)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// What starts the command line, or false with the last error set.
bool MakeSpawnRequest(const wstringEx& commandLine, const wstringEx& folder,
                      const std::vector<std::string>* environment,
                      Platform::SPAWN_REQUEST& request) {
    std::vector<wstringEx> args = IMPL::SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) {
        Platform::SetLastError(EINVAL);
        return false;
    }
    wstringEx program = FindCommandProgram(commandLine, args[0]);
    if (program.empty()) {
        Platform::SetLastError(ENOENT);
        return false;
    }
    std::string native = IMPL::ResolveNativePath(program);
    if (IsWindowsImage(native)) {
        const std::string launcher = WineLauncherName();
        request.searchPath = launcher.find('/') == std::string::npos;
        request.path = request.searchPath ? launcher : FullNativePath(launcher);
        if (request.path.empty()) {
            Platform::SetLastError(ENOENT);
            return false;
        }
        request.args = {launcher, native};
    } else {
        request.path = native;
        request.args = {ToNative(args[0])};
    }
    for (size_t i = 1; i < args.size(); ++i)
        request.args.push_back(ToNative(args[i]));
    if (!folder.empty()) request.folder = IMPL::ResolveNativePath(folder);
    request.environment = environment;
    return true;
}

} // namespace

WINE_LAUNCHER FindWineLauncher(const wstringEx& startFolder) {
    const std::string name = WineLauncherName();
    const char* named = Platform::GetEnvironmentVariable("WINE");
    WINE_LAUNCHER launcher{IMPL::FromNativePath(name), named && *named, false};
    const std::string folder =
        startFolder.empty() ? std::string() : IMPL::ResolveNativePath(startFolder);
    launcher.found = name.find('/') == std::string::npos ? IsInSearchPath(name, folder)
                                                         : IsNativeFile(FullNativePath(name));
    return launcher;
}

bool IsWindowsProgram(const wstringEx& path) {
    return IsWindowsImage(IMPL::ResolveNativePath(path));
}

namespace {

// --- image paths -------------------------------------------------------------------------------

// The Wine prefix of a process Wine runs, as Wine chooses it from that process's environment:
// $WINEPREFIX, else .wine in its $HOME (else in ours). Empty, for ours, when the environment
// may not be read.
wstringEx WinePrefixOf(const Platform::PROCESS& process) {
    std::string value;
    bool found = false;
    if (!Platform::ReadProcessEnvVar(process, "WINEPREFIX", value, found)) return {};
    if (found && !value.empty()) return IMPL::FromNativePath(value);
    if (!Platform::ReadProcessEnvVar(process, "HOME", value, found)) return {};
    if ((!found || value.empty()) && !Platform::GetHomeFolder(value)) return {};
    return IMPL::FromNativePath(value) + u"/.wine"_wx;
}

// How long a Wine loader may show no arguments before it counts as having none: right after
// an exec (Wine execs itself again as it starts) the system shows none until they are laid out.
constexpr int kArgsLayoutTries = 200;

// The arguments of the process; for one of Wine's loaders, once they are laid out.
bool ReadArgs(const Platform::PROCESS& process, bool loader, std::vector<wstringEx>& args) {
    std::vector<std::string> native;
    for (int tries = 0;; ++tries) {
        if (!Platform::ReadProcessArgs(process, native)) return false;
        if (!native.empty() || !loader || tries == kArgsLayoutTries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    args.clear();
    for (const std::string& arg : native)
        args.push_back(IMPL::FromNativePath(arg));
    return true;
}

// What a process whose executable may not be read (another user's) runs, as its command line,
// which anyone may read, names it: the program Wine runs in it, or its own first argument, as
// a full path (a relative one only where its folder can be read too). Empty, with the last
// error set, when it names none.
wstringEx ImagePathByArgs(const Platform::PROCESS& process) {
    std::vector<wstringEx> args;
    if (!ReadArgs(process, false, args)) return {};
    const bool loader = !args.empty() && IMPL::IsWineLoader(args[0]);
    uint32_t program = IMPL::FindWineProgramArg(args, loader);
    if (program == npos && !loader && !args.empty() && !args[0].empty()) program = 0;
    if (program == npos) {
        Platform::SetLastError(ENOENT);
        return {};
    }
    std::string folder;
    const wstringEx& arg = args[program];
    const bool absolute = arg[0] == u'/' || arg[0] == u'\\' || (arg.size() > 1 && arg[1] == u':');
    if (!Platform::ReadProcessFolder(process, folder) && !absolute) return {};
    try {
        return IMPL::WineImagePath(arg, WinePrefixOf(process), IMPL::FromNativePath(folder));
    } catch (const dirExp&) {
        Platform::SetLastError(ENOENT);
        return {};
    }
}

// The full path of the process's executable, or of the Windows program that Wine runs in it or
// is starting in it; empty, with the last error set, when it cannot be read.
wstringEx ImagePath(const Platform::PROCESS& process) {
    std::string exe;
    if (!Platform::ReadProcessExe(process, exe)) {
        const uint32_t error = Platform::GetLastError();
        return error == EACCES || error == EPERM ? ImagePathByArgs(process) : wstringEx();
    }
    wstringEx path = IMPL::FromNativePath(exe);
    const bool loader = IMPL::IsWineLoader(path);
    std::vector<wstringEx> args;
    if (!ReadArgs(process, loader, args)) {
        // A native program is known by its executable alone, unless it has gone.
        return loader || Platform::GetLastError() == ESRCH ? wstringEx() : path;
    }
    const uint32_t program = IMPL::FindWineProgramArg(args, loader);
    if (program == npos) {
        if (loader) Platform::SetLastError(ENOENT);
        return loader ? wstringEx() : path;
    }
    std::string folder;
    if (!Platform::ReadProcessFolder(process, folder)) return {};
    try {
        return IMPL::WineImagePath(args[program], WinePrefixOf(process),
                                   IMPL::FromNativePath(folder));
    } catch (const dirExp&) {
        Platform::SetLastError(ENOENT);
        return {};
    }
}

// The path of the module at base in the process (null: the program); empty, with the last
// error set, when it cannot be found. Only this process's modules can be read.
wstringEx ModulePath(const Platform::PROCESS& process, const void* base) {
    if (!Platform::IsCurrentProcess(process)) {
        Platform::SetLastError(ENOSYS);
        return {};
    }
    std::string path;
    if (!Platform::GetModulePath(base, path)) return {};
    return IMPL::FromNativePath(path);
}

} // namespace

// --- the handle --------------------------------------------------------------------------------

CProcess CProcess::GetCurrent() {
    CProcess current;
    current._Take(Platform::GetCurrentProcess());
    return current;
}

void CProcess::_Take(const Platform::PROCESS& process) {
    PROCESS_RECORD* record = nullptr;
    try {
        record = new PROCESS_RECORD{process};
    } catch (...) {
        Platform::CloseProcess(process);
        throw;
    }
    _record = TSharedHandle<TRecordTraits>(record);
}

const Platform::PROCESS& CProcess::_Get(const char16_t* head) const {
    if (!_record.IsValid())
        throw procExp(1, wstringEx::FromLiteral(head) + u" - invalid object"_wx);
    return _record.Get()->process;
}

void CProcess::_CloseProcess(PROCESS_RECORD* record) {
    std::unique_ptr<PROCESS_RECORD> owned(record);
    if (!record || Platform::CloseProcess(record->process) || std::uncaught_exceptions() > 0)
        return;
    uint32_t error = Platform::GetLastError();
    throw procExp(4, CExpMessage(u"CProcess::__CloseProcess - error close process"_wx)
                         .SysError(kCloseErrorKeys, error)
                         .Text());
}

uint32_t CProcess::Create(const wstringEx& commandLine, const wstringEx& folder,
                          const std::vector<wstringEx>& environment, uint32_t priorityClass,
                          bool suspended, bool hidden) {
    // A priority class has no meaning for a Linux process, nor does a hidden window for a
    // program that makes its own.
    (void)priorityClass, (void)hidden;
    _record.Release();
    // An empty list passes no block: the new program inherits our environment.
    const std::vector<std::string> entries = EnvironmentEntries(environment);
    Platform::SPAWN_REQUEST request;
    request.suspended = suspended;
    Platform::PROCESS process;
    if (!MakeSpawnRequest(commandLine, folder, environment.empty() ? nullptr : &entries, request) ||
        !Platform::SpawnProcess(request, process)) {
        CExpMessage message(u"CProcess::Create - failed creating process"_wx);
        message.Detail(u"  cmd line     = ", commandLine);
        ThrowLastError(2, message);
    }
    _Take(process);
    return process.pid;
}

void CProcess::Open(uint32_t id, uint32_t access, bool inherit) {
    (void)access, (void)inherit;
    _record.Release();
    Platform::PROCESS process;
    if (!Platform::OpenProcess(id, process)) {
        CExpMessage message(u"CProcess::Open - failed opening process"_wx);
        message.Detail(u"  process id   = ", id);
        ThrowLastError(3, message);
    }
    _Take(process);
}

void CProcess::Terminate(uint32_t exitCode) {
    (void)exitCode;
    const Platform::PROCESS& process = _Get(u"CProcess::Terminate");
    if (!Platform::TerminateProcess(process))
        ThrowLastError(8, u"CProcess::Terminate - failed terminate process");
}

bool CProcess::Wait(uint32_t milliseconds) {
    const Platform::PROCESS& process = _Get(u"CProcess::Wait");
    return Platform::WaitProcess(process, milliseconds) == Platform::EWaitResult::Signaled;
}

bool CProcess::Wait() {
    return Wait(kWaitInfinite);
}

bool CProcess::WaitForInited(uint32_t milliseconds) {
    (void)milliseconds;
    const Platform::PROCESS& process = _Get(u"CProcess::WaitForInited");
    if (process.spawned || Platform::IsCurrentProcess(process)) return true;
    return Platform::WaitProcess(process, 0) == Platform::EWaitResult::TimedOut;
}

bool CProcess::WaitForInited() {
    return WaitForInited(kWaitInfinite);
}

void CProcess::ShrinkMemUsage() {
    const Platform::PROCESS& process = _Get(u"CProcess::ShrinkMemUsage");
    if (Platform::IsCurrentProcess(process)) Platform::TrimMemory();
}

uint32_t CProcess::EnumAll(std::vector<uint32_t>& ids) {
    std::vector<uint32_t> found;
    if (!Platform::ListProcessIds(found))
        ThrowLastError(23, u"CProcess::EnumAll - failed enum processes");
    ids.insert(ids.end(), found.begin(), found.end());
    return uint32_t(found.size());
}

wstringEx CProcess::GetBinFilePath() const {
    wstringEx path = ImagePath(_Get(u"CProcess::GetBinFilePath"));
    if (path.empty())
        ThrowLastError(17, u"CProcess::GetBinFilePath - failed getting process' image path");
    return path;
}

wstringEx CProcess::GetModuleFilePathByBase(const void* base) const {
    wstringEx path = ModulePath(_Get(u"CProcess::GetModuleFilePathByBase"), base);
    if (path.empty())
        ThrowModuleError(u"CProcess::GetModuleFilePathByBase - failed getting module's image path",
                         base);
    return path;
}

wstringEx CProcess::GetModuleFilePathByAny(const void* address) const {
    const Platform::PROCESS& process = _Get(u"CProcess::GetModuleFilePathByAny");
    const void* base = nullptr;
    // Only this process's modules can be read here.
    const bool current = Platform::IsCurrentProcess(process);
    if (!current) Platform::SetLastError(ENOSYS);
    if (!current || !Platform::FindModuleBase(address, base))
        ThrowLastError(
            17,
            u"CProcess::GetModuleFilePathByAny - failed getting module's base from given address");
    wstringEx path = ModulePath(process, base);
    if (path.empty())
        ThrowModuleError(u"CProcess::GetModuleFilePathByAny - failed getting module's image path "
                         u"from given address",
                         base);
    return path;
}

// --- finding processes -------------------------------------------------------------------------

int32_t FindProcessesByPath(std::vector<PROCESS_MATCH>& out, const wstringEx& pattern,
                            bool ignoreCase) {
    const size_t before = out.size();
    std::vector<uint32_t> ids;
    CProcess::EnumAll(ids);
    wstringEx nativePattern = pattern;
    nativePattern.Replace(u"\\"_wx, u"/"_wx);
    for (uint32_t id : ids) {
        try {
            CProcess process;
            process.Open(id, kSynchronize | kProcessQueryInformation | kProcessVmRead, false);
            wstringEx path = process.GetBinFilePath();
            if (path.Match(nativePattern, 0, u'?', u'*', ignoreCase))
                out.push_back(PROCESS_MATCH{id, path});
        } catch (const dunmereExp&) {
            // gone, or not ours to read
        }
    }
    return int32_t(out.size() - before);
}

void EndFoundProcess(const PROCESS_MATCH& match, uint32_t milliseconds) {
    Platform::PROCESS process;
    if (!Platform::OpenProcess(match.id, process)) {
        if (Platform::GetLastError() == ESRCH) return;
        CExpMessage message(u"EndFoundProcess - failed opening process"_wx);
        message.Detail(u"  process id   = ", match.id);
        ThrowLastError(3, message);
    }
    const std::unique_ptr<const Platform::PROCESS, void (*)(const Platform::PROCESS*)> held(
        &process, [](const Platform::PROCESS* p) { Platform::CloseProcess(*p); });
    // Held now, the id is its own: a path that reads otherwise is another program's, or of a
    // process that has gone.
    const wstringEx path = ImagePath(process);
    if (path.empty() ? Platform::GetLastError() == ESRCH : path != match.path) return;
    if (!Platform::TerminateProcess(process) && Platform::GetLastError() != ESRCH)
        ThrowLastError(8, u"EndFoundProcess - failed terminate process");
    if (Platform::WaitProcess(process, milliseconds) == Platform::EWaitResult::Signaled) return;
    CExpMessage message(u"EndFoundProcess - process did not end"_wx);
    message.Detail(u"  process id   = ", match.id).Detail(u"  image path   = ", match.path);
    throw procExp(8, message.Text());
}

// --- command lines and Wine --------------------------------------------------------------------

std::vector<wstringEx> IMPL::SplitCommandLine(const wstringEx& commandLine) {
    const wstringEx& s = commandLine;
    const uint32_t n = s.size();
    std::vector<wstringEx> args;
    uint32_t i = 0;
    while (i < n && IsBlank(s[i]))
        ++i;
    if (i == n) return args;
    // The program name: no escapes, as the loader reads it.
    uint32_t start = i;
    if (s[i] == u'"') {
        start = ++i;
        while (i < n && s[i] != u'"')
            ++i;
        args.push_back(wstringEx(s, start, i - start));
        if (i < n) ++i;
    } else {
        while (i < n && !IsBlank(s[i]))
            ++i;
        args.push_back(wstringEx(s, start, i - start));
    }
    for (;;) {
        while (i < n && IsBlank(s[i]))
            ++i;
        if (i >= n) break;
        wstringEx arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(s[i]))) {
            if (s[i] == u'\\') {
                uint32_t k = 0;
                while (i < n && s[i] == u'\\') {
                    ++k;
                    ++i;
                }
                const bool beforeQuote = i < n && s[i] == u'"';
                for (uint32_t j = beforeQuote ? k / 2 : k; j > 0; --j)
                    arg += u"\\"_wx;
                if (beforeQuote && k % 2 == 1) {
                    arg += u"\""_wx;
                    ++i;
                }
            } else if (s[i] == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    arg += u"\""_wx;
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(s, i, 1);
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

uint32_t IMPL::FindWineProgramArg(const std::vector<wstringEx>& args, bool loaderImage) {
    uint32_t i = 0;
    if (!loaderImage) {
        // A script run through "#!" gets the shell, at most one option of that line, then the
        // script's own path.
        if (args.size() > 1 && IsWineLoader(args[1]))
            i = 1;
        else if (args.size() > 2 && !args[1].empty() && args[1][0] == u'-' && IsWineLoader(args[2]))
            i = 2;
        else
            return npos;
    }
    while (i < args.size() && IsWineLoader(args[i]))
        ++i;
    return i < args.size() && !args[i].empty() ? i : npos;
}

bool IMPL::IsWineLoader(const wstringEx& path) {
    uint32_t slash = path.rfind(u"/", npos, 1);
    wstringEx name = slash == npos ? path : path.subview(slash + 1);
    return name == u"wine"_wx || name == u"wine64"_wx || name == u"wine-preloader"_wx ||
           name == u"wine64-preloader"_wx;
}

wstringEx IMPL::WineImagePath(const wstringEx& firstArg, const wstringEx& winePrefix,
                              const wstringEx& folder) {
    // A relative prefix was relative to the process's own folder.
    wstringEx prefix = winePrefix;
    if (!prefix.empty() && prefix[0] != u'/') prefix = CDir::NormalizeDirPath(folder) + prefix;
    return ConvWinPathToNative(firstArg, prefix, folder);
}

} // namespace Dunmere
