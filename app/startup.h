// What the program's start-up decides without a window: the settings file opened (a damaged
// one moved aside so that it cannot block every start), the window size read from "Position",
// and the text of the fatal-error box built from the language pack's format.
#pragma once

#include "system/fakereg.h"

#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

// The settings file's name in the user's application-data folder, and the suffix a damaged
// copy is kept under.
inline constexpr char16_t kSettingsFileName[] = u"kovrane.cfg";
inline constexpr char16_t kDamagedSuffix[] = u".damaged";

// The settings tree of the file at path, remembering the file (a missing file gives an empty
// tree). A file that opens but holds no readable record, and anything under that name that is
// no regular file (a pipe, a device, a folder: never opened for reading, which could block for
// ever; a symbolic link that leads nowhere or into a loop, moved itself, never its target), is
// moved aside and the tree starts empty; movedTo then receives where it went, else it
// is emptied. Every damaged copy is kept: the first free name of path + ".damaged",
// ".damaged.1", ".damaged.2", ... regExp 4 when the file or its folder cannot be had; dirExp 16
// when a damaged file cannot be moved.
CFakeRegistry OpenSettingsFile(const wstringEx& path, wstringEx& movedTo);
// The settings of the start: OpenSettingsFile, telling the player (ReportSettings) of a file
// moved aside. When the file cannot be had at all (its folder is a file, say), the start goes
// on with an empty tree that remembers no file, and the player is told why nothing is kept.
CFakeRegistry OpenSettings(const wstringEx& path);

// The text of a value of the settings' root key (a T_EXP_STR expanded), or def when there is
// none. A value of another type, which a hand or another program may have written, counts as
// none: it is reported (ReportSettings) and replaced by def as text, so that the next save
// stores the right type.
wstringEx ReadTextSetting(CFakeRegistry& settings, const wstringEx& name, const wstringEx& def);

// Stores text as a value of the settings' root key. A value that already holds this text is
// left alone, so that a start which changes nothing saves nothing (each save is flushed to
// the disk, which waits behind every other program's writes there).
void WriteTextSetting(CFakeRegistry& settings, const wstringEx& name, const wstringEx& text);

// Tells the player something about the settings file: a line on standard error, and a trace
// record of channel "app.settings".
void ReportSettings(const wstringEx& text);

// The window size of a "Position" text "<width>,<height>" in decimal; a missing or unreadable
// field gives 0 (the window's minimum size then holds).
void ParseWindowSize(const wstringEx& position, int32_t& width, int32_t& height);

// True when format's only directives are count times "%s" ("%%" stands for a percent sign):
// a pack's text that the program fills in may hold no more and no other ones.
bool HasTextDirectives(const wstringEx& format, uint32_t count);
// A box's text from the pack (the fatal-error box's, the missing game folder's): the message
// put into the pack's format when that holds exactly one "%s" and nothing else a formatter
// would read, else the caption, a line feed and the message, so that no translation can make
// the box read arguments that are not there.
wstringEx BoxText(const wstringEx& caption, const wstringEx& format, const wstringEx& message);

} // namespace Dunmere
