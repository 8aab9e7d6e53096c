// Desktop entries read back as a launcher reads them, for the tests of what writes them: a
// key's value, the string escapes undone, the Exec value split by its quoting rules and "%%"
// made "%" again. Whatever a launcher would refuse or read otherwise is a test failure. The
// desktop-entry checker, when installed, says whether an entry keeps every rule.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Dunmere::Testing {

using Args = std::vector<std::string>;

// The value of key in the entry's text; nullopt when it has no such line.
inline std::optional<std::string> KeyValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        size_t start = line.find_first_not_of(' ', key.size() + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

// The string-value escapes undone; any other escape is a fault of the writer.
inline std::string UnescapeString(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        const char next = i + 1 < value.size() ? value[++i] : '\0';
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            ADD_FAILURE() << "unknown escape \\" << next << " in " << value;
        }
    }
    return out;
}

// The Exec value (string escapes already undone) as the program and its arguments: blanks part
// arguments, double quotes group them, inside quotes a backslash takes the next character
// literally, and "%%" is a "%". A reserved character outside quotes, a lone backslash or a
// field code is a fault of the writer.
inline Args SplitExec(const std::string& exec) {
    const std::string reserved = "\t\n'\\><~|&;$*?#()`";
    Args args;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (exec[i] == '"') {
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\') {
                    ++i;
                    if (i == exec.size() ||
                        std::string("\"`$\\").find(exec[i]) == std::string::npos)
                        ADD_FAILURE() << "a lone backslash in " << exec;
                }
                if (i < exec.size()) arg += exec[i];
            }
            if (i == exec.size()) ADD_FAILURE() << "an open quote in " << exec;
            ++i;
            if (i < exec.size() && exec[i] != ' ')
                ADD_FAILURE() << "a quote inside a word: " << exec;
        } else {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                if (exec[i] == '"' || reserved.find(exec[i]) != std::string::npos)
                    ADD_FAILURE() << "'" << exec[i] << "' outside quotes in " << exec;
                arg += exec[i];
            }
        }
        std::string plain;
        for (size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] == '%') {
                if (k + 1 < arg.size() && arg[k + 1] == '%')
                    ++k;
                else
                    ADD_FAILURE() << "a field code in " << exec;
            }
            plain += arg[k];
        }
        args.push_back(plain);
    }
    return args;
}

// The program and arguments of the entry's text.
inline Args ExecOf(const std::string& entryText) {
    std::optional<std::string> exec = KeyValue(entryText, "Exec");
    if (!exec) {
        ADD_FAILURE() << "no Exec in " << entryText;
        return {};
    }
    return SplitExec(UnescapeString(*exec));
}

// The desktop-entry checker (Debian's desktop-file-utils).
inline constexpr char kValidator[] = "/usr/bin/desktop-file-validate";

// What the checker says of the entry: empty when it accepts it.
inline std::string Validate(const std::filesystem::path& entry) {
    std::string quoted = "'";
    for (char c : entry.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = std::string(kValidator) + " " + quoted + "' 2>&1";
    std::string said;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            said.append(buffer, n);
        if (pclose(pipe) != 0 && said.empty()) said = "rejected";
    }
    return said;
}

// The freedesktop menu parser: python3-xdg's xdg.Menu.
inline bool HasMenuParser() {
    return std::system("/usr/bin/python3 -c 'import xdg.Menu' >/dev/null 2>&1") == 0;
}

// A system applications menu of the usual form in folder/menus/applications.menu: a Games
// menu, and an Other menu for what nothing else takes.
inline void WriteSystemMenu(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "menus");
    std::ofstream(folder / "menus" / "applications.menu")
        << "<Menu><Name>Applications</Name>\n"
           "  <DefaultAppDirs/><DefaultDirectoryDirs/><DefaultMergeDirs/>\n"
           "  <Menu><Name>Games</Name><Include><Category>Game</Category></Include></Menu>\n"
           "  <Menu><Name>Other</Name><OnlyUnallocated/><Include><All/></Include></Menu>\n"
           "</Menu>\n";
}

// The applications menu as the menu parser builds it from the environment's XDG folders, a
// line per entry: "<submenu names, joined by "/">|<the title its directory entry gives, if
// any>|<entry id>", both empty for the top menu. The parser's script is written to scratch.
// Without layout, the menus and entries as merged, before the menu's <Layout> orders them
// (the parser's layout drops every submenu of Xfce's menu, where Xfce's own reader shows
// them).
inline std::vector<std::string> MenuEntries(const std::filesystem::path& scratch,
                                            bool layout = true) {
    const std::filesystem::path script = scratch / "menu_entries.py";
    std::ofstream(script)
        << "import xdg.Menu\n"
           "def entries(menu):\n"
        << (layout ? "    return menu.getEntries()\n"
                   : "    return list(menu.MenuEntries) + list(menu.Submenus)\n")
        << "def walk(menu, path):\n"
           "    for e in entries(menu):\n"
           "        if isinstance(e, xdg.Menu.Menu):\n"
           "            walk(e, path + [e.Name])\n"
           "        elif isinstance(e, xdg.Menu.MenuEntry):\n"
           "            d = menu.Directory\n"
           "            title = d.DesktopEntry.getName() if d else ''\n"
           "            print('/'.join(path) + '|' + title + '|' + e.DesktopFileID)\n"
           "walk(xdg.Menu.parse(), [])\n";
    std::vector<std::string> lines;
    const std::string command = "/usr/bin/python3 '" + script.string() + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string said;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            said.append(buffer, n);
        pclose(pipe);
        std::istringstream in(said);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

} // namespace Dunmere::Testing
