#include "volume/diskmatch.h"

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"
#include "runtime/thread.h"

#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace Dunmere {

namespace {

constexpr size_t kNoPiece = SIZE_MAX;

// The pieces a file of a volume with blocks of blockSize is cut into: whole blocks, at least
// kPieceSize of them.
uint64_t PieceSizeFor(uint32_t blockSize) {
    if (blockSize == 0) return CDiskMatches::kPieceSize;
    return (CDiskMatches::kPieceSize + blockSize - 1) / blockSize * blockSize;
}

uint32_t ProcessorCount() {
    try {
        return std::max<uint32_t>(GetProcessorCount(), 1);
    } catch (const dunmereExp&) {
        return 1;
    }
}

vvolExp ComparisonFailure(const vfileExp& e) {
    return vvolExp(15, CExpMessage(u"TVVolume::MatchesDiskFile - error access file").Wrap(e).Text(),
                   e.GetCode());
}

} // namespace

// What is known of one file: decided at once when it cannot match; else by its pieces, the
// first of which (in the file's order) that is not the same decides, so that the answer is the
// one a comparison from the start would give, whichever thread got there first.
struct CDiskMatches::FILE_STATE {
    TVVolume* folder = nullptr;
    wstringEx name;
    int held = Platform::kCurrentFolder; // the disk file, native in held (or a path), opened by
    std::string native;                  // each thread that compares a piece of it
    wstringEx diskPath;
    bool candidate = false; // of the same size: its pieces decide
    std::mutex lock;
    std::atomic<size_t> firstDiffering{kNoPiece}; // the earliest piece not the same
    bool differs = false;                         // that piece's outcome, under lock
    std::exception_ptr failure;                   // or its failure

    // A piece (its index in the file) that is not the same: it decides when it comes first.
    void Decide(size_t piece, bool differing, std::exception_ptr raised) {
        std::lock_guard<std::mutex> guard(lock);
        if (piece >= firstDiffering.load(std::memory_order_relaxed)) return;
        firstDiffering.store(piece, std::memory_order_relaxed);
        differs = differing;
        failure = std::move(raised);
    }
};

struct CDiskMatches::PIECE {
    size_t file;
    size_t index; // in the file
    int64_t offset;
    uint32_t length;
    bool last;
};

CDiskMatches::CDiskMatches(const std::vector<DISK_MATCH>& files,
                           const std::function<void()>& betweenPieces) {
    const uint32_t processors = ProcessorCount();
    _Prepare(files);
    _Run(processors, betweenPieces);
}

CDiskMatches::~CDiskMatches() = default;

bool CDiskMatches::Matches(size_t i) const {
    FILE_STATE& file = *_files.at(i);
    if (file.failure) std::rethrow_exception(file.failure);
    if (!file.candidate) return false;
    return file.firstDiffering.load(std::memory_order_acquire) == kNoPiece || !file.differs;
}

// Who cannot match is decided here, as MatchesDiskFile decides it: no regular file, another
// size, a file that cannot be read. The others are cut into pieces.
void CDiskMatches::_Prepare(const std::vector<DISK_MATCH>& files) {
    for (const DISK_MATCH& match : files) {
        auto state = std::make_unique<FILE_STATE>();
        state->folder = match.folder;
        state->name = match.name;
        state->held = match.diskFolder;
        state->native = match.diskFolder == Platform::kCurrentFolder
                            ? IMPL::ResolveNativePath(match.diskPath)
                            : match.diskEntry;
        state->diskPath = match.diskPath;
        Platform::PATH_INFO info;
        int64_t size = -1;
        try {
            if (Platform::GetEntryInfo(state->held, state->native.c_str(), info, true) &&
                info.isRegular) {
                CSysFile disk; // closed again at once: a release of many files holds none open
                disk.OpenIn(state->held, state->native, match.diskPath, GENERIC_READ,
                            OPEN_EXISTING);
                size = disk.GetSize();
                state->candidate = size == match.folder->GetFileSize(match.name);
            }
        } catch (const sysfileExp&) {
            state->candidate = false; // what cannot be read is written anew
        } catch (const vfileExp& e) {
            state->failure = std::make_exception_ptr(ComparisonFailure(e));
        } catch (...) {
            state->failure = std::current_exception();
        }
        if (state->candidate && !state->failure)
            _AddPieces(_files.size(), size, PieceSizeFor(match.folder->GetFileBlockSize()));
        _files.push_back(std::move(state));
    }
}

void CDiskMatches::_AddPieces(size_t file, int64_t size, uint64_t pieceSize) {
    size_t index = 0;
    for (int64_t offset = 0; offset < size; offset += int64_t(pieceSize), ++index) {
        const uint64_t length = std::min<uint64_t>(pieceSize, uint64_t(size - offset));
        _pieces.push_back(
            {file, index, offset, uint32_t(length), offset + int64_t(length) >= size});
        _largestPiece = std::max(_largestPiece, length);
    }
    _bytes += uint64_t(size);
}

namespace {

// The piece of the volume's file holds the disk's bytes there; the last piece also ends both.
bool SamePiece(TVFile& ours, CSysFile& disk, int64_t offset, uint32_t length, bool last) {
    uint8_t* a = IMPL::ThreadBuffer(0);
    uint8_t* b = IMPL::ThreadBuffer(1);
    ours.SeekBegin(offset);
    disk.SeekBegin(offset);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(IMPL::kThreadBufferSize, length - done);
        if (ReadFully(ours, a, n) != n || ReadFully(disk, b, n) != n || memcmp(a, b, n) != 0)
            return false;
        done += n;
    }
    if (!last) return true;
    uint8_t beyond;
    return ReadFully(ours, &beyond, 1) == 0 && ReadFully(disk, &beyond, 1) == 0;
}

} // namespace

void CDiskMatches::_ComparePieces(const std::function<void()>* betweenPieces) noexcept {
    // the two sides of the piece before, when it is of this piece's file too
    CVFileHandle open;
    CSysFile disk;
    size_t openFile = kNoPiece;
    for (;;) {
        if (betweenPieces && *betweenPieces) {
            try {
                (*betweenPieces)();
            } catch (...) {
                _betweenFailure = std::current_exception();
                break; // the other threads compare what is left
            }
        }
        const size_t p = _next.fetch_add(1, std::memory_order_relaxed);
        if (p >= _pieces.size()) break;
        const PIECE& piece = _pieces[p];
        FILE_STATE& file = *_files[piece.file];
        if (piece.index > file.firstDiffering.load(std::memory_order_relaxed)) continue;
        try {
            if (openFile != piece.file) {
                open = CVFileHandle();
                openFile = kNoPiece;
                disk.OpenIn(file.held, file.native, file.diskPath, GENERIC_READ, OPEN_EXISTING);
                open = file.folder->OpenFile(file.name);
                openFile = piece.file;
            }
            if (!SamePiece(*open, disk, piece.offset, piece.length, piece.last))
                file.Decide(piece.index, true, nullptr);
        } catch (const vfileExp& e) {
            file.Decide(piece.index, false, std::make_exception_ptr(ComparisonFailure(e)));
        } catch (const sysfileExp&) {
            file.Decide(piece.index, true, nullptr);
        } catch (...) {
            file.Decide(piece.index, false, std::current_exception());
        }
    }
    try {
        open = CVFileHandle();
        disk.Close();
    } catch (...) {
        // a file that fails to close has given its bytes already
    }
}

bool CDiskMatches::_MayUseThreads() const {
    if (_bytes < kThreadedFrom || _pieces.size() < 2) return false;
    for (const std::unique_ptr<FILE_STATE>& file : _files)
        if (file->candidate && !file->folder->CanOpenFilesAhead()) return false;
    return true;
}

// Each thread holds the block of the piece it compares: no more of them than kMostHeld holds.
uint32_t CDiskMatches::_ThreadsWanted(uint32_t processors) const {
    const uint64_t held = std::max<uint64_t>(kMostHeld / std::max<uint64_t>(_largestPiece, 1), 1);
    return uint32_t(std::min<uint64_t>(
        {uint64_t(processors), uint64_t(kMostThreads), uint64_t(_pieces.size()), held}));
}

void CDiskMatches::_Run(uint32_t processors, const std::function<void()>& betweenPieces) {
    // Threads that compare pieces beside the calling one, until none are left.
    std::vector<std::unique_ptr<CFunctionThread>> workers;
    if (_MayUseThreads()) {
        const uint32_t wanted = _ThreadsWanted(processors);
        // as many as can be had: a process may be refused threads, by its limits
        try {
            while (workers.size() + 1 < wanted) {
                workers.push_back(
                    std::make_unique<CFunctionThread>([this] { _ComparePieces(nullptr); }));
                workers.back()->Begin();
            }
        } catch (const threadExp&) {
        }
    }
    if (!workers.empty() && !workers.back()->IsStarted()) workers.pop_back();
    _threads = uint32_t(workers.size()) + 1;
    _ComparePieces(&betweenPieces);
    workers.clear(); // each waits for its thread
    if (_betweenFailure) std::rethrow_exception(_betweenFailure);
}

// --- one file ---------------------------------------------------------------------------------

bool TVVolume::MatchesDiskFile(const wstringEx& path, const wstringEx& diskPath) {
    return CDiskMatches({{this, path, diskPath}}).Matches(0);
}

} // namespace Dunmere
