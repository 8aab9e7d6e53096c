// CDiskMatches: which disk files already hold the bytes of their volume files, for a whole set
// of files at once. A switch that leaves such files as they are still has to read them all,
// and reading and decoding the volume's side of tens of megabytes is what it costs; so the
// files of matching size are cut into pieces that a few threads compare side by side. A piece
// is whole blocks of its volume (TVVolume::GetFileBlockSize), so each block is decoded once, by
// the one thread that compares it, and each thread holds one block at a time; with large
// blocks fewer threads compare, so that what they hold stays near kMostHeld. That happens
// only where the volume may open files on several threads (TVVolume::CanOpenFilesAhead) and
// there is enough to compare to be worth a thread; otherwise, and where no thread can be had,
// the calling thread compares the files in turn. Each file gets the answer that
// TVVolume::MatchesDiskFile gives it, failure included. A comparison of much from a slow disk
// takes a while: the calling thread can be given something to do between its pieces (a note
// that says the program is at work, say).
#pragma once

#include "volume/vvolume.h"

#include "runtime/strings.h"

#include "platform/file.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dunmere {

// A file of a volume and the disk file that may hold its bytes.
struct DISK_MATCH {
    DISK_MATCH(TVVolume* volume, const wstringEx& path, const wstringEx& disk)
        : folder(volume)
        , name(path)
        , diskPath(disk) {}

    TVVolume* folder; // the volume, or a folder of one, that holds the file
    wstringEx name;     // its path there
    wstringEx diskPath;
    // The disk file as an entry of a folder held open (platform/folder.h), looked at and read
    // through it whatever becomes of its path; diskPath then only names it. With
    // Platform::kCurrentFolder, the file is diskPath's.
    int diskFolder = Platform::kCurrentFolder;
    std::string diskEntry;
};

class CDiskMatches {
public:
    // Files are cut into pieces of at least this size, made of whole blocks: small enough that
    // a file of text, slow to decode, is shared out too. A larger block is a piece of its own.
    static constexpr uint64_t kPieceSize = uint64_t(1) << 20;
    // The most plain bytes of blocks that the comparing threads hold at once: no fewer than one
    // thread compares, whatever its piece.
    static constexpr uint64_t kMostHeld = uint64_t(64) << 20;
    // Less than this to compare is done on the calling thread: a thread would cost more.
    static constexpr uint64_t kThreadedFrom = uint64_t(8) << 20;
    // The most threads that compare at once, the calling one among them.
    static constexpr uint32_t kMostThreads = 8;

    // Compares every file before it returns; the volumes are only used until then.
    // betweenPieces, when given, is called on the calling thread before each piece it compares;
    // what it raises stops the calling thread's comparing and is raised here once the other
    // threads are done.
    explicit CDiskMatches(const std::vector<DISK_MATCH>& files,
                          const std::function<void()>& betweenPieces = nullptr);
    ~CDiskMatches();
    CDiskMatches(const CDiskMatches&) = delete;
    CDiskMatches& operator=(const CDiskMatches&) = delete;

    // File i of the list holds its volume file's bytes; raises what comparing it raised
    // (vvolExp 15 for a failure of the volume's file; the volume's own failures unchanged).
    bool Matches(size_t i) const;
    // The threads that compared, the calling one among them: 1 when it compared alone.
    uint32_t GetThreadsUsed() const noexcept { return _threads; }

private:
    struct FILE_STATE;
    struct PIECE;

    void _Prepare(const std::vector<DISK_MATCH>& files);
    void _AddPieces(size_t file, int64_t size, uint64_t pieceSize);
    void _ComparePieces(const std::function<void()>* betweenPieces) noexcept;
    bool _MayUseThreads() const;
    uint32_t _ThreadsWanted(uint32_t processors) const;
    void _Run(uint32_t processors, const std::function<void()>& betweenPieces);

    std::vector<std::unique_ptr<FILE_STATE>> _files;
    std::vector<PIECE> _pieces;
    uint64_t _bytes = 0; // to compare, over every file of matching size
    uint64_t _largestPiece = 0;
    uint32_t _threads = 1;
    std::atomic<size_t> _next{0}; // the next piece to compare, taken by each thread in turn
    std::exception_ptr _betweenFailure; // what betweenPieces raised
};

} // namespace Dunmere
