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
    // The languages the user put before the locale ("zh_TW", a bare "en"), in order; none
    // unless told.
    virtual std::vector<stringEx> GetSysPreferredLocales() { return {}; }
};

// The toolkit's dialogs (no parent, centred on the screen) and the system's code page and
// locale name; the process-wide default.
class CLangChoiceUi : public ILangChoiceUi {
public:
    int ChooseOne(const wstringEx& message, const wstringEx& caption,
                  const std::vector<wstringEx>& items, int preselected) override;
    void ShowError(const wstringEx& text, const wstringEx& caption) override;
    void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale) override;
    std::vector<stringEx> GetSysPreferredLocales() override;
};

// The one the choice uses now.
ILangChoiceUi& GetLangChoiceUi();
// Installs ui (null: the toolkit's) and returns the one installed before. The caller keeps
// ownership. GUI thread only.
ILangChoiceUi* SetLangChoiceUi(ILangChoiceUi* ui);

// --- the choice ---------------------------------------------------------------------------

// Preference: the user's preferred languages first, in their order, as gettext takes them (a
// pack listing one (first such file), else one listing its language (last)); then a pack
// listing the system locale (first), one listing the system code page (first), one listing
// the locale's language (last), one listing any English locale (last). True when a pack of
// the volume became current; false when the built-in pack was installed or reading the
// chosen pack failed (the current pack is then empty).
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

// --- the toolkit's own texts -----------------------------------------------------------------

// The locales the toolkit's own texts (the boxes' buttons, the file dialog) are asked in for
// the pack, best first, in UTF-8: the user's locale when the pack lists it, then the pack's
// locales in their order. An English pack takes "C", whose texts are English whatever
// LANGUAGE says.
std::vector<stringEx> ToolkitLocalesOf(const CLangPack& pack, const stringEx& userLocale);
// The process's locale set for the current pack (numbers stay as C writes them); where the
// system has none of its locales, the toolkit keeps the environment's.
void UseToolkitLocale();

// The "DEBUG ERROR" box.
void ShowDebugError(const wstringEx& text);
// Through the installed ILangChoiceUi.
void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale);

} // namespace Dunmere
