#include "app/writefailure.h"

#include "app/startup.h"

#include "wxml/langpack.h"

#include <cerrno>

namespace Dunmere {

WRITE_FAILURE ReadWriteFailure(const dunmereExp& failure, const wstringEx& fallback) {
    const wstringEx message = failure.GetMessage();
    WRITE_FAILURE read{wstringEx(), FindSysError(message)};
    for (const char16_t* name : {u"file", u"folder", u"from"}) {
        read.path = FindDetail(message, wstringEx::FromLiteral(name));
        if (!read.path.empty()) return read;
    }
    read.path = fallback;
    return read;
}

stringEx WriteFailureReasonKey(uint32_t error) {
    switch (error) {
    case 0:
        return "why.unknown"_sx;
    case EROFS:
        return "why.readonly"_sx;
    case EACCES:
        return "why.denied"_sx;
    case EPERM:
        return "why.locked"_sx;
    case ENOSPC:
    case EDQUOT:
        return "why.full"_sx;
    default:
        return "why.other"_sx;
    }
}

namespace {

wstringEx ReasonText(uint32_t error) {
    const stringEx key = WriteFailureReasonKey(error);
    wstringEx reason = GetLangDesc(key);
    if (key != "why.other"_sx) return reason;
    wstringEx system = GetSysErrorText(error);
    if (!system.empty()) reason.append(u" ").append(system);
    return reason.append(u" (").AppendUInt(error).append(u")");
}

} // namespace

wstringEx WriteFailureText(const stringEx& key, const WRITE_FAILURE& failure) {
    wstringEx format = GetLangDesc(key);
    wstringEx path = failure.path;
    wstringEx reason = ReasonText(failure.error);
    if (HasTextDirectives(format, 2)) {
        wstringEx text;
        text.Format(format.size() + path.size() + reason.size(), format.c_str(), path.c_str(),
                    reason.c_str());
        if (!text.empty()) return text;
    }
    return GetLangText(key) + u"\n\n" + path + u"\n\n" + reason;
}

} // namespace Dunmere
