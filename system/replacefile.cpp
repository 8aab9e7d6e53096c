#include "system/replacefile.h"

#include "system/dir.h"

#include "runtime/exceptions.h"

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/syserror.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace Dunmere {

namespace {

// A name left behind by an earlier process of the same id is skipped this often before the
// creation's failure is reported.
constexpr uint32_t kNameAttempts = 16;

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTemporaryMarkSize = sizeof(kTemporaryMark) - 1;

// Digits as TemporaryNameFor writes a number: at least one, no leading zero.
bool IsDecimal(const std::string& text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The process id in a temporary name "<stem>.tmp-<id>-<serial>" (any non-empty stem), and
// in stemSize the stem's length; 0 for a name of any other form.
uint32_t WriterOf(const std::string& name, size_t& stemSize) {
    const size_t mark = name.rfind(kTemporaryMark);
    if (mark == 0 || mark == std::string::npos) return 0;
    const std::string numbers = name.substr(mark + kTemporaryMarkSize);
    const size_t dash = numbers.find('-');
    if (dash == std::string::npos) return 0;
    const std::string id = numbers.substr(0, dash);
    if (!IsDecimal(id) || !IsDecimal(numbers.substr(dash + 1)) || id.size() > 10) return 0;
    const uint64_t value = std::stoull(id);
    stemSize = mark;
    return value > UINT32_MAX ? 0 : uint32_t(value);
}

// A process of that id runs, or may run as far as can be told: its files are left alone.
bool MayStillWrite(uint32_t pid) {
    if (pid == Platform::GetOwnProcessId()) return true;
    Platform::PROCESS process;
    if (Platform::OpenProcess(pid, process)) {
        Platform::CloseProcess(process);
        return true;
    }
    const uint32_t error = Platform::GetLastError();
    return error != ESRCH && error != EINVAL;
}

// Removes the regular files of folder (the system's bytes ending in "/"; empty for the folder
// held open itself) in held named "<stem>.tmp-<id>-<serial>" whose writer has ended and whose
// stem ours(stem) takes.
template <class Stems>
void RemoveLeftovers(int held, const std::string& folder, Stems ours) {
    std::vector<std::string> names;
    if (!Platform::ListFolderIn(held, folder.empty() ? "." : folder.c_str(), names)) return;
    for (const std::string& name : names) {
        size_t stemSize = 0;
        const uint32_t writer = WriterOf(name, stemSize);
        if (writer == 0 || !ours(std::string_view(name).substr(0, stemSize))) continue;
        const std::string entry = folder + name;
        Platform::PATH_INFO info;
        if (Platform::GetEntryInfo(held, entry.c_str(), info, true) && info.isRegular &&
            !MayStillWrite(writer))
            Platform::RemoveEntryIn(held, entry.c_str());
    }
}

// The stems of a folder's files that are one of names, without regard to case.
auto OneOf(const std::vector<wstringEx>& names) {
    return [&names](std::string_view found) {
        const wstringEx stem = IMPL::FromNativePath(std::string(found));
        return std::any_of(names.begin(), names.end(),
                           [&](const wstringEx& name) { return name.EqualsNoCase(stem); });
    };
}

std::string NativeFolder(const wstringEx& folder) {
    std::string native = IMPL::ResolveNativePath(CDir::NormalizeDirPath(folder));
    if (!native.empty() && native.back() != '/') native.push_back('/');
    return native;
}

} // namespace

void CReplaceFile::RemoveLeftoversOf(const wstringEx& target) noexcept {
    try {
        const wstringEx path = CDir::NormalizePath(target);
        const uint32_t slash = path.rfind(u"/", npos, 1);
        const wstringEx name = slash == npos ? path : wstringEx(path.subview(slash + 1));
        if (name.empty()) return;
        const std::string stem =
            Platform::EncodeFileName(std::u16string_view(name.data(), name.size()));
        RemoveLeftovers(Platform::kCurrentFolder,
                        slash == npos ? "./" : NativeFolder(path.subview(0, slash + 1)),
                        [&](std::string_view found) { return found == stem; });
    } catch (const dunmereExp&) {
        // nothing removed; the leftovers wait for the next write
    } catch (const std::exception&) {
        // the same
    }
}

void CReplaceFile::RemoveLeftoversIn(const wstringEx& folder,
                                     const std::vector<wstringEx>& names) noexcept {
    try {
        const std::string native = NativeFolder(folder);
        if (native.empty()) return;
        RemoveLeftovers(Platform::kCurrentFolder, native, OneOf(names));
    } catch (const dunmereExp&) {
        // nothing removed; the leftovers wait for the next write
    } catch (const std::exception&) {
        // the same
    }
}

void CReplaceFile::RemoveLeftoversIn(int folder, const std::vector<wstringEx>& names) noexcept {
    try {
        RemoveLeftovers(folder, std::string(), OneOf(names));
    } catch (const dunmereExp&) {
        // nothing removed; the leftovers wait for the next write
    } catch (const std::exception&) {
        // the same
    }
}

wstringEx CReplaceFile::TemporaryNameFor(const wstringEx& path) {
    static std::atomic<uint32_t> serial{0};
    wstringEx name = path + u".tmp-";
    name.AppendUInt(Platform::GetOwnProcessId()).push_back(u'-');
    name.AppendUInt(serial.fetch_add(1, std::memory_order_relaxed));
    return name;
}

CReplaceFile::CReplaceFile(const wstringEx& target)
    : _target(target) {
    if (target.empty()) {
        _file.Open(target, GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_NORMAL, 0);
        return;
    }
    wstringEx full = target;
    CDir::ConvToFullPath(full);
    // A fresh name in the target's folder: only the folder needs resolving, and the name is
    // used as spelled from here to the rename.
    _folder = IMPL::ResolveFolderOf(full, _name);
    _Create(full);
}

CReplaceFile::CReplaceFile(int folder, const IMPL::NATIVE_FOLDER& resolved, const wstringEx& name,
                           const wstringEx& target)
    : _target(target)
    , _held(folder)
    , _folder(resolved)
    , _name(name) {
    _Create(target);
}

std::string CReplaceFile::_Entry(const std::string& native) const {
    return _held == Platform::kCurrentFolder ? _folder.path + native : native;
}

void CReplaceFile::_Create(const wstringEx& full) {
    for (uint32_t attempt = 1;; ++attempt) {
        _temporary = TemporaryNameFor(_target);
        const wstringEx suffix = _temporary.subview(_target.size());
        const wstringEx fullTemporary = full + suffix;
        const wstringEx name = _name + suffix;
        std::string entry =
            _Entry(Platform::EncodeFileName(std::u16string_view(name.data(), name.size())));
        try {
            _file.OpenIn(_held, entry, fullTemporary, GENERIC_WRITE, CREATE_NEW);
            _temporaryEntry = std::move(entry);
            return;
        } catch (const sysfileExp&) {
            const uint32_t error = Platform::GetLastError();
            Platform::PATH_INFO info;
            if (attempt < kNameAttempts && Platform::GetEntryInfo(_held, entry.c_str(), info, true))
                continue;
            // The player asked for the target: a missing or closed folder is told by its name.
            throw OpenFailure(full, error);
        }
    }
}

CReplaceFile::~CReplaceFile() noexcept {
    if (_committed) return;
    try {
        _file.Close();
    } catch (const dunmereExp&) {
        // the file goes anyway; the writer's own failure, if any, is the one to report
    }
    if (!_temporaryEntry.empty()) Platform::RemoveEntryIn(_held, _temporaryEntry.c_str());
}

// The owner goes first: changing it clears the set-id bits.
bool CReplaceFile::TakeAccessOf(const Platform::PATH_INFO& old) {
    const int fd = _file.GetHandle();
    const bool owned = Platform::SetFileOwner(fd, old.owner, old.group) ||
                       Platform::GetLastError() == uint32_t(EPERM);
    return owned && Platform::SetFileMode(fd, old.mode);
}

void CReplaceFile::Close() {
    _file.Close();
}

void CReplaceFile::Flush() {
    if (_file.IsOpen()) {
        _file.Flush();
        return;
    }
    CSysFile file;
    file.OpenIn(_held, _temporaryEntry, _temporary, GENERIC_WRITE, OPEN_EXISTING);
    file.Flush();
}

void CReplaceFile::Commit(bool replace) {
    _file.Close();
    // the folder as the creation saw it: no second look at it or at the target
    if (_held == Platform::kCurrentFolder) {
        IMPL::MoveEntryIn(_held, {}, _temporaryEntry, IMPL::ResolveInFolder(_folder, _name),
                          replace);
    } else {
        std::string target =
            IMPL::FindEntryInHeld(_held, _name, _folder.seen ? &_folder.info : nullptr);
        if (target.empty())
            target = Platform::EncodeFileName(std::u16string_view(_name.data(), _name.size()));
        IMPL::MoveEntryIn(_held, _folder.path, _temporaryEntry, target, replace);
    }
    _committed = true;
}

} // namespace Dunmere
