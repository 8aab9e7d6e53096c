// The "memvfs" handler, its store, and what the handlers of this module share.
#include "wxml/memvfs.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/log.h"
#include "runtime/timestamp.h"
#include "runtime/wxbridge.h"

#include <wx/mstream.h>
#include <wx/sysopt.h>

#include <utility>

namespace Dunmere {

namespace {

bool IsVfsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

wstringEx NormalizeVfsPath(const wstringEx& path) {
    // Where each kept name lies in path; ".." takes back the last one kept.
    std::vector<FIELD_POS> names;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsVfsSeparator(path[i])) continue;
        const wstringEx name = path.subview(start, i - start);
        if (name == u".."_wx) {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != u"."_wx) {
            names.push_back({start, i - start});
        }
        start = i + 1;
    }
    wstringEx out;
    for (const FIELD_POS& name : names) {
        if (!out.empty()) out.push_back(u'\\');
        out.append(path, name.pos, name.len);
    }
    return out;
}

wstringEx SplitDirFile(const wstringEx& location, wstringEx& directory) {
    wstringEx n = NormalizeVfsPath(location);
    const uint32_t last = n.find_last_of(u"\\"_wx);
    if (last == npos) {
        directory.clear();
        return n;
    }
    directory = wstringEx(n, 0, last);
    return wstringEx(n, last + 1);
}

} // namespace Dunmere

namespace Dunmere::wxML {

namespace {

// The in-memory files: a tree with no file behind it, so nothing ever saves it.
CFakeRegistry& GetStore() {
    return GetLazyObject([] { return new CFakeRegistry(); });
}

[[maybe_unused]] const bool g_storeBuilt = (GetStore(), true);

// Holds a share of the bytes for the stream that reads them where they lie; a base of the
// stream, so that the share exists before the stream is built on it.
struct BYTES_SHARE {
    byteEx bytes;
};

class CBytesInputStream : private BYTES_SHARE, public wxMemoryInputStream {
public:
    explicit CBytesInputStream(const byteEx& shared)
        : BYTES_SHARE{shared}
        , wxMemoryInputStream(bytes.data(), bytes.size()) {}
};

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;

} // namespace

wxDateTime VfsModificationTime(int64_t stamp) {
    const int64_t seconds =
        (stamp + int64_t(GetLocalTimeBias()) * kMicrosecondsPerMinute) / kMicrosecondsPerSecond;
    return wxDateTime(wxLongLong(seconds * 1000));
}

void UseBuiltInMimeTypes() {
    wxSystemOptions::SetOption("filesys.no-mimetypesmanager", 1);
}

// --- the handlers' base ---------------------------------------------------------------------

TWxVfsHandler::TWxVfsHandler(const wstringEx& protocol)
    : _protocol(protocol) {
    UseBuiltInMimeTypes();
}

TWxVfsHandler::~TWxVfsHandler() noexcept = default;

bool TWxVfsHandler::CanOpen(const wxString& location) {
    return FromWxString(GetProtocol(location)).EqualsNoCase(_protocol);
}

wxString TWxVfsHandler::FindNext() {
    return _TakeLast();
}

wstringEx TWxVfsHandler::_RightPart(const wxString& location) {
    return FromWxString(GetRightLocation(location));
}

wxFSFile* TWxVfsHandler::_NewFile(wxInputStream* stream, const wxString& location, int64_t stamp) {
    return new wxFSFile(stream, location, GetMimeTypeFromExt(location), GetAnchor(location),
                        VfsModificationTime(stamp));
}

void TWxVfsHandler::_LogFailure(const char16_t* channel, const char16_t* format,
                                const wxString& subject, const dunmereExp& e) {
    wstringEx where = FromWxString(subject);
    wstringEx message = e.GetMessage();
    LogTraceF(channel, format, where.c_str(), message.c_str());
}

wxString TWxVfsHandler::_TakeLast() {
    CLockGuard guard(_lock);
    if (_results.empty()) return wxString();
    wstringEx last = std::move(_results.back());
    _results.pop_back();
    return ToWxString(last);
}

// --- memvfs ----------------------------------------------------------------------------------

CWxMemVfs::CWxMemVfs()
    : TWxVfsHandler(u"memvfs"_wx) {}

void CWxMemVfs::AddFile(const wstringEx& directory, const wstringEx& name, const byteEx& bytes) {
    try {
        GetStore().WriteSubkeyValue(directory, name, bytes);
    } catch (const dunmereExp& e) {
        wstringEx message = e.GetMessage();
        LogTraceF(u"wxml.memvfs", u"CWxMemVfs::AddFile - failed adding file to vfs\n@ %s",
                  message.c_str());
    }
}

void CWxMemVfs::RemoveDir(const wstringEx& directory) {
    try {
        CFakeRegistry& store = GetStore();
        if (store.IsSubkeyExist(directory)) store.RemoveSubkey(directory, true);
    } catch (const dunmereExp& e) {
        wstringEx message = e.GetMessage();
        LogTraceF(u"wxml.memvfs", u"CWxMemVfs::RemoveDir - failed deleting dir\n@ %s",
                  message.c_str());
    }
}

wxFSFile* CWxMemVfs::OpenFile(wxFileSystem&, const wxString& location) {
    try {
        wstringEx directory;
        const wstringEx name = SplitDirFile(_RightPart(location), directory);
        CFakeRegistry& store = GetStore();
        byteEx bytes;
        uint32_t type = 0;
        store.ReadRawValueAt(directory, name, bytes, type);
        FR_KEY_INFO info{};
        store.QueryInfoAt(directory, info);
        return _NewFile(new CBytesInputStream(bytes), location, info.timeStamp);
    } catch (const dunmereExp& e) {
        _LogFailure(u"wxml.memvfs",
                    u"CWxMemVfs::OpenFile - failed open file\n  location = %s\n@ %s", location, e);
        return nullptr;
    }
}

wxString CWxMemVfs::FindFirst(const wxString& spec, int flags) {
    CLockGuard guard(_lock);
    _results.clear();
    const bool dirs = flags == 0 || flags == wxDIR;
    const bool files = flags == 0 || flags == wxFILE;
    if (!dirs && !files) return wxString();

    wstringEx directory;
    const wstringEx pattern = SplitDirFile(_RightPart(spec), directory);
    CFakeRegistry& store = GetStore();
    if (!store.IsSubkeyExist(directory)) return wxString();
    const CFakeRegistry start = store.ObtainSubkey(directory);
    if (dirs) start.FindSubkeysWildCard(_results, pattern, false, true, wstringEx());
    if (files) {
        std::vector<std::pair<wstringEx, wstringEx>> values;
        start.FindValuesWildCard(values, pattern, T_BLOB, false, true, wstringEx());
        const wstringEx prefix = directory + u"\\"_wx;
        for (const auto& value : values)
            _results.push_back(prefix + value.second);
    }
    return _TakeLast();
}

} // namespace Dunmere::wxML
