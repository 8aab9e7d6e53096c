// The "memvfs" file system of the HTML panes: files the program itself puts into memory (the
// about box's logo, "memvfs://about/logo.bmp"), kept in one process-wide settings tree that is
// never saved, a directory being a key and a file a T_BLOB value of it. Also what the toolkit
// handlers of this module share: the location normaliser, and the base class with the search
// result list.
//
// Locations and specs reach the handlers with their protocol ("memvfs://about/logo.bmp"); the
// part after it is normalised: "/" and "\" separate names, "." names vanish, ".." takes back
// the name before it and never climbs above the top.
#pragma once

#include "runtime/lock.h"
#include "runtime/strings.h"

#include <wx/datetime.h>
#include <wx/filesys.h>

#include <cstdint>
#include <vector>

namespace Dunmere {

// The path's names joined by "\", with "/" read as "\", empty and "." names dropped and each
// ".." removing the name before it (nothing at the top): "/about/./x/../logo.bmp" gives
// "about\logo.bmp".
wstringEx NormalizeVfsPath(const wstringEx& path);
// The file name of the normalised location; directory receives what comes before its last
// "\" (empty when there is none).
wstringEx SplitDirFile(const wstringEx& location, wstringEx& directory);

class dunmereExp;

} // namespace Dunmere

namespace Dunmere::wxML {

// What the handlers of this module share: the protocol they answer to, and the result list of
// a search, handed out from its end.
class TWxVfsHandler : public wxFileSystemHandler {
public:
    // The lock's semaphore closes without failing in practice; the toolkit's destructor
    // allows no exception.
    ~TWxVfsHandler() noexcept override;

    // The protocol compared without regard to case.
    bool CanOpen(const wxString& location) override;
    // The next search result, or the empty string when there are no more.
    wxString FindNext() override;

protected:
    // Also makes the toolkit take MIME types from its own table (see UseBuiltInMimeTypes).
    explicit TWxVfsHandler(const wstringEx& protocol);

    // The location's part after its protocol and before its anchor.
    static wstringEx _RightPart(const wxString& location);
    // A new file of the stream (which it owns) for the location: the MIME type of its
    // extension, its anchor, and the modification time of stamp (microseconds since 1970 UTC)
    // as the handlers report it, moved by the local zone offset.
    static wxFSFile* _NewFile(wxInputStream* stream, const wxString& location, int64_t stamp);
    // Under _lock: the last result taken from the list, or the empty string.
    wxString _TakeLast();
    // Logs a failure on channel: format holds a %s for subject (a location or a search
    // spec) and then one for the exception's message.
    static void _LogFailure(const char16_t* channel, const char16_t* format,
                            const wxString& subject, const dunmereExp& e);

    CRecursiveLock _lock; // guards _results
    std::vector<wstringEx> _results;

private:
    wstringEx _protocol;
};

// The modification time the handlers give a file stamped at microseconds since 1970 UTC: the
// stamp moved by the local zone offset, in whole seconds.
wxDateTime VfsModificationTime(int64_t stamp);

// The toolkit's MIME types come from its own small table, so that ".htm" is HTML ("text/html")
// whatever the system's MIME database says. Called by every handler and HTML pane.
void UseBuiltInMimeTypes();

class CWxMemVfs : public TWxVfsHandler {
public:
    CWxMemVfs();

    // Stores the bytes as file name of directory (a "\" path; empty for the top), creating the
    // directory's keys as needed and replacing a file of that name. Failures are logged.
    static void AddFile(const wstringEx& directory, const wstringEx& name, const byteEx& bytes);
    // Removes the directory with everything below it, when it exists. Failures are logged.
    static void RemoveDir(const wstringEx& directory);

    // A stream over the stored bytes, read in place: it keeps its share of them, so the file
    // may be replaced or removed while the stream lives. Null (logged) for a missing file.
    wxFSFile* OpenFile(wxFileSystem& fs, const wxString& location) override;
    // flags: 0 for directories and files, wxDIR or wxFILE for one kind, anything else for
    // nothing. Directories come as bare names, files as directory + "\" + name; files first,
    // each kind in the reverse of the store's order.
    wxString FindFirst(const wxString& spec, int flags) override;
};

} // namespace Dunmere::wxML
