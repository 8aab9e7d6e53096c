// Test fixture chores: environment variables set for a scope, fresh temporary folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace Dunmere::Testing {

// Sets an environment variable (or unsets it, for null) for the life of the object, then puts
// back what was there before.
class CEnvVar {
public:
    CEnvVar(const char* name, const char* value)
        : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    CEnvVar(const char* name, const std::string& value)
        : CEnvVar(name, value.c_str()) {}
    ~CEnvVar() { _old ? setenv(_name.c_str(), _old->c_str(), 1) : unsetenv(_name.c_str()); }

    // A copy would restore the variable twice.
    CEnvVar(const CEnvVar&) = delete;
    CEnvVar& operator=(const CEnvVar&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

// A new empty folder in the system's temporary folder, named stem-<random number> so that tests
// running at the same time never share one; the caller removes it.
inline std::filesystem::path MakeTempFolder(const std::string& stem) {
    namespace fs = std::filesystem;
    std::mt19937_64 random(std::random_device{}());
    fs::path folder;
    do {
        folder = fs::temp_directory_path() / (stem + "-" + std::to_string(random()));
    } while (!fs::create_directory(folder));
    return folder;
}

// The user's folders moved into folder for the life of the object: HOME is folder/home
// (created here), WINEPREFIX folder/prefix (left to the test to create), and XDG_CONFIG_HOME
// and XDG_DATA_HOME are unset, so that their defaults lie in that home.
class CUserFolders {
public:
    explicit CUserFolders(const std::filesystem::path& folder)
        : _home("HOME", (folder / "home").string())
        , _prefix("WINEPREFIX", (folder / "prefix").string())
        , _config("XDG_CONFIG_HOME", nullptr)
        , _data("XDG_DATA_HOME", nullptr) {
        std::filesystem::create_directories(folder / "home");
    }

private:
    CEnvVar _home, _prefix, _config, _data;
};

} // namespace Dunmere::Testing
