#include "volume/crypto/compress.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/libfailure.h"

#include "runtime/lz4blob.h"

#include <crypto++/filters.h>
#include <crypto++/gzip.h>
#include <crypto++/adler32.h>
#include <crypto++/zlib.h>

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace Dunmere::Crypto {

namespace {

// --- bounds on the plain size of a bzip2 stream ----------------------------------------------

// What one bzip2 block can decode to. Its sorted block holds at most 900000 bytes (the decoder
// refuses more), and the run-length stage undone on output turns at most every 5 of them (four
// equal bytes and a repeat count up to 255) into 259 bytes.
constexpr uint64_t kBz2MaxBlockPlain = 900000 / 5 * 259;
// The fewest bits a block takes in the stream: 48 magic, 32 CRC, 1 randomised, 24 origin,
// 16 + 16 symbol map (one range at least), 3 table count, 15 selector count, 1 selector,
// 2 tables of 5 + 1 bit for each of at least 3 symbols, and 1 for the end-of-block code.
constexpr uint64_t kBz2MinBlockBits = 48 + 32 + 1 + 24 + 32 + 3 + 15 + 1 + 2 * (5 + 3) + 1;
// A plain size no caller needs: the volume table is some tens of KiB, a file block its
// volume's block size (512 KiB in the system's volume).
constexpr uint64_t kBz2MaxPlain = 256u << 20;

// Whether n stream bytes could decode to plain bytes: at most n * 8 / kBz2MinBlockBits blocks
// fit in them, and no caller asks for more than kBz2MaxPlain. Checked before anything is
// reserved for a size that came with the data.
bool Bz2PlainSizeFits(uint64_t plain, uint64_t n) {
    return plain <= kBz2MaxPlain && plain <= n * 8 / kBz2MinBlockBits * kBz2MaxBlockPlain;
}

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The plain size an LZ4 or bzip2 blob gives in its trailer; 0 when it has none.
uint32_t TrailerSize(const void* data, uint32_t length) {
    return length < 4 ? 0 : ReadLe32(static_cast<const uint8_t*>(data) + length - 4);
}

constexpr const char16_t* kBz2Failed =
    u"bz2DecompByteEx - failed decompress data with the bz2 stream";

[[noreturn]] void RaiseBz2(const char16_t* head, int result) {
    throw crcompExp(6, CExpMessage(head).Detail(u"  error number = ", int32_t(result)).Text());
}

// --- the sink of the gzip and zlib extracters -------------------------------------------------

// Appends what the extracter puts out to a byte buffer, up to a bound. The extracter hands its
// output over a window at a time while it decodes, so a unit that passes the bound is stopped
// there, not once it is decoded whole.
class CByteExSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    CByteExSink(byteEx& out, uint32_t maxPlain)
        : _out(out)
        , _maxPlain(maxPlain) {}

    size_t Put2(const CryptoPP::byte* data, size_t length, int, bool) override {
        // A buffer never holds 4 GiB; a stream that inflates that far is refused here.
        if (length > UINT32_MAX - 1 - _out.size())
            throw CAllocFailure("basic_buffer::__realloc - failed reallocating memory");
        if (length > _maxPlain - std::min(_out.size(), _maxPlain))
            throw CryptoPP::Exception(CryptoPP::Exception::INVALID_DATA_FORMAT,
                                      "Inflator: output beyond the plain size of the unit");
        _out.append(data, uint32_t(length));
        return 0;
    }

private:
    byteEx& _out;
    uint32_t _maxPlain;
};

// A sink appending to out is attached to the extracter while this lives, and taken off (and
// deleted) however the extraction ends: a sink left behind would outlive its buffer and refuse
// the next reset.
class CSinkGuard {
public:
    CSinkGuard(CryptoPP::Inflator& extracter, byteEx& out, uint32_t maxPlain)
        : _extracter(extracter) {
        _extracter.Detach(new CByteExSink(out, maxPlain)); // replaces any earlier attachment
    }
    ~CSinkGuard() { _extracter.Detach(); }
    CSinkGuard(const CSinkGuard&) = delete;
    CSinkGuard& operator=(const CSinkGuard&) = delete;

private:
    CryptoPP::Inflator& _extracter;
};

} // namespace

// --- zlib's own inflater ----------------------------------------------------------------------

// zlib's inflater over a whole unit: it decodes a volume's blocks in a third of the library's
// time. It serves only units that it decodes soundly to their end within the bound, so that
// every other unit, a damaged one above all, goes to the library and fails as it fails there.
class CZlibInflater {
public:
    CZlibInflater() { _ready = inflateInit(&_stream) == Z_OK; }
    ~CZlibInflater() {
        if (_ready) inflateEnd(&_stream);
    }
    CZlibInflater(const CZlibInflater&) = delete;
    CZlibInflater& operator=(const CZlibInflater&) = delete;

    // True when out holds the unit's plain bytes: the unit stops at a block's end (a flush point)
    // with nothing left over, or ends with its final block and a good Adler-32, and its plain
    // bytes are no more than maxPlain. Otherwise out holds nothing of use.
    bool Inflate(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain) {
        if (!_ready || inflateReset(&_stream) != Z_OK) return false;
        out.clear();
        out.reserve(std::max<uint32_t>(maxPlain, 1));
        _stream.next_in = static_cast<Bytef*>(const_cast<void*>(data)); // only read
        _stream.avail_in = length;
        _stream.next_out = out.writable();
        _stream.avail_out = maxPlain;
        const int result = inflate(&_stream, Z_SYNC_FLUSH);
        const bool whole = _stream.avail_in == 0 &&
                           (result == Z_STREAM_END || (result == Z_OK && _stream.data_type == kAtBlockEnd));
        if (!whole) return false;
        out.set_size(maxPlain - _stream.avail_out);
        return true;
    }

private:
    // zlib's data_type between two blocks, with no bits of the next one taken and the final
    // block not begun: nothing is held back, as at a flush point.
    static constexpr int kAtBlockEnd = 128;

    z_stream _stream{};
    bool _ready = false;
};

namespace {

// --- the zlib extracter ----------------------------------------------------------------------

// The window field (CINFO) of the zlib header the packer writes: 32 KiB. The library decodes a
// unit declaring a smaller window into a window of that size, which it then reads past; zlib
// decodes the same unit soundly. Either decoder is handed only units of this window, so both
// decode them alike.
constexpr uint8_t kPackerWindowField = 7;
constexpr unsigned kPackerLog2Window = 8 + kPackerWindowField;

// The unit begins with a header that declares the packer's window.
bool DeclaresPackerWindow(const void* data, uint32_t length) {
    return length > 0 && *static_cast<const uint8_t*>(data) >> 4 == kPackerWindowField;
}

// The library's zlib decompressor, but for when it sums the output. The system's units stop at
// a flush point and carry no Adler-32, so summing every byte as it comes out only costs (a
// fifth of the time that comparing a volume with the disk takes). A unit that does end with
// its final block and the trailer has it kept here and checked over what the unit decoded to
// once it is decoded, by the library's sum and with its failure.
class CZlibExtracter : public CryptoPP::ZlibDecompressor {
public:
    CZlibExtracter()
        : ZlibDecompressor(nullptr, false, -1) {}

    void IsolatedInitialize(const CryptoPP::NameValuePairs& parameters) override {
        ZlibDecompressor::IsolatedInitialize(parameters);
        _hasTrailer = false; // a unit cut short by a failure left its trailer
    }

    // Raises the library's checksum failure when the unit decoded to plain ended with a trailer
    // that does not sum it. Forgets the trailer either way.
    void CheckTrailer(const byteEx& plain) {
        if (!std::exchange(_hasTrailer, false)) return;
        CryptoPP::Adler32 sum;
        sum.Update(plain.data(), plain.size());
        if (!sum.Verify(_trailer)) throw Adler32Err();
    }

private:
    // The library's header checks in the library's order, with its failures; then a window
    // other than the packer's fails as a header the library cannot decode.
    void ProcessPrestreamHeader() override {
        CryptoPP::byte cmf = 0, flags = 0;
        if (!m_inQueue.Get(cmf) || !m_inQueue.Get(flags)) throw HeaderErr();
        if ((unsigned(cmf) * 256 + flags) % 31 != 0) throw HeaderErr();
        if ((cmf & 0x0F) != kDeflateMethod) throw UnsupportedAlgorithm();
        if (flags & kPresetDictionary) throw UnsupportedPresetDictionary();
        if (cmf >> 4 != kPackerWindowField) throw HeaderErr();
    }
    unsigned int GetLog2WindowSize() const override { return kPackerLog2Window; }
    void ProcessDecompressedData(const CryptoPP::byte* data, size_t length) override {
        AttachedTransformation()->Put(data, length);
    }
    void ProcessPoststreamTail() override {
        if (m_inQueue.Get(_trailer, sizeof(_trailer)) != sizeof(_trailer)) throw Adler32Err();
        _hasTrailer = true;
    }

    static constexpr CryptoPP::byte kDeflateMethod = 8;
    static constexpr CryptoPP::byte kPresetDictionary = 0x20;

    CryptoPP::byte _trailer[4] = {};
    bool _hasTrailer = false;
};

} // namespace

// --- CCompAlgm ----------------------------------------------------------------------------------

CCompAlgm::CCompAlgm(uint32_t compId)
    : _compId(compId) {
    _ResetAlgorithm();
}

CCompAlgm::~CCompAlgm() noexcept(false) {
    zipDestroyImp(std::exchange(_extracter, nullptr));
}

void CCompAlgm::_ResetAlgorithm() {
    try {
        switch (_compId) {
        case kCompGzip:
            _extracter = new CryptoPP::Gunzip(nullptr, false, -1);
            return;
        case kCompZlib:
            _extracter = new CZlibExtracter();
            return;
        case kCompLz4:
            return;
        case kCompBzip2:
            _bzStream = std::make_unique<bz_stream>();
            return;
        }
    } catch (const CryptoPP::Exception& e) {
        RaiseLibFailure<crcompExp>(u"CCompAlgm::__ResetAlgorithm - error create compressor", e);
    }
    throw crcompExp(-3, u"CCompAlgm::__ResetAlgorithm - Unknown Compress Algorithm");
}

void CCompAlgm::ResetExtracter() {
    if (_compId != kCompGzip && _compId != kCompZlib) return;
    if (!_extracter) throw crcompExp(-5, u"CCompAlgm::ResetExtracter - invalid extracter");
    try {
        _extracter->Initialize();
    } catch (const CryptoPP::Exception& e) {
        RaiseLibFailure<crcompExp>(u"CCompAlgm::ResetExtracter - error reset extracter", e);
    }
}

void CCompAlgm::IterExtract(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain) {
    out.clear();
    // the trailers say what a blob decodes to, so one beyond the bound is refused unread
    const bool fits = TrailerSize(data, length) <= maxPlain;
    switch (_compId) {
    case kCompLz4:
        if (!fits || !Lz4DecompByteEx(out, data, length))
            throw crcompExp(4, u"CCompAlgm::IterExtract - failed extract data using lz4");
        return;
    case kCompBzip2:
        if (!fits) RaiseBz2(kBz2Failed, BZ_DATA_ERROR);
        bz2DecompByteEx(*_bzStream, out, data, length);
        return;
    default:
        _Inflate(out, data, length, maxPlain);
    }
}

void CCompAlgm::_Inflate(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain) {
    try {
        CSinkGuard sink(*_extracter, out, maxPlain);
        // Never ended as a message: the hard flush decodes up to the last flush point, and
        // the next unit begins with a reset.
        _extracter->Put2(static_cast<const CryptoPP::byte*>(data), length, 0, true);
        _extracter->Flush(true, -1, true);
        if (_compId == kCompZlib) static_cast<CZlibExtracter*>(_extracter)->CheckTrailer(out);
    } catch (const CryptoPP::Exception& e) {
        out.clear();
        RaiseLibFailure<crcompExp>(u"CCompAlgm::IterExtract - extraction error", e);
    } catch (...) {
        out.clear();
        throw;
    }
}

void CCompAlgm::Extract(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain) {
    ResetExtracter();
    IterExtract(out, data, length, maxPlain);
}

void CCompAlgm::ExtractWhole(byteEx& out, const void* data, uint32_t length, uint32_t maxPlain) {
    // A bound is what zlib's output needs room for; the volume's blocks have theirs.
    if (_compId == kCompZlib && maxPlain != kNoPlainLimit && DeclaresPackerWindow(data, length)) {
        if (!_inflater) _inflater = std::make_unique<CZlibInflater>();
        if (_inflater->Inflate(out, data, length, maxPlain)) return;
    }
    Extract(out, data, length, maxPlain);
}

CCompAlgm* CCompAlgm::Clone() const {
    auto* clone = new CCompAlgm(_compId);
    clone->_level = _level;
    return clone;
}

// --- bzip2 ------------------------------------------------------------------------------------

CBz2DecompSentry::CBz2DecompSentry(bz_stream& stream)
    : _stream(stream) {
    _stream = bz_stream{}; // default allocator, no opaque value
    int result = BZ2_bzDecompressInit(&_stream, 0, 0);
    if (result != BZ_OK) RaiseBz2(u"CBz2DecompSentry - failed init the bz2 stream", result);
}

CBz2DecompSentry::~CBz2DecompSentry() {
    BZ2_bzDecompressEnd(&_stream);
}

void bz2DecompByteEx(bz_stream& stream, byteEx& out, const void* data, uint32_t length) {
    CBz2DecompSentry sentry(stream);
    out.clear();
    if (length < 4) throw crcompExp(1, u"bz2DecompByteEx - nothing to extract");
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t packed = length - 4;
    uint32_t plain = ReadLe32(bytes + packed);
    if (!Bz2PlainSizeFits(plain, packed)) RaiseBz2(kBz2Failed, BZ_DATA_ERROR);

    out.reserve(plain);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    stream.avail_in = packed;
    stream.next_out = reinterpret_cast<char*>(out.writable());
    stream.avail_out = plain;
    int result = BZ2_bzDecompress(&stream);
    // The stream must end exactly where the room does: BZ_OK with the room used up would
    // take a stream that goes on past the size it announced.
    if (result != BZ_STREAM_END || stream.avail_out != 0) RaiseBz2(kBz2Failed, result);
    out.set_size(plain);
}

void zipDestroyImp(CryptoPP::BufferedTransformation* object) {
    LibCheckedDelete<crcompExp>(object, u"zipDestroyImp - error destroy (de)compressor");
}

} // namespace Dunmere::Crypto
