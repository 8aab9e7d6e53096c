/*
 * Holds a folder open and locked for the life of a CLockedFolder, and commits a folder's entries
 * to disk. The constructor normalizes the path, opens the folder and tries a non-blocking lock.
 * Only when that fails with EWOULDBLOCK does it call beforeWaiting and then block. Any other
 * failure leaves the folder unlocked and logged. Both flushes build their sysfileExp 15 through
 * FlushFailure from the last system error.
 */
#include "system/lockedfolder.h"

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/syserror.h"

#include <cerrno>

namespace Dunmere {

namespace {

constexpr SYS_ERROR_KEYS kErrorKeys{u"  sys error  = ", u"  error desc = "};

sysfileExp FlushFailure(const char16_t* head, const wstringEx& folder) {
    CExpMessage message(head);
    message.Detail(u"  folder     = ", folder).SysError(kErrorKeys, Platform::GetLastError());
    return sysfileExp(15, message.Text());
}

} // namespace

CLockedFolder::CLockedFolder(const wstringEx& folder, const std::function<void()>& beforeWaiting)
    : _folder(CDir::NormalizeDirPath(folder))
    , _handle(Platform::OpenFolder(IMPL::ResolveNativePath(_folder).c_str())) {
    // The try-lock comes first so that beforeWaiting runs only when another holder really has the
    // folder.
    _locked = _handle != Platform::kInvalidFile && Platform::TryLockFolder(_handle);
    if (!_locked && _handle != Platform::kInvalidFile &&
        Platform::GetLastError() == uint32_t(EWOULDBLOCK)) {
        if (beforeWaiting) beforeWaiting();
        _locked = Platform::LockFolder(_handle);
    }
    // GetLastError still reports the open or lock failure here.
    if (!_locked)
        LogTraceF(u"system.lockedfolder", u"%s is not locked (system error %u): worked on as it is",
                  _folder.c_str(), Platform::GetLastError());
}

CLockedFolder::~CLockedFolder() noexcept {
    if (_handle != Platform::kInvalidFile) Platform::CloseFile(_handle);
}

void CLockedFolder::Flush() {
    if (Platform::FlushFolder(_handle)) return; // a folder that did not open fails here too
    throw FlushFailure(u"CLockedFolder::Flush - error flush folder", _folder);
}

void CLockedFolder::FlushFolder(int handle, const wstringEx& folder) {
    // A valid handle is flushed as given and left open, since the caller keeps it.
    if (handle != Platform::kInvalidFile) {
        if (Platform::FlushFolder(handle)) return;
        throw FlushFailure(u"CLockedFolder::FlushFolder - error flush folder", folder);
    }
    handle = Platform::OpenFolder(IMPL::ResolveNativePath(folder).c_str());
    const bool flushed = handle != Platform::kInvalidFile && Platform::FlushFolder(handle);
    // The error is saved before CloseFile can overwrite it, then restored so the exception reports
    // the open or flush failure.
    const uint32_t error = Platform::GetLastError();
    if (handle != Platform::kInvalidFile) Platform::CloseFile(handle);
    if (flushed) return;
    Platform::SetLastError(error);
    throw FlushFailure(u"CLockedFolder::FlushFolder - error flush folder", folder);
}

} // namespace Dunmere
