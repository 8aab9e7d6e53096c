#include "volume/vvolume.h"

#include "system/dir.h"
#include "system/replacefile.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/regex.h"
#include "runtime/thread.h"

#include "platform/fs.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Dunmere {

namespace {

// A file to be flushed is handed to the system to write out each time this much more of it is
// written, so that the disk works while the rest is decoded.
constexpr uint64_t kWriteBackStep = uint64_t(8) << 20;
constexpr const char16_t* kFileHead = u"TVVolume::ExtractFile - error access file";
// A time read back from the disk further than this from the one set was not kept as set;
// the coarsest file systems in use keep two-second times.
constexpr uint64_t kTimeTolerance = 2000000;

const wstringEx kRoot = u"/"_wx;
const wstringEx kSeparator = u"\\"_wx;

vvolExp Wrapped(int32_t code, const char16_t* head, const dunmereExp& lower) {
    return vvolExp(code, CExpMessage(head).Wrap(lower).Text(), lower.GetCode());
}

// --- searches ---------------------------------------------------------------------------------

// The normalised pattern cut at its last "\": the directory part (empty when there is none)
// and the name part.
void SplitPattern(const wstringEx& pattern, wstringEx& dir, wstringEx& name) {
    wstringEx n = IMPL::NormalizeVPattern(pattern);
    uint32_t last = n.rfind(u"\\", npos, 1);
    dir = last == npos ? wstringEx() : n.substr(0, last);
    name = last == npos ? n : n.substr(last + 1);
}

bool MatchesWildCard(const wstringEx& name, const wstringEx& pattern) {
    return name.Match(pattern, 0, u'?', u'*', true);
}

bool FindsExpression(const wstringEx& name, const wstringEx& expression, bool translate) {
    CFieldList fields;
    REGEX_ARGS<wstringEx> args;
    args.out = &fields;
    args.pattern = expression;
    args.icase = true;
    args.newline = true;
    args.extended = true;
    args.translate = translate;
    return FindRegEx(name, args);
}

// One level of a search: appends prefix + name for each matching entry of the volume's root
// and counts them. Files: the root's own files, then, when recursive, each directory searched
// by descend. Directories: each one tested and then, when recursive, searched directly after.
template <class Matches, class Descend>
int32_t SearchLevel(TVVolume& volume, bool files, bool recursive, CVPathList& list,
                    const wstringEx& prefix, Matches matches, Descend descend) {
    int32_t count = 0;
    wstringEx name;
    auto take = [&] {
        if (!matches(name)) return;
        list.push_back(prefix + name);
        ++count;
    };
    if (files) {
        CCookieHandle cookie;
        while (volume.EnumFile(cookie, name))
            take();
    }
    if (files && !recursive) return count;
    CCookieHandle cookie;
    while (volume.EnumDir(cookie, name)) {
        if (!files) take();
        if (recursive) count += descend(*volume.OpenDir(name), prefix + name + kSeparator);
    }
    return count;
}

// How many directories (or files) the volume's root holds.
int32_t CountEntries(TVVolume& volume, bool files) {
    CCookieHandle cookie;
    wstringEx name;
    int32_t count = 0;
    while (files ? volume.EnumFile(cookie, name) : volume.EnumDir(cookie, name))
        ++count;
    return count;
}

// The wildcard search of GetAllDirs and GetAllFiles (search is the one called): a pattern
// with a directory part continues in that directory, one without searches this level.
using PatternSearch = int32_t (TVVolume::*)(CVPathList&, const wstringEx&, bool, const wstringEx&);
int32_t SearchPattern(TVVolume& volume, bool files, PatternSearch search, CVPathList& list,
                      const wstringEx& pattern, bool recursive, const wstringEx& prefix) {
    wstringEx dir, name;
    SplitPattern(pattern, dir, name);
    if (name.empty()) name = u"*"_wx;
    if (!dir.empty()) {
        if (!volume.IsDirExist(dir)) return 0;
        return ((*volume.OpenDir(dir)).*search)(list, name, recursive, prefix + dir + kSeparator);
    }
    return SearchLevel(
        volume, files, recursive, list, prefix,
        [&](const wstringEx& entry) { return MatchesWildCard(entry, name); },
        [&](TVVolume& sub, const wstringEx& subPrefix) {
            return (sub.*search)(list, name, true, subPrefix);
        });
}

// --- reading whole files ----------------------------------------------------------------------

// Reads the whole file into out's memory (room(n) units for n bytes), until all its bytes have
// come or the file gives no more. A size the output cannot hold is refused before anything is
// reserved.
template <class Out, class Room>
void ReadWholeFile(TVVolume& volume, const wstringEx& path, Out& out, Room room) {
    const char16_t* kHead = u"TVVolume::ReadFile - failed reading vfile";
    out.clear();
    try {
        CVFileHandle file = volume.OpenFile(path);
        int64_t size = file->GetSize();
        if (size < 0 || size > int64_t(UINT32_MAX) || room(uint64_t(size)) > UINT32_MAX) {
            CExpMessage message(kHead);
            message.Detail(u"  vpath = ", path)
                .Detail(u"  vsize = ", wstringEx().AppendInt64(size));
            throw vvolExp(21, message.Text());
        }
        // The size is the file's own word, which a damaged volume can make up: the room grows
        // with the bytes that really come, so a short file claiming gigabytes costs what it
        // holds. Doubling keeps the copies to about the file's size.
        constexpr uint32_t kUnit = sizeof(typename Out::value_type);
        constexpr uint64_t kFirstRoom = 1 << 20;
        uint32_t n = uint32_t(size);
        uint32_t done = 0;
        while (done < n) {
            uint32_t next =
                uint32_t(std::min<uint64_t>(n, std::max<uint64_t>(kFirstRoom, 2 * uint64_t(done))));
            // a last odd byte is part of the content kept across the move
            out.set_size((done + kUnit - 1) / kUnit);
            out.reserve(uint32_t(room(next)));
            uint8_t* memory = reinterpret_cast<uint8_t*>(out.writable());
            done += ReadFully(*file, memory + done, next - done);
            if (done < next) break; // the file gives no more
        }
        out.set_size(done / kUnit);
    } catch (const fileExp& e) {
        CExpMessage message(kHead);
        throw vvolExp(21, message.Detail(u"  vpath = ", path).Wrap(e).Text(), e.GetCode());
    }
}

// --- extraction -------------------------------------------------------------------------------

void MakeFolderOf(const wstringEx& diskPath) {
    wstringEx folder = diskPath;
    CDir::GetPathDir(folder);
    CDir::MakeDir(folder, true);
}

// A file that stops giving bytes before its end is damaged: the copy fails instead of going
// round for ever or passing a short file off as complete. With writeBack the system is asked
// to write the bytes out as they come, kWriteBackStep at a time.
void CopyData(TVFile& from, CSysFile& to, bool writeBack, const TBytesSeen& seen = nullptr) {
    uint8_t* buffer = IMPL::ThreadBuffer(0);
    uint64_t unflushed = 0;
    while (!from.IsEOF()) {
        uint32_t got = from.Read(buffer, IMPL::kThreadBufferSize);
        if (got == 0) {
            CExpMessage message(u"TVVolume::ExtractFile - virtual file ended before its end");
            message.Detail(u"  vpath = ", from.GetPath());
            throw vfileExp(2, message.Text());
        }
        to.Write(buffer, got);
        if (seen) seen(buffer, got);
        unflushed += got;
        if (writeBack && unflushed >= kWriteBackStep) {
            to.StartFlush();
            unflushed = 0;
        }
    }
}

// Times every file system that takes writes keeps within kTimeTolerance (the narrowest run
// from 1980, in local time, to 2038), with a year's margin either side: these need no check.
constexpr int64_t kKeptEverywhereFrom = 347155200LL * 1000000;   // 1981-01-01
constexpr int64_t kKeptEverywhereUntil = 2145916800LL * 1000000; // 2038-01-01

// Gives the new file the volume's time. A time before 1970 is never set; one the file system
// cannot keep (it would store another, say the latest it can hold) is taken back, so the file
// keeps a time of its writing, as the system gave it. Only such times are read back.
void ApplyTime(const CTimeStamp& time, CSysFile& file) {
    if (time < CTimeStamp(0)) return;
    file.SetTime(nullptr, nullptr, &time);
    if (time.Microseconds() >= kKeptEverywhereFrom && time.Microseconds() < kKeptEverywhereUntil)
        return;
    CTimeStamp kept;
    file.GetTime(nullptr, nullptr, &kept);
    // the distance as an unsigned count, which no pair of times overflows
    uint64_t a = uint64_t(kept.Microseconds()), b = uint64_t(time.Microseconds());
    uint64_t off = kept >= time ? a - b : b - a;
    if (off <= kTimeTolerance) return;
    const CTimeStamp now = CTimeStamp::Now();
    file.SetTime(nullptr, nullptr, &now);
}

// The disk path of an entry of the folder; a name that could lead out of it is refused.
wstringEx EntryPath(const CDir& folder, const wstringEx& name) {
    if (IMPL::IsSafeEntryName(name)) return folder.GetPath() + name;
    CExpMessage message(u"TVVolume::ExtractDir - entry name leads out of the folder");
    message.Detail(u"  entry name  = ", IMPL::ShownEntryName(name))
        .Detail(u"  disk folder = ", folder.GetPath());
    throw vvolExp(14, message.Text());
}

// The file's bytes and time into out; with flush on their way to the disk.
void WriteData(TVFile& file, CReplaceFile& out, bool flush, const TBytesSeen& seen = nullptr) {
    CopyData(file, out.GetFile(), flush, seen);
    ApplyTime(file.GetTime(), out.GetFile());
    if (flush) out.GetFile().StartFlush();
}

// out under its target's name; with flush once its data are on the disk.
void CommitData(CReplaceFile& out, bool overwrite, bool flush) {
    if (flush) out.GetFile().Flush();
    try {
        out.Commit(overwrite);
    } catch (const dirExp& e) {
        throw Wrapped(15, kFileHead, e); // the new file failed to take its place
    }
}

// Writes the file that open gives at diskPath: TVVolume::ExtractFile.
void ExtractOne(TVVolume& volume, const std::function<CVFileHandle()>& open, const wstringEx& path,
                const wstringEx& diskPath, bool overwrite, bool createFolders,
                const wstringEx& metaSuffix, bool flush) {
    try {
        CVFileHandle file = open();
        if (createFolders) MakeFolderOf(diskPath);
        {
            CReplaceFile out(diskPath);
            WriteData(*file, out, flush);
            CommitData(out, overwrite, flush);
        }
        if (!metaSuffix.empty() && volume.HasMetaData(path))
            volume.GetFileMetaData(path).Save(diskPath + metaSuffix, 0);
    } catch (const dirExp& e) {
        throw Wrapped(14, u"TVVolume::ExtractFile - failed access os directory", e);
    } catch (const fileExp& e) {
        throw Wrapped(15, kFileHead, e);
    } catch (const regExp& e) {
        throw Wrapped(16, u"TVVolume::ExtractFile - failed write meta data", e);
    }
}

// Opens the files of one folder of a volume in their order on a thread of its own, ahead of
// the one being written: reading and decoding the next files overlaps writing this one. What
// opening a file raises is raised when that file's turn comes, and no file after it is opened.
// The files waiting for their turn are bounded by the memory they hold, not only by their
// count: another one is opened only while they hold less than kAheadMemory, so that volumes of
// large blocks have one file waiting beside the one written, and extraction holds about two
// files' blocks whatever their size.
class CFilesAhead : public TThread {
public:
    static constexpr size_t kAhead = 4;
    static constexpr uint64_t kAheadMemory = uint64_t(8) << 20;

    // threadExp when no thread can be had.
    CFilesAhead(TVVolume& volume, const std::vector<wstringEx>& names)
        : _volume(volume)
        , _names(names) {
        Resume();
    }
    ~CFilesAhead() noexcept(false) override {
        TryStop();
        {
            // the request is seen by a thread about to wait for room, or wakes it there
            std::lock_guard<std::mutex> guard(_lock);
        }
        _room.notify_all();
        Wait();
    }

    // The next file of the names, in their order.
    CVFileHandle Next() {
        std::unique_lock<std::mutex> lock(_lock);
        _filled.wait(lock, [&] { return _waiting > 0; });
        SLOT& slot = _slots[_taken++ % kAhead];
        CVFileHandle file = std::move(slot.file);
        std::exception_ptr failure = std::exchange(slot.failure, nullptr);
        --_waiting;
        _held -= slot.held;
        lock.unlock();
        _room.notify_one();
        if (failure) std::rethrow_exception(failure);
        return file;
    }

protected:
    int32_t Run() override {
        for (size_t i = 0; i < _names.size(); ++i) {
            {
                std::unique_lock<std::mutex> lock(_lock);
                _room.wait(lock, [&] { return IsStopRequested() || _HasRoom(); });
                if (IsStopRequested()) return 0;
            }
            CVFileHandle file;
            std::exception_ptr failure;
            try {
                file = _volume.OpenFile(_names[i]);
            } catch (...) {
                failure = std::current_exception();
            }
            const uint64_t held = file ? file->GetHeldMemory() : 0;
            {
                std::lock_guard<std::mutex> guard(_lock);
                SLOT& slot = _slots[i % kAhead];
                slot.file = std::move(file);
                slot.failure = failure;
                slot.held = held;
                ++_waiting;
                _held += held;
            }
            _filled.notify_one();
            if (failure) return 0;
        }
        return 0;
    }

private:
    struct SLOT {
        CVFileHandle file;
        std::exception_ptr failure;
        uint64_t held = 0; // what the file held when it was opened
    };

    // Under _lock: one more file may be opened. With none waiting there always is, so that the
    // writer never waits for room.
    bool _HasRoom() const { return _waiting == 0 || (_waiting < kAhead && _held < kAheadMemory); }

    TVVolume& _volume;
    const std::vector<wstringEx>& _names;
    std::mutex _lock;
    std::condition_variable _room, _filled;
    SLOT _slots[kAhead];
    size_t _taken = 0;   // by the writer
    size_t _waiting = 0; // opened and not yet taken
    uint64_t _held = 0;  // the memory those hold
};

} // namespace

// --- identity and state -----------------------------------------------------------------------

void TVVolume::QueryInfo(CFakeRegistry info, const wstringEx& catalog) {
    (void)info;
    (void)catalog;
}

void TVVolume::Reset(const CFakeRegistry& options) {
    (void)options;
}

// --- directories ------------------------------------------------------------------------------

CVVolHandle TVVolume::OpenDirIfExist(const wstringEx& path) {
    return IsDirExist(path) ? OpenDir(path) : CVVolHandle();
}

CFakeRegistry TVVolume::GetDirMetaData(const wstringEx& path) {
    (void)path;
    return CFakeRegistry::GetEmptyTree();
}

int32_t TVVolume::GetDirCount(const wstringEx& path) {
    return CountEntries(*OpenDir(path), false);
}

int32_t TVVolume::GetFileCount(const wstringEx& path) {
    return CountEntries(*OpenDir(path), true);
}

int32_t TVVolume::GetAllDirs(CVPathList& list, const wstringEx& pattern, bool recursive,
                             const wstringEx& prefix) {
    try {
        return SearchPattern(*this, false, &TVVolume::GetAllDirs, list, pattern, recursive, prefix);
    } catch (const regExp& e) {
        throw Wrapped(10, u"TVVolume::GetAllDirs - failed access volume table", e);
    }
}

int32_t TVVolume::GetAllDirsRegEx(CVPathList& list, const wstringEx& expression, bool recursive,
                                  bool translate, const wstringEx& prefix) {
    try {
        return SearchLevel(
            *this, false, recursive, list, prefix,
            [&](const wstringEx& entry) { return FindsExpression(entry, expression, translate); },
            [&](TVVolume& sub, const wstringEx& subPrefix) {
                return sub.GetAllDirsRegEx(list, expression, true, translate, subPrefix);
            });
    } catch (const regExp& e) {
        throw Wrapped(10, u"TVVolume::GetAllDirsRegEx - failed access volume table", e);
    }
}

// --- files ------------------------------------------------------------------------------------

CVFileHandle TVVolume::OpenFileIfExist(const wstringEx& path) {
    return IsFileExist(path) ? OpenFile(path) : CVFileHandle();
}

CFakeRegistry TVVolume::GetFileMetaData(const wstringEx& path) {
    (void)path;
    return CFakeRegistry::GetEmptyTree();
}

int32_t TVVolume::GetAllFiles(CVPathList& list, const wstringEx& pattern, bool recursive,
                              const wstringEx& prefix) {
    try {
        return SearchPattern(*this, true, &TVVolume::GetAllFiles, list, pattern, recursive, prefix);
    } catch (const regExp& e) {
        throw Wrapped(13, u"TVVolume::GetAllFiles - failed access volume table", e);
    }
}

int32_t TVVolume::GetAllFilesRegEx(CVPathList& list, const wstringEx& expression, bool recursive,
                                   bool translate, const wstringEx& prefix) {
    try {
        return SearchLevel(
            *this, true, recursive, list, prefix,
            [&](const wstringEx& entry) { return FindsExpression(entry, expression, translate); },
            [&](TVVolume& sub, const wstringEx& subPrefix) {
                return sub.GetAllFilesRegEx(list, expression, true, translate, subPrefix);
            });
    } catch (const regExp& e) {
        throw Wrapped(13, u"TVVolume::GetAllFilesRegEx - failed access volume table", e);
    }
}

void TVVolume::ReadFile(const wstringEx& path, byteEx& out) {
    ReadWholeFile(*this, path, out, [](uint64_t n) { return n; });
}

void TVVolume::ReadFile(const wstringEx& path, wstringEx& out) {
    ReadWholeFile(*this, path, out, [](uint64_t n) { return n / 2 + 2; });
}

void TVVolume::ReadFile(const wstringEx& path, stringEx& out) {
    ReadWholeFile(*this, path, out, [](uint64_t n) { return n + 1; });
}

// --- extraction -------------------------------------------------------------------------------

// The data reach the target's name only once complete, timed and (when asked) flushed; the
// meta data follow, so that a target that stays (not overwritten) keeps its own.
void TVVolume::ExtractFile(const wstringEx& path, const wstringEx& diskPath, bool overwrite,
                           bool createFolders, const wstringEx& metaSuffix, bool flush) {
    ExtractOne(
        *this, [&] { return OpenFile(path); }, path, diskPath, overwrite, createFolders, metaSuffix,
        flush);
}

CFileAside::CFileAside(int folder, const IMPL::NATIVE_FOLDER& resolved, const wstringEx& name,
                       const wstringEx& target)
    : _file(folder, resolved, name, target) {}

CFileAside::~CFileAside() = default;

void CFileAside::Flush() {
    try {
        _file.Flush();
    } catch (const fileExp& e) {
        throw Wrapped(15, kFileHead, e);
    }
}

void CFileAside::Commit() {
    try {
        CommitData(_file, true, false);
    } catch (const fileExp& e) {
        throw Wrapped(15, kFileHead, e);
    }
}

std::unique_ptr<CFileAside>
TVVolume::WriteFileAside(const wstringEx& path, int folder, const IMPL::NATIVE_FOLDER& resolved,
                         const wstringEx& name, const wstringEx& diskPath,
                         const TBytesSeen& seen) {
    try {
        CVFileHandle file = OpenFile(path);
        std::unique_ptr<CFileAside> aside(new CFileAside(folder, resolved, name, diskPath));
        WriteData(*file, aside->_file, true, seen);
        aside->_file.Close();
        return aside;
    } catch (const dirExp& e) {
        throw Wrapped(14, u"TVVolume::ExtractFile - failed access os directory", e);
    } catch (const fileExp& e) {
        throw Wrapped(15, kFileHead, e);
    }
}

void TVVolume::ExtractDir(const wstringEx& path, const wstringEx& diskFolder, bool recursive,
                          bool createFolders, bool overwrite, const wstringEx& metaSuffix,
                          bool flush) {
    OpenDir(path)->ExtractDir(diskFolder, recursive, createFolders, overwrite, metaSuffix, flush);
}

void TVVolume::ExtractDir(const wstringEx& diskFolder, bool recursive, bool createFolders,
                          bool overwrite, const wstringEx& metaSuffix, bool flush) {
    try {
        CDir folder(diskFolder, createFolders);
        if (!metaSuffix.empty() && HasMetaData(kRoot)) {
            wstringEx metaPath = metaSuffix;
            folder.CompletePath(metaPath);
            GetDirMetaData(kRoot).Save(metaPath, 0);
        }
        wstringEx name;
        CCookieHandle files;
        std::vector<wstringEx> names;
        while (EnumFile(files, name))
            names.push_back(name);
        // Files are opened ahead where the volume allows it and a thread can be had (a
        // process may be refused one, by its limits); otherwise each in its turn.
        bool ahead = CanOpenFilesAhead() && names.size() > 1;
        if (ahead) {
            bool started = false;
            try {
                CFilesAhead opener(*this, names);
                started = true;
                for (const wstringEx& file : names)
                    ExtractOne(
                        *this, [&] { return opener.Next(); }, file, EntryPath(folder, file),
                        overwrite, false, metaSuffix, flush);
            } catch (const threadExp&) {
                if (started) throw;
                ahead = false;
            }
        }
        if (!ahead) {
            for (const wstringEx& file : names)
                ExtractFile(file, EntryPath(folder, file), overwrite, false, metaSuffix, flush);
        }
        if (!recursive) return;
        CCookieHandle dirs;
        while (EnumDir(dirs, name)) {
            wstringEx target = EntryPath(folder, name); // before the name is used at all
            OpenDir(name)->ExtractDir(target, true, createFolders, overwrite, metaSuffix, false);
        }
    } catch (const dirExp& e) {
        throw Wrapped(14, u"TVVolume::ExtractDir - failed access os directory", e);
    } catch (const regExp& e) {
        throw Wrapped(16, u"TVVolume::ExtractDir - failed write meta data", e);
    }
}

// --- meta data --------------------------------------------------------------------------------

bool TVVolume::HasMetaData(const wstringEx& path) {
    (void)path;
    return false;
}

// --- internals --------------------------------------------------------------------------------

uint8_t* IMPL::ThreadBuffer(size_t which) {
    thread_local std::unique_ptr<uint8_t[]> buffers[2];
    if (!buffers[which])
        buffers[which] = std::make_unique_for_overwrite<uint8_t[]>(kThreadBufferSize);
    return buffers[which].get();
}

wstringEx IMPL::NormalizeVPattern(const wstringEx& pattern) {
    wstringEx n = pattern;
    n.Replace(u"/"_wx, kSeparator);
    uint32_t end = n.size();
    while (end > 0 && n[end - 1] == u'\\')
        --end;
    uint32_t begin = 0;
    while (begin < end && n[begin] == u'\\')
        ++begin;
    return n.substr(begin, end - begin);
}

bool IMPL::IsSafeEntryName(const wstringEx& name) {
    if (name.empty() || name == u"."_wx || name == u".."_wx) return false;
    for (char16_t c : name) {
        if (c == u'\\' || c == u'/' || c == 0) return false;
    }
    char16_t first = name[0] | 0x20; // A-Z folded to a-z
    bool drive = name.size() >= 2 && name[1] == u':' && first >= u'a' && first <= u'z';
    return !drive;
}

wstringEx IMPL::ShownEntryName(const wstringEx& name) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    wstringEx shown;
    for (char16_t c : name) {
        if (c == u'\\') {
            shown.append(u"\\\\");
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            const char16_t escape[] = {u'\\', u'x', kDigits[c >> 4], kDigits[c & 15]};
            shown.append(escape, 4);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

} // namespace Dunmere
