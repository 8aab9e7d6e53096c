#include "system/sysfile.h"

#include "system/dir.h"

#include "runtime/exceptions.h"

#include "platform/fs.h"
#include "platform/syserror.h"

#include <cerrno>
#include <exception>

namespace Dunmere {

namespace {

constexpr SYS_ERROR_KEYS kFileErrorKeys{u"  sys error  = ", u"  error desc = "};

// The failure of the system call just made: head and the system lines of the last error.
[[noreturn]] void ThrowLastError(int32_t code, const char16_t* head) {
    uint32_t error = Platform::GetLastError();
    throw sysfileExp(code, CExpMessage(head).SysError(kFileErrorKeys, error).Text());
}

// The open of native failed with error because native is a symbolic link that leads to
// nothing or into a loop.
bool IsBrokenLink(int folder, const std::string& entry, uint32_t error) {
    Platform::PATH_INFO info;
    return (error == ENOENT || error == ELOOP) &&
           Platform::GetEntryInfo(folder, entry.c_str(), info, true) && info.isLink;
}

} // namespace

void SeekFile(int handle, const int64_t& offset, uint32_t moveMethod) {
    int64_t position = 0;
    if (!Platform::SeekFile(handle, offset, moveMethod, position))
        ThrowLastError(13, u"SeekFile - error seek file pointer");
}

sysfileExp OpenFailure(const wstringEx& fullPath, uint32_t error) {
    CExpMessage message(u"CSysFile::Open - error open file");
    return sysfileExp(
        4, message.Detail(u"  file name  = ", fullPath).SysError(kFileErrorKeys, error).Text());
}

CSysFile::CSysFile(const wstringEx& path, uint32_t access, uint32_t creation, uint32_t share,
                   uint32_t attributes, uint32_t flags) {
    Open(path, access, creation, share, attributes, flags);
}

void CSysFile::_Take(int handle) {
    THandle held = handle == Platform::kInvalidFile ? THandle() : THandle(handle);
    _handle.Swap(held);
    held.Release(); // the old handle, closed when this was its last holder
}

void CSysFile::Open(const wstringEx& path, uint32_t access, uint32_t creation, uint32_t share,
                    uint32_t attributes, uint32_t flags) {
    (void)share, (void)attributes, (void)flags;
    wstringEx full = _FullPathToOpen(path);
    OpenResolved(IMPL::ResolveNativePath(full), full, access, creation);
}

bool CSysFile::OpenIfRegular(const wstringEx& path) {
    const wstringEx full = _FullPathToOpen(path);
    return OpenIfRegularIn(Platform::kCurrentFolder, IMPL::ResolveNativePath(full), full);
}

bool CSysFile::OpenIfRegularIn(int folder, const std::string& entry, const wstringEx& full) {
    _name.clear();
    _Release();
    int fd = Platform::OpenFileNodeIn(folder, entry.c_str());
    uint32_t error = Platform::GetLastError();
    CSysFile node;
    node._Take(fd);
    if (!node.IsOpen()) {
        if (IsBrokenLink(folder, entry, error)) return false;
        throw OpenFailure(full, error);
    }
    Platform::EFileKind kind = Platform::EFileKind::Other;
    if (!Platform::GetFileKind(node.GetHandle(), kind))
        throw OpenFailure(full, Platform::GetLastError());
    if (kind != Platform::EFileKind::Regular) return false;
    int handle = Platform::ReOpenFile(node.GetHandle(), GENERIC_READ);
    error = Platform::GetLastError();
    _Take(handle);
    if (handle == Platform::kInvalidFile) throw OpenFailure(full, error);
    _name = full;
    return true;
}

wstringEx CSysFile::_FullPathToOpen(const wstringEx& path) {
    _name.clear();
    _Release();
    wstringEx full = path;
    try {
        CDir::ConvToFullPath(full);
    } catch (const dirExp& e) {
        CExpMessage message(u"CSysFile::Open - failed determine the file path to open");
        throw sysfileExp(4, message.Detail(u"  file name  = ", path).Wrap(e).Text());
    }
    return full;
}

void CSysFile::OpenResolved(const std::string& native, const wstringEx& fullPath, uint32_t access,
                            uint32_t creation) {
    OpenIn(Platform::kCurrentFolder, native, fullPath, access, creation);
}

void CSysFile::OpenIn(int folder, const std::string& entry, const wstringEx& fullPath,
                      uint32_t access, uint32_t creation) {
    _name.clear();
    int handle = Platform::OpenFileIn(folder, entry.c_str(), access, creation);
    uint32_t error = Platform::GetLastError();
    _Take(handle);
    if (handle == Platform::kInvalidFile) throw OpenFailure(fullPath, error);
    _name = fullPath;
}

void CSysFile::Attach(int handle) {
    _name.clear();
    _Take(handle);
}

void CSysFile::Close() {
    _name.clear();
    _Release();
}

void CSysFile::_Release() {
    _handle.Release();
}

void CSysFile::_Close(int handle) {
    if (handle == Platform::kInvalidFile) return;
    if (Platform::CloseFile(handle) || std::uncaught_exceptions() > 0) return;
    ThrowLastError(6, u"CSysFile::__Close - error close file handle");
}

CSysFile CSysFile::ReOpen(uint32_t access, uint32_t share, uint32_t flags) const {
    (void)share, (void)flags;
    CSysFile result;
    int handle = Platform::ReOpenFile(GetHandle(), access);
    if (handle == Platform::kInvalidFile)
        ThrowLastError(4, u"CSysFile::ReOpen - error reopen file");
    result._Take(handle);
    result._name = _name;
    return result;
}

uint32_t CSysFile::Read(void* buffer, uint32_t n) {
    uint32_t done = 0;
    if (Platform::ReadFile(GetHandle(), buffer, n, done)) return done;
    if (Platform::GetLastError() == EPIPE) return 0; // the writer has gone: end of the data
    ThrowLastError(7, u"CSysFile::Read - error reading file");
}

uint32_t CSysFile::ReadAt(const int64_t& offset, void* buffer, uint32_t n) {
    uint32_t done = 0;
    if (Platform::ReadFileAt(GetHandle(), offset, buffer, n, done)) return done;
    ThrowLastError(7, u"CSysFile::ReadAt - error reading file");
}

uint32_t CSysFile::Write(const void* buffer, uint32_t n) {
    if (Platform::WriteFile(GetHandle(), buffer, n)) return n;
    if (Platform::GetLastError() == EPIPE)
        ThrowLastError(34, u"CSysFile::Write - error writing pipe");
    ThrowLastError(9, u"CSysFile::Write - error writing file");
}

int64_t CSysFile::GetCurrentPos() const {
    int64_t position = 0;
    if (!Platform::SeekFile(GetHandle(), 0, Platform::kFileCurrent, position))
        ThrowLastError(14, u"CSysFile::GetCurrentPos - error retrieval file pointer");
    return position;
}

int64_t CSysFile::GetSize() const {
    int64_t size = 0;
    if (!Platform::GetFileSize(GetHandle(), size))
        ThrowLastError(17, u"CSysFile::GetSize - error getting file size");
    return size;
}

void CSysFile::Flush() {
    if (!Platform::FlushFile(GetHandle()))
        ThrowLastError(15, u"CSysFile::Flush - error flush file buffer");
}

void CSysFile::StartFlush() noexcept {
    Platform::StartFileWriteback(GetHandle());
}

void CSysFile::GetTime(CTimeStamp* creation, CTimeStamp* access, CTimeStamp* write) const {
    FILETIME times[3];
    if (!Platform::GetFileTimes(GetHandle(), &times[0], &times[1], &times[2]))
        ThrowLastError(18, u"CSysFile::GetTime - error getting file time");
    CTimeStamp* out[3] = {creation, access, write};
    for (int i = 0; i < 3; ++i) {
        if (out[i]) *out[i] = CTimeStamp::FromFileTime(&times[i], 0);
    }
}

void CSysFile::SetTime(const CTimeStamp* creation, const CTimeStamp* access,
                       const CTimeStamp* write) {
    (void)creation; // the system keeps the time a file was made by itself
    FILETIME times[2];
    const CTimeStamp* in[2] = {access, write};
    for (int i = 0; i < 2; ++i) {
        if (in[i]) in[i]->ToFileTime(times[i], 0);
    }
    if (!Platform::SetFileTimes(GetHandle(), access ? &times[0] : nullptr,
                                write ? &times[1] : nullptr))
        ThrowLastError(19, u"CSysFile::SetTime - error setting file time");
}

wstringEx CSysFile::GetFileName() {
    if (!_name.empty()) return _name;
    try {
        _name = IMPL::GetDescriptorPath(GetHandle());
    } catch (const fmppExp& e) {
        throw sysfileExp(e.GetCode(), e.GetMessage());
    }
    return _name;
}

CFileMappingHandle CSysFile::NewMapping(const int64_t& maximumSize, uint32_t viewAccess,
                                        const char16_t* name) const {
    return CFileMappingHandle(new CFileMapping(GetHandle(), maximumSize, viewAccess, name));
}

} // namespace Dunmere
