#include "system/filemap.h"

#include "system/dir.h"

#include "runtime/exceptions.h"

#include "platform/file.h"
#include "platform/syserror.h"

#include <cerrno>
#include <exception>

namespace Dunmere {

namespace {

// Page protections, after the view access a mapping is made for.
enum class EProtection { WriteCopy, ReadOnly, ExecuteRead, ExecuteReadWrite, ReadWrite };

EProtection ProtectionOf(uint32_t viewAccess) {
    switch (viewAccess) {
    case kFileMapCopy:
        return EProtection::WriteCopy;
    case kFileMapRead:
        return EProtection::ReadOnly;
    case kFileMapExecute | kFileMapRead:
        return EProtection::ExecuteRead;
    case kFileMapExecute | kFileMapRead | kFileMapWrite:
        return EProtection::ExecuteReadWrite;
    default:
        return EProtection::ReadWrite;
    }
}

wstringEx Decimal(int64_t value) {
    return wstringEx().AppendInt64(value);
}

wstringEx Address(const void* p) {
    return wstringEx().Format(u"%p", p);
}

[[noreturn]] void ThrowMapping(int32_t code, CExpMessage& message, uint32_t error) {
    throw fmppExp(code, message.SysError(kSysErrorCodeKeys, error).Text());
}

[[noreturn]] void ThrowMapping(int32_t code, const char16_t* head) {
    uint32_t error = Platform::GetLastError();
    CExpMessage message(head);
    ThrowMapping(code, message, error);
}

// The size a mapping of maximumSize over the file of fd covers, the file grown to it when it
// is writable; false with the last error set when no such mapping can be made.
bool SizeMapping(int fd, int64_t maximumSize, bool writable) {
    int64_t size = 0;
    if (!Platform::GetFileSize(fd, size)) return false;
    if (maximumSize < 0 || (maximumSize == 0 && size == 0)) {
        Platform::SetLastError(EINVAL); // nothing to map
        return false;
    }
    if (maximumSize <= size) return true;
    if (!writable) {
        Platform::SetLastError(EACCES); // only a writable file grows
        return false;
    }
    return Platform::SetFileSize(fd, maximumSize);
}

} // namespace

// --- views ----------------------------------------------------------------------------------

CFileMapping::CView::CView(int mapping, const int64_t& offset, uint32_t count, uint32_t access,
                           void* base) {
    bool copy = (access & kFileMapCopy) && !(access & kFileMapWrite);
    bool write = copy || (access & kFileMapWrite);
    bool execute = (access & kFileMapExecute) != 0;
    uint64_t size = count;
    int64_t fileSize = 0;
    bool ok = true;
    if (count == 0) { // up to the end of the file
        ok = Platform::GetFileSize(mapping, fileSize);
        size = ok && fileSize > offset ? uint64_t(fileSize - offset) : 0;
        if (ok && (size == 0 || size > UINT32_MAX)) {
            Platform::SetLastError(EINVAL);
            ok = false;
        }
    }
    void* address = nullptr;
    if (ok)
        ok =
            Platform::MapFile(mapping, offset, uint32_t(size), write, copy, execute, base, address);
    if (!ok) {
        uint32_t error = Platform::GetLastError();
        CExpMessage message(u"CFileMapping::CView::CView - failed mapping view");
        message.Detail(u"  file offset    = ", Decimal(offset))
            .Detail(u"  view base addr = ", Address(base))
            .Detail(u"  view size      = ", count);
        ThrowMapping(27, message, error);
    }
    try {
        _view = TSharedHandle<TViewTraits>(VIEW{address, uint32_t(size)});
    } catch (...) {
        Platform::UnmapFile(address, uint32_t(size));
        throw;
    }
}

CFileMapping::CView::~CView() noexcept(false) {
    _Release();
}

void CFileMapping::CView::_Release() {
    _view.Release();
}

void CFileMapping::CView::TViewTraits::Destroy(VIEW view) {
    if (Platform::UnmapFile(view.base, view.size)) return;
    uint32_t error = Platform::GetLastError();
    CExpMessage message(u"CFileMapping::CView::_Release - failed close view of map");
    message.Detail(u"  view addr      = ", Address(view.base))
        .Detail(u"  void size      = ", view.size);
    ThrowMapping(28, message, error);
}

// --- the mapping ----------------------------------------------------------------------------

CFileMapping::CFileMapping(int file, const int64_t& maximumSize, uint32_t viewAccess,
                           const char16_t* name) {
    (void)name; // mappings are not shared between processes by name here
    EProtection protection = ProtectionOf(viewAccess);
    bool writable =
        protection == EProtection::ReadWrite || protection == EProtection::ExecuteReadWrite;
    _handle = Platform::DuplicateForMapping(file, writable);
    if (_handle != Platform::kInvalidFile && SizeMapping(_handle, maximumSize, writable)) return;
    uint32_t error = Platform::GetLastError();
    if (_handle != Platform::kInvalidFile) Platform::CloseFile(_handle);
    CExpMessage message(u"CFileMapping::CFileMapping - failed create file mapping");
    ThrowMapping(26, message, error);
}

CFileMapping::~CFileMapping() noexcept(false) {
    if (Platform::CloseFile(_handle) || std::uncaught_exceptions() > 0) return;
    ThrowMapping(29, u"CFileMapping::~CFileMapping - failed close map handle");
}

CFileMapping::CView CFileMapping::MapView(const int64_t& offset, uint32_t count, uint32_t access,
                                          void* base) const {
    return CView(_handle, offset, count, access, base);
}

wstringEx CFileMapping::GetFileName() const {
    return IMPL::GetDescriptorPath(_handle);
}

wstringEx IMPL::GetDescriptorPath(int fd) {
    std::string path;
    if (!Platform::GetFilePath(fd, path))
        ThrowMapping(31, u"CFileMapping::GetFileName - failed get file name of current mapping");
    return FromNativePath(path);
}

} // namespace Dunmere
