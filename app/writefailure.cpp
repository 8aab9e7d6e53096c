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

// A size as a player reads it: whole KB below 1 MB (rounded up, so that it is never less
// than the truth), else MB with one decimal.
wstringEx SizeText(uint64_t bytes) {
    constexpr uint64_t kKB = 1024, kMB = kKB * kKB;
    wstringEx text;
    if (bytes < kMB) return text.AppendUInt(uint32_t((bytes + kKB - 1) / kKB)).append(u" KB");
    // whole megabytes and the tenths of the rest apart, so that no size wraps
    const uint64_t tenths = bytes / kMB * 10 + (bytes % kMB * 10 + kMB - 1) / kMB;
    text.AppendUInt64(tenths / 10).append(u".").AppendUInt(uint32_t(tenths % 10));
    return text.append(u" MB");
}

// A pack's text with its two "%s" filled in; empty when it holds other directives.
wstringEx FormatTwo(wstringEx format, wstringEx first, wstringEx second) {
    wstringEx text;
    if (HasTextDirectives(format, 2))
        text.Format(format.size() + first.size() + second.size(), format.c_str(), first.c_str(),
                    second.c_str());
    return text;
}

wstringEx RoomText(const WRITE_FAILURE& failure) {
    const wstringEx needed = SizeText(failure.needed), room = SizeText(failure.room);
    wstringEx text = FormatTwo(GetLangDesc("why.noroom"_sx), needed, room);
    return text.empty() ? needed + u" / " + room : text;
}

wstringEx EntriesText(const WRITE_FAILURE& failure) {
    wstringEx needed, left;
    needed.AppendUInt64(failure.neededEntries);
    left.AppendUInt64(failure.roomEntries);
    wstringEx text = FormatTwo(GetLangDesc("why.noentries"_sx), needed, left);
    return text.empty() ? needed + u" / " + left : text;
}

wstringEx ReasonText(const WRITE_FAILURE& failure) {
    if (failure.needed != 0) return RoomText(failure);
    if (failure.neededEntries != 0) return EntriesText(failure);
    const stringEx key = WriteFailureReasonKey(failure.error);
    return key == "why.other"_sx ? SystemReasonText(failure.error) : GetLangDesc(key);
}

} // namespace

wstringEx WriteFailureText(const stringEx& key, const WRITE_FAILURE& failure) {
    return FailureBoxText(key, failure.path, ReasonText(failure));
}

wstringEx FailureBoxText(const stringEx& key, const wstringEx& path, const wstringEx& reason) {
    wstringEx text = FormatTwo(GetLangDesc(key), path, reason);
    return text.empty() ? GetLangText(key) + u"\n\n" + path + u"\n\n" + reason : text;
}

wstringEx SystemReasonText(uint32_t error) {
    wstringEx reason = GetLangDesc("why.other"_sx);
    wstringEx system = GetSysErrorText(error);
    if (!system.empty()) reason.append(u" ").append(system);
    return reason.append(u" (").AppendUInt(error).append(u")");
}

} // namespace Dunmere
