#include "platform/fs.h"
#include "platform/posix/keep_errno.h"
#include "platform/posix/kept_elsewhere.h"
#include "platform/posix/write_all.h"

#include "platform/environment.h"
#include "platform/syserror.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

class CFd {
public:
    explicit CFd(int fd) noexcept
        : _fd(fd) {}
    ~CFd() {
        if (_fd >= 0) {
            CKeepErrno keep;
            close(_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const noexcept { return _fd; }
    bool Close() noexcept {
        int fd = _fd;
        _fd = -1;
        return close(fd) == 0;
    }

private:
    int _fd;
};

bool CopyData(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t k = read(from, buffer, sizeof buffer);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (k == 0) return true;
        if (!WriteAll(to, buffer, size_t(k))) return false;
    }
}

// Fills the temporary file fd from the open source file and gives it the source's
// permissions and times.
bool FillCopy(int from, const struct stat& st, int fd) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return CopyData(from, fd) && fchmod(fd, st.st_mode & 07777) == 0 && futimens(fd, times) == 0 &&
           fsync(fd) == 0;
}

std::string TemporaryNameBeside(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".XXXXXX";
}

// A second name for from, then its first one removed: link never replaces to either.
bool LinkAndUnlink(int folder, const char* from, const char* to) {
    if (linkat(folder, from, folder, to, 0) != 0) return false;
    if (unlinkat(folder, from, 0) == 0) return true;
    CKeepErrno keep;
    unlinkat(folder, to, 0);
    return false;
}

// Renames from to to after making sure to is free: only an entry made between the look and
// the rename can be replaced.
bool RenameToFreeName(int folder, const char* from, const char* to) {
    struct stat st;
    if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(folder, from, folder, to) == 0;
}

// The mount table writes blanks, tabs, line feeds and backslashes as \ooo.
std::string DecodeMountEscapes(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const char* d = field.data() + i + 1;
        if (field[i] == '\\' && i + 3 < field.size() && d[0] >= '0' && d[0] <= '3' && d[1] >= '0' &&
            d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
            out += char((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t stop = line.find(' ', start);
        if (stop == std::string::npos) stop = line.size();
        fields.push_back(line.substr(start, stop - start));
        pos = stop;
    }
    return fields;
}

void FillPathInfo(const struct stat& st, PATH_INFO& info) {
    info.isDir = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.mode = st.st_mode & 07777;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

// The names of the open folder fd (which the listing takes over and closes).
bool ListOpenFolder(int fd, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        CKeepErrno keep;
        close(fd);
        return false;
    }
    errno = 0;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    bool ok = errno == 0;
    CKeepErrno keep;
    closedir(dir);
    return ok;
}

// The system sees only the changes it makes itself on file systems kept elsewhere, not those
// of a file server, another machine or the program behind a FUSE mount: watching them would
// keep stale names.
bool SeesEveryChange(int folder) {
    return !IsKeptElsewhere(folder);
}

} // namespace

bool GetPathInfo(const char* path, PATH_INFO& info, bool noFollow) {
    return GetEntryInfo(AT_FDCWD, path, info, noFollow);
}

bool GetEntryInfo(int folder, const char* name, PATH_INFO& info, bool noFollow) {
    struct stat st;
    if (fstatat(folder, name, &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) return false;
    FillPathInfo(st, info);
    return true;
}

bool FollowLinks(const char* path, std::string& target) {
    struct stat st;
    bool missing = lstat(path, &st) != 0;
    if (missing && errno != ENOENT) return false;
    if (missing || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    // The system walks the chain itself, relative links from their own folders, and stops
    // where it would stop opening the path.
    char* resolved = realpath(path, nullptr);
    if (!resolved) return false;
    target = resolved;
    free(resolved);
    return true;
}

bool SetPathMode(const char* path, uint32_t mode) {
    return chmod(path, mode_t(mode)) == 0;
}

bool ListFolder(const char* path, std::vector<std::string>& names) {
    return ListFolderIn(AT_FDCWD, path, names);
}

bool ListFolderIn(int folder, const char* name, std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: the listing reads from the folder's start and closes it.
    int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && ListOpenFolder(fd, names);
}

int OpenFolderWatcher() {
    return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void CloseFolderWatcher(int watcher) {
    if (watcher >= 0) close(watcher);
}

bool ListAndWatchFolder(int watcher, const char* path, std::vector<std::string>& names,
                        PATH_INFO& info, int& watch) {
    return ListAndWatchFolderIn(watcher, AT_FDCWD, path, names, info, watch);
}

bool ListAndWatchFolderIn(int watcher, int in, const char* name, std::vector<std::string>& names,
                          PATH_INFO& info, int& watch) {
    watch = -1;
    names.clear();
    CFd folder(openat(in, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (folder.Get() < 0 || fstat(folder.Get(), &st) != 0) return false;
    FillPathInfo(st, info);
    // The watch is set on the folder opened, through its descriptor, before the listing, so
    // that no change after the listing goes unreported.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", folder.Get());
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    if (SeesEveryChange(folder.Get())) watch = inotify_add_watch(watcher, self, kMask);
    int listed = dup(folder.Get());
    bool ok = listed >= 0 && ListOpenFolder(listed, names);
    if (!ok && watch >= 0) {
        CKeepErrno keep;
        inotify_rm_watch(watcher, watch);
        watch = -1;
    }
    return ok;
}

bool UnwatchFolder(int watcher, int watch) {
    return inotify_rm_watch(watcher, watch) == 0;
}

bool ReadFolderChanges(int watcher, std::vector<FOLDER_CHANGE>& changes) {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        ssize_t k = read(watcher, buffer, sizeof buffer);
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN;
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= k;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + e->len);
            FOLDER_CHANGE change;
            change.watch = e->wd;
            if (e->mask & IN_Q_OVERFLOW) {
                change.kind = EFolderChange::Overflow;
            } else if (e->mask & IN_IGNORED) {
                change.kind = EFolderChange::Ended;
            } else if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
                change.kind = e->mask & (IN_CREATE | IN_MOVED_TO) ? EFolderChange::Added
                                                                  : EFolderChange::Removed;
                change.moved = e->mask & (IN_MOVED_TO | IN_MOVED_FROM);
                change.name = e->name; // padded with NULs to its length
            } else {
                continue;
            }
            changes.push_back(std::move(change));
        }
        if (size_t(k) < sizeof buffer - sizeof(struct inotify_event) - NAME_MAX - 1) return true;
    }
}

namespace {

// The free blocks and file entries of room this user may use: root may use those kept back
// for it.
uint64_t FreeBlocks(const struct statvfs& room) {
    return geteuid() == 0 ? room.f_bfree : room.f_bavail;
}
uint64_t FreeEntries(const struct statvfs& room) {
    return geteuid() == 0 ? room.f_ffree : room.f_favail;
}

bool FillRoom(const struct statvfs& fs, FOLDER_ROOM& room) {
    room.blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    room.bytes = FreeBlocks(fs) * room.blockSize;
    room.countsEntries = fs.f_files != 0;
    room.entries = room.countsEntries ? FreeEntries(fs) : 0;
    return true;
}

} // namespace

bool CheckFolderWritable(const char* path) {
    // access() tells the mount's and the entry's marks as well as the permissions.
    if (access(path, W_OK | X_OK) != 0) return false;
    struct statvfs room;
    if (statvfs(path, &room) != 0) return false;
    const uint64_t blocks = FreeBlocks(room);
    const uint64_t entries = FreeEntries(room);
    // A file system that counts no file entries at all has no limit on them.
    if (blocks == 0 || (room.f_files != 0 && entries == 0)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

bool CheckFolderListable(const char* path) {
    CFd folder(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.Get() >= 0;
}

bool GetFolderRoom(const char* path, FOLDER_ROOM& room) {
    struct statvfs fs;
    return statvfs(path, &fs) == 0 && FillRoom(fs, room);
}

bool GetFolderRoomOf(int folder, FOLDER_ROOM& room) {
    struct statvfs fs;
    return fstatvfs(folder, &fs) == 0 && FillRoom(fs, room);
}

bool MakeFolder(const char* path) {
    return MakeFolderIn(AT_FDCWD, path);
}

bool MakeFolderIn(int folder, const char* name) {
    return mkdirat(folder, name, 0777) == 0;
}

bool IsEntryLocked(const char* path) {
    return IsEntryLockedIn(AT_FDCWD, path);
}

bool IsEntryLockedIn(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    int flags = 0;
    const bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool RemoveFolder(const char* path) {
    return RemoveFolderIn(AT_FDCWD, path);
}

bool RemoveFolderIn(int folder, const char* name) {
    return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

bool RemoveEntry(const char* path) {
    return RemoveEntryIn(AT_FDCWD, path);
}

bool RemoveEntryIn(int folder, const char* name) {
    if (IMPL::FailThisCall()) return false;
    return unlinkat(folder, name, 0) == 0;
}

bool RenameEntry(const char* from, const char* to, bool replace) {
    return RenameEntryIn(AT_FDCWD, from, to, replace);
}

bool RenameEntryIn(int folder, const char* from, const char* to, bool replace) {
    if (replace) return renameat(folder, from, folder, to) == 0;
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    // FUSE, NFS and CIFS refuse the flag. A link is refused for a folder, by a file system
    // that has none, and for a file that has as many as it may.
    if (errno != EINVAL) return false;
    if (LinkAndUnlink(folder, from, to)) return true;
    const bool linksRefused =
        errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK;
    return linksRefused && RenameToFreeName(folder, from, to);
}

bool CopyFileContents(const char* from, const char* to, bool replace) {
    CFd source(open(from, O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) return false;
    struct stat st;
    if (fstat(source.Get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    std::string temporary = TemporaryNameBeside(to);
    CFd copy(mkostemp(temporary.data(), O_CLOEXEC));
    if (copy.Get() < 0) return false;
    if (FillCopy(source.Get(), st, copy.Get()) && copy.Close() &&
        RenameEntry(temporary.c_str(), to, replace))
        return true;
    CKeepErrno keep;
    unlink(temporary.c_str());
    return false;
}

std::string ResolveLinks(const std::string& path) {
    CKeepErrno keep;
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const bool trailing = end < path.size();
    // Whatever keeps realpath from resolving the path (a missing entry, a file used as a
    // folder, a loop, a folder we may not search) lies in its last part: drop that and retry.
    std::string head = path.substr(0, end);
    size_t cut = end; // path[cut, end) did not resolve
    for (;;) {
        if (char* real = realpath(head.c_str(), nullptr)) {
            std::string out = real;
            free(real);
            if (cut < end && out.back() == '/') out.pop_back(); // the root
            out.append(path, cut, end - cut);
            if (trailing && out.back() != '/') out += '/';
            return out;
        }
        size_t slash = head.rfind('/');
        if (slash == std::string::npos || head == "/") return path;
        cut = slash;
        head.erase(slash == 0 ? 1 : slash);
    }
}

bool GetCurrentFolder(std::string& path) {
    if (IMPL::FailThisCall()) return false;
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return false;
    path = cwd;
    free(cwd);
    return true;
}

bool GetHomeFolder(std::string& path) {
    const char* home = GetEnvironmentVariable("HOME");
    if (home && *home) {
        path = home;
        return true;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return false;
    path = found->pw_dir;
    return true;
}

bool IMPL::ParseMountInfoLine(const std::string& line, MOUNT_ENTRY& entry) {
    // id parent major:minor root mount-point options [optional...] - type source options
    std::vector<std::string> fields = SplitBlanks(line);
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    if (fields.size() < 5 || dash + 2 >= fields.size()) return false;
    entry.mountPoint = DecodeMountEscapes(fields[4]);
    entry.source = DecodeMountEscapes(fields[dash + 2]);
    return true;
}

bool ReadMountTable(std::vector<MOUNT_ENTRY>& mounts) {
    mounts.clear();
    if (IMPL::FailThisCall()) return false;
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        if (errno == 0) errno = ENOENT;
        return false;
    }
    std::string line;
    MOUNT_ENTRY entry;
    while (std::getline(in, line)) {
        if (IMPL::ParseMountInfoLine(line, entry)) mounts.push_back(entry);
    }
    if (in.bad()) {
        errno = EIO;
        return false;
    }
    return true;
}

std::string IMPL::DecodeLabelName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(uint8_t(name[i + 2])) && std::isxdigit(uint8_t(name[i + 3]))) {
            out += char(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

bool ReadVolumeLabels(std::vector<VOLUME_LABEL>& labels) {
    labels.clear();
    static constexpr char kFolder[] = "/dev/disk/by-label/";
    std::vector<std::string> names;
    if (!ListFolder(kFolder, names)) return errno == ENOENT;
    for (const std::string& name : names) {
        char* device = realpath((kFolder + name).c_str(), nullptr);
        if (!device) continue; // a link that went away meanwhile
        labels.push_back({device, IMPL::DecodeLabelName(name)});
        free(device);
    }
    return true;
}

} // namespace Dunmere::Platform
