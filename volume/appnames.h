// The names the program and its packer agree on: where the program's volume keeps what it
// reads (releases, notes, language packs and the game program's digest), and the values of its
// settings file. One spelling each, so that the volume the packer writes is the one the program
// reads.
#pragma once

namespace Dunmere {

// --- the program's volume ---------------------------------------------------------------------

// One folder per release, holding the release's files as they go into the game folder.
inline constexpr char16_t kPatchFolder[] = u"patch";
// The language packs (".lpk" files).
inline constexpr char16_t kLangPackFolder[] = u"lpk";
inline constexpr char16_t kLangPackEnding[] = u".lpk";
// The game's program, at the top of the game folder and of every release folder.
inline constexpr char16_t kGameProgram[] = u"starcraft.exe";
// The subkey of a volume node holding its meta data, never an entry.
inline constexpr char16_t kVolumeMetaKey[] = u"//meta";
// The game program's meta value: the 16-byte MD5 digest of its bytes (T_BLOB).
inline constexpr char16_t kVolumeDigestValue[] = u"MD5";

// --- the program's settings (values of the root key) ------------------------------------------

// The file name of the language pack in use, in the volume's language-pack folder.
inline constexpr char16_t kSettingLangPack[] = u"LangPack";
// The main window's outer size, "<width>,<height>" in decimal.
inline constexpr char16_t kSettingPosition[] = u"Position";

} // namespace Dunmere
