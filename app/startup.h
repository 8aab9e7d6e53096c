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
// tree). A file that opens but holds no readable record is moved to path + ".damaged" (replacing
// an older one) and the tree starts empty; movedTo then receives that path, else it is emptied.
// regExp 4 when the file or its folder cannot be had; dirExp 16 when a damaged file cannot be
// moved.
CFakeRegistry OpenSettingsFile(const wstringEx& path, wstringEx& movedTo);

// The window size of a "Position" text "<width>,<height>" in decimal; a missing or unreadable
// field gives 0 (the window's minimum size then holds).
void ParseWindowSize(const wstringEx& position, int32_t& width, int32_t& height);

// True when format's only directive is one "%s" ("%%" stands for a percent sign).
bool HasOneTextDirective(const wstringEx& format);
// The fatal-error box's text: the message put into the pack's format when that holds exactly
// one "%s" and nothing else a formatter would read, else the caption, a line feed and the
// message, so that no translation can make the box read arguments that are not there.
wstringEx FatalErrorText(const wstringEx& caption, const wstringEx& format,
                         const wstringEx& message);

} // namespace Dunmere
