// CCrypVFile: a file of a "CV" volume. Its data lie in one region of the host file, cut into
// blocks of BlockSize plain bytes that are stored one after the other, each compressed on its
// own when the volume compresses. The file holds one plain block at a time and loads the one a
// read or a seek reaches.
//
// A compressed region opens with its block index, one entry per block (u64 offset counted from
// the end of the index, u32 stored length, little-endian); the stored blocks follow. An
// uncompressed region is the plain bytes themselves. Every block but the last holds exactly
// BlockSize plain bytes, the last the rest of the file.
//
// In a volume with a cipher every stored block is enciphered (after compression). A
// random-access cipher deciphers a block from key-stream position cipher offset + the
// block's offset in the stored data; any other cipher deciphers each block as a message of
// its own from the start of its key and IV.
//
// Failures raise crvfileExp: a failure of the host file with its own code and message, 13 a
// seek before the start, 1001 a block that cannot be deciphered, 1002 a block that cannot be
// extracted or does not decode to its size (its decompression stops as soon as the output
// passes that size, so a block made to inflate far beyond costs no more than the block), 1003
// a region that cannot hold the file (refused at construction), 1004 a block index entry
// pointing outside the region, 1005 a host file that ends inside the block index or a block.
// QueryInfo raises vfileExp 1 on a closed file, the code of a file failure, 35 for a
// tree that cannot be written.
#pragma once

#include "volume/crypto/cipher.h"
#include "volume/crypto/compress.h"
#include "volume/vvolume.h"

#include "system/fakereg.h"

#include "runtime/lock.h"
#include "runtime/strings.h"
#include "runtime/timestamp.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Dunmere::Crypto {

inline constexpr int32_t kCrypVFileTypeId = 2000;

// What the files of one volume hand on to each other. A file that goes leaves its host file
// (the volume's file opened again, with a position of its own), its decompressor and its block
// buffers to the next file the volume opens, so that reading many small files one after the
// other opens and builds nothing per file. A few of each are kept, for the files an extraction
// has open at once (TVVolume::ExtractDir opens files ahead of the one it writes), and buffers
// of 16 MiB in all at most: larger blocks go with their files.
// Shared by a volume, the volumes opened from it and their files; usable from any thread.
class CCrypVFileSpares {
public:
    // hostSize: the size of the volume's file as the volume found it when it loaded, which
    // bounds every file region of its table; files check their regions against it instead of
    // asking the host each time.
    explicit CCrypVFileSpares(int64_t hostSize);
    int64_t GetHostSize() const noexcept { return _hostSize; }

    // Each gives what a file gone left, or nothing.
    CVFileHandle TakeHost();
    std::unique_ptr<CCompAlgm> TakeDecompressor();
    void TakeBuffers(byteEx& block, byteEx& stored);
    // Keeps what a file leaves, each part unless enough of its kind are kept. Never raises.
    void Keep(CVFileHandle& host, std::unique_ptr<CCompAlgm>& decompressor, byteEx& block,
              byteEx& stored) noexcept;

private:
    struct BUFFERS {
        byteEx block, stored;
    };

    const int64_t _hostSize;
    std::mutex _lock;
    std::vector<CVFileHandle> _hosts;
    std::vector<std::unique_ptr<CCompAlgm>> _decompressors;
    std::vector<BUFFERS> _buffers;
    uint64_t _keptMemory = 0; // what _buffers hold
};

// A region of storedSize bytes can hold a file of size plain bytes in blocks of blockSize:
// compressed, its index (kCrVFileIndexEntrySize bytes a block) lies in it; plain, it is the
// file's bytes themselves. The loader holds every file of a table to it, and each file again.
inline constexpr uint32_t kCrVFileIndexEntrySize = 12;
inline bool CanRegionHoldFile(uint64_t size, uint64_t storedSize, uint32_t blockSize,
                              bool compressed) noexcept {
    if (blockSize == 0) return false;
    if (!compressed) return storedSize == size;
    const uint64_t blocks = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    return blocks <= storedSize / kCrVFileIndexEntrySize;
}

class CCrypVFile : public TVFile {
public:
    // The file at path in the volume: its region begins at regionStart in volumeFile (the
    // volume's host file, of which the file reads a clone of its own), holds storedSize bytes
    // and decodes to size plain bytes. decompressor is null when the volume does not compress,
    // decipherer (built for deciphering) when it has no cipher; the file owns both. The cipher
    // offset is where the region's key stream begins. spares, when given, are those of
    // volumeFile: a host clone and buffers left there are taken instead of new ones, and the
    // file leaves its own there when it goes. Reads the block index and loads the first block.
    CCrypVFile(const wstringEx& path, int64_t regionStart, int64_t size, int64_t storedSize,
               int64_t cipherOffset, CTimeStamp modified, const CVFileHandle& volumeFile,
               uint32_t blockSize, std::unique_ptr<CCompAlgm> decompressor,
               std::unique_ptr<CSymmetricCipher> decipherer = nullptr,
               std::shared_ptr<CCrypVFileSpares> spares = nullptr);
    ~CCrypVFile() noexcept(false) override;
    CCrypVFile(const CCrypVFile&) = delete;
    CCrypVFile& operator=(const CCrypVFile&) = delete;

    bool IsOpen() const override { return _host && _host->IsOpen(); }
    int32_t GetTypeId() const override { return kCrypVFileTypeId; }
    const char16_t* GetTypeName() const override { return u"Cryptographic Virtual File"; }
    // For the catalog "Summary" (any case): the subkey Summary of the tree, created when
    // missing, gets Type, Name, Path, Size, RealPath, RealSize, BlockSize and the names of
    // the compression method, the cipher and its mode ("Unknown" for none). Other catalogs
    // write nothing.
    void QueryInfo(const CFakeRegistry& info, const wstringEx& catalog) override;

    bool IsEOF() override { return Tell() >= GetSize(); }
    // Copies the bytes from the position on, as many as asked and the file holds, and
    // returns their count; fewer only at the end.
    uint32_t Read(void* buffer, uint32_t length) override;

    // Loads the block that holds the position. A position past the end is kept (Read then
    // gives nothing).
    void SeekBegin(const int64_t& offset) override;
    void SeekCurrent(const int64_t& delta) override;
    void SeekEnd(const int64_t& offset) override;
    int64_t Tell() override;
    int64_t GetSize() override { return _size; }

    // A reader of its own over the same region, at 0; the block index is shared, not read
    // again. The caller owns it.
    CCrypVFile* Clone() override;
    CTimeStamp GetTime() override { return _modified; }
    wstringEx GetPath() override { return _path; }
    // The host file's path on the disk.
    wstringEx GetRealPath() override { return _host->GetRealPath(); }
    // The region's size in the host file: the block index and the stored blocks.
    virtual int64_t GetRealSize() { return _storedSize; }
    // The loaded block, the stored bytes read for it and the block index.
    uint64_t GetHeldMemory() override;

private:
    // Where a block lies in the stored data (for a compressed region: from the end of its
    // index) and how many stored bytes it takes.
    struct BLOCK_ENTRY {
        uint64_t offset;
        uint32_t length;
    };
    using CBlockIndex = std::vector<BLOCK_ENTRY>;

    // A clone of source with host as its host file.
    CCrypVFile(const CCrypVFile& source, CVFileHandle host);

    void _CheckRegion();
    void _ReadIndex();
    // The region of a file of one block read whole: its index, and the stored block kept in
    // _stored for the block's first load. False, with nothing kept, when the host gives less:
    // reading the parts one by one then tells what is missing.
    bool _ReadWholeRegion();
    // Makes block k the loaded one; nothing when it is already.
    void _LoadBlock(uint64_t k);
    uint64_t _BlockCount() const;
    // The plain bytes block k decodes to; 0 past the last block.
    uint32_t _PlainLength(uint64_t k) const;
    // Where block k (one of the file's) lies in the stored data. crvfileExp 1004.
    BLOCK_ENTRY _StoredSpan(uint64_t k) const;
    void _ReadStored(uint64_t k, const BLOCK_ENTRY& span);
    // Turns the stored bytes of block k, which lie at offset in the stored data, into its
    // plain bytes.
    void _Decode(uint64_t k, uint64_t offset);
    // Deciphers the stored bytes of block k in place.
    void _Decipher(uint64_t k, uint64_t offset);
    // Up to n bytes of the host file from offset on, read until they have all come or the
    // host gives no more; returns how many came.
    uint64_t _ReadHost(int64_t offset, uint8_t* buffer, uint64_t n);

    const wstringEx _path;
    int64_t _regionStart; // past the block index, once read
    const int64_t _size;
    const int64_t _storedSize;
    const int64_t _cipherOffset;
    const CTimeStamp _modified;
    CVFileHandle _host;
    std::shared_ptr<const CBlockIndex> _index; // compressed regions only; never changed
    const uint32_t _blockSize;
    std::unique_ptr<CCompAlgm> _decompressor;
    std::unique_ptr<CSymmetricCipher> _decipherer;
    // Where the host file, the decompressor and the buffers go when the file does; may be null.
    const std::shared_ptr<CCrypVFileSpares> _spares;

    // The position state, under the lock. The position is kept apart from the loaded block
    // so that a block that fails to load leaves it where the caller put it.
    int64_t _position = 0;
    byteEx _block;            // the plain bytes of the loaded block
    byteEx _stored;           // the stored bytes of the block being loaded, reused
    bool _storedHeld = false; // _stored holds block 0's stored bytes, read with the index
    uint64_t _blockNo = 0;
    bool _loaded = false; // _block holds block _blockNo
    CRecursiveLock _lock;
};

} // namespace Dunmere::Crypto
