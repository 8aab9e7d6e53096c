#include "wxml/langchoice.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"
#include "runtime/wxbridge.h"
#include "volume/vvolume.h"

#include "platform/codepage.h"

#include <wx/arrstr.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <string>

namespace Dunmere {

namespace {

// Candidate files: any name ending in ".lpk", case ignored.
const wstringEx kLpkPattern = u"*.lpk"_wx;
// Asked of every pack to tell whether it is an English one (any "en_" locale answers).
const stringEx kEnglishLocale = "en_US"_sx;

const wstringEx kSnapshotHead = u"error open the language pack for take a snapshot\n"_wx;
const wstringEx kLaunchHead = u"error Launch a langpack\n"_wx;
const wstringEx kChooseHead = u"error open the language pack\n"_wx;
// What the error box says of a failure outside the library's family, per caller.
const wstringEx kListUnknown = kSnapshotHead + u"  unknown system error";
const wstringEx kAutoUnknown = kSnapshotHead + u" unknown system error";
const wstringEx kChooseUnknown = u"can't open the langpack file, unknown system error"_wx;

ILangChoiceUi* g_ui = nullptr; // null: the toolkit's

// The application name as the packs store it, through the toolkit's default conversion.
stringEx _NarrowName(const wxString& name) {
    wxScopedCharBuffer narrow = name.mb_str();
    return stringEx(narrow.data(), uint32_t(narrow.length()));
}

wstringEx _ErrorText(const wstringEx& head, const utilExp& e) {
    wstringEx text = head + u"  error number = ";
    text.AppendInt(e.GetCode());
    return text + u"\n  error desc   = " + e.GetMessage();
}

// Runs step; a failure is shown in the error box (head and the library's code and message, or
// unknown for any other failure) and goes no further.
template <class F>
void _ShowingFailures(const wstringEx& head, const wstringEx& unknown, F&& step) {
    try {
        step();
    } catch (const utilExp& e) {
        ShowDebugError(_ErrorText(head, e));
    } catch (...) {
        ShowDebugError(unknown);
    }
}

// Calls visit with each candidate file name of the volume's root, in the volume's order, until
// it returns true; returns whether it did. Each call is a pass of its own.
template <class F>
bool _ForEachCandidate(TVVolume& volume, F&& visit) {
    CCookieHandle cookie;
    wstringEx name;
    while (volume.EnumFile(cookie, name)) {
        if (name.Match(kLpkPattern, 0, u'?', u'*', true) && visit(name)) return true;
    }
    return false;
}

// Reads the file's header into pack; whether it was made for this application.
bool _ReadApplicableHeader(CLangPack& pack, TVVolume& volume, const wstringEx& file,
                           const stringEx& name, uint32_t version) {
    pack.OpenForSnapshot(*volume.OpenFile(file));
    return pack.IsApplicable(name, version);
}

// The files that fit one locale asked for: the first listing it, the last listing its
// language.
struct LOCALE_FIT {
    wstringEx exact, language;
};

void _NoteFit(LOCALE_FIT& fit, int match, const wstringEx& file) {
    if (match == 1 && fit.exact.empty()) fit.exact = file;
    if (match == -1) fit.language = file;
}

// A bare language ("en") asks for any of its countries.
int _MatchWanted(const CLangPack& pack, const stringEx& locale) {
    return pack.MatchLocale(locale.ContainsChar('_') ? locale : locale + "_"_sx);
}

bool _SnapshotLess(const LPK_SNAPSHOT& a, const LPK_SNAPSHOT& b) {
    int order = a.EnglishName.CompareNoCase(b.EnglishName);
    return order != 0 ? order < 0 : a.Encoding.CompareNoCase(b.Encoding) < 0;
}

// Only the native name is in the pack's own encoding; the other two are ASCII by convention.
wstringEx _ChooserItem(const LPK_SNAPSHOT& snapshot) {
    CLangPack pack;
    pack.LoadSnapshot(snapshot);
    wstringEx native = pack.DecodeText(snapshot.NativeName);
    wstringEx english = ToWide(snapshot.EnglishName);
    wstringEx encoding = ToWide(snapshot.Encoding);
    if (pack.IsRightToLeft()) return u"   " + encoding + u" - " + english + u" - " + native;
    return native + u" - " + english + u" - " + encoding + u"   ";
}

// The snapshot of the list read from file (case ignored); null when there is none.
const LPK_SNAPSHOT* _FindSnapshot(const std::vector<LPK_SNAPSHOT>& list, const wstringEx& file) {
    if (file.empty()) return nullptr;
    for (const LPK_SNAPSHOT& snapshot : list)
        if (snapshot.FileName.EqualsNoCase(file)) return &snapshot;
    return nullptr;
}

// After a cancel with force: the pack in use when the list holds it, else the first English
// pack of the sorted list, else its first pack; null for an empty list. The headers are tried
// in the current pack.
const LPK_SNAPSHOT* _ForcedChoice(const std::vector<LPK_SNAPSHOT>& list, CLangPack& current,
                                  const wstringEx& inUse) {
    if (const LPK_SNAPSHOT* kept = _FindSnapshot(list, inUse)) return kept;
    for (const LPK_SNAPSHOT& snapshot : list) {
        current.LoadSnapshot(snapshot);
        if (current.MatchLocale(kEnglishLocale) != 0 && current.IsValid()) return &snapshot;
    }
    return list.empty() ? nullptr : &list.front();
}

// The locales asked for, best first: the preferred languages, then the system locale.
std::vector<stringEx> _WantedLocales(const stringEx& locale) {
    std::vector<stringEx> wanted = GetLangChoiceUi().GetSysPreferredLocales();
    wanted.push_back(locale);
    return wanted;
}

// The automatic choice among headers. For each preferred language in turn, the first header
// listing it, else the last listing its language; then for the system locale (wanted's last),
// the first listing it, else the first listing the code page (a second pass), else the last
// listing its language, else the last listing an English locale; empty when none fits.
// readHeaders(visit) reads the headers one after the other into pack and calls visit with each
// one's file name until it returns true, and tells whether it did; the choice of the second
// pass is the name of the header read last.
template <class R>
wstringEx _AutoChoice(CLangPack& pack, const std::vector<stringEx>& wanted, uint32_t codePage,
                      R&& readHeaders) {
    std::vector<LOCALE_FIT> fits(wanted.size());
    wstringEx englishMatch;
    readHeaders([&](const wstringEx& file) {
        if (!pack.IsValid()) return false;
        for (size_t i = 0; i < wanted.size(); ++i)
            _NoteFit(fits[i], _MatchWanted(pack, wanted[i]), file);
        if (pack.MatchLocale(kEnglishLocale) != 0) englishMatch = file;
        return fits.front().exact == file; // nothing can beat it
    });
    wstringEx file;
    for (size_t i = 0; i + 1 < fits.size() && file.empty(); ++i)
        file = fits[i].exact.empty() ? fits[i].language : fits[i].exact;
    if (file.empty()) file = fits.back().exact;
    if (file.empty() && readHeaders([&](const wstringEx&) {
            return pack.HasCodePage(codePage) && pack.IsValid();
        }))
        file = pack.GetFileName();
    if (file.empty()) file = fits.back().language;
    if (file.empty()) file = englishMatch;
    return file;
}

// The file of the pack the chooser opens with: the pack in use when the list (in the volume's
// order) holds it, else the automatic choice among the list's headers.
wstringEx _Preselected(const std::vector<LPK_SNAPSHOT>& list, const wstringEx& inUse) {
    if (_FindSnapshot(list, inUse)) return inUse;
    uint32_t codePage = 0;
    stringEx locale;
    GetSysCodePageAndLocale(codePage, locale);
    CLangPack pack;
    return _AutoChoice(pack, _WantedLocales(locale), codePage, [&](auto&& visit) {
        for (const LPK_SNAPSHOT& snapshot : list) {
            pack.LoadSnapshot(snapshot);
            if (visit(snapshot.FileName)) return true;
        }
        return false;
    });
}

// The toolkit's chooser, shown as soon as it is asked to. The toolkit holds a window back until
// the window manager has told the size of its frame, and under some (openbox) a modal dialog
// that is the program's first window then comes up in the screen's corner instead of where it
// was centred.
class CChooserDialog : public wxSingleChoiceDialog {
public:
    using wxSingleChoiceDialog::wxSingleChoiceDialog;
    int ShowModal() override {
#ifdef __WXGTK__
        m_deferShow = false;
#endif
        return wxSingleChoiceDialog::ShowModal();
    }
};

CLangChoiceUi& _ToolkitUi() {
    static CLangChoiceUi ui;
    return ui;
}

} // namespace

// --- the toolkit's dialogs -----------------------------------------------------------------

// Built by hand: the toolkit's one-call chooser refuses an empty list, and an empty chooser is
// how a volume without packs shows itself. The list gets at least 200 x 150 pixels, the
// chooser size of the one-call function, so a few packs are all in view.
int CLangChoiceUi::ChooseOne(const wstringEx& message, const wstringEx& caption,
                             const std::vector<wstringEx>& items, int preselected) {
    wxArrayString choices;
    for (const wstringEx& item : items)
        choices.Add(ToWxString(item));
    CChooserDialog dialog(nullptr, ToWxString(message), ToWxString(caption), choices);
    const bool preselect = preselected >= 0 && size_t(preselected) < items.size();
    for (wxWindow* child : dialog.GetChildren()) {
        if (auto* list = dynamic_cast<wxListBox*>(child)) {
            wxSize size = list->GetBestSize();
            size.IncTo(wxSize(200, 150));
            list->SetMinSize(size);
            // The toolkit's dialog selects its first item; an OK without a selection cancels.
            if (!preselect) list->SetSelection(wxNOT_FOUND);
        }
    }
    if (preselect) dialog.SetSelection(preselected);
    dialog.Fit();
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK) return -1;
    int chosen = dialog.GetSelection();
    return chosen >= 0 && size_t(chosen) < items.size() ? chosen : -1;
}

void CLangChoiceUi::ShowError(const wstringEx& text, const wstringEx& caption) {
    wxMessageDialog box(nullptr, ToWxString(text), ToWxString(caption),
                        wxOK | wxICON_ERROR | wxCENTRE);
    box.ShowModal();
}

void CLangChoiceUi::GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale) {
    codePage = uint32_t(GetSysCodePage());
    locale = GetSysLocaleName();
}

std::vector<stringEx> CLangChoiceUi::GetSysPreferredLocales() {
    return Dunmere::GetSysPreferredLocales();
}

ILangChoiceUi& GetLangChoiceUi() {
    return g_ui ? *g_ui : _ToolkitUi();
}

ILangChoiceUi* SetLangChoiceUi(ILangChoiceUi* ui) {
    ILangChoiceUi* previous = &GetLangChoiceUi();
    g_ui = ui;
    return previous;
}

// --- the toolkit's own texts -----------------------------------------------------------------

std::vector<stringEx> ToolkitLocalesOf(const CLangPack& pack, const stringEx& userLocale) {
    if (pack.MatchLocale(kEnglishLocale) != 0) return {"C"_sx};
    std::vector<stringEx> locales;
    const stringEx utf8 = ".UTF-8"_sx;
    if (pack.MatchLocale(userLocale) == 1) locales.push_back(userLocale + utf8);
    const std::string listed(pack.Locales.data(), pack.Locales.size());
    const std::string user(userLocale.data(), userLocale.size());
    for (size_t at = 0; at < listed.size();) {
        size_t comma = listed.find(',', at);
        if (comma == std::string::npos) comma = listed.size();
        std::string name = listed.substr(at, comma - at);
        std::erase_if(name, [](char c) { return c == ' ' || c == '\t'; });
        if (!name.empty() && name != user) locales.push_back(stringEx(name.c_str()) + utf8);
        at = comma + 1;
    }
    return locales;
}

void UseToolkitLocale() {
    std::vector<std::string> names;
    for (const stringEx& name : ToolkitLocalesOf(*GetLangPack(), GetSysLocaleName()))
        names.emplace_back(name.data(), name.size());
    Platform::UseMessagesLocale(names);
}

void ShowDebugError(const wstringEx& text) {
    GetLangChoiceUi().ShowError(text, u"DEBUG ERROR"_wx);
}

void GetSysCodePageAndLocale(uint32_t& codePage, stringEx& locale) {
    GetLangChoiceUi().GetSysCodePageAndLocale(codePage, locale);
}

// --- the choice ----------------------------------------------------------------------------

bool BuildSnapshotList(std::vector<LPK_SNAPSHOT>& list, TVVolume& volume,
                       const wxString& applicationName, uint32_t applicationVersion) {
    list.clear();
    stringEx name = _NarrowName(applicationName);
    CLangPack pack;
    _ForEachCandidate(volume, [&](const wstringEx& file) {
        _ShowingFailures(kSnapshotHead, kListUnknown, [&] {
            if (!_ReadApplicableHeader(pack, volume, file, name, applicationVersion)) return;
            LPK_SNAPSHOT snapshot;
            pack.GetPackSnapshot(snapshot);
            list.push_back(std::move(snapshot));
        });
        return false;
    });
    return !list.empty();
}

// The headers are read into the current pack itself; it ends up either refilled from the
// chosen file, or reset and replaced by the built-in pack.
bool AutoSelectLangPack(const wxString& applicationName, uint32_t applicationVersion,
                        TVVolume& volume) {
    uint32_t codePage = 0;
    stringEx locale;
    GetSysCodePageAndLocale(codePage, locale);
    stringEx name = _NarrowName(applicationName);
    CLangPackHandle current = GetLangPack();
    CLangPack& pack = *current;

    const wstringEx file = _AutoChoice(pack, _WantedLocales(locale), codePage, [&](auto&& visit) {
        return _ForEachCandidate(volume, [&](const wstringEx& candidate) {
            bool stop = false;
            _ShowingFailures(kSnapshotHead, kAutoUnknown, [&] {
                stop = _ReadApplicableHeader(pack, volume, candidate, name, applicationVersion) &&
                       visit(candidate);
            });
            return stop;
        });
    });
    if (file.empty()) {
        pack.Reset();
        SetLangPack(BuildDefaultLangPack(name, applicationVersion));
        return false;
    }
    try {
        pack.Open(*volume.OpenFile(file));
        return true;
    } catch (const utilExp& e) {
        pack.Reset();
        ShowDebugError(_ErrorText(kLaunchHead, e));
        return false;
    }
}

int ChooseLangPack(const wxString& applicationName, uint32_t applicationVersion, TVVolume& volume,
                   bool force, const wstringEx& inUse) {
    int result = 0;
    _ShowingFailures(kChooseHead, kChooseUnknown, [&] {
        std::vector<LPK_SNAPSHOT> list;
        BuildSnapshotList(list, volume, applicationName, applicationVersion);
        const wstringEx preselected = _Preselected(list, inUse);
        std::sort(list.begin(), list.end(), _SnapshotLess);
        std::vector<wstringEx> items;
        int preselectedIndex = -1;
        for (const LPK_SNAPSHOT& snapshot : list) {
            if (!preselected.empty() && snapshot.FileName.EqualsNoCase(preselected))
                preselectedIndex = int(items.size());
            items.push_back(_ChooserItem(snapshot));
        }
        int index = GetLangChoiceUi().ChooseOne(u"Please select a Language Pack"_wx,
                                                u"Select Language"_wx, items, preselectedIndex);
        CLangPackHandle current = GetLangPack();
        const LPK_SNAPSHOT* choice = nullptr;
        if (index >= 0 && size_t(index) < list.size()) {
            choice = &list[size_t(index)];
        } else if (!force) {
            result = -1;
            return;
        } else if (!(choice = _ForcedChoice(list, *current, inUse))) {
            return;
        }
        current->Open(*volume.OpenFile(choice->FileName));
        result = 1;
    });
    if (result == 0)
        SetLangPack(BuildDefaultLangPack(_NarrowName(applicationName), applicationVersion));
    return result;
}

bool LoadLangPackFromVolume(TVVolume& volume, const wstringEx& path) {
    try {
        GetLangPack()->Open(*volume.OpenFile(path));
        return true;
    } catch (...) {
        SetLangPack(BuildDefaultLangPack(stringEx(), 0));
        return false;
    }
}

} // namespace Dunmere
