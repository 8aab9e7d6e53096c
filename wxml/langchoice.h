// The choice of the current language pack among the ".lpk" files of a volume: automatically
// from the system's locale and code page, through the chooser dialog, or by a remembered file
// name, with the built-in English pack when nothing fits. Also the list of pack headers the
// chooser shows and the "DEBUG ERROR" box for a pack that cannot be read.
//
// The dialogs and the system's code page and locale are reached through ILangChoiceUi, so the
// choice can be driven without a display.
#pragma once

#include "wxml/langpack.h"

#include "runtime/strings.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace Dunmere {

class TVVolume;

// --- the outside world of the choice ------------------------------------------------------

class ILangChoiceUi {
public:
    virtual ~ILangChoiceUi() = default;
    // The modal single-choice dialog, opened with the item of index preselected selected (none
    // for -1): the index of the chosen item, -1 when it was closed without a choice.
    virtual int ChooseOne(const wstringEx& message, const wstringEx& caption,
                          const std::vector<wstringEx>& items, int preselected) = 0;
    // The modal error box with an OK button.
    virtual void ShowError(const wstringEx& text, const wstringEx& caption) = 0;
    virtual void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale) = 0;
};

// The toolkit's dialogs (no parent, centred on the screen) and the system's code page and
// locale name; the process-wide default.
class CLangChoiceUi : public ILangChoiceUi {
public:
    int ChooseOne(const wstringEx& message, const wstringEx& caption,
                  const std::vector<wstringEx>& items, int preselected) override;
    void ShowError(const wstringEx& text, const wstringEx& caption) override;
    void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale) override;
};

// The one the choice uses now.
ILangChoiceUi& GetLangChoiceUi();
// Installs ui (null: the toolkit's) and returns the one installed before. The caller keeps
// ownership. GUI thread only.
ILangChoiceUi* SetLangChoiceUi(ILangChoiceUi* ui);

// --- the choice ---------------------------------------------------------------------------

// Preference: a pack listing the system locale (first such file), one listing the system code
// page (first), one listing the locale's language (last), one listing any English locale
// (last). True when a pack of the volume became current; false when the built-in pack was
// installed or reading the chosen pack failed (the current pack is then empty).
bool AutoSelectLangPack(const wxString& applicationName, uint32_t applicationVersion,
                        TVVolume& volume);
// Shows the chooser over the applicable packs, sorted by English name, then by encoding (ASCII
// case ignored), with the pack in use (its file name, case ignored) selected, else the pack the
// automatic choice would take. 1 when a pack of the volume became current, 0 when the built-in
// pack was installed, -1 when the user cancelled and force was false (nothing changed). With
// force a cancel takes the pack in use when it is listed, else the first English pack of the
// list, else its first pack.
int ChooseLangPack(const wxString& applicationName, uint32_t applicationVersion, TVVolume& volume,
                   bool force, const wstringEx& inUse = wstringEx());
// Reads the file at path into the current pack; on any failure installs the built-in pack (for
// no application) and gives false, without a box.
bool LoadLangPackFromVolume(TVVolume& volume, const wstringEx& path);

// The headers of the applicable packs, in the volume's order (not sorted). A file that cannot
// be read is shown in the error box and skipped. True when the list is not empty.
bool BuildSnapshotList(std::vector<LPK_SNAPSHOT>& list, TVVolume& volume,
                       const wxString& applicationName, uint32_t applicationVersion);

// The "DEBUG ERROR" box.
void ShowDebugError(const wstringEx& text);
// Through the installed ILangChoiceUi.
void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale);

} // namespace Dunmere
