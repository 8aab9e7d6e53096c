// The XDG base folders, for the POSIX implementations of the services that stand in for the
// Windows shell folders: the registry's shell folders and the shortcuts' menus.
#pragma once

#include "platform/environment.h"
#include "platform/fs.h"

#include <string>

namespace Dunmere::Platform {

// An XDG base folder: the variable when it holds an absolute path (others are to be ignored),
// else the default below the home folder (underHome: "/.config", "/.local/share").
inline bool XdgFolder(const char* variable, const char* underHome, std::string& folder) {
    const char* value = GetEnvironmentVariable(variable);
    folder = value ? value : "";
    if (!folder.empty() && folder.front() == '/') return true;
    if (!GetHomeFolder(folder) || folder.empty()) return false;
    folder += underHome;
    return true;
}

// The folder of the user's applications menu entries, the "Start Menu" shell folder.
inline bool ApplicationsFolder(std::string& folder) {
    if (!XdgFolder("XDG_DATA_HOME", "/.local/share", folder)) return false;
    folder += "/applications";
    return true;
}

} // namespace Dunmere::Platform
