// CCompAlgm turns the compressed blocks of a volume back into plain bytes, for one of the
// compression ids of volume/crypto/algmid.h. One call decodes one complete unit:
//   1 GZIP   one gzip member;
//   2 ZLIB   one zlib stream;
//   3 LZ4    an LZ4 block followed by its plain size as u32 little-endian (runtime/lz4blob.h);
//   4 BZip2  a bzip2 stream followed by its plain size as u32 little-endian.
// A gzip or zlib unit may stop at a flush point (an empty stored block, 00 00 FF FF) without
// the final block and the checksum, as the volumes store their blocks: it then decodes in full
// and nothing is checked. A unit that has the final block gets its checksum checked. A zlib
// unit whose header declares a window other than the packer's 32 KiB is refused before anything
// of it is decoded, as a damaged header ("ZlibDecompressor: header decoding error").
//
// A caller that knows how large a unit's plain bytes can be gives that bound: decoding stops as
// soon as the output passes it, so a unit made to inflate far beyond (a decompression bomb)
// costs no more time and memory than the bound. Past the bound, gzip and zlib fail as damaged
// data of the library (INVALID_DATA_FORMAT), LZ4 and bzip2 as a blob whose size does not fit.
//
// The system only extracts; nothing here compresses. Failures raise crcompExp: -3 unknown id,
// -5 no extracter, 1 empty bzip2 input, 4 invalid LZ4 blob, 6 bzip2 failure, and the library's
// error type (0 to 6) for gzip and zlib failures. After a failure out holds nothing and the
// wrapper stays usable.
#pragma once

#include "runtime/strings.h"

#include <bzlib.h>

#include <cstdint>
#include <memory>

namespace CryptoPP {
class BufferedTransformation;
class Inflator;
} // namespace CryptoPP

namespace Dunmere::Crypto {

// No bound on a unit's plain bytes but what a buffer holds.
inline constexpr uint32_t kNoPlainLimit = UINT32_MAX - 1;

class CZlibInflater;

class CCompAlgm {
public:
    explicit CCompAlgm(uint32_t compId);
    // A failure while deleting the library's extracter is raised only when no other exception
    // is unwinding.
    ~CCompAlgm() noexcept(false);
    CCompAlgm(const CCompAlgm&) = delete;
    CCompAlgm& operator=(const CCompAlgm&) = delete;

    // Ready for a new unit (gzip and zlib; the others keep no state between calls).
    void ResetExtracter();
    // out becomes the plain bytes of the compressed bytes at data, which must be no more than
    // maxPlain. Extract is what callers use; IterExtract alone continues the unit the extracter
    // has begun.
    void IterExtract(byteEx& out, const void* data, uint32_t length,
                     uint32_t maxPlain = kNoPlainLimit);
    void Extract(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain = kNoPlainLimit);
    // Extract of a unit that no IterExtract continues, as a volume's block is, with its bound: a
    // zlib unit is decoded by zlib's own inflater, three times as fast, when that decodes it
    // soundly to its end. Any other unit goes to the library, so that damaged units fail as they
    // fail there: the same bytes or the same failure as Extract.
    void ExtractWhole(byteEx& out, const void* data, uint32_t length,
                      uint32_t maxPlain = kNoPlainLimit);

    // The deflate level a compressing direction would use; extraction ignores it.
    void SetCompressLevel(int32_t level) noexcept { _level = level; }

    uint32_t GetCompId() const noexcept { return _compId; }

    // A new wrapper of the same id and level with an extracter of its own; the caller owns it.
    CCompAlgm* Clone() const;

private:
    void _ResetAlgorithm();
    void _Inflate(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain);

    uint32_t _compId;
    CryptoPP::Inflator* _extracter = nullptr; // ids 1 and 2
    std::unique_ptr<CZlibInflater> _inflater;  // id 2, for ExtractWhole; made at its first call
    std::unique_ptr<bz_stream> _bzStream;     // id 4, initialised afresh by every call
    int32_t _level = 6;                       // the deflate default
};

// Holds a bzip2 stream initialised for decompression for as long as it lives. crcompExp 6 when
// the library cannot initialise it.
class CBz2DecompSentry {
public:
    explicit CBz2DecompSentry(bz_stream& stream);
    ~CBz2DecompSentry();
    CBz2DecompSentry(const CBz2DecompSentry&) = delete;
    CBz2DecompSentry& operator=(const CBz2DecompSentry&) = delete;

private:
    bz_stream& _stream;
};

// One complete bzip2 extraction of a stream followed by its plain size (u32 little-endian):
// the stream must end exactly when the plain size is reached. crcompExp 1 for input shorter
// than the size field, 6 for damaged data, a size that does not match or one beyond what the
// stream could hold.
void bz2DecompByteEx(bz_stream& stream, byteEx& out, const void* data, uint32_t length);

// Deletes one of the library's (de)compressors.
void zipDestroyImp(CryptoPP::BufferedTransformation* object);

} // namespace Dunmere::Crypto
