// The main window's GUI tests: a host holding a real volume (the demo volume, or one packed by
// the test) and a real settings tree on a temporary file, the English pack of that volume, an
// empty machine registry, and the main window built as the program builds it.
#pragma once

#include "app/host.h"
#include "app/kovraneframe.h"

#include "wxml/htmlpage.h"
#include "wxml/langchoice.h"
#include "wxml/langpack.h"
#include "wxml/tests/gui/gui_harness.h"
#include "wxml/tests/gui/ml_fixture.h"

#include "tools/pack/packvolume.h"
#include "tools/pack/readvolume.h"

#include "runtime/tests/text_helpers.h"
#include "runtime/wxbridge.h"

#include "platform/filename.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/winreg.h"

#include "system/tests/fs_helpers.h"

#include "volume/sysvfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Dunmere::Testing {

inline wstringEx WPath(const std::filesystem::path& path) {
    std::u16string text = Platform::DecodeFileName(path.string());
    return wstringEx(text.data(), uint32_t(text.size()));
}

class CTestHost : public IKovraneHost {
public:
    CTestHost(CVVolHandle volume, const wstringEx& settingsFile)
        : _volume(volume) {
        _settings.Open(settingsFile, 0);
    }
    ~CTestHost() noexcept override {}
    CVVolHandle GetVolume() override { return _volume; }
    CFakeRegistry& GetSettings() override { return _settings; }
    wxString GetAppName() const override { return "Kovrane"; }
    uint32_t GetVersionCode() const override { return 0x08006B22; } // 1.0.13.0802
    wstringEx GetAppPath() const override { return u"/opt/kovrane/kovrane"_wx; }

private:
    CVVolHandle _volume;
    CFakeRegistry _settings;
};

// The help pane's text without the line break its first paragraph starts with.
inline std::string PaneText(CKovraneFrm& frame) {
    return Utf8(frame.GetHelpPane()->ToText().Trim(false).Trim(true));
}

// The demo volume, read once for the whole run.
inline CVVolHandle DemoVolume() {
    static CVVolHandle volume = Tools::OpenPackedVolume(WPath(KOVRANE_DEMO_VOLUME));
    return volume;
}

// The demo volume's releases, in the order the list shows them.
inline const std::vector<std::string> kDemoReleases = {
    "1.08b", "1.09", "1.10", "1.11b",  "1.12b",  "1.13d",  "1.13e",
    "1.13f", "1.14", "1.15", "1.15.3", "1.16.0", "1.16.1",
};

// The demo release's game program, as the build made it.
inline std::filesystem::path DemoProgram(const std::string& release) {
    return std::filesystem::path(KOVRANE_DEMO_TREE) / "patch" / release / "starcraft.exe";
}

// The texts of one of the application's packs, read from the file the build compiled, for
// comparing with what the window shows.
class CPackTexts {
public:
    explicit CPackTexts(const std::string& file) {
        const std::string path = std::string(KOVRANE_LPK_DIR) + "/" + file;
        CSysVFile vfile(WPath(path), WPath(path));
        _pack.Open(vfile);
    }
    std::string Label(const char* key) { return Text(key, &CLangPack::GetLabel); }
    std::string Desc(const char* key) { return Text(key, &CLangPack::GetDescription); }
    std::string Help(const char* key) { return Text(key, &CLangPack::GetHelpText); }

private:
    using TGetter = const stringEx& (CLangPack::*)(uint32_t, uint32_t) const;
    std::string Text(const char* key, TGetter getter) {
        const uint32_t id = _pack.GainRecordId(Narrow(key), false);
        EXPECT_NE(id, 0u) << key;
        return Utf8(ToWxString(_pack.DecodeText((_pack.*getter)(id, 0))));
    }
    CLangPack _pack;
};

class FrameTest : public MLWidgetTest {
protected:
    ~FrameTest() noexcept override {}

    void SetUp() override {
        _dir = MakeTempFolder("frame");
        NoInstallPath(); // no test reads the user's own Wine registry
        SetLangChoiceUi(nullptr);
        InstallHelpProvider();
        UseVolume(DemoVolume());
    }
    void TearDown() override {
        if (_frame) {
            _frame->Destroy();
            _frame = nullptr;
            PumpEvents(0);
        }
        SetKovraneHost(_savedHost);
        _host.reset();
        Platform::IMPL::ResetTestHives();
        MLWidgetTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }

    // A new host on the volume with an empty settings tree, and the volume's English pack.
    void UseVolume(CVVolHandle volume) {
        SetKovraneHost(_savedHost);
        _host.emplace(volume, WPath(_dir / ("settings" + std::to_string(++_hosts) + ".cfg")));
        SetKovraneHost(&*_host);
        ASSERT_TRUE(LoadLangPackFromVolume(*volume->OpenDir(u"lpk"_wx), u"english.lpk"_wx));
    }

    // A volume of releases 1.15 and 1.16.1 with the English pack and a second pack, given by
    // its file name and bytes, for the language tests.
    void UseTwoReleaseVolume(const std::string& packName, const std::string& packBytes) {
        const std::filesystem::path tree = _dir / "tree";
        for (const char* release : {"1.15", "1.16.1"}) {
            std::filesystem::create_directories(tree / "patch" / release);
            std::filesystem::copy_file(DemoProgram(release),
                                       tree / "patch" / release / "starcraft.exe");
        }
        std::filesystem::create_directories(tree / "lpk");
        std::filesystem::copy_file(KOVRANE_ENGLISH_LPK, tree / "lpk" / "english.lpk");
        WriteFile(tree / "lpk" / packName, packBytes);
        Tools::PackVolumeFile(WPath(tree), WPath(_dir / "two.vol"), Tools::PACK_OPTIONS{});
        UseVolume(Tools::OpenPackedVolume(WPath(_dir / "two.vol")));
    }

    // The machine registry without the game, or holding the game's installation folder.
    static void NoInstallPath() {
        Platform::IMPL::SetTestHive(Platform::HKEY_LOCAL_MACHINE, "WINE REGISTRY Version 2\n");
    }
    static void SetInstallPath(const std::filesystem::path& folder) {
        std::string windows = "Z:" + folder.string();
        std::string escaped;
        for (char c : windows)
            escaped += c == '/' ? std::string("\\\\") : std::string(1, c);
        Platform::IMPL::SetTestHive(
            Platform::HKEY_LOCAL_MACHINE,
            "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
            "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Starcraft] 1700000000\n"
            "\"InstallPath\"=\"" +
                escaped + "\"\n");
    }

    // The main window as the program builds it: hidden, 710 x 520, no maximise box.
    CKovraneFrm& MakeFrame() {
        _frame = new CKovraneFrm(
            nullptr, ID_KOVRANE_FRAME, "Kovrane"_sx, wxDefaultPosition, wxSize(710, 520),
            wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER);
        return *_frame;
    }
    // Shown and laid out, as the user sees it.
    CKovraneFrm& ShowFrame() {
        CKovraneFrm& frame = MakeFrame();
        frame.Show();
        PumpEvents(300);
        return frame;
    }

    // A game folder holding the demo release's program.
    std::filesystem::path GameFolder(const std::string& name, const std::string& release) {
        std::filesystem::path folder = _dir / name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(DemoProgram(release), folder / "starcraft.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        return folder;
    }

    // A settings value of the host, empty when it is missing.
    std::string Setting(const char16_t* name) {
        wstringEx text;
        _host->GetSettings().ReadValueDef(Wide(name), text, wstringEx(), false, false);
        return Utf8(ToWxString(text));
    }
    void SetSetting(const char16_t* name, const std::filesystem::path& value) {
        _host->GetSettings().WriteValue(Wide(name), WPath(value), false);
    }

    template <class T>
    T& Find(int id) {
        T* window = dynamic_cast<T*>(wxWindow::FindWindowById(id, _frame));
        if (!window) throw std::runtime_error("no window " + std::to_string(id));
        return *window;
    }

    std::filesystem::path _dir;
    std::optional<CTestHost> _host;
    CKovraneFrm* _frame = nullptr;

private:
    IKovraneHost* _savedHost = SetKovraneHost(nullptr);
    int _hosts = 0;
};

} // namespace Dunmere::Testing
