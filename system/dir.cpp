/*
 * Turns path text into a normalised, absolute form and does the file-system work of CDir and the
 * free helpers. Text is normalised first (backslashes become "/", a trailing run of separators
 * becomes one) and made absolute lexically. Every call that reaches the system passes through
 * ResolveNative, which encodes the text as system bytes and swaps a component missing as spelled
 * for the entry FindEntryNoCase finds. Failures gather details in a CExpMessage, add the system
 * lines and throw dirExp with the caller's code. The drive list comes from the mount table, with
 * labels matched by device.
 */
#include "system/dir.h"

#include "system/foldernames.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

#include "platform/environment.h"
#include "platform/filename.h"
#include "platform/fs.h"
#include "platform/syserror.h"

#include <cerrno>
#include <string_view>

namespace Dunmere {

namespace {

// The system lines of a failed call; a move reports them under keys two columns wider, to
// line up with its own.
constexpr SYS_ERROR_KEYS kDirErrorKeys{u"  system error no   = ", u"  system error desc = "};
constexpr SYS_ERROR_KEYS kMoveErrorKeys{u"  system error no     = ", u"  system error desc   = "};

constexpr char16_t kSeparator = u'/';
// Raw input may hold either separator, so it is searched for both; paths built here use
// kSeparator.
const wstringEx kSeparators = u"/\\"_wx;

wstringEx BoolText(bool value) {
    return value ? u"true"_wx : u"false"_wx;
}

bool EndsWithSeparator(const wstringEx& path) {
    return !path.empty() && (path[path.size() - 1] == u'/' || path[path.size() - 1] == u'\\');
}

std::string ToNative(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

// Every empty argument is reported as dirExp 2, with head as the whole message and no system
// lines.
[[noreturn]] void ThrowEmpty(const char16_t* head) {
    throw dirExp(2, wstringEx::FromLiteral(head));
}

// A message whose last lines are the system lines of error.
[[noreturn]] void ThrowSysFailure(int32_t code, uint32_t error, CExpMessage& message) {
    // The code comes from the caller: 5, 7, 8, 9, 12, 14 and 21 all pass through here.
    throw dirExp(code, message.SysError(kDirErrorKeys, error).Text());
}

// Folds "." and ".." out of the components of an absolute path, keeping a trailing "/".
wstringEx FoldDots(const wstringEx& absolute) {
    // Empty parts from a leading or doubled "/" are skipped, so "//x" folds like "/x". Example:
    // "/a/./b/../c/" keeps a and c and gives "/a/c/".
    CFieldList fields;
    absolute.Split(fields, u"/"_wx);
    std::vector<wstringEx> kept;
    for (const FIELD_POS& f : fields) {
        wstringEx part = absolute.subview(f.pos, f.len);
        if (part.empty() || part == u"."_wx) continue;
        if (part == u".."_wx) {
            // A ".." above the root is dropped: "/../x" gives "/x".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    wstringEx out;
    for (const wstringEx& part : kept) {
        out += kSeparator;
        out += part;
    }
    // Nothing kept means the root, so "/.." gives "/"; otherwise a trailing separator of the input
    // is kept.
    if (out.empty() || EndsWithSeparator(absolute)) out += kSeparator;
    return out;
}

} // namespace

// --- path text ------------------------------------------------------------------------------

wstringEx CDir::NormalizePath(const wstringEx& path) {
    wstringEx out = path;
    out.Replace(u"\\"_wx, u"/"_wx);
    uint32_t n = out.size();
    // Stops at two so a lone "/" survives: "a//" gives "a/", "//" gives "/", and "a" stays "a".
    while (n >= 2 && out[n - 1] == kSeparator && out[n - 2] == kSeparator)
        --n;
    return out.erase(n);
}

wstringEx CDir::NormalizeDirPath(const wstringEx& path) {
    wstringEx out = NormalizePath(path);
    if (!out.empty() && !EndsWithSeparator(out)) out += kSeparator;
    return out;
}

void CDir::GetPathDir(wstringEx& path) {
    if (path.empty()) ThrowEmpty(u"CDir::GetPathDir - nothing to match");
    // A path naming an existing folder is kept whole, so a folder "logs" gives "logs/" rather than
    // "./".
    if (!EndsWithSeparator(path) && !IsDirExist(path)) {
        uint32_t last = path.find_last_of(kSeparators);
        // Cut after the last separator of either kind: "dir\f.txt" gives "dir\", then "dir/"
        // below; a bare name gives ".", then "./".
        path = last == npos ? u"."_wx : wstringEx(path, 0, last + 1);
    }
    path = NormalizeDirPath(path);
}

void CDir::GetPathFilename(wstringEx& path) {
    if (path.empty()) ThrowEmpty(u"CDir::GetPathFilename - nothing to match");
    if (EndsWithSeparator(path) || IsDirExist(path)) {
        path.clear();
        return;
    }
    uint32_t last = path.find_last_of(kSeparators);
    if (last != npos) path = wstringEx(path, last + 1);
}

void CDir::ConvToFullPath(wstringEx& path) {
    if (path.empty()) ThrowEmpty(u"CDir::ConvToFullPath - nothing to convert");
    // NormalizePath of non-empty text is never empty, so absolute[0] below is in range.
    wstringEx normalized = NormalizePath(path);
    wstringEx absolute = normalized;
    if (absolute[0] != kSeparator) {
        std::string cwd;
        if (!Platform::GetCurrentFolder(cwd)) {
            uint32_t error = Platform::GetLastError();
            CExpMessage message(u"CDir::ConvToFullPath - error convert to full path");
            ThrowSysFailure(9, error, message.Detail(u"  path to convert   = ", normalized));
        }
        // If the current folder's text ends in "/", the doubled separator does no harm because
        // FoldDots skips empty parts. Example: "/home/u" and "../x" give "/home/u/../x", then
        // "/home/x".
        absolute = IMPL::FromNativePath(cwd) + u"/" + normalized;
    }
    // The fold is lexical: a ".." after a symbolic link cancels the link's name, not its target.
    path = NormalizePath(FoldDots(absolute));
}

// --- the file system ------------------------------------------------------------------------

namespace {

// What the system says of the entry the path resolves to (links followed unless noFollow).
bool InfoOf(const wstringEx& path, Platform::PATH_INFO& info, bool noFollow = false) {
    // An empty path is false without a system call; otherwise the text is resolved without regard
    // to case first, so "Foo" can answer for an existing "foo".
    return !path.empty() &&
           Platform::GetPathInfo(IMPL::ResolveNativePath(path).c_str(), info, noFollow);
}

} // namespace

// Links are followed, so a link to a folder counts here and a link that leads nowhere does not.
bool CDir::IsDirExist(const wstringEx& path) {
    Platform::PATH_INFO info;
    return InfoOf(path, info) && info.isDir;
}

bool CDir::IsFileExist(const wstringEx& path) {
    Platform::PATH_INFO info;
    return InfoOf(path, info) && !info.isDir;
}

bool CDir::IsRegularFile(const wstringEx& path) {
    Platform::PATH_INFO info;
    return InfoOf(path, info) && info.isRegular;
}

bool CDir::IsEntryExist(const wstringEx& path) {
    Platform::PATH_INFO info;
    return InfoOf(path, info, true);
}

wstringEx CDir::FindInPath(const wstringEx& name) {
    if (name.empty()) ThrowEmpty(u"CDir::FindInPath - nothing to search");
    // A name with a folder part is looked for there only.
    std::vector<wstringEx> candidates{name};
    // Only a bare name is searched: in the current folder first, then in each PATH entry in order.
    if (name.find_first_of(kSeparators) == npos) {
        candidates[0] = u"./"_wx + name;
        const char* path = Platform::GetEnvironmentVariable("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            // Each ':'-separated entry is taken in turn; an empty entry, as in the middle of
            // "/bin::/usr/bin", stands for the current folder.
            size_t colon = rest.find(':');
            std::string folder(rest.substr(0, colon));
            wstringEx dir =
                folder.empty() ? u"./"_wx : NormalizeDirPath(IMPL::FromNativePath(folder));
            candidates.push_back(dir + name);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // The first candidate that exists as a non-folder wins and is returned as a full lexical path.
    for (wstringEx& candidate : candidates) {
        if (!IsFileExist(candidate)) continue;
        ConvToFullPath(candidate);
        return candidate;
    }
    CExpMessage message(u"CDir::FindInPath - can't find file in path");
    message.Detail(u"  file name         = ", name)
        .Detail(u"  environment path  = ", ExpandSysEnvStrings(u"%PATH%"_wx));
    // No system call failed, so ENOENT supplies the system lines of dirExp 7.
    ThrowSysFailure(7, ENOENT, message);
}

void CDir::MakeDir(const wstringEx& path, bool recursive) {
    if (path.empty()) ThrowEmpty(u"CDir::MakeDir - nothing to make");
    if (IsDirExist(path)) return;
    wstringEx d = NormalizePath(path);
    // The trailing "/" goes so that rfind finds the parent's separator: "/a/b/" becomes "/a/b",
    // whose parent is "/a".
    if (EndsWithSeparator(d)) d.erase(d.size() - 1);
    if (recursive) {
        uint32_t last = d.rfind(u"/", npos, 1);
        // A separator at index 0 means the parent is the root, which is never made: "/a" creates
        // only "/a".
        if (last != npos && last > 0) {
            wstringEx parent = d.subview(0, last);
            if (!IsDirExist(parent)) MakeDir(parent, true);
        }
    }
    if (Platform::MakeFolder(IMPL::ResolveNativePath(d).c_str())) return;
    // Another thread may have made it meanwhile; a file of that name is a failure.
    uint32_t error = Platform::GetLastError();
    if (error == EEXIST && IsDirExist(d)) return;
    CExpMessage message(u"CDir::MakeDir - error create dir");
    message.Detail(u"  dir to create     = ", d)
        .Detail(u"  is recursive job  = ", BoolText(recursive));
    ThrowSysFailure(8, error, message);
}

wstringEx CDir::GetPwd() {
    std::string cwd;
    if (!Platform::GetCurrentFolder(cwd)) {
        uint32_t error = Platform::GetLastError();
        CExpMessage message(u"CDir::GetPwd - error get path of current working dir");
        ThrowSysFailure(12, error, message);
    }
    return NormalizeDirPath(IMPL::FromNativePath(cwd));
}

void CDir::SetAttributes(const wstringEx& path, uint32_t attributes) {
    std::string native = IMPL::ResolveNativePath(path);
    Platform::PATH_INFO info;
    if (Platform::GetPathInfo(native.c_str(), info)) {
        uint32_t mode =
            attributes & kFileAttributeReadOnly ? info.mode & ~0222u : info.mode | 0200u;
        if (Platform::SetPathMode(native.c_str(), mode)) return;
    }
    // Reached when either the look or the mode change failed, with the system error of that step.
    uint32_t error = Platform::GetLastError();
    CExpMessage message(u"CDir::SetAttributes - error set attributes");
    message.Detail(u"  path              = ", path)
        .Detail(u"  attributes to set = ", wstringEx().Format(u"%#X", attributes));
    ThrowSysFailure(5, error, message);
}

wstringEx CDir::GetAppDataDir() {
    // A variable that is set but empty is passed over like an unset one.
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"}) {
        const char* value = Platform::GetEnvironmentVariable(name);
        if (value && *value) return NormalizeDirPath(IMPL::FromNativePath(value));
    }
    std::string home;
    if (Platform::GetHomeFolder(home))
        return NormalizeDirPath(IMPL::FromNativePath(home + "/.config"));
    try {
        // Only a failure to get the current folder falls through to the relative "./".
        return GetPwd();
    } catch (const dirExp&) {
        return u"./"_wx;
    }
}

void CDir::RemoveFile(const wstringEx& path) {
    wstringEx d = NormalizePath(path);
    // A missing file or a folder returns silently; the failure message names the path as given,
    // not normalised.
    if (!IsFileExist(d) || Platform::RemoveEntry(IMPL::ResolveNativePath(d).c_str())) return;
    uint32_t error = Platform::GetLastError();
    CExpMessage message(u"CDir::RemoveFile - error remove file");
    ThrowSysFailure(14, error, message.Detail(u"  file to remove    = ", path));
}

namespace {

// Moves the file at the system's path source to to; the system's error when it fails.
bool MoveFrom(const std::string& source, const wstringEx& to, bool overwrite, bool allowCopy,
              uint32_t& error) {
    std::string target = IMPL::ResolveNativePath(to);
    // a change of case only: the move may change no more than the case of the name
    if (target == source) target = IMPL::ResolveFolderOnly(to);
    // When to differs from the source only in case, the case-insensitive resolve lands on the
    // source itself. Resolving only the folder keeps the last name as spelled, so the rename
    // changes its case instead of doing nothing.
    bool moved = Platform::RenameEntry(source.c_str(), target.c_str(), overwrite);
    // Only a cross-device failure (EXDEV) tries the copy, and only with allowCopy; the source is
    // removed only after a successful copy.
    if (!moved && allowCopy && Platform::GetLastError() == EXDEV)
        moved = Platform::CopyFileContents(source.c_str(), target.c_str(), overwrite) &&
                Platform::RemoveEntry(source.c_str());
    // Read after the last step that ran, so after the fallback it is the error of the failed copy
    // or removal.
    error = Platform::GetLastError();
    return moved;
}

[[noreturn]] void ThrowMoveFailure(const wstringEx& from, const wstringEx& to, bool overwrite,
                                   bool delayUntilReboot, bool allowCopy, uint32_t error) {
    CExpMessage message(u"CDir::TransferFile - error move file");
    message.Detail(u"  from                = ", from)
        .Detail(u"  to                  = ", to)
        .Detail(u"  overwrite exists    = ", BoolText(overwrite))
        .Detail(u"  delay to reboot     = ", BoolText(delayUntilReboot))
        .Detail(u"  allow copy & delete = ", BoolText(allowCopy));
    throw dirExp(16, message.SysError(kMoveErrorKeys, error).Text());
}

} // namespace

void CDir::TransferFile(const wstringEx& from, const wstringEx& to, bool overwrite,
                        bool delayUntilReboot, bool allowCopy) {
    uint32_t error = ENOTSUP; // nothing here runs delayed moves at the next start
    // A delayed move never reaches MoveFrom, so it fails with ENOTSUP in the system lines.
    if (!delayUntilReboot &&
        MoveFrom(IMPL::ResolveNativePath(from), to, overwrite, allowCopy, error))
        return;
    ThrowMoveFailure(from, to, overwrite, delayUntilReboot, allowCopy, error);
}

// --- the object's folder --------------------------------------------------------------------

CDir::CDir(const wstringEx& path, bool create, bool skipTest) {
    Open(path, create, skipTest);
}

void CDir::Open(const wstringEx& path, bool create, bool skipTest) {
    // Cleared first, so any failure below leaves the object without a folder.
    _path.clear();
    if (path.empty()) ThrowEmpty(u"CDir::Open - nothing to open");
    wstringEx d = NormalizeDirPath(path);
    ConvToFullPath(d);
    if (!EndsWithSeparator(d)) d += kSeparator;
    // With skipTest, the full path is stored without looking at the disk.
    if (!skipTest && !IsDirExist(d)) {
        if (!create) {
            CExpMessage message(u"CDir::Open - error open dir : not exist");
            message.Detail(u"  dir to open         = ", d)
                .Detail(u"  current working dir = ", GetPwd());
            throw dirExp(3, message.Text() + u"\n"_wx); // this message ends its last line
        }
        MakeDir(d, true);
    }
    _path = d;
}

void CDir::CompletePath(wstringEx& path) const {
    if (path.empty() || path.StartsWithAnyOf(kSeparators)) return;
    // On an object that was never opened, _path is empty and the path is completed against the
    // current folder. Example: "/srv/data/" and "../x" give "/srv/x".
    wstringEx full = _path + path;
    ConvToFullPath(full);
    path = full;
}

bool CDir::HasFile(const wstringEx& name) const {
    return !name.empty() && IsFileExist(_path + NormalizePath(name));
}

// --- drives ---------------------------------------------------------------------------------

namespace {

void RetriveDrvList_Nt51(std::vector<DRIVE_ENTRY>& entries) {
    std::vector<Platform::MOUNT_ENTRY> mounts;
    // The whole table is read before any entry is added, so a failure here adds nothing.
    if (!Platform::ReadMountTable(mounts)) {
        uint32_t error = Platform::GetLastError();
        CExpMessage message(u"RetriveDrvList_Nt51 - failed enum system volumes");
        ThrowSysFailure(21, error, message);
    }
    for (const Platform::MOUNT_ENTRY& mount : mounts)
        entries.push_back(IMPL::MakeDriveEntry(mount.mountPoint, mount.source));
}

} // namespace

uint32_t GetDrvList(std::vector<DRIVE_ENTRY>& entries, bool withLabels) {
    entries.clear();
    RetriveDrvList_Nt51(entries);
    std::vector<Platform::VOLUME_LABEL> labels;
    // Failing to read the labels is no error: the entries are returned without labels.
    if (withLabels && Platform::ReadVolumeLabels(labels)) IMPL::AddLabels(entries, labels);
    return uint32_t(entries.size());
}

// --- helpers --------------------------------------------------------------------------------

void ExpandEnvStrings(wstringEx& text) {
    text = ExpandSysEnvStrings(text);
}

bool HasFileExtension(const wstringEx& path) {
    wstringEx name = path;
    CDir::GetPathFilename(name);
    // An empty name fails ContainsChar first, so name[size - 1] is never read on it. "a.txt" and
    // ".profile" give true; "a." and "a" give false.
    return name.ContainsChar(u'.') && name[name.size() - 1] != u'.';
}

void ForceRemoveFile(const wstringEx& path, bool ignoreFailure) {
    try {
        wstringEx full = path;
        CDir::ConvToFullPath(full);
        try {
            // A first failure of any kind leads to one retry after the file is made writable.
            CDir::RemoveFile(full);
        } catch (const dunmereExp&) {
            CDir::SetAttributes(full, kFileAttributeNormal);
            CDir::RemoveFile(full);
        }
    } catch (const dunmereExp&) {
        // With ignoreFailure, every dunmereExp of the steps above, ConvToFullPath's included, is
        // swallowed.
        if (!ignoreFailure) throw;
    }
}

// --- internals ------------------------------------------------------------------------------

namespace {

// IMPL::ResolveNativePath; seen tells whether the whole path exists as spelled, and whole, when
// given, then gets what the look at it found.
std::string ResolveNative(const wstringEx& path, Platform::PATH_INFO* whole, bool& seen) {
    seen = false;
    wstringEx n = CDir::NormalizePath(path);
    // The bytes of each component, and where each one starts in the whole path's bytes.
    struct PART {
        wstringEx name;
        size_t start;
    };
    std::vector<PART> parts;
    std::string out;
    uint32_t pos = 0;
    if (!n.empty() && n[0] == kSeparator) {
        out = "/";
        pos = 1;
    }
    // The loop runs once past the last separator, so the text after it (possibly empty) becomes a
    // part. "/a/b/" gives parts "a", "b" and "" starting at bytes 1, 3 and 5, and an empty path
    // gives one empty part, so parts is never empty.
    while (pos <= n.size()) {
        uint32_t slash = n.find(kSeparator, pos);
        if (slash == npos) slash = n.size();
        parts.push_back({n.subview(pos, slash - pos), out.size()});
        out += ToNative(parts.back().name);
        if (slash < n.size()) out += '/';
        pos = slash + 1;
    }
    // Most paths exist as spelled, and a new file's misses only its last name: one look at
    // the whole path, then back from its end to the longest part that exists.
    Platform::PATH_INFO info;
    if (out.empty()) return out;
    // Links are not followed, so a path ending in a link that leads nowhere still counts as seen.
    if (Platform::GetPathInfo(out.c_str(), info, true)) {
        seen = true;
        if (whole) *whole = info;
        return out;
    }
    // parts holds at least one part (see the loop above), so known is a valid index.
    size_t known = parts.size() - 1; // parts[known] is missing as spelled
    bool headSeen = false;           // info tells what the folder of parts[known] is
    while (known > 0) {
        std::string head = out.substr(0, parts[known].start);
        if (head.size() > 1) head.pop_back(); // the "/" after the head's last name
        headSeen = Platform::GetPathInfo(head.c_str(), info, true);
        if (headSeen) break;
        // known reaches 0 when no folder on the path exists as spelled; the first part is then
        // resolved in the root or the current folder, with no folder info.
        --known;
    }
    // From there on, each name missing as spelled is looked for without regard to case; the
    // rest is kept as spelled from the first that matches nothing.
    std::string resolved = out.substr(0, parts[known].start);
    for (size_t i = known; i < parts.size(); ++i) {
        const wstringEx& name = parts[i].name;
        std::string native = ToNative(name);
        if (!name.empty() && name != u"."_wx && name != u".."_wx) {
            // parts[known] is already known to be missing, so only the later parts get a look as
            // spelled before the search.
            if (i == known || !Platform::GetPathInfo((resolved + native).c_str(), info, true)) {
                // The folder's info is passed on only when the look at the head found a folder;
                // otherwise info is stale.
                bool folderSeen = i == known && headSeen && info.isDir;
                std::string found =
                    IMPL::FindEntryNoCase(resolved, name, folderSeen ? &info : nullptr);
                // With no match, the rest of the path is kept as spelled, so a new file's name is
                // used as given.
                if (found.empty()) {
                    resolved += out.substr(parts[i].start);
                    return resolved;
                }
                native = found;
            }
        }
        resolved += native;
        if (i + 1 < parts.size()) resolved += '/';
    }
    return resolved;
}

} // namespace

IMPL::NATIVE_FOLDER IMPL::ResolveFolderOf(const wstringEx& path, wstringEx& name) {
    wstringEx n = CDir::NormalizePath(path);
    uint32_t slash = n.rfind(u"/", npos, 1);
    NATIVE_FOLDER folder;
    // detach gives the name its own copy, since the view would point into the local n.
    name = slash == npos ? n : wstringEx(n.subview(slash + 1)).detach();
    if (slash == npos) return folder; // the current folder, unseen
    folder.path = ResolveNative(n.subview(0, slash + 1), &folder.info, folder.seen);
    // Seen only when the look found the folder and it is one, so a file in folder position never
    // lends its info.
    folder.seen = folder.seen && folder.info.isDir;
    return folder;
}

std::string IMPL::ResolveFolderOnly(const wstringEx& path) {
    wstringEx name;
    const std::string folder = ResolveFolderOf(path, name).path;
    // The last name is kept as spelled even when an entry of another case exists; MoveFrom relies
    // on this for case-only renames.
    return folder + ToNative(name);
}

std::string IMPL::ResolveInFolder(const NATIVE_FOLDER& folder, const wstringEx& name) {
    if (name.empty() || name == u"."_wx || name == u".."_wx) return folder.path + ToNative(name);
    std::string found = FindEntryNoCase(folder.path, name, folder.seen ? &folder.info : nullptr);
    return folder.path + (found.empty() ? ToNative(name) : found);
}

std::string IMPL::FindEntryInHeld(int handle, const wstringEx& name,
                                  const Platform::PATH_INFO* folderInfo) {
    const std::string spelled = ToNative(name);
    Platform::PATH_INFO info;
    // One look for the exact spelling, relative to the held folder and without following a link;
    // only a miss leads to the search without case.
    if (Platform::GetEntryInfo(handle, spelled.c_str(), info, true)) return spelled;
    return FindEntryNoCaseIn(handle, name, folderInfo);
}

void IMPL::MoveEntryIn(int handle, const std::string& folder, const std::string& from,
                       const std::string& to, bool overwrite) {
    if (Platform::RenameEntryIn(handle, from.c_str(), to.c_str(), overwrite)) return;
    const uint32_t error = Platform::GetLastError();
    // The failure names are rebuilt from the folder bytes plus the entry names, with delay and
    // copy reported false.
    ThrowMoveFailure(FromNativePath(folder + from), FromNativePath(folder + to), overwrite, false,
                     false, error);
}

std::string IMPL::ResolveNativePath(const wstringEx& path) {
    bool seen = false;
    return ResolveNative(path, nullptr, seen);
}

wstringEx IMPL::FromNativePath(const std::string& bytes) {
    std::u16string text = Platform::DecodeFileName(bytes);
    return wstringEx(text.data(), uint32_t(text.size()));
}

void IMPL::AddLabels(std::vector<DRIVE_ENTRY>& entries,
                     const std::vector<Platform::VOLUME_LABEL>& labels) {
    constexpr uint32_t kLabelLimit = 63;
    for (DRIVE_ENTRY& entry : entries) {
        std::string device = ToNative(entry.device);
        for (const Platform::VOLUME_LABEL& label : labels) {
            // Devices are compared as system bytes; when several labels name one device, the last
            // of them wins.
            if (label.device == device)
                entry.label = wstringEx(FromNativePath(label.label), 0, kLabelLimit);
        }
    }
}

DRIVE_ENTRY IMPL::MakeDriveEntry(const std::string& mountPoint, const std::string& source) {
    DRIVE_ENTRY entry{FromNativePath(mountPoint), FromNativePath(source), {}};
    // The mount point gets its trailing "/": "/mnt/usb" becomes "/mnt/usb/", and "/" stays as it
    // is.
    if (!EndsWithSeparator(entry.root)) entry.root += kSeparator;
    return entry;
}

} // namespace Dunmere
