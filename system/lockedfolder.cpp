#include "system/lockedfolder.h"

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/syserror.h"

namespace Dunmere {

namespace {

constexpr SYS_ERROR_KEYS kErrorKeys{u"  sys error  = ", u"  error desc = "};

} // namespace

CLockedFolder::CLockedFolder(const wstringEx& folder)
    : _folder(CDir::NormalizeDirPath(folder))
    , _handle(Platform::OpenFolder(IMPL::ResolveNativePath(_folder).c_str())) {
    _locked = _handle != Platform::kInvalidFile && Platform::LockFolder(_handle);
    if (!_locked)
        LogTraceF(u"system.lockedfolder", u"%s is not locked (system error %u): worked on as it is",
                  _folder.c_str(), Platform::GetLastError());
}

CLockedFolder::~CLockedFolder() noexcept {
    if (_handle != Platform::kInvalidFile) Platform::CloseFile(_handle);
}

void CLockedFolder::Flush() {
    if (Platform::FlushFolder(_handle)) return; // a folder that did not open fails here too
    CExpMessage message(u"CLockedFolder::Flush - error flush folder");
    message.Detail(u"  folder     = ", _folder).SysError(kErrorKeys, Platform::GetLastError());
    throw sysfileExp(15, message.Text());
}

} // namespace Dunmere
