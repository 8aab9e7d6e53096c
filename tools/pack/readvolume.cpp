#include "tools/pack/readvolume.h"

#include "tools/pack/packvolume.h"

#include "volume/appnames.h"
#include "volume/crypvvol.h"
#include "volume/vvoltail.h"

#include "system/dir.h"
#include "system/fakereg.h"
#include "system/foldernames.h"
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

// The entries below folder, whose path (ending in "/", or empty for the root) prefix holds;
// prefix grows by each folder's name on the way down and is given back as it was, so one path
// is built at a time whatever the depth. The loader bounds every path (kMaxCrVVolPathSize).
void ListEntries(TVVolume& folder, wstringEx& prefix, std::vector<VOLUME_ENTRY>& out) {
    wstringEx name;
    CCookieHandle cookie;
    while (folder.EnumFile(cookie, name)) {
        VOLUME_ENTRY& entry = out.emplace_back();
        entry.path = prefix + name;
        entry.size = folder.GetFileSize(name);
        CFakeRegistry meta = folder.GetFileMetaData(name);
        const wstringEx md5 = wstringEx::FromLiteral(kVolumeDigestValue);
        if (meta.IsValueExist(md5) && meta.GetValueType(md5) == T_BLOB)
            meta.ReadValue(md5, entry.md5);
    }
    std::vector<wstringEx> folders;
    while (folder.EnumDir(cookie, name))
        folders.push_back(name);
    const uint32_t at = prefix.size();
    for (const wstringEx& sub : folders) {
        prefix.append(sub).append(u"/");
        VOLUME_ENTRY& entry = out.emplace_back();
        entry.path = prefix;
        entry.isDir = true;
        ListEntries(*folder.OpenDir(sub), prefix, out);
        prefix.erase(at);
    }
}

// What stands at a target: nothing, a folder, or something else (a symbolic link not
// followed, unless it leads to a folder, which serves as one). The writes resolve names
// without regard to case, so targets are found as they find them, and named as the disk
// spells them.
enum class ETarget { None, Folder, Other };

// What stands at native, the system's path of an entry.
ETarget TargetOf(const std::string& native) {
    Platform::PATH_INFO info;
    if (!Platform::GetPathInfo(native.c_str(), info, true)) return ETarget::None;
    if (info.isDir) return ETarget::Folder;
    if (info.isLink && Platform::GetPathInfo(native.c_str(), info) && info.isDir)
        return ETarget::Folder;
    return ETarget::Other;
}

[[noreturn]] void ThrowInTheWay(const std::string& native) {
    throw packExp(16, CExpMessage(u"ExtractVolume - a file is in the way")
                          .Detail(u"  path = ", IMPL::FromNativePath(native))
                          .Text());
}

// Every target of the folder's entries under disk: a file's must be free, a folder's free or a
// folder; the first that is not is named. Names the extraction would refuse are refused here
// too, before anything is written. Under a folder that is missing (no entry of any case)
// nothing stands, so only the names are checked there; an existing folder is listed once and
// its files' names looked up in the listing.
void CheckTargets(TVVolume& folder, const wstringEx& disk, bool mayExist = true) {
    std::string native;
    bool exists = false;
    if (mayExist) {
        native = IMPL::ResolveNativePath(disk);
        const ETarget target = TargetOf(native);
        if (target == ETarget::Other) ThrowInTheWay(native);
        exists = target == ETarget::Folder;
    }
    if (exists && native.back() != '/') native.push_back('/');
    IMPL::CFoldedNames names;
    const bool listed = exists && names.List(native);
    const wstringEx prefix = disk + u"/"_wx;
    // The system's path of the entry a file of the folder would replace; empty for none. A
    // folder that cannot be listed has each name resolved as the write will.
    auto entryFor = [&](const wstringEx& name) {
        if (!listed) return exists ? IMPL::ResolveNativePath(prefix + name) : std::string();
        const std::string entry = names.Find(name);
        return entry.empty() ? entry : native + entry;
    };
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
        const std::string at = entryFor(name);
        if (!at.empty() && TargetOf(at) != ETarget::None) ThrowInTheWay(at);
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
    wstringEx prefix;
    ListEntries(volume, prefix, entries);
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
