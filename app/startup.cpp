#include "app/startup.h"

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"

namespace Dunmere {

namespace {

// The failed open read the file's bytes, rather than failing to get at the file or its folder.
bool IsReadableFile(const wstringEx& path) {
    if (!CDir::IsFileExist(path)) return false;
    try {
        CSysFile file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                      0);
        return true;
    } catch (const sysfileExp&) {
        return false;
    }
}

} // namespace

CFakeRegistry OpenSettingsFile(const wstringEx& path, wstringEx& movedTo) {
    movedTo.clear();
    CFakeRegistry tree;
    try {
        tree.Open(path, 0);
        return tree;
    } catch (const regExp&) {
        if (!IsReadableFile(path)) throw;
    }
    wstringEx aside = path + kDamagedSuffix;
    CDir::TransferFile(path, aside, true, false, true);
    movedTo = aside;
    tree.Open(path, 0);
    return tree;
}

void ParseWindowSize(const wstringEx& position, int32_t& width, int32_t& height) {
    width = position.GetField(u',', 0).ToInt(0, npos, 10);
    height = position.GetField(u',', 1).ToInt(0, npos, 10);
}

bool HasOneTextDirective(const wstringEx& format) {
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
    return texts == 1;
}

wstringEx FatalErrorText(const wstringEx& caption, const wstringEx& format,
                         const wstringEx& message) {
    if (HasOneTextDirective(format)) {
        wstringEx pattern = format;
        wstringEx argument = message;
        wstringEx text;
        text.Format(pattern.size() + argument.size(), pattern.c_str(), argument.c_str());
        if (!text.empty()) return text;
    }
    return caption + u"\n" + message;
}

} // namespace Dunmere
