/*
 * Turns a shell link (target, arguments, description, categories) into a desktop entry file beside
 * the requested path. When that entry's folder lies directly below the user's applications folder,
 * it also writes a directory file and menu files that group the folder's entries into a submenu.
 * SaveShellLink checks all text first, builds the entry with DesktopEntryText, writes it, then
 * calls SaveSubmenu. Every file goes to a temporary beside its target, is synced, then renamed
 * over the target, so readers see the whole old or the whole new file. Refused input sets errno to
 * EINVAL.
 */
#include "platform/shelllink.h"
#include "platform/fs.h"
#include "platform/posix/keep_errno.h"
#include "platform/posix/write_all.h"
#include "platform/posix/xdg_dirs.h"
#include "platform/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

constexpr std::string_view kLinkExtension = ".lnk";
constexpr std::string_view kEntryExtension = ".desktop";
// The Exec characters that only a quoted argument may hold.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// The characters a quoted argument escapes with a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// Folds only the text to lower case, ASCII only, so tail must already be lowercase; "App.LNK" ends
// with ".lnk".
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    std::string_view end = text.substr(text.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = end[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// The path without its ".lnk" or ".desktop".
std::string_view Stem(std::string_view path) {
    // Strips one extension at most, ".lnk" tried first: "a.lnk" and "a.desktop" give "a",
    // "a.desktop.lnk" gives "a.desktop", "a.txt" stays whole.
    for (std::string_view extension : {kLinkExtension, kEntryExtension})
        if (EndsWithNoCase(path, extension)) return path.substr(0, path.size() - extension.size());
    return path;
}

std::string Quoted(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out + '"';
}

// An empty argument is quoted as "" so it is not lost; "my file" is quoted and "-v" stays bare.
std::string ExecArgument(const std::string& arg) {
    return arg.empty() || arg.find_first_of(kReserved) != std::string::npos ? Quoted(arg) : arg;
}

constexpr std::string_view kDirectoryExtension = ".directory";
constexpr std::string_view kMenuExtension = ".menu";
// Names of the submenus' files, so that they cannot be taken for another program's.
constexpr std::string_view kSubmenuPrefix = "shortcuts-";
constexpr unsigned kEntryMode = 0777; // executable, as far as the user's mask lets new programs be
constexpr unsigned kMenuMode = 0666;

// A new file beside path, named after it, created with the mode as far as the user's mask
// leaves it.
int CreateBeside(const std::string& path, unsigned mode, std::string& temporary) {
    // The process id and a counter shared by all threads keep names distinct; "/a/b.desktop" gives
    // a name like "/a/.b.desktop.<pid>-<n>", whose leading dot keeps it out of SaveSubmenu's
    // listing.
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path.substr(0, nameAt) + "." + path.substr(nameAt) + "." +
                    std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Retries only on a name collision; any other error returns at once with errno set, and
        // after 100 collisions -1 is returned.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteReplacing(const std::string& path, const std::string& text, unsigned mode) {
    std::string temporary;
    int fd = CreateBeside(path, mode, temporary);
    if (fd < 0) return false;
    // fsync runs before the rename, so the name never points at data that has not reached the
    // disk.
    bool ok = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (ok) {
        ok = close(fd) == 0;
    } else {
        CKeepErrno keep;
        close(fd);
    }
    // Renames only after close succeeds, because close can report a failed write; on any failure
    // the temporary is unlinked so no stray file remains.
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    CKeepErrno keep;
    unlink(temporary.c_str());
    return false;
}

std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    // "/x" gives an empty folder as well as "x" does.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LastName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder as the system resolves it, without a trailing "/", to compare folders by.
std::string Resolved(std::string_view folder) {
    // Trailing slashes go, but a lone "/" is kept: "/home/u/" becomes "/home/u".
    std::string resolved = ResolveLinks(std::string(folder));
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    return resolved;
}

// Creates the folder and its missing parents.
bool MakeFolders(const std::string& folder) {
    // Checks every prefix ending before a '/' and the whole path: "/a/b" checks "/a", then "/a/b";
    // starting at 1 skips the empty prefix of an absolute path.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        PATH_INFO info;
        if (GetPathInfo(part.c_str(), info) && info.isDir) continue;
        // EEXIST is accepted because another process may create the same folder between the check
        // and the call.
        if (!MakeFolder(part.c_str()) && errno != EEXIST) return false;
    }
    return true;
}

// Allows only letters, digits, '-', '_' and '.', so no ';' or line break can get into the
// Categories line.
bool IsCategory(const std::string& category) {
    return !category.empty() && std::all_of(category.begin(), category.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// An empty name is refused, but an empty description is allowed and then left out of the entry.
bool IsWritableLink(const std::string& name, const SHELL_LINK& link) {
    if (name.empty() || !IMPL::IsEntryText(name) || !IMPL::IsEntryText(link.target) ||
        !IMPL::IsEntryText(link.description))
        return false;
    return std::all_of(link.args.begin(), link.args.end(), IMPL::IsEntryText) &&
           std::all_of(link.categories.begin(), link.categories.end(), IsCategory);
}

// Escapes only &, < and >, enough for element text, which is all SubmenuText writes.
std::string XmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The folders below the menus folder whose menus are merged into the applications menu: the
// plain menu's, and the one of the session's own menu file (<$XDG_MENU_PREFIX>applications.menu,
// as GNOME, LXDE and Xfce name theirs) when the prefix names one.
std::vector<std::string> MergedMenuFolders() {
    std::vector<std::string> folders{"applications-merged"};
    const char* prefix = GetEnvironmentVariable("XDG_MENU_PREFIX");
    const std::string_view p = prefix ? prefix : "";
    // With XDG_MENU_PREFIX="gnome-", both "applications-merged" and "gnome-applications-merged"
    // are written; a prefix holding "/" or starting with "." is ignored, so a menu can only land
    // directly in the menus folder.
    if (!p.empty() && p.find('/') == std::string_view::npos && p.front() != '.')
        folders.push_back(std::string(p) + "applications-merged");
    return folders;
}

// The submenu of the entries in folder, when it lies directly below the user's applications
// folder; true when there is none to write.
bool SaveSubmenu(std::string_view folder) {
    std::string applications, data, config;
    // Both sides go through Resolved so a trailing slash does not make equal folders differ; any
    // other folder needs no submenu and counts as success.
    if (!ApplicationsFolder(applications) || Resolved(FolderOf(folder)) != Resolved(applications))
        return true;
    const std::string name(LastName(folder));
    // Tabs and line breaks pass IsEntryText but are refused here, since the name also becomes part
    // of file names.
    if (name.empty() || !IMPL::IsEntryText(name) ||
        name.find_first_of("\n\t\r") != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    std::vector<std::string> names, entries;
    if (!ListFolder(std::string(folder).c_str(), names)) return false;
    for (const std::string& file : names)
        if (file.front() != '.' && EndsWithNoCase(file, kEntryExtension)) entries.push_back(file);
    // Sorting keeps the menu text the same for the same entries, whatever order the listing comes
    // in.
    std::sort(entries.begin(), entries.end());

    // For folder ".../applications/Games", stem is "shortcuts-Games", giving
    // "shortcuts-Games.directory" and "shortcuts-Games.menu".
    const std::string stem = std::string(kSubmenuPrefix) + name;
    const std::string directoryFile = stem + std::string(kDirectoryExtension);
    if (!XdgFolder("XDG_DATA_HOME", "/.local/share", data) ||
        !XdgFolder("XDG_CONFIG_HOME", "/.config", config))
        return false;
    const std::string directories = data + "/desktop-directories";
    const std::string directoryText =
        "[Desktop Entry]\nType=Directory\nName=" + IMPL::EscapeString(name) + "\n";
    // The directory file is written before the menus, so no menu names a directory file that does
    // not exist yet; each save rewrites the menus from the full current listing.
    if (!MakeFolders(directories) ||
        !WriteReplacing(directories + "/" + directoryFile, directoryText, kMenuMode))
        return false;
    const std::string menuText = IMPL::SubmenuText(name, directoryFile, entries);
    for (const std::string& merged : MergedMenuFolders()) {
        const std::string menus = config + "/menus/" + merged;
        if (!MakeFolders(menus) ||
            !WriteReplacing(menus + "/" + stem + std::string(kMenuExtension), menuText, kMenuMode))
            return false;
    }
    return true;
}

} // namespace

// Checks everything before writing anything; the entry is written before SaveSubmenu lists the
// folder, so the new entry is in its menu. "x/App.lnk" is saved as "x/App.desktop".
bool SaveShellLink(const char* path, const SHELL_LINK& link) {
    const std::string name = IMPL::DesktopEntryName(path);
    if (!IsWritableLink(name, link)) {
        errno = EINVAL;
        return false;
    }
    const std::string entry = IMPL::DesktopEntryPath(path);
    return WriteReplacing(entry, IMPL::DesktopEntryText(name, link), kEntryMode) &&
           SaveSubmenu(FolderOf(entry));
}

std::string IMPL::DesktopEntryPath(const std::string& path) {
    return std::string(Stem(path)) + std::string(kEntryExtension);
}

// "/a/b/App.lnk" gives the name "App".
std::string IMPL::DesktopEntryName(const std::string& path) {
    std::string_view stem = Stem(path);
    const size_t slash = stem.rfind('/');
    return std::string(slash == std::string_view::npos ? stem : stem.substr(slash + 1));
}

std::string IMPL::DesktopEntryText(const std::string& name, const SHELL_LINK& link) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeString(name) + "\n";
    // The command is escaped twice: ExecCommand quotes it, then EscapeString doubles each
    // backslash that quoting added.
    text += "Exec=" + EscapeString(ExecCommand(link.target, link.args)) + "\n";
    if (!link.description.empty()) text += "Comment=" + EscapeString(link.description) + "\n";
    // Each category is followed by ';': {"Game", "Utility"} gives "Categories=Game;Utility;".
    if (!link.categories.empty()) {
        text += "Categories=";
        for (const std::string& category : link.categories)
            text += category + ";";
        text += "\n";
    }
    text += "Terminal=false\n";
    return text;
}

// Refuses bytes that are not valid UTF-8, and control characters other than tab, CR and LF.
bool IMPL::IsEntryText(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const start = p;
        const char32_t c = DecodeUtf8(p, end);
        // A decoded replacement character counts as bad input unless the bytes really were the
        // encoded replacement character.
        if (c == kReplacementChar && std::string_view(start, size_t(p - start)) != "\xEF\xBF\xBD")
            return false;
        // C0, DEL and C1: some readers take U+0085 for a line break
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    return true;
}

// Nests the submenu inside the Applications menu and lists each entry by id.
std::string IMPL::SubmenuText(const std::string& folder, const std::string& directoryFile,
                              const std::vector<std::string>& entries) {
    std::string text = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                       "<Menu>\n"
                       "  <Name>Applications</Name>\n"
                       "  <Menu>\n";
    text += "    <Name>" + XmlText(folder) + "</Name>\n";
    text += "    <Directory>" + XmlText(directoryFile) + "</Directory>\n";
    text += "    <Include>\n";
    // An entry's id in the menus is its path below the applications folder, "/" made "-".
    for (const std::string& entry : entries)
        text += "      <Filename>" + XmlText(folder + "-" + entry) + "</Filename>\n";
    text += "    </Include>\n"
            "  </Menu>\n"
            "</Menu>\n";
    return text;
}

std::string IMPL::EscapeString(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Only a leading space becomes \s and later spaces stay plain, so " a b" becomes "\sa
            // b".
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += value[i];
        }
    }
    return out;
}

// The program is always quoted, arguments only when needed, and every % is then doubled: "/bin/x"
// with {"50%"} gives "\"/bin/x\" 50%%".
std::string IMPL::ExecCommand(const std::string& program, const std::vector<std::string>& args) {
    std::string command = Quoted(program);
    for (const std::string& arg : args)
        command += " " + ExecArgument(arg);
    std::string out;
    for (char c : command)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

} // namespace Dunmere::Platform
