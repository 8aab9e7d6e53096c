// The "vvol" handler, the volume map and the virtual-file stream.
#include "wxml/vvolfs.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/lock.h"
#include "runtime/log.h"
#include "runtime/wxbridge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace Dunmere {

namespace {

// The volumes by name, the default one under the empty name.
class CVolumeMap {
public:
    CVolumeMap() = default;
    CVolumeMap(const CVolumeMap&) = delete;
    CVolumeMap& operator=(const CVolumeMap&) = delete;
    // The map's own destructor could not let a volume's failure to close pass.
    ~CVolumeMap() {
        for (auto& entry : _volumes) {
            try {
                entry.second.Release();
            } catch (const dunmereExp&) {
                // nobody is left to tell at exit
            }
        }
    }

    CVVolHandle Find(const wstringEx& name) {
        CLockGuard guard(_lock);
        auto found = _volumes.find(name);
        return found == _volumes.end() ? CVVolHandle() : found->second;
    }
    // The volume it replaces is let go outside the lock, after the map holds the new one.
    void Set(const wstringEx& name, const CVVolHandle& volume) {
        CVVolHandle previous;
        {
            CLockGuard guard(_lock);
            // operator[] inserts an empty handle for a new name, so the swap leaves previous empty
            // unless a volume was already stored under this name.
            CVVolHandle& entry = _volumes[wstringEx(name).detach()];
            entry.Swap(previous);
            entry = volume;
        }
        previous.Release();
    }

private:
    // Ordered with CNoCaseLess, so names differing only in case map to one entry and Set replaces
    // rather than adds.
    std::map<wstringEx, CVVolHandle, CNoCaseLess> _volumes;
    // Recursive, and held by both Find and Set around every access to _volumes.
    CRecursiveLock _lock;
};

CVolumeMap& GetVolumeMap() {
    // Every caller in this file reaches the map only through this function.
    return GetLazyObject([] { return new CVolumeMap(); });
}

// Calls GetVolumeMap while this file's statics are initialised, so the map is built then rather
// than at the first lookup or SetDefaultVolume.
[[maybe_unused]] const bool g_volumeMapBuilt = (GetVolumeMap(), true);

} // namespace

// Splits at the first backslash of the normalised path: "info\1.09\patch.htm" gives name "info"
// and returns "1.09\patch.htm"; "patch.htm" gives an empty name and returns "patch.htm".
wstringEx SplitVolumePath(const wstringEx& location, wstringEx& name) {
    wstringEx n = NormalizeVfsPath(location);
    const uint32_t first = n.find(u'\\');
    if (first == npos) {
        name.clear();
        return n;
    }
    name = wstringEx(n, 0, first);
    return wstringEx(n, first + 1);
}

CVVolHandle FindVolume(const wstringEx& name) {
    return GetVolumeMap().Find(name);
}

CVVolHandle GetVolumeForName(const wstringEx& name) {
    // A volume stored under the name wins over a same-named directory of the default volume. An
    // empty name finds the default volume itself here.
    if (CVVolHandle volume = FindVolume(name)) return volume;
    CVVolHandle fallback = FindVolume(wstringEx());
    if (!fallback) return CVVolHandle();
    // For "info" with no volume of that name, this opens the default volume's top-level directory
    // "info" and treats it as a volume.
    return fallback->OpenDir(name);
}

} // namespace Dunmere

namespace Dunmere::wxML {

// --- the handler -----------------------------------------------------------------------------

CWxVVolFs::CWxVVolFs()
    : TWxVfsHandler(u"vvol"_wx) {}

void CWxVVolFs::SetDefaultVolume(const CVVolHandle& volume) {
    GetVolumeMap().Set(wstringEx(), volume);
}

wxFSFile* CWxVVolFs::OpenFile(wxFileSystem&, const wxString& location) {
    try {
        wstringEx name;
        const wstringEx path = SplitVolumePath(_RightPart(location), name);
        CVVolHandle volume = GetVolumeForName(name);
        if (!volume) return nullptr;
        CVFileHandle file = volume->OpenFile(path);
        // The file's time in microseconds goes to _NewFile as the entry's timestamp.
        const int64_t stamp = file->GetTime().Microseconds();
        return _NewFile(new CWxVFileInputStream(file), location, stamp);
    } catch (const dunmereExp& e) {
        _LogFailure(u"wxml.vvolvfs",
                    u"CWxVVolFs::OpenFile - failed open file\n  location = %s\n@ %s", location, e);
        return nullptr;
    }
}

wxString CWxVVolFs::FindFirst(const wxString& spec, int flags) {
    // _results is member state shared with _TakeLast, so it is cleared and refilled under _lock;
    // clearing first keeps an early return from leaving an earlier search's results.
    CLockGuard guard(_lock);
    _results.clear();
    // Only 0 or exactly one of wxDIR and wxFILE selects anything; wxDIR | wxFILE equals neither,
    // so both flags are false and the result is empty.
    const bool dirs = flags == 0 || flags == wxDIR;
    const bool files = flags == 0 || flags == wxFILE;
    if (!dirs && !files) return wxString();
    try {
        wstringEx name;
        const wstringEx pattern = SplitVolumePath(_RightPart(spec), name);
        CVVolHandle volume = GetVolumeForName(name);
        if (!volume) return wxString();
        if (dirs) volume->GetAllDirs(_results, pattern, false, wstringEx());
        // File matches are appended after the directory matches in the same list.
        if (files) volume->GetAllFiles(_results, pattern, false, wstringEx());
        return _TakeLast();
    } catch (const dunmereExp& e) {
        _LogFailure(u"wxml.vvolvfs", u"CWxVVolFs::FindFirst - failed search file\n  spec = %s\n@ %s",
                    spec, e);
        return wxString();
    }
}

// --- the stream ------------------------------------------------------------------------------

CWxVFileInputStream::CWxVFileInputStream(const CVFileHandle& file)
    : _file(file) {}

CWxVFileInputStream::~CWxVFileInputStream() noexcept {
    // The toolkit deletes streams where nothing may be thrown; a file that fails to close has
    // nothing left to lose.
    try {
        _file.Release();
    } catch (const dunmereExp&) {
    }
}

template <class F, class R>
R CWxVFileInputStream::_Guarded(const char16_t* what, R fallback, F f) const {
    try {
        return f();
    } catch (const dunmereExp& e) {
        wstringEx message = e.GetMessage();
        LogTraceF(u"wxml.vvol.stream", u"CWxVFileInputStream::%s - failed reading vfile\n@ %s",
                  what, message.c_str());
        // The const_cast lets the const members GetLength, Eof and OnSysTell record the error too.
        const_cast<CWxVFileInputStream*>(this)->m_lasterror = wxSTREAM_READ_ERROR;
        return fallback;
    }
}

wxFileOffset CWxVFileInputStream::GetLength() const {
    return _Guarded(u"GetLength", wxFileOffset(wxInvalidOffset),
                    [&] { return wxFileOffset(_file->GetSize()); });
}

bool CWxVFileInputStream::Eof() const {
    // A failure reports end of stream, so a reading loop stops instead of retrying.
    return _Guarded(u"Eof", true, [&] { return _file->IsEOF(); });
}

wxFileOffset CWxVFileInputStream::OnSysSeek(wxFileOffset offset, wxSeekMode mode) {
    return _Guarded(u"OnSysSeek", wxFileOffset(wxInvalidOffset), [&] {
        const int64_t to = offset;
        switch (mode) {
        case wxFromStart:
            _file->SeekBegin(to);
            break;
        case wxFromCurrent:
            _file->SeekCurrent(to);
            break;
        case wxFromEnd:
            _file->SeekEnd(to);
            break;
        default:
            LogTraceF(u"wxml.vvol.stream", u"unknown seek method: %u", unsigned(mode));
            break;
        }
        // Tell after the seek gives the new position, also after an unknown mode, where the
        // position is unchanged.
        return wxFileOffset(_file->Tell());
    });
}

wxFileOffset CWxVFileInputStream::OnSysTell() const {
    return _Guarded(u"OnSysTell", wxFileOffset(wxInvalidOffset),
                    [&] { return wxFileOffset(_file->Tell()); });
}

size_t CWxVFileInputStream::OnSysRead(void* buffer, size_t size) {
    return _Guarded(u"OnSysRead", size_t(0), [&] {
        if (_file->IsEOF()) {
            // Checked before reading so the toolkit sees end of stream with a zero count rather
            // than a plain short read.
            m_lasterror = wxSTREAM_EOF;
            return size_t(0);
        }
        // Clamped because Read takes a 32-bit count: a 5 GiB request reads at most 4294967295
        // bytes and returns that short count.
        const uint32_t n = uint32_t(std::min<size_t>(size, UINT32_MAX));
        const uint32_t got = _file->Read(buffer, n);
        // Clears an error left by an earlier call once a read succeeds.
        m_lasterror = wxSTREAM_NO_ERROR;
        return size_t(got);
    });
}

} // namespace Dunmere::wxML
