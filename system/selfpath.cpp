#include "system/selfpath.h"

#include "system/dir.h"
#include "system/process.h"

#include "runtime/cmdline.h"
#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

namespace Dunmere {

namespace {

// The path found in the search path for r, else for r + ".exe" when r has no extension.
wstringEx SearchPath(const wstringEx& r) {
    try {
        return CDir::FindInPath(r);
    } catch (const dirExp&) {
        if (HasFileExtension(r)) return {};
    }
    try {
        return CDir::FindInPath(r + u".exe"_wx);
    } catch (const dirExp&) {
        return {};
    }
}

// What way gives, or the empty path when it raises: each way stands on its own, so the next
// one may still answer.
template <class F>
wstringEx Quietly(F&& way) {
    try {
        return way();
    } catch (...) {
        return {};
    }
}

} // namespace

wstringEx IMPL::SelfPathFromProcess(const void* address) {
    return Quietly([address] {
        CProcess self = CProcess::GetCurrent();
        wstringEx path = Quietly([&] { return self.GetBinFilePath(); });
        if (path.empty() && address)
            path = Quietly([&] { return self.GetModuleFilePathByAny(address); });
        if (path.empty()) path = Quietly([&] { return self.GetModuleFilePathByBase(nullptr); });
        if (path.empty()) path = Quietly([] { return GetOwnModulePath(); });
        return path;
    });
}

wstringEx IMPL::SelfPathFromCommandLine(const wstringEx& commandLine,
                                        const wstringEx& programName) {
    try {
        wstringEx r = programName;
        if (!commandLine.empty()) {
            CCmdLine line(commandLine, false, u"-/"_wx, u":="_wx, 1);
            r = line.GetFirstArg();
        }
        if (r.empty()) return {};
        wstringEx t = r;
        CDir::ConvToFullPath(t);
        if (CDir::IsFileExist(t)) return t;
        if (!HasFileExtension(t)) {
            t += u".exe"_wx;
            if (CDir::IsFileExist(t)) return t;
        }
        // A name found nowhere has no path: no full path to nothing is made up for it.
        return SearchPath(r);
    } catch (...) {
        return {};
    }
}

wstringEx GetSelfBinFilePath(const char16_t* programName, const void* address) {
    try {
        wstringEx q = programName ? wstringEx::FromLiteral(programName) : wstringEx();
        wstringEx path = IMPL::SelfPathFromProcess(address);
        if (!path.empty()) return path;
        return IMPL::SelfPathFromCommandLine(GetCommandLineText(), q);
    } catch (...) {
        return {};
    }
}

// Not inlined, so that the return address lies in the caller's module.
[[gnu::noinline]] wstringEx GetOwnModulePath() {
    return CProcess::GetCurrent().GetModuleFilePathByAny(__builtin_return_address(0));
}

} // namespace Dunmere
