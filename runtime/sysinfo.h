// System queries every module leans on: the process command line, environment variables and
// their expansion, the operating-system record with the version flags computed from it, the
// processor count, and the loader that binds system functions by name at run time, so that
// the program starts on systems that lack some of them. (The system's text for an error
// number, GetSysErrorText, is in runtime/exceptions.h.)
#pragma once

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include "platform/dynlib.h"
#include "platform/osinfo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Dunmere {

// --- text and environment ---------------------------------------------------------------------

// The command line of the process as one text, the program first: every argument is written
// so that the command-line tokenizer (CCmdLine) reads it back unchanged, quoted where it holds
// blanks or quotes. An empty argument is written as "", which the tokenizer drops.
wstringEx GetCommandLineText();

// References of the form %NAME% replaced by the variables' values. As on Windows, names
// compare without regard to case (the exact spelling wins), a reference to a variable that is
// not set stays as written and the scan goes on after it, an unclosed % stays, and values are
// not expanded again. When the expansion cannot be made, s comes back unchanged.
wstringEx ExpandSysEnvStrings(const wstringEx& s) noexcept;

// The value of the variable spelled exactly name (UTF-8 in the environment); empty when it is
// not set.
wstringEx GetEnvVar(const wstringEx& name) noexcept;
stringEx GetEnvVar(const stringEx& name) noexcept;

// The delimiter of environment references.
constexpr char16_t GetEnvVarMark() noexcept {
    return u'%';
}

// --- the operating system -----------------------------------------------------------------------

// Platform codes of the record.
inline constexpr uint32_t kOSPlatformWin32s = 0x10000002;
inline constexpr uint32_t kOSPlatformWin9x = 0x10000004; // Windows 95, 98 and Me
inline constexpr uint32_t kOSPlatformWinNT = 0x10000008;
inline constexpr uint32_t kOSPlatformWinCE = 0x10000020;
inline constexpr uint32_t kOSPlatformOther = 1;
// Product type codes of the record.
inline constexpr int32_t kOSProductWorkstation = 2;
inline constexpr int32_t kOSProductServer = 1; // servers and domain controllers
inline constexpr int32_t kOSProductUnknown = 0;

// The operating-system record, one per process.
struct COSInfo {
    int32_t layout = 2; // always 2
    uint32_t platform = kOSPlatformOther;
    int32_t productType = kOSProductUnknown;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t servicePackMajor = 0;
    uint32_t servicePackMinor = 0;
    wstringEx servicePack; // the service pack's text
    uint32_t buildNumber = 0;
    uint32_t pageSize = 0;
    bool multiProcessor = false; // more than one logical processor
};

// Built on first use (the first CDynApiInit, during static initialization), without the
// library-wide lock, and destroyed at exit.
const COSInfo& GetOSInfo();

// The version flags the library reads instead of the record, computed once from it.
bool IsWinNT();
bool IsWinNT51OrLater();
// Also the condition for the first way of counting processors (GetProcessorCount).
bool IsWinNT52OrLater();
// True for 6.1, 6.2 and 6.3 only: 6.0 and 10.0 do not qualify.
bool IsWinNT61OrLater();
bool IsMultiProcessor();

// The number of logical processors. A failure to bind the first system function it tries
// passes out; the later ways fall back quietly.
uint32_t GetProcessorCount();

namespace IMPL {

struct OS_VERSION_FLAGS {
    bool winNT;
    bool winNT51OrLater;
    bool winNT52OrLater;
    bool winNT61OrLater;
    bool multiProcessor;
};
OS_VERSION_FLAGS ComputeVersionFlags(const COSInfo& info) noexcept;

// The record for what the system reported; a null version (the system did not tell) gives
// the values of Windows 95. processors is the count of the system information query.
COSInfo MakeOSInfo(const Platform::OS_VERSION_INFO* version, uint32_t pageSize,
                   uint32_t processors);

// The text GetCommandLineText makes of these arguments.
wstringEx JoinCommandLine(const std::vector<wstringEx>& args);

} // namespace IMPL

// --- run-time binding -------------------------------------------------------------------------

// A dynamic library, loaded for the life of the object.
class CDllLoader {
public:
    // Loads name + suffix, with "." + extension when the extension is not empty. Failure
    // raises dlllExp 1.
    CDllLoader(const wstringEx& name, const wstringEx& suffix, const wstringEx& extension);
    // Releases the library; a failure raises dlllExp 2 unless another exception is unwinding.
    ~CDllLoader() noexcept(false);
    CDllLoader(const CDllLoader&) = delete;
    CDllLoader& operator=(const CDllLoader&) = delete;

    // The address of the function name; a missing one raises dlllExp 3.
    void* GetProc(const char* name) const;

private:
    Platform::MODULE* _module;
};

// The libraries whose functions are bound by name, each through one process-wide loader
// built on first need and kept until exit.
enum class ESysLibrary { Kernel32, Psapi };

namespace IMPL {
// Binds name under the library-wide lock unless slot is set by then, and stores it in slot.
void* BindSysProc(std::atomic<void*>& slot, ESysLibrary library, const char* name);
} // namespace IMPL

// One system function bound by name on its first call; give it static storage:
//   constinit CSysProc<ReOpenFileProc> g_reOpenFile{ESysLibrary::Kernel32, "ReOpenFile"};
// A failure to bind raises the loader's dlllExp (1 or 3) and leaves it unbound, so that the
// next call tries again.
template <class F>
class CSysProc {
public:
    constexpr CSysProc(ESysLibrary library, const char* name) noexcept
        : _library(library)
        , _name(name) {}
    CSysProc(const CSysProc&) = delete;
    CSysProc& operator=(const CSysProc&) = delete;

    F* Get() {
        void* p = _proc.load(std::memory_order_acquire);
        if (!p) p = IMPL::BindSysProc(_proc, _library, _name);
        return reinterpret_cast<F*>(p);
    }
    template <class... A>
    decltype(auto) operator()(A&&... args) {
        return Get()(static_cast<A&&>(args)...);
    }

private:
    std::atomic<void*> _proc{nullptr};
    ESysLibrary _library;
    const char* _name;
};

// One entry of the processor information list as a 32-bit program receives it.
struct LOGICAL_PROCESSOR_INFO {
    uint32_t processorMask;
    uint32_t relationship; // 0: the entry describes one processor core
    uint8_t details[16];
};
static_assert(sizeof(LOGICAL_PROCESSOR_INFO) == 24);

// The binders of this module, each calling its kernel32 function.
int32_t YieldThread(); // SwitchToThread
int32_t BindHeapSetInformation(void* heap, int32_t infoClass, void* info, size_t length);
int32_t BindGetLogicalProcessorInformation(LOGICAL_PROCESSOR_INFO* buffer, uint32_t* length);
uint32_t BindGetMaximumProcessorCount(uint16_t group);

// Defined in every translation unit that includes this header: the first construction in the
// process builds the library-wide lock, the operating-system record and the version flags, so
// that they exist before any other static initializer of those units runs.
class CDynApiInit {
public:
    CDynApiInit();
};
static CDynApiInit s_dynApiInit;

} // namespace Dunmere
