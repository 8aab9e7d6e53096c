// System queries: command line, environment, the operating-system record and its flags, the
// processor count, and run-time binding.
#include "runtime/sysinfo.h"

#include "runtime/lock.h"

#include "platform/environment.h"
#include "platform/syserror.h"
#include "platform/osinfo.h"
#include "platform/utf8.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace Dunmere {

namespace {

wstringEx FromUtf8(const char* text, size_t n) {
    std::u16string units;
    Platform::AppendUtf8ToUtf16(text, n, units);
    return wstringEx(units.data(), uint32_t(units.size()));
}

wstringEx FromUtf8(const char* text) {
    return FromUtf8(text, strlen(text));
}

std::string ToUtf8(const wstringEx& text) {
    std::string bytes;
    Platform::AppendUtf16ToUtf8(text.data(), text.size(), bytes);
    return bytes;
}

// --- command line ---

// The units the command-line tokenizer separates arguments at.
bool IsTokenBlank(char16_t c) {
    return c == 0 || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\r' || c == u' ';
}

bool NeedsQuotes(const wstringEx& arg) {
    if (arg.empty()) return true;
    for (char16_t c : arg)
        if (IsTokenBlank(c) || c == u'"' || c == u'\'') return true;
    return false;
}

// The tokenizer reads a backslash before a backslash or a double quote as an escape, keeps
// one before anything else, and drops one at the end of the text; before the blank that ends
// an argument it would keep the blank. So a backslash is doubled exactly where a backslash, a
// double quote or the end of the argument follows it. (Windows' own reader agrees except for
// runs of two or more backslashes inside an argument.) Quotes, single quotes and blanks are
// safe inside double quotes, where only a double quote needs its backslash.
void AppendArg(wstringEx& line, const wstringEx& arg) {
    bool quoted = NeedsQuotes(arg);
    if (quoted) line.push_back(u'"');
    for (uint32_t i = 0; i < arg.size(); ++i) {
        char16_t c = arg[i];
        bool last = i + 1 == arg.size();
        if (c == u'\\') {
            line.push_back(u'\\');
            if (last || arg[i + 1] == u'\\' || arg[i + 1] == u'"') line.push_back(u'\\');
        } else {
            if (c == u'"') line.push_back(u'\\');
            line.push_back(c);
        }
    }
    if (quoted) line.push_back(u'"');
}

// --- environment ---

// The value of the variable called name, the exact spelling first, then any other spelling
// of it.
bool FindEnvNoCase(const wstringEx& name, wstringEx& value) {
    if (name.empty() || name.find(u'\0') != npos) return false;
    if (const char* v = Platform::GetEnvironmentVariable(ToUtf8(name).c_str())) {
        value = FromUtf8(v);
        return true;
    }
    for (const char* const* entry = Platform::GetEnvironmentBlock(); *entry; ++entry) {
        // A name may start with "=", as on Windows.
        const char* eq = **entry ? strchr(*entry + 1, '=') : nullptr;
        if (eq && FromUtf8(*entry, size_t(eq - *entry)).EqualsNoCase(name)) {
            value = FromUtf8(eq + 1);
            return true;
        }
    }
    return false;
}

wstringEx Expand(const wstringEx& s) {
    const char16_t mark = GetEnvVarMark();
    wstringEx out;
    uint32_t i = 0;
    while (i < s.size()) {
        uint32_t open = s.find(mark, i);
        uint32_t close = open == npos ? npos : s.find(mark, open + 1);
        if (close == npos) break;
        out.append(s.data() + i, open - i);
        wstringEx value;
        if (FindEnvNoCase(s.subview(open + 1, close - open - 1), value))
            out.append(value);
        else
            out.append(s.data() + open, close + 1 - open);
        i = close + 1;
    }
    return out.append(s.data() + i, s.size() - i);
}

// --- operating system ---

uint32_t PlatformCode(uint32_t platformId) {
    switch (platformId) {
    case 0:
        return kOSPlatformWin32s;
    case 1:
        return kOSPlatformWin9x;
    case 2:
        return kOSPlatformWinNT;
    case 3:
        return kOSPlatformWinCE;
    default:
        return kOSPlatformOther;
    }
}

int32_t ProductCode(uint8_t productType) {
    if (productType == 1) return kOSProductWorkstation;
    if (productType == 2 || productType == 3) return kOSProductServer;
    return kOSProductUnknown;
}

Platform::OS_VERSION_INFO Windows95() {
    Platform::OS_VERSION_INFO v{};
    v.platformId = 1;
    v.productType = 255;
    v.majorVersion = 4;
    v.csdVersion[0] = u'C';
    v.csdVersion[1] = u'\n';
    return v;
}

const IMPL::OS_VERSION_FLAGS& VersionFlags() {
    static const IMPL::OS_VERSION_FLAGS flags = IMPL::ComputeVersionFlags(GetOSInfo());
    return flags;
}

// The count from the processor information list: the processors of every core entry.
uint32_t CountCoreProcessors() {
    uint32_t length = 0;
    if (BindGetLogicalProcessorInformation(nullptr, &length) || Platform::GetLastError() != ENOBUFS)
        return 0;
    std::unique_ptr<void, void (*)(void*)> buffer(std::malloc(length), std::free);
    auto* entries = static_cast<LOGICAL_PROCESSOR_INFO*>(buffer.get());
    if (!entries || !BindGetLogicalProcessorInformation(entries, &length)) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < length / sizeof(LOGICAL_PROCESSOR_INFO); ++i)
        if (entries[i].relationship == 0)
            count += uint32_t(std::popcount(entries[i].processorMask));
    return count;
}

CDllLoader& SysLibrary(ESysLibrary library) {
    if (library == ESysLibrary::Kernel32)
        return GetLazyObject([] { return new CDllLoader(u"kernel32"_wx, wstringEx(), u"dll"_wx); });
    return GetLazyObject([] { return new CDllLoader(u"psapi"_wx, wstringEx(), u"dll"_wx); });
}

constinit CSysProc<Platform::SwitchToThreadProc> g_switchToThread{ESysLibrary::Kernel32,
                                                                  "SwitchToThread"};
constinit CSysProc<int32_t(void*, int32_t, void*, size_t)> g_heapSetInformation{
    ESysLibrary::Kernel32, "HeapSetInformation"};
constinit CSysProc<int32_t(LOGICAL_PROCESSOR_INFO*, uint32_t*)> g_getLogicalProcessorInformation{
    ESysLibrary::Kernel32, "GetLogicalProcessorInformation"};
constinit CSysProc<Platform::GetMaximumProcessorCountProc> g_getMaximumProcessorCount{
    ESysLibrary::Kernel32, "GetMaximumProcessorCount"};

std::atomic<int32_t> g_dynApiInits{0};

} // namespace

// --- text and environment ---

namespace IMPL {

wstringEx JoinCommandLine(const std::vector<wstringEx>& args) {
    wstringEx line;
    for (const wstringEx& arg : args) {
        if (!line.empty()) line.push_back(u' ');
        AppendArg(line, arg);
    }
    return line;
}

} // namespace IMPL

wstringEx GetCommandLineText() {
    std::vector<std::string> raw;
    Platform::GetCommandLineArgs(raw);
    std::vector<wstringEx> args;
    args.reserve(raw.size());
    for (const std::string& arg : raw)
        args.push_back(FromUtf8(arg.data(), arg.size()));
    return IMPL::JoinCommandLine(args);
}

wstringEx ExpandSysEnvStrings(const wstringEx& s) noexcept {
    if (s.find(GetEnvVarMark()) == npos) return s;
    try {
        return Expand(s);
    } catch (const std::bad_alloc&) {
        return s;
    }
}

wstringEx GetEnvVar(const wstringEx& name) noexcept {
    try {
        const char* value = Platform::GetEnvironmentVariable(ToUtf8(name).c_str());
        return value ? FromUtf8(value) : wstringEx();
    } catch (const std::bad_alloc&) {
        return wstringEx();
    }
}

stringEx GetEnvVar(const stringEx& name) noexcept {
    try {
        stringEx terminated(name); // a view gets its terminator in a copy of its own
        const char* value = Platform::GetEnvironmentVariable(terminated.c_str());
        return value ? stringEx(value) : stringEx();
    } catch (const std::bad_alloc&) {
        return stringEx();
    }
}

// --- operating system ---

namespace IMPL {

OS_VERSION_FLAGS ComputeVersionFlags(const COSInfo& info) noexcept {
    bool nt = info.platform == kOSPlatformWinNT;
    uint32_t major = info.majorVersion, minor = info.minorVersion;
    return {nt, nt && (major > 5 || (major == 5 && minor >= 1)),
            nt && (major > 5 || (major == 5 && minor >= 2)), nt && major >= 6 && minor >= 1,
            info.multiProcessor};
}

COSInfo MakeOSInfo(const Platform::OS_VERSION_INFO* version, uint32_t pageSize,
                   uint32_t processors) {
    const Platform::OS_VERSION_INFO v = version ? *version : Windows95();
    COSInfo info;
    info.platform = PlatformCode(v.platformId);
    info.productType = ProductCode(v.productType);
    info.majorVersion = v.majorVersion;
    info.minorVersion = v.minorVersion;
    info.servicePackMajor = v.servicePackMajor;
    info.servicePackMinor = v.servicePackMinor;
    info.servicePack = wstringEx(v.csdVersion);
    info.buildNumber = info.platform == kOSPlatformWinNT ? v.buildNumber : v.buildNumber & 0xFFFF;
    info.pageSize = pageSize;
    info.multiProcessor = processors > 1;
    return info;
}

} // namespace IMPL

const COSInfo& GetOSInfo() {
    // Built before any version flag is set, so the processor count comes from the system
    // information query, the last way of GetProcessorCount, and nothing is bound yet.
    static const COSInfo info = [] {
        Platform::OS_VERSION_INFO version;
        bool known = Platform::GetVersionInfo(version);
        return IMPL::MakeOSInfo(known ? &version : nullptr, Platform::GetPageSize(),
                                Platform::GetProcessorCount());
    }();
    return info;
}

bool IsWinNT() {
    return VersionFlags().winNT;
}
bool IsWinNT51OrLater() {
    return VersionFlags().winNT51OrLater;
}
bool IsWinNT52OrLater() {
    return VersionFlags().winNT52OrLater;
}
bool IsWinNT61OrLater() {
    return VersionFlags().winNT61OrLater;
}
bool IsMultiProcessor() {
    return VersionFlags().multiProcessor;
}

uint32_t GetProcessorCount() {
    if (IsWinNT61OrLater()) {
        if (uint32_t n = BindGetMaximumProcessorCount(0xFFFF)) return n;
    }
    if (IsWinNT52OrLater()) {
        try {
            if (uint32_t n = CountCoreProcessors()) return n;
        } catch (...) {
            // this way is optional; the last one always answers
        }
    }
    return Platform::GetProcessorCount();
}

// --- run-time binding ---

CDllLoader::CDllLoader(const wstringEx& name, const wstringEx& suffix, const wstringEx& extension) {
    wstringEx path = name + suffix;
    if (!extension.empty()) path.push_back(u'.').append(extension);
    _module = Platform::LoadLibrary(ToUtf8(path).c_str());
    if (_module) return;
    uint32_t error = Platform::GetLastError();
    throw dlllExp(1, CExpMessage(u"CDllLoader::CDllLoader - error loading dynamic library"_wx)
                         .Detail(u"  dll path       = ", path)
                         .Detail(u"  path hex code  = ", ToHex(path.AsBytes(), wstringEx(), true))
                         .SysError(kSysErrorCodeKeys, error)
                         .Text());
}

CDllLoader::~CDllLoader() noexcept(false) {
    if (Platform::FreeLibrary(_module)) return;
    uint32_t error = Platform::GetLastError();
    if (std::uncaught_exceptions() != 0) return;
    throw dlllExp(2, CExpMessage(u"CDllLoader::~CDllLoader - error release dynamic library"_wx)
                         .SysError(kSysErrorCodeKeys, error)
                         .Text());
}

void* CDllLoader::GetProc(const char* name) const {
    if (void* address = Platform::GetProcAddress(_module, name)) return address;
    uint32_t error = Platform::GetLastError();
    throw dlllExp(3, CExpMessage(u"CDllLoader::GetProc - error get the address of specific proc"_wx)
                         .Detail(u"  proc name      = ", wstringEx().AppendNarrow(name))
                         .SysError(kSysErrorCodeKeys, error)
                         .Text());
}

namespace IMPL {

void* BindSysProc(std::atomic<void*>& slot, ESysLibrary library, const char* name) {
    CLockGuard guard(GetLibraryLock());
    if (void* p = slot.load(std::memory_order_acquire)) return p;
    void* p = SysLibrary(library).GetProc(name);
    slot.store(p, std::memory_order_release);
    return p;
}

} // namespace IMPL

int32_t YieldThread() {
    return g_switchToThread();
}

int32_t BindHeapSetInformation(void* heap, int32_t infoClass, void* info, size_t length) {
    return g_heapSetInformation(heap, infoClass, info, length);
}

int32_t BindGetLogicalProcessorInformation(LOGICAL_PROCESSOR_INFO* buffer, uint32_t* length) {
    return g_getLogicalProcessorInformation(buffer, length);
}

uint32_t BindGetMaximumProcessorCount(uint16_t group) {
    return g_getMaximumProcessorCount(group);
}

CDynApiInit::CDynApiInit() {
    if (g_dynApiInits.fetch_add(1, std::memory_order_relaxed) != 0) return;
    GetLibraryLock();
    VersionFlags(); // builds the record first
}

} // namespace Dunmere
