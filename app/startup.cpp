#include "app/startup.h"

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/wxbridge.h"

#include <wx/msgout.h>

namespace Dunmere {

namespace {

// Reads the settings of path into tree when path leads to a regular file holding a readable
// record; false when what is there is to be moved aside. The kind of file is told by the one
// open the record is then read from, so nothing can come between the look and the read.
bool ReadIfSound(const wstringEx& path, CFakeRegistry& tree) {
    CSysFile file;
    try {
        if (!file.OpenIfRegular(path)) return false;
    } catch (const sysfileExp& e) {
        CExpMessage message(u"OpenSettingsFile - failed open file");
        throw regExp(4, message.Detail(u"  file name = ", path).Wrap(e).Text());
    }
    try {
        tree.Open(file, 0);
        return true;
    } catch (const regExp&) {
        return false;
    }
}

// Moves path to the first free name of path + ".damaged", ".damaged.1", ... and returns it. A
// name taken meanwhile by someone else is passed over, never replaced.
wstringEx MoveAside(const wstringEx& path) {
    const wstringEx stem = path + kDamagedSuffix;
    for (uint32_t n = 0;; ++n) {
        wstringEx aside = stem;
        if (n > 0) aside.append(u".").AppendUInt(n);
        if (CDir::IsEntryExist(aside)) continue;
        try {
            // Never copied: the entry may be a pipe or a device.
            CDir::TransferFile(path, aside, false, false, false);
            return aside;
        } catch (const dirExp&) {
            if (!CDir::IsEntryExist(aside)) throw;
        }
    }
}

} // namespace

CFakeRegistry OpenSettingsFile(const wstringEx& path, wstringEx& movedTo) {
    movedTo.clear();
    CFakeRegistry tree;
    if (!CDir::IsEntryExist(path)) {
        tree.Open(path, 0); // a new file, its folder too
        return tree;
    }
    if (ReadIfSound(path, tree)) return tree;
    movedTo = MoveAside(path);
    tree.Open(path, 0);
    return tree;
}

CFakeRegistry OpenSettings(const wstringEx& path) {
    try {
        wstringEx movedTo;
        CFakeRegistry tree = OpenSettingsFile(path, movedTo);
        if (!movedTo.empty())
            ReportSettings(u"the settings file could not be read; it was moved to "_wx + movedTo +
                           u" and the settings start afresh."_wx);
        return tree;
    } catch (const dunmereExp& e) {
        ReportSettings(u"the settings cannot be kept, as their file cannot be had; the settings "
                       u"start afresh and are not saved:\n"_wx +
                       e.GetMessage());
        return CFakeRegistry();
    }
}

wstringEx ReadTextSetting(CFakeRegistry& settings, const wstringEx& name, const wstringEx& def) {
    if (settings.IsValueExist(name)) {
        const uint32_t type = settings.GetValueType(name);
        if (type != T_STRING && type != T_EXP_STR) {
            wstringEx note = u"the setting \""_wx + name + u"\" holds a value of type "_wx;
            note.AppendUInt(type).append(u" (").append(RegTypeName(type));
            ReportSettings(note + u"), not text; it is taken as not set and saved as text"_wx);
            settings.WriteValue(name, def, false);
            return def;
        }
    }
    wstringEx text;
    settings.ReadValueDef(name, text, def, false, true);
    return text;
}

void WriteTextSetting(CFakeRegistry& settings, const wstringEx& name, const wstringEx& text) {
    if (settings.IsValueExist(name) && settings.GetValueType(name) == T_STRING) {
        wstringEx held;
        settings.ReadValue(name, held, false);
        if (held == text) return;
    }
    settings.WriteValue(name, text, false);
}

void ReportSettings(const wstringEx& text) {
    wstringEx line = text; // c_str needs a text of its own to end
    LogTraceF(u"app.settings", u"%s", line.c_str());
    wxMessageOutputStderr().Printf(wxS("Kovrane: %s\n"), ToWxString(text));
}

void ParseWindowSize(const wstringEx& position, int32_t& width, int32_t& height) {
    width = position.GetField(u',', 0).ToInt(0, npos, 10);
    height = position.GetField(u',', 1).ToInt(0, npos, 10);
}

bool HasTextDirectives(const wstringEx& format, uint32_t count) {
    uint32_t texts = 0;
    for (uint32_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        if (i + 1 == format.size()) return false;
        char16_t next = format[++i];
        if (next == u's') {
            ++texts;
        } else if (next != u'%') {
            return false;
        }
    }
    return texts == count;
}

wstringEx BoxText(const wstringEx& caption, const wstringEx& format, const wstringEx& message) {
    if (HasTextDirectives(format, 1)) {
        wstringEx pattern = format;
        wstringEx argument = message;
        wstringEx text;
        text.Format(pattern.size() + argument.size(), pattern.c_str(), argument.c_str());
        if (!text.empty()) return text;
    }
    return caption + u"\n" + message;
}

} // namespace Dunmere
