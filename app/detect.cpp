/*
 * Identifies a game folder's release by the MD5 of its program, checked against a meta value
 * stored beside each release's copy in the volume's patch folder. It also picks which folder to
 * show at start, on refresh and after a folder pick. Detection runs DetectGameVersion, then
 * IdentifyGameProgram, IdentifyOpened, DigestOf and finally IdentifyVersion, and a program that
 * cannot be opened or read becomes the pack's "Unknown".
 */
#include "app/detect.h"

#include "wxml/langpack.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"

#include "system/dir.h"
#include "system/fakereg.h"
#include "system/registry.h"
#include "system/sysfile.h"
#include "system/winpath.h"

#include "runtime/exceptions.h"

#include <memory>

namespace Dunmere {

namespace {

constexpr uint32_t kHashChunk = 0x40000;
constexpr char16_t kGameKey[] = u"SOFTWARE\\Blizzard Entertainment\\Starcraft";
constexpr char16_t kInstallPathValue[] = u"InstallPath";

wstringEx UnknownText() {
    return GetLangText("Unknown"_sx);
}

// Keeps the path as given and never asks for it to be remembered; callers that must remember it
// set storeRecentPath afterwards.
GAME_FOLDER_VIEW UnknownView(const wstringEx& path) {
    return GAME_FOLDER_VIEW{path, UnknownText(), false};
}

// The release folder's "MD5" meta value equals digest.
bool HasDigest(TVVolume& patch, const wstringEx& release, const byteEx& digest) {
    CFakeRegistry meta = patch.GetFileMetaData(release + u"/" + kGameProgram);
    const wstringEx name = wstringEx::FromLiteral(kVolumeDigestValue);
    if (!meta.IsValueExist(name)) return false;
    byteEx stored;
    uint32_t type = T_NONE;
    meta.ReadRawValue(name, stored, type);
    // Both checks are needed, since a stored value of another type never matches, even with equal
    // bytes.
    return type == T_BLOB && stored == digest;
}

byteEx DigestOf(CSysFile& file) {
    Crypto::CHashAlgm md5(Crypto::kHashMd5);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kHashChunk]);
    while (file.GetCurrentPos() < file.GetSize()) {
        uint32_t n = file.Read(buffer.get(), kHashChunk);
        if (n == 0) break;
        md5.IterPush(buffer.get(), n);
    }
    return md5.IterFinal();
}

// The release whose program the file that open(file) opened is.
template <class Open>
wstringEx IdentifyOpened(TVVolume& patch, Open open) {
    // digest lives outside the try, so the file scoped inside it is closed before the volume is
    // enumerated. Only sysfileExp is caught, so volume errors still reach the caller.
    byteEx digest;
    try {
        CSysFile file;
        if (!open(file)) return UnknownText();
        digest = DigestOf(file);
    } catch (const sysfileExp&) {
        return UnknownText(); // a program that cannot be read is no release we know
    }
    return IdentifyVersion(patch, digest);
}

} // namespace

byteEx CalcFileMD5(const wstringEx& path) {
    CSysFile file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    return DigestOf(file);
}

wstringEx GetGameInstallPath() {
    const wstringEx key = wstringEx::FromLiteral(kGameKey);
    const wstringEx value = wstringEx::FromLiteral(kInstallPathValue);
    CRegistry machine(HKEY_LOCAL_MACHINE, wstringEx(), KEY_READ);
    if (!machine.IsSubkeyExist(key)) return wstringEx();
    CRegistry game = machine.ObtainSubkey(key, KEY_READ, REG_OPTION_NON_VOLATILE, nullptr);
    if (!game.IsValueExist(value)) return wstringEx();
    // Read as text only what is text: any other value is no path, and no reason to stop.
    byteEx raw;
    uint32_t type = REG_NONE;
    game.ReadRawValue(value, raw, type);
    // A value of any other type stops here with an empty path instead of being read as text.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return wstringEx();
    wstringEx path;
    game.ReadValue(value, path, true);
    // The installer wrote a Windows path of the Wine prefix.
    return path.empty() ? path : ConvWinPathToNative(path);
}

wstringEx IdentifyVersion(TVVolume& patch, const byteEx& digest) {
    CCookieHandle cookie;
    wstringEx release;
    // The first release in enumeration order wins when two share a digest.
    while (patch.EnumDir(cookie, release)) {
        if (HasDigest(patch, release, digest)) return release;
    }
    return UnknownText();
}

wstringEx IdentifyGameProgram(TVVolume& patch, const wstringEx& path) {
    // The lambda captures path by reference, and IdentifyOpened calls it before returning.
    return IdentifyOpened(patch, [&](CSysFile& file) { return file.OpenIfRegular(path); });
}

wstringEx IdentifyGameProgramIn(TVVolume& patch, int folder, const std::string& entry,
                                const wstringEx& path) {
    return IdentifyOpened(
        patch, [&](CSysFile& file) { return file.OpenIfRegularIn(folder, entry, path); });
}

GAME_FOLDER_VIEW DetectGameVersion(const wstringEx& folder, TVVolume& volume) {
    GAME_FOLDER_VIEW view = UnknownView(folder);
    CDir dir(folder, false, true);
    wstringEx program = wstringEx::FromLiteral(kGameProgram);
    if (!dir.HasFile(program)) return view;
    // CompletePath turns the bare program name into its full path inside the folder.
    dir.CompletePath(program);
    view.storeRecentPath = true; // the folder is the game's, whatever its program is
    view.version = IdentifyGameProgram(*volume.OpenDir(wstringEx::FromLiteral(kPatchFolder)), program);
    return view;
}

GAME_FOLDER_VIEW ChooseStartupGameFolder(const wstringEx& recentPath, TVVolume& volume,
                                         const std::function<wstringEx()>& installPath) {
    // installPath is called only when the remembered folder is empty or gone. Example: a deleted
    // "/old" with an existing install folder "/g/sc" gives the view of "/g/sc".
    if (!recentPath.empty() && CDir::IsDirExist(recentPath))
        return DetectGameVersion(recentPath, volume);
    wstringEx install = installPath();
    if (!install.empty() && CDir::IsDirExist(install)) return DetectGameVersion(install, volume);
    return UnknownView(wstringEx());
}

GAME_FOLDER_VIEW RefreshGameFolder(const wstringEx& pathField, TVVolume& volume) {
    if (CDir::IsDirExist(pathField)) return DetectGameVersion(pathField, volume);
    return UnknownView(pathField);
}

GAME_FOLDER_VIEW ChangeGameFolder(const wstringEx& chosenFile, TVVolume& volume) {
    wstringEx folder = chosenFile;
    CDir::GetPathDir(folder);
    GAME_FOLDER_VIEW view = DetectGameVersion(folder, volume);
    // This is set after detection because DetectGameVersion leaves it false when the folder has no
    // program.
    view.storeRecentPath = true;
    return view;
}

wstringEx GameFolderOfSwitch(const wstringEx& value) {
    // A folder or a missing path comes back unchanged. Example: the regular file "/g/sc/" plus the
    // program's name in any case gives "/g/sc/", while "/g/sc/readme.txt" comes back as given.
    if (value.empty() || !CDir::IsRegularFile(value)) return value;
    wstringEx name = value;
    CDir::GetPathFilename(name);
    if (!name.EqualsNoCase(wstringEx::FromLiteral(kGameProgram))) return value;
    wstringEx folder = value;
    CDir::GetPathDir(folder);
    return folder;
}

wstringEx ChangePathStartFolder(const wstringEx& pathField, const wstringEx& recentPath) {
    return CDir::IsDirExist(pathField) ? pathField : recentPath;
}

} // namespace Dunmere
