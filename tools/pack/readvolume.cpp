#include "tools/pack/readvolume.h"

#include "tools/pack/packvolume.h"

#include "volume/crypvvol.h"
#include "volume/vvoltail.h"

#include "system/dir.h"
#include "system/fakereg.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"

#include "platform/fs.h"

namespace Dunmere::Tools {

namespace {

// Which of the two marks the file holds: a volume's at its start, a tail's at its end.
struct MARKS {
    bool volume = false, tail = false;
};

MARKS ReadMarks(const wstringEx& path) {
    CSysFile file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    MARKS marks;
    char mark[2] = {};
    marks.volume = file.Read(mark, 2) == 2 && mark[0] == 'C' && mark[1] == 'V';
    if (file.GetSize() < kVolumeTailSize) return marks;
    file.SeekEnd(-2);
    marks.tail = file.Read(mark, 2) == 2 && mark[0] == 'V' && mark[1] == 'T';
    return marks;
}

void ListEntries(TVVolume& folder, const wstringEx& prefix, std::vector<VOLUME_ENTRY>& out) {
    wstringEx name;
    CCookieHandle cookie;
    while (folder.EnumFile(cookie, name)) {
        VOLUME_ENTRY& entry = out.emplace_back();
        entry.path = prefix + name;
        entry.size = folder.GetFileSize(name);
        CFakeRegistry meta = folder.GetFileMetaData(name);
        if (meta.IsValueExist(u"MD5"_wx) && meta.GetValueType(u"MD5"_wx) == T_BLOB)
            meta.ReadValue(u"MD5"_wx, entry.md5);
    }
    std::vector<wstringEx> folders;
    while (folder.EnumDir(cookie, name))
        folders.push_back(name);
    for (const wstringEx& sub : folders) {
        VOLUME_ENTRY& entry = out.emplace_back();
        entry.path = prefix + sub + u"/"_wx;
        entry.isDir = true;
        wstringEx subPrefix = entry.path;
        ListEntries(*folder.OpenDir(sub), subPrefix, out);
    }
}

// What stands at a target path: nothing, a folder, or something else (a symbolic link not
// followed, unless it leads to a folder, which serves as one). The writes resolve names
// without regard to case, so this does too, and at gives the entry's path as the disk names it.
enum class ETarget { None, Folder, Other };

ETarget TargetAt(const wstringEx& path, wstringEx& at) {
    const std::string native = IMPL::ResolveNativePath(path);
    at = IMPL::FromNativePath(native);
    Platform::PATH_INFO info;
    if (!Platform::GetPathInfo(native.c_str(), info, true)) return ETarget::None;
    if (info.isDir) return ETarget::Folder;
    if (info.isLink && Platform::GetPathInfo(native.c_str(), info) && info.isDir)
        return ETarget::Folder;
    return ETarget::Other;
}

// Raises packExp 16 naming what stands at path, unless it is what the volume's entry can go to;
// else what stands there.
ETarget CheckTarget(const wstringEx& path, bool folder) {
    wstringEx at;
    ETarget target = TargetAt(path, at);
    if (target == ETarget::None || (folder && target == ETarget::Folder)) return target;
    throw packExp(
        16, CExpMessage(u"ExtractVolume - a file is in the way").Detail(u"  path = ", at).Text());
}

// Every target of the folder's entries under disk: a file's must be free, a folder's free or a
// folder; the first that is not is named. Names the extraction would refuse are refused here
// too, before anything is written. Under a folder that is missing (no entry of any case)
// nothing stands, so only the names are checked there.
void CheckTargets(TVVolume& folder, const wstringEx& disk, bool mayExist = true) {
    const bool exists = mayExist && CheckTarget(disk, true) != ETarget::None;
    const wstringEx prefix = disk + u"/"_wx;
    auto checkName = [&](const wstringEx& name) {
        if (IMPL::IsSafeEntryName(name)) return;
        throw packExp(17, CExpMessage(u"ExtractVolume - entry name leads out of the folder")
                              .Detail(u"  entry name  = ", name)
                              .Detail(u"  disk folder = ", disk)
                              .Text());
    };
    wstringEx name;
    CCookieHandle cookie;
    while (folder.EnumFile(cookie, name)) {
        checkName(name);
        if (exists) CheckTarget(prefix + name, false);
    }
    std::vector<wstringEx> folders;
    while (folder.EnumDir(cookie, name)) {
        checkName(name);
        folders.push_back(name);
    }
    for (const wstringEx& sub : folders)
        CheckTargets(*folder.OpenDir(sub), prefix + sub, exists);
}

} // namespace

CVVolHandle OpenPackedVolume(const wstringEx& path, const stringEx& password) {
    MARKS marks = ReadMarks(path);
    if (marks.volume) return CVVolHandle(new Crypto::CCrypVVol(path, password, 0));
    if (marks.tail) return CVVolTail(path, true).LoadVolume();
    throw packExp(
        13,
        CExpMessage(u"OpenPackedVolume - no volume in the file").Detail(u"  file = ", path).Text());
}

std::vector<VOLUME_ENTRY> ListVolume(TVVolume& volume) {
    std::vector<VOLUME_ENTRY> entries;
    ListEntries(volume, wstringEx(), entries);
    return entries;
}

void ExtractVolume(TVVolume& volume, const wstringEx& folder) {
    uint32_t end = folder.size();
    while (end > 1 && folder[end - 1] == u'/')
        --end;
    CheckTargets(volume, folder.substr(0, end));
    volume.ExtractDir(folder, true, true, false, wstringEx(), false);
}

} // namespace Dunmere::Tools
