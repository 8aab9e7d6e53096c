#include "system/replacefile.h"

#include "system/dir.h"

#include "runtime/exceptions.h"

#include "platform/fault.h"
#include "platform/syserror.h"

#include <atomic>

namespace Dunmere {

namespace {

// A name left behind by an earlier process of the same id is skipped this often before the
// creation's failure is reported.
constexpr uint32_t kNameAttempts = 16;

} // namespace

wstringEx CReplaceFile::TemporaryNameFor(const wstringEx& path) {
    static std::atomic<uint32_t> serial{0};
    wstringEx name = path + u".tmp-";
    name.AppendUInt(Platform::GetOwnProcessId()).push_back(u'-');
    name.AppendUInt(serial.fetch_add(1, std::memory_order_relaxed));
    return name;
}

CReplaceFile::CReplaceFile(const wstringEx& target)
    : _target(target) {
    for (uint32_t attempt = 1;; ++attempt) {
        _temporary = target.empty() ? target : TemporaryNameFor(target);
        try {
            _file.Open(_temporary, GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_NORMAL, 0);
            return;
        } catch (const sysfileExp&) {
            const uint32_t error = Platform::GetLastError();
            if (target.empty()) throw;
            if (attempt < kNameAttempts && CDir::IsEntryExist(_temporary)) continue;
            // The player asked for the target: a missing or closed folder is told by its name.
            wstringEx full = target;
            CDir::ConvToFullPath(full);
            throw OpenFailure(full, error);
        }
    }
}

CReplaceFile::~CReplaceFile() noexcept {
    if (_committed) return;
    try {
        _file.Close();
    } catch (const dunmereExp&) {
        // the file goes anyway
    }
    if (_temporary.empty()) return;
    try {
        CDir::RemoveFile(_temporary);
    } catch (const dunmereExp&) {
        // the writer's own failure, if any, is the one to report
    }
}

void CReplaceFile::Commit(bool replace) {
    _file.Close();
    CDir::TransferFile(_temporary, _target, replace, false, false);
    _committed = true;
}

} // namespace Dunmere
