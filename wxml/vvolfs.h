// The "vvol" file system of the HTML panes: pages and pictures read from virtual volumes, such
// as "vvol://info/1.09/patch.htm". The first name of a location names a volume of the
// process-wide volume map or, failing that, a top-level directory of the default volume (the
// map's entry under the empty name); the rest is the path inside it. Also the toolkit stream
// that reads a virtual file.
#pragma once

#include "wxml/memvfs.h"

#include "volume/vvolume.h"

#include "runtime/strings.h"

#include <wx/filesys.h>
#include <wx/stream.h>

namespace Dunmere {

// The path inside the volume that the normalised location names; name receives its first
// name, or the empty name when the location has a single name.
wstringEx SplitVolumePath(const wstringEx& location, wstringEx& name);
// The volume of the map under name (case ignored), or an empty handle.
CVVolHandle FindVolume(const wstringEx& name);
// The volume of the map under name; else the default volume's directory name (its failure to
// open passes on); else, with no default volume, an empty handle.
CVVolHandle GetVolumeForName(const wstringEx& name);

} // namespace Dunmere

namespace Dunmere::wxML {

class CWxVVolFs : public TWxVfsHandler {
public:
    CWxVVolFs();

    // The volume becomes the map's entry under the empty name, in place of a previous one.
    static void SetDefaultVolume(const CVVolHandle& volume);

    // A CWxVFileInputStream over the virtual file; null for a location that names no volume,
    // and (logged) for a file that cannot be opened.
    wxFSFile* OpenFile(wxFileSystem& fs, const wxString& location) override;
    // flags as CWxMemVfs::FindFirst. Directories, then files, as the volume's wildcard search
    // lists them (paths inside the volume), handed out from the last. Failures are logged and
    // give the empty string.
    wxString FindFirst(const wxString& spec, int flags) override;
};

// Reads a virtual file for the toolkit. The toolkit calls a stream from code that cannot pass
// an exception on: a failure of the file is logged and reported as the stream's read error
// (reads, seeks and positions) instead.
class CWxVFileInputStream : public wxInputStream {
public:
    explicit CWxVFileInputStream(const CVFileHandle& file);
    ~CWxVFileInputStream() noexcept override;

    wxFileOffset GetLength() const override;
    bool IsSeekable() const override { return true; }
    bool Eof() const override;

protected:
    // Modes other than from start, from the current position and from the end are logged and
    // move nothing; the position is returned in every case.
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override;
    wxFileOffset OnSysTell() const override;
    // 0 with end of stream once the file is at its end.
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    // f's result, or fallback after logging the failure as a read error.
    template <class F, class R>
    R _Guarded(const char16_t* what, R fallback, F f) const;

    CVFileHandle _file;
};

} // namespace Dunmere::wxML
