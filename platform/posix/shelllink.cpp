#include "platform/shelllink.h"
#include "platform/posix/keep_errno.h"
#include "platform/posix/write_all.h"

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

std::string ExecArgument(const std::string& arg) {
    return arg.empty() || arg.find_first_of(kReserved) != std::string::npos ? Quoted(arg) : arg;
}

// A new file beside path, named after it, created with every permission the user's mask
// leaves: so the entry is executable as far as the user lets new programs be.
int CreateBeside(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path.substr(0, nameAt) + "." + path.substr(nameAt) + "." +
                    std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteReplacing(const std::string& path, const std::string& text) {
    std::string temporary;
    int fd = CreateBeside(path, temporary);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (ok) {
        ok = close(fd) == 0;
    } else {
        CKeepErrno keep;
        close(fd);
    }
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    CKeepErrno keep;
    unlink(temporary.c_str());
    return false;
}

} // namespace

bool SaveShellLink(const char* path, const SHELL_LINK& link) {
    const std::string name = IMPL::DesktopEntryName(path);
    if (name.empty()) {
        errno = EINVAL;
        return false;
    }
    return WriteReplacing(IMPL::DesktopEntryPath(path), IMPL::DesktopEntryText(name, link));
}

std::string IMPL::DesktopEntryPath(const std::string& path) {
    return std::string(Stem(path)) + std::string(kEntryExtension);
}

std::string IMPL::DesktopEntryName(const std::string& path) {
    std::string_view stem = Stem(path);
    const size_t slash = stem.rfind('/');
    return std::string(slash == std::string_view::npos ? stem : stem.substr(slash + 1));
}

std::string IMPL::DesktopEntryText(const std::string& name, const SHELL_LINK& link) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeString(name) + "\n";
    text += "Exec=" + EscapeString(ExecCommand(link.target, link.args)) + "\n";
    if (!link.description.empty()) text += "Comment=" + EscapeString(link.description) + "\n";
    text += "Terminal=false\n";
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
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += value[i];
        }
    }
    return out;
}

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
