// Virtual volumes: read-only trees of directories and files kept outside the file system and
// addressed by volume paths.
//
//   TObjectHandle<T>  a counted shared pointer to a volume object (CVVolHandle, CVFileHandle,
//                     CCookieHandle)
//   TVFile            a file of a volume: a seekable source that knows its time and paths
//   TVVolume          the operations every volume offers, and the services built on them:
//                     counting, wildcard and expression searches, reading a whole file,
//                     extracting files and trees to the disk
//
// Volume paths are UTF-16 texts whose names are separated by "\" ("/" is read as "\");
// separators at either end are ignored, and a path without names ("/" by convention) is the
// volume's root. Every directory of a volume can be opened as a volume of its own (OpenDir),
// to which paths are relative.
//
// A volume is data from outside. Extraction never writes outside the folder it is given: an
// entry name that could leave it ("", ".", "..", one holding "\", "/" or NUL, a drive form
// "X:") is refused. A file is written beside its target under a temporary name and takes the
// target's place only once complete (system/replacefile.h), so a failure never leaves a
// truncated file nor loses the one that was there.
//
// Failures raise vvolExp, whose cause code is the code of the failure it wraps (0 for none):
// 10 directory searches, 13 file searches, 14 disk folders during extraction (also a refused
// entry name), 15 disk files during extraction, 16 meta data during extraction, 21 reading a
// whole file.
#pragma once

#include "system/fakereg.h"
#include "system/replacefile.h"
#include "system/stream.h"

#include "runtime/shared_handle.h"
#include "runtime/strings.h"
#include "runtime/timestamp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Dunmere {

// --- handles ----------------------------------------------------------------------------------

// A shared T: the pointer and a separately allocated count, changed atomically. The holder
// that lets go last deletes the object through its virtual destructor; what that destructor
// raises passes on, unless another exception is already unwinding. The memory is freed either
// way. An empty handle holds nothing.
template <class T>
class TObjectHandle : public TSharedHandle<TDeleteTraits<T>> {
public:
    using TSharedHandle<TDeleteTraits<T>>::TSharedHandle;

    T* operator->() const noexcept { return this->Get(); }
    T& operator*() const noexcept { return *this->Get(); }
    explicit operator bool() const noexcept { return this->IsValid(); }
};

class TVVolume;
using CVVolHandle = TObjectHandle<TVVolume>;

// --- files ------------------------------------------------------------------------------------

// A file of a volume. It is open from creation to destruction; the seeks, Tell and GetSize
// are the concrete file's.
class TVFile : public TSeekableSource {
public:
    // A new file over the same data with its own position, at 0; the caller owns it.
    virtual TVFile* Clone() = 0;
    // The file's modification time.
    virtual CTimeStamp GetTime() = 0;
    // The file's path inside its volume.
    virtual wstringEx GetPath() = 0;
    // The path of the system file that holds the data.
    virtual wstringEx GetRealPath() = 0;
    // The memory the open file holds for its reading (buffers, a loaded block): what having
    // it open costs, which bounds how many files are opened ahead. 0 where that is little.
    virtual uint64_t GetHeldMemory() { return 0; }
    // Up to n bytes from offset on, as Read gives them there. The position afterwards is
    // unspecified: a file that can read at an offset leaves it, others seek.
    virtual uint32_t ReadAt(const int64_t& offset, void* buffer, uint32_t n) {
        SeekBegin(offset);
        return Read(buffer, n);
    }
};

using CVFileHandle = TObjectHandle<TVFile>;

// --- a file written aside ---------------------------------------------------------------------

// Told the bytes of a file as they are written.
using TBytesSeen = std::function<void(const uint8_t* bytes, uint32_t n)>;

// A file of a volume written beside its target with its time and closed, handed to the system
// to write out but not yet under the target's name (TVVolume::WriteFileAside). It holds no
// descriptor, so any number of them can wait. Flush waits until its data are on the disk and
// Commit then gives it the target's place; dropped uncommitted, it goes and the target stays
// as it was. A writer of many files writes them all so, flushes them all (several at once, on
// threads of their own) and then commits them.
class CFileAside {
public:
    ~CFileAside();
    CFileAside(const CFileAside&) = delete;
    CFileAside& operator=(const CFileAside&) = delete;

    const wstringEx& GetTarget() const noexcept { return _file.GetTarget(); }
    // Its data on the disk. vvolExp 15, as ExtractFile.
    void Flush();
    // Renamed over the target, once its data are on the disk (Flush, or the file system's
    // flush). vvolExp 15.
    void Commit();

private:
    friend class TVVolume;
    CFileAside(int folder, const IMPL::NATIVE_FOLDER& resolved, const wstringEx& name,
               const wstringEx& target);

    CReplaceFile _file;
};

// --- volumes ----------------------------------------------------------------------------------

// Search results: names are appended, never cleared.
using CVPathList = std::vector<wstringEx>;

class TVVolume {
public:
    // A volume's enumeration cursor. Each volume class has its own, created by the first
    // EnumDir or EnumFile call and released by the call that finds no more.
    class ICookie {
    public:
        virtual ~ICookie() noexcept(false) = default;
    };
    using CCookieHandle = TObjectHandle<ICookie>;

    virtual ~TVVolume() noexcept(false) = default;

    // --- identity and state -------------------------------------------------------------------

    // A new volume of the same class, not loaded; the caller owns it.
    virtual TVVolume* NewEmpty() = 0;
    // A new volume over the same loaded data; the caller owns it.
    virtual TVVolume* Clone() = 0;
    virtual int32_t GetTypeId() const { return -1; }
    virtual const char16_t* GetTypeName() const { return u"Unknown Virtual Volume"; }
    // Writes facts about the volume into the info tree under the catalog name; nothing here.
    virtual void QueryInfo(CFakeRegistry info, const wstringEx& catalog);
    // Applies the options; nothing here.
    virtual void Reset(const CFakeRegistry& options);
    // Unloads the volume.
    virtual void Close() = 0;

    // --- directories --------------------------------------------------------------------------

    virtual bool IsDirExist(const wstringEx& path) = 0;
    // A volume rooted at that directory, sharing this one's data. A missing directory raises.
    virtual CVVolHandle OpenDir(const wstringEx& path) = 0;
    // OpenDir when the directory exists, else an empty handle.
    virtual CVVolHandle OpenDirIfExist(const wstringEx& path);
    // The directory's meta data; here the process-wide empty tree.
    virtual CFakeRegistry GetDirMetaData(const wstringEx& path);
    // How many directories (files) the directory holds: its volume's enumeration counted.
    virtual int32_t GetDirCount(const wstringEx& path);
    virtual int32_t GetFileCount(const wstringEx& path);
    // The next directory name (a bare name) of this volume's root. Start with an empty cookie;
    // the call that finds no more empties it and gives false. A cookie belongs to the volume
    // class that filled it.
    virtual bool EnumDir(CCookieHandle& cookie, wstringEx& name) = 0;
    // Appends prefix + path for each directory whose name matches the pattern's name part
    // ("?" one unit, "*" any run, case ignored), searched in the pattern's directory part,
    // each directory before its descendants when recursive; returns how many. vvolExp 10.
    virtual int32_t GetAllDirs(CVPathList& list, const wstringEx& pattern, bool recursive,
                               const wstringEx& prefix);
    // The same with a regular expression found anywhere in the name (case ignored, extended,
    // newline-sensitive; translate rewrites the escapes of runtime/regex.h). vvolExp 10.
    virtual int32_t GetAllDirsRegEx(CVPathList& list, const wstringEx& expression, bool recursive,
                                    bool translate, const wstringEx& prefix);

    // --- files --------------------------------------------------------------------------------

    virtual bool IsFileExist(const wstringEx& path) = 0;
    // A missing file raises.
    virtual CVFileHandle OpenFile(const wstringEx& path) = 0;
    // OpenFile when the file exists, else an empty handle.
    virtual CVFileHandle OpenFileIfExist(const wstringEx& path);
    // OpenFile may run on other threads, several at once, beside the volume's other reading
    // calls and its files' own: ExtractDir then opens the next files while it writes one (a
    // few, and no more while those hold 8 MiB, TVFile::GetHeldMemory), when a thread can be
    // had, and volume/diskmatch.h compares files with the disk on several. Not here.
    virtual bool CanOpenFilesAhead() const { return false; }
    // The plain bytes a file's reading decodes at once (a block), counted from the file's
    // start: work shared out in whole such spans decodes each once. 0 where no span costs more
    // than the bytes read.
    virtual uint32_t GetFileBlockSize() const { return 0; }
    // The file's meta data; here the process-wide empty tree.
    virtual CFakeRegistry GetFileMetaData(const wstringEx& path);
    virtual CTimeStamp GetFileModifyTime(const wstringEx& path) = 0;
    virtual int64_t GetFileSize(const wstringEx& path) = 0;
    // The next file name of this volume's root, as EnumDir.
    virtual bool EnumFile(CCookieHandle& cookie, wstringEx& name) = 0;
    // As GetAllDirs; a directory's own files come before those of its subdirectories.
    // vvolExp 13.
    virtual int32_t GetAllFiles(CVPathList& list, const wstringEx& pattern, bool recursive,
                                const wstringEx& prefix);
    // As GetAllDirsRegEx, over files. vvolExp 13.
    virtual int32_t GetAllFilesRegEx(CVPathList& list, const wstringEx& expression, bool recursive,
                                     bool translate, const wstringEx& prefix);

    // The whole file's bytes as they are: the wide form reads them as UTF-16 in machine order
    // (an odd last byte is dropped), the narrow form as multibyte text. A file too large for
    // the output (4 GiB or more) is refused before anything is reserved. vvolExp 21 for that
    // and for a file failure; the volume's own failures pass unchanged.
    virtual void ReadFile(const wstringEx& path, byteEx& out);
    virtual void ReadFile(const wstringEx& path, wstringEx& out);
    virtual void ReadFile(const wstringEx& path, stringEx& out);

    // --- extraction ---------------------------------------------------------------------------

    // Writes the file at diskPath with its modification time (when it lies at or after
    // 1970-01-01 and the file system holds it), creating the missing folders when
    // createFolders. An existing file is replaced only when overwrite; without it the file
    // stays untouched and vvolExp 15 is raised. With a non-empty metaSuffix and meta data for
    // the entry, they are saved as a settings file diskPath + metaSuffix. flush commits the
    // new file to the disk before it takes the target's place. vvolExp 14, 15, 16.
    virtual void ExtractFile(const wstringEx& path, const wstringEx& diskPath, bool overwrite,
                             bool createFolders, const wstringEx& metaSuffix, bool flush);
    // ExtractFile(path, diskPath, true, false, u"", true) up to its flush, for the caller to
    // flush and commit: the file written beside its target, the entry name of folder, and
    // closed. folder is held open by its descriptor and resolved to resolved (system/dir.h);
    // the file is written, flushed and renamed there whatever becomes of its path (diskPath,
    // the target's full path, is what the failures tell). seen, when given, gets the bytes as
    // they are written, in order (to take their digest on the way). vvolExp 14, 15.
    std::unique_ptr<CFileAside> WriteFileAside(const wstringEx& path, int folder,
                                               const IMPL::NATIVE_FOLDER& resolved,
                                               const wstringEx& name, const wstringEx& diskPath,
                                               const TBytesSeen& seen = nullptr);
    // The disk file at diskPath is a regular file (no link) that holds exactly the bytes of the
    // file path: the sizes compared first, then the contents read side by side, a piece at a
    // time. False also when it cannot be read. vvolExp 15 for a failure of the volume's file;
    // the volume's own failures pass unchanged. Built on volume/diskmatch.h.
    bool MatchesDiskFile(const wstringEx& path, const wstringEx& diskPath);
    // ExtractDir of the directory's own volume.
    virtual void ExtractDir(const wstringEx& path, const wstringEx& diskFolder, bool recursive,
                            bool createFolders, bool overwrite, const wstringEx& metaSuffix,
                            bool flush);
    // Extracts this volume's files into diskFolder (created when missing and createFolders),
    // then, when recursive, each directory into a folder of its name. The root's meta data go
    // to diskFolder + metaSuffix; only the files of the root itself are flushed. Files
    // extracted before a failure stay. vvolExp 14, 16; a failing file's vvolExp unchanged.
    virtual void ExtractDir(const wstringEx& diskFolder, bool recursive, bool createFolders,
                            bool overwrite, const wstringEx& metaSuffix, bool flush);

    // --- loading and meta data ----------------------------------------------------------------

    virtual bool IsLoaded() const = 0;
    virtual bool IsEmpty() const { return !IsLoaded(); }
    // The entry has meta data of its own; never here.
    virtual bool HasMetaData(const wstringEx& path);
    // The path of the system file that holds the volume.
    virtual wstringEx GetLocation() = 0;
};

using CCookieHandle = TVVolume::CCookieHandle;

namespace IMPL {

// The pattern with "/" read as "\" and the separators at either end removed.
wstringEx NormalizeVPattern(const wstringEx& pattern);
// The name can be joined to a disk folder without leaving it.
bool IsSafeEntryName(const wstringEx& name);
// The calling thread's two work buffers (which: 0 or 1) of kThreadBufferSize bytes, made at
// their first use and kept: copying or comparing many small files then takes no new memory
// per file.
inline constexpr uint32_t kThreadBufferSize = 0x40000;
uint8_t* ThreadBuffer(size_t which);
// The name as a message shows it, whole and on one line: "\" as "\\" and each control
// character (U+0000 to U+001F, U+007F to U+009F) as "\xNN", so that no name passes for
// another or cuts the message short.
wstringEx ShownEntryName(const wstringEx& name);

} // namespace IMPL

} // namespace Dunmere
