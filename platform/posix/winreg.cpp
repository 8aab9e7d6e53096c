#include "platform/winreg.h"

#include "platform/environment.h"
#include "platform/filename.h"
#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/winregfile.h"
#include "platform/posix/xdg_dirs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Dunmere::Platform {

namespace {

using CHive = std::shared_ptr<const REG_FILE>;
using CPath = std::vector<std::u16string>; // folded parts below the hive's root

// Larger files are not registry files a prefix would hold; they read as empty.
constexpr int64_t kMaxHiveFileSize = int64_t(256) << 20;
constexpr int64_t kMaxUserDirsFileSize = int64_t(1) << 20;

constexpr std::u16string_view kShellFolders[] = {u"Software", u"Microsoft", u"Windows",
                                                 u"CurrentVersion", u"Explorer", u"Shell Folders"};

// What a hive was read from, to tell when it must be read again.
struct FILE_STAMP {
    std::string path;
    bool exists = false;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FILE_STAMP&) const = default;
};

struct ROOT_STATE {
    CHive hive;
    bool loaded = false;
    bool test = false;
    FILE_STAMP stamp;
    std::set<std::u16string> denied; // folded paths joined by "\"
};

struct OPEN_KEY {
    HKEY root;
    CHive hive;              // keeps key alive
    const REG_FILE_KEY* key; // inside hive
    CPath path;              // where key lies, as found
};

struct STATE {
    std::mutex lock;
    ROOT_STATE roots[2]; // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE
    std::map<uintptr_t, OPEN_KEY> open;
    uintptr_t next = 0x1000; // never reused, so a stale handle stays unknown
};

// Never destroyed: keys may still be closed while the process exits.
STATE& State() {
    static STATE* state = new STATE;
    return *state;
}

ROOT_STATE* RootState(HKEY root) {
    if (root == HKEY_CURRENT_USER) return &State().roots[0];
    if (root == HKEY_LOCAL_MACHINE) return &State().roots[1];
    return nullptr;
}

std::u16string Join(const CPath& path) {
    std::u16string joined;
    for (const std::u16string& part : path) {
        if (!joined.empty()) joined += u'\\';
        joined += part;
    }
    return joined;
}

const CPath& ShellFoldersPath() {
    static const CPath path = [] {
        CPath p;
        for (std::u16string_view part : kShellFolders) p.push_back(FoldRegName(part));
        return p;
    }();
    return path;
}

// --- files ------------------------------------------------------------------------------------

std::string GetEnv(const char* name) {
    const char* value = GetEnvironmentVariable(name);
    return value ? value : "";
}

bool GetHome(std::string& home) {
    return GetHomeFolder(home) && !home.empty();
}

bool StampOf(const std::string& path, FILE_STAMP& stamp) {
    struct stat st;
    stamp = FILE_STAMP{};
    stamp.path = path;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp.exists = true;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeSeconds = int64_t(st.st_mtim.tv_sec);
    stamp.mtimeNanoseconds = int64_t(st.st_mtim.tv_nsec);
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    return true;
}

bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (int64_t(text.size()) + n > limit) {
            ok = false;
            break;
        }
        text.append(chunk, size_t(n));
    }
    close(fd);
    if (!ok) text.clear();
    return ok;
}

// The prefix's file of the root; empty when there is no prefix to look in.
std::string HiveFilePath(HKEY root) {
    std::string prefix = GetEnv("WINEPREFIX");
    if (prefix.empty()) {
        if (!GetHome(prefix)) return {};
        prefix += "/.wine";
    }
    return prefix + (root == HKEY_CURRENT_USER ? "/user.reg" : "/system.reg");
}

// The hive of a parsed file; the current user's always has the shell folders' key.
CHive HiveOf(HKEY root, const std::shared_ptr<REG_FILE>& file) {
    if (root == HKEY_CURRENT_USER) {
        REG_FILE_KEY* key = &file->root;
        for (std::u16string_view part : kShellFolders) key = &key->AddSubkey(part);
    }
    return file;
}

// The hive of the file stamp names, read piece by piece, so that what it costs is the keys and
// values kept, never the file; a file that cannot be read, or is larger than a prefix's, holds
// nothing.
CHive ReadHive(HKEY root, const FILE_STAMP& stamp) {
    auto file = std::make_shared<REG_FILE>();
    const int fd = stamp.exists && stamp.size <= kMaxHiveFileSize
                       ? open(stamp.path.c_str(), O_RDONLY | O_CLOEXEC)
                       : -1;
    if (fd >= 0) {
        int64_t left = kMaxHiveFileSize; // the file may have grown since it was looked at
        const RegFileReader read = [&](char* buffer, size_t n) -> size_t {
            for (;;) {
                const ssize_t got = ::read(fd, buffer, size_t(std::min<int64_t>(int64_t(n), left)));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return 0;
                left -= got;
                return size_t(got);
            }
        };
        ParseRegFile(read, *file);
        close(fd);
    }
    return HiveOf(root, file);
}

// The root's hive, read again when its file changed.
CHive CurrentHive(HKEY root) {
    ROOT_STATE& state = *RootState(root);
    if (state.test) return state.hive;
    FILE_STAMP stamp;
    StampOf(HiveFilePath(root), stamp);
    if (state.loaded && stamp == state.stamp) return state.hive;
    state.hive = ReadHive(root, stamp);
    state.stamp = stamp;
    state.loaded = true;
    return state.hive;
}

// --- the shell folders ------------------------------------------------------------------------

// The XDG_DESKTOP_DIR line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop", an absolute path
// or one below "$HOME", a backslash taking the next character as it is.
bool ReadDesktopEntry(const std::string& text, const std::string& home, std::string& folder) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
    bool found = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        if (!closed) continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            value.replace(0, 5, home);
        } else if (value.empty() || value.front() != '/') {
            continue;
        }
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        folder = value; // the last line that says it counts
        found = true;
    }
    return found;
}

bool DesktopFolder(std::string& folder) {
    std::string home;
    GetHome(home);
    std::string config;
    if (XdgFolder("XDG_CONFIG_HOME", "/.config", config)) {
        std::string text;
        if (ReadWholeFile(config + "/user-dirs.dirs", kMaxUserDirsFileSize, text) &&
            ReadDesktopEntry(text, home, folder))
            return true;
    }
    if (home.empty()) return false;
    folder = home + "/Desktop";
    return true;
}

// The shell folder value name answers, as a registry string; false when name is none of them
// (or the home folder is unknown).
bool ShellFolderValue(const OPEN_KEY& open, std::u16string_view name, REG_FILE_VALUE& value) {
    if (open.root != HKEY_CURRENT_USER || open.path != ShellFoldersPath()) return false;
    std::u16string folded = FoldRegName(name);
    std::string folder;
    if (folded == u"desktop") {
        if (!DesktopFolder(folder)) return false;
    } else if (folded == u"start menu") {
        if (!ApplicationsFolder(folder)) return false;
    } else {
        return false;
    }
    std::u16string text = DecodeFileName(folder);
    value.name = name;
    value.type = REG_SZ;
    value.data.clear();
    for (char16_t u : text) {
        value.data.push_back(uint8_t(u));
        value.data.push_back(uint8_t(u >> 8));
    }
    value.data.insert(value.data.end(), {0, 0});
    return true;
}

// --- keys -------------------------------------------------------------------------------------

const REG_FILE_KEY* Walk(const REG_FILE& hive, const CPath& path, size_t skip = 0,
                         const REG_FILE_KEY* from = nullptr) {
    const REG_FILE_KEY* key = from ? from : &hive.root;
    for (size_t i = skip; key && i < path.size(); ++i) key = key->FindSubkey(path[i]);
    return key;
}

// The key at path in the root's hive, the Software branch of a 64-bit prefix looked up in its
// 32-bit view first; found is where it lies.
const REG_FILE_KEY* Resolve(HKEY root, const REG_FILE& hive, const CPath& path, uint32_t access,
                            CPath& found) {
    found = path;
    if (root == HKEY_LOCAL_MACHINE && hive.win64 && !(access & KEY_WOW64_64KEY) &&
        path.size() >= 2 && path[0] == u"software" && path[1] != u"wow6432node") {
        const REG_FILE_KEY* view = Walk(hive, CPath{u"software", u"wow6432node"});
        if (const REG_FILE_KEY* key = view ? Walk(hive, path, 1, view) : nullptr) {
            found.insert(found.begin() + 1, u"wow6432node");
            return key;
        }
    }
    return Walk(hive, path);
}

// The open key or root behind key; null when key is neither.
bool Lookup(HKEY key, OPEN_KEY& open) {
    if (RootState(key)) {
        open = OPEN_KEY{key, CurrentHive(key), nullptr, {}};
        open.key = &open.hive->root;
        return true;
    }
    auto it = State().open.find(uintptr_t(key));
    if (it == State().open.end()) return false;
    open = it->second;
    return true;
}

uint32_t Open(HKEY key, std::u16string_view subKey, uint32_t access, HKEY& result) {
    result = HKEY{};
    if (IMPL::FailThisCall()) return GetLastError();
    std::vector<std::u16string_view> parts;
    if (!SplitRegPath(subKey, parts)) return EINVAL;
    std::lock_guard<std::mutex> guard(State().lock);
    OPEN_KEY base;
    if (!Lookup(key, base)) return EBADF;
    CPath path = base.path;
    for (std::u16string_view part : parts) path.push_back(FoldRegName(part));
    OPEN_KEY opened{base.root, base.hive, nullptr, {}};
    opened.key = Resolve(base.root, *base.hive, path, access, opened.path);
    if (!opened.key) return ENOENT;
    if (RootState(base.root)->denied.count(Join(opened.path))) return EACCES;
    uintptr_t id = State().next;
    State().next += 4;
    State().open.emplace(id, std::move(opened));
    result = HKEY(id);
    return 0;
}

} // namespace

uint32_t OpenRegKey(HKEY key, std::u16string_view subKey, uint32_t options, uint32_t access,
                    HKEY& result) {
    (void)options;
    return Open(key, subKey, access, result);
}

uint32_t CreateRegKey(HKEY key, std::u16string_view subKey, uint32_t options, uint32_t access,
                      const SECURITY_ATTRIBUTES* security, HKEY& result, uint32_t* disposition) {
    (void)options, (void)security;
    uint32_t error = Open(key, subKey, access, result);
    if (error == ENOENT) return EACCES; // the hives are read-only
    if (error == 0 && disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return error;
}

uint32_t QueryRegValue(HKEY key, std::u16string_view name, uint32_t* type, uint8_t* data,
                       uint32_t* size) {
    if (IMPL::FailThisCall()) return GetLastError();
    if (data && !size) return EINVAL;
    OPEN_KEY open;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (!Lookup(key, open)) return EBADF;
    }
    // The hive cannot change under the open key's share of it.
    REG_FILE_VALUE computed;
    const REG_FILE_VALUE* value = ShellFolderValue(open, name, computed) ? &computed
                                                                          : open.key->FindValue(name);
    if (!value) return ENOENT;
    uint32_t needed = uint32_t(value->data.size());
    if (type) *type = value->type;
    if (data && *size < needed) {
        *size = needed;
        return ENOBUFS;
    }
    if (data && needed) std::memcpy(data, value->data.data(), needed);
    if (size) *size = needed;
    return 0;
}

uint32_t CloseRegKey(HKEY key) {
    bool failing = IMPL::FailThisCall();
    uint32_t injected = GetLastError();
    if (RootState(key)) return failing ? injected : 0;
    std::lock_guard<std::mutex> guard(State().lock);
    if (State().open.erase(uintptr_t(key)) == 0) return EBADF;
    return failing ? injected : 0;
}

namespace IMPL {

void SetTestHive(HKEY root, std::string_view text) {
    std::lock_guard<std::mutex> guard(State().lock);
    ROOT_STATE* state = RootState(root);
    if (!state) return;
    auto file = std::make_shared<REG_FILE>();
    ParseRegFile(text, *file);
    state->hive = HiveOf(root, file);
    state->test = true;
    state->loaded = true;
}

void DenyTestKey(HKEY root, std::u16string_view path) {
    std::lock_guard<std::mutex> guard(State().lock);
    ROOT_STATE* state = RootState(root);
    std::vector<std::u16string_view> parts;
    if (!state || !SplitRegPath(path, parts)) return;
    CPath folded;
    for (std::u16string_view part : parts) folded.push_back(FoldRegName(part));
    state->denied.insert(Join(folded));
}

void ResetTestHives() {
    std::lock_guard<std::mutex> guard(State().lock);
    for (ROOT_STATE& state : State().roots) state = ROOT_STATE{};
}

size_t CountOpenKeys() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().open.size();
}

} // namespace IMPL

} // namespace Dunmere::Platform
