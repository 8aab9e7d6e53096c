#include "volume/crypvfile.h"

#include "volume/crypto/algmid.h"

#include "runtime/exceptions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Dunmere::Crypto {

namespace {

constexpr uint32_t kIndexEntrySize = kCrVFileIndexEntrySize;
// Index entries read with one host call.
constexpr uint32_t kIndexChunk = 1024;
// A region of one block up to this size is read with one host call, index and block.
constexpr int64_t kWholeRegionLimit = int64_t(1) << 20;

constexpr const char16_t* kExtractHead = u"CCrypVFile::_LoadBlock - error extract data";

// A failure of the host file is the file's own, with the same code and message.
template <class F>
decltype(auto) HostCall(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const fileExp& e) {
        throw crvfileExp(e.GetCode(), e.GetMessage());
    }
}

CVFileHandle CloneHost(TVFile& host) {
    return HostCall([&] { return CVFileHandle(host.Clone()); });
}

CVFileHandle SpareOrClone(const std::shared_ptr<CCrypVFileSpares>& spares, TVFile& host) {
    CVFileHandle spare = spares ? spares->TakeHost() : CVFileHandle();
    return spare ? spare : CloneHost(host);
}

wstringEx Decimal(int64_t value) {
    return wstringEx().AppendInt64(value);
}
wstringEx Decimal(uint64_t value) {
    return wstringEx().AppendUInt64(value);
}

uint64_t ReadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A position the caller's arithmetic cannot reach is the nearest one it can.
int64_t ClampedSum(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The last of kept, taken out of it; an empty T when there is none.
template <class T>
T TakeLast(std::vector<T>& kept) {
    if (kept.empty()) return T();
    T last = std::move(kept.back());
    kept.pop_back();
    return last;
}

} // namespace

// --- spares -------------------------------------------------------------------------------------

// Files of one volume open at once, each with its own parts: the one being written and the
// ones opened ahead of it.
constexpr size_t kKeptSpares = 8;
// Buffers kept hold at most this much, so that the blocks of a volume of large blocks are
// freed with their files instead of piling up here.
constexpr uint64_t kKeptBufferMemory = uint64_t(16) << 20;

uint64_t MemoryOf(const byteEx& block, const byteEx& stored) {
    return uint64_t(block.capacity()) + stored.capacity();
}

CCrypVFileSpares::CCrypVFileSpares(int64_t hostSize)
    : _hostSize(hostSize) {
    // room made once, so that keeping never allocates
    _hosts.reserve(kKeptSpares);
    _decompressors.reserve(kKeptSpares);
    _buffers.reserve(kKeptSpares);
}

CVFileHandle CCrypVFileSpares::TakeHost() {
    std::lock_guard<std::mutex> guard(_lock);
    return TakeLast(_hosts);
}

std::unique_ptr<CCompAlgm> CCrypVFileSpares::TakeDecompressor() {
    std::lock_guard<std::mutex> guard(_lock);
    return TakeLast(_decompressors);
}

void CCrypVFileSpares::TakeBuffers(byteEx& block, byteEx& stored) {
    std::lock_guard<std::mutex> guard(_lock);
    BUFFERS buffers = TakeLast(_buffers);
    _keptMemory -= MemoryOf(buffers.block, buffers.stored);
    block = std::move(buffers.block);
    stored = std::move(buffers.stored);
}

void CCrypVFileSpares::Keep(CVFileHandle& host, std::unique_ptr<CCompAlgm>& decompressor,
                            byteEx& block, byteEx& stored) noexcept {
    std::lock_guard<std::mutex> guard(_lock);
    if (host && _hosts.size() < kKeptSpares) _hosts.push_back(std::move(host));
    if (decompressor && _decompressors.size() < kKeptSpares)
        _decompressors.push_back(std::move(decompressor));
    const uint64_t memory = MemoryOf(block, stored);
    if (memory > 0 && _buffers.size() < kKeptSpares &&
        memory <= kKeptBufferMemory - _keptMemory) {
        _keptMemory += memory;
        _buffers.push_back({std::move(block), std::move(stored)});
    }
}

// --- construction -------------------------------------------------------------------------------

CCrypVFile::CCrypVFile(const wstringEx& path, int64_t regionStart, int64_t size, int64_t storedSize,
                       int64_t cipherOffset, CTimeStamp modified, const CVFileHandle& volumeFile,
                       uint32_t blockSize, std::unique_ptr<CCompAlgm> decompressor,
                       std::unique_ptr<CSymmetricCipher> decipherer,
                       std::shared_ptr<CCrypVFileSpares> spares)
    : _path(wstringEx(path).detach())
    , _regionStart(regionStart)
    , _size(size)
    , _storedSize(storedSize)
    , _cipherOffset(cipherOffset)
    , _modified(modified)
    , _host(SpareOrClone(spares, *volumeFile))
    , _blockSize(blockSize)
    , _decompressor(std::move(decompressor))
    , _decipherer(std::move(decipherer))
    , _spares(std::move(spares)) {
    if (_spares) _spares->TakeBuffers(_block, _stored);
    _CheckRegion();
    if (_decompressor) _ReadIndex();
    SeekBegin(0);
}

CCrypVFile::CCrypVFile(const CCrypVFile& source, CVFileHandle host)
    : _path(source._path)
    , _regionStart(source._regionStart)
    , _size(source._size)
    , _storedSize(source._storedSize)
    , _cipherOffset(source._cipherOffset)
    , _modified(source._modified)
    , _host(std::move(host))
    , _index(source._index)
    , _blockSize(source._blockSize)
    , _decompressor(source._decompressor ? source._decompressor->Clone() : nullptr)
    , _decipherer(source._decipherer ? source._decipherer->Clone() : nullptr)
    , _spares(source._spares) {
    SeekBegin(0);
}

CCrypVFile::~CCrypVFile() noexcept(false) {
    if (_spares) _spares->Keep(_host, _decompressor, _block, _stored);
}

CCrypVFile* CCrypVFile::Clone() {
    CVFileHandle host;
    {
        CLockGuard guard(_lock); // the host is busy while this file reads
        host = CloneHost(*_host);
    }
    return new CCrypVFile(*this, std::move(host));
}

// The sizes come from the volume's table, which is outside data: what cannot be a file in the
// host is refused before anything is reserved for it.
void CCrypVFile::_CheckRegion() {
    bool sound = _blockSize > 0 && _regionStart >= 0 && _size >= 0 && _storedSize >= 0;
    if (sound) {
        int64_t hostSize =
            _spares ? _spares->GetHostSize() : HostCall([&] { return _host->GetSize(); });
        sound = _regionStart <= hostSize && _storedSize <= hostSize - _regionStart;
    }
    sound = sound && CanRegionHoldFile(uint64_t(_size), uint64_t(_storedSize), _blockSize,
                                       _decompressor != nullptr);
    if (sound) return;
    CExpMessage message(u"CCrypVFile::CCrypVFile - invalid file region");
    message.Detail(u"  region start = ", Decimal(_regionStart))
        .Detail(u"  size         = ", Decimal(_size))
        .Detail(u"  stored size  = ", Decimal(_storedSize))
        .Detail(u"  block size   = ", _blockSize);
    throw crvfileExp(1003, message.Text());
}

void CCrypVFile::_ReadIndex() {
    uint64_t n = _BlockCount(); // bounded by the host's size (_CheckRegion)
    if (n == 1 && _storedSize <= kWholeRegionLimit && _ReadWholeRegion()) return;
    auto index = std::make_shared<CBlockIndex>();
    index->reserve(size_t(n));
    uint8_t chunk[kIndexChunk * kIndexEntrySize];
    while (index->size() < n) {
        uint64_t want = std::min<uint64_t>(n - index->size(), kIndexChunk) * kIndexEntrySize;
        uint64_t got =
            _ReadHost(_regionStart + int64_t(index->size() * kIndexEntrySize), chunk, want);
        if (got < want) {
            uint64_t read = index->size() * kIndexEntrySize + got;
            CExpMessage message(u"CCrypVFile::CCrypVFile - block index cut short");
            message.Detail(u"  index size = ", Decimal(n * kIndexEntrySize))
                .Detail(u"  read       = ", Decimal(read));
            throw crvfileExp(1005, message.Text());
        }
        for (const uint8_t* p = chunk; p < chunk + want; p += kIndexEntrySize)
            index->push_back({ReadLe(p, 8), uint32_t(ReadLe(p + 8, 4))});
    }
    _index = std::move(index);
    _regionStart += int64_t(n * kIndexEntrySize);
}

bool CCrypVFile::_ReadWholeRegion() {
    const uint32_t size = uint32_t(_storedSize); // at least its index entry (_CheckRegion)
    _stored.clear();
    _stored.reserve(size);
    uint8_t* bytes = _stored.writable();
    if (_ReadHost(_regionStart, bytes, size) < size) return false;
    const BLOCK_ENTRY span{ReadLe(bytes, 8), uint32_t(ReadLe(bytes + 8, 4))};
    _index = std::make_shared<const CBlockIndex>(1, span);
    _regionStart += kIndexEntrySize;
    // a block outside the region is refused when it is loaded, as any other
    const uint64_t data = size - kIndexEntrySize;
    if (span.offset > data || span.length > data - span.offset) return true;
    std::memmove(bytes, bytes + kIndexEntrySize + span.offset, span.length);
    _stored.set_size(span.length);
    _storedHeld = true;
    return true;
}

// --- blocks -------------------------------------------------------------------------------------

uint64_t CCrypVFile::_BlockCount() const {
    uint64_t size = uint64_t(_size);
    return size / _blockSize + (size % _blockSize != 0 ? 1 : 0);
}

uint32_t CCrypVFile::_PlainLength(uint64_t k) const {
    if (k >= _BlockCount()) return 0;
    return uint32_t(std::min<uint64_t>(_blockSize, uint64_t(_size) - k * _blockSize));
}

CCrypVFile::BLOCK_ENTRY CCrypVFile::_StoredSpan(uint64_t k) const {
    // without an index, the region holds the plain bytes themselves
    if (!_index) return {k * _blockSize, _PlainLength(k)};
    BLOCK_ENTRY span = (*_index)[size_t(k)];
    uint64_t data = uint64_t(_storedSize) - _index->size() * kIndexEntrySize;
    if (span.offset <= data && span.length <= data - span.offset) return span;
    CExpMessage message(u"CCrypVFile::_LoadBlock - block outside the file region");
    message.Detail(u"  block  = ", Decimal(k))
        .Detail(u"  offset = ", Decimal(span.offset))
        .Detail(u"  length = ", span.length);
    throw crvfileExp(1004, message.Text());
}

void CCrypVFile::_LoadBlock(uint64_t k) {
    if (_loaded && _blockNo == k) return;
    // whatever fails below leaves no block loaded, so the next access tries again
    _loaded = false;
    _blockNo = k;
    _block.clear();
    uint32_t plain = _PlainLength(k);
    if (plain > 0) {
        BLOCK_ENTRY span = _StoredSpan(k);
        _ReadStored(k, span);
        _Decode(k, span.offset);
        // Read counts on every block holding exactly its share of the file
        if (_block.size() != plain) {
            wstringEx cause(u"CCrypVFile::_LoadBlock - the block decodes to ");
            cause.AppendUInt(_block.size()).append(u" bytes instead of ").AppendUInt(plain);
            _block.clear();
            CExpMessage message(kExtractHead);
            throw crvfileExp(1002, message.Detail(u"  block = ", Decimal(k)).Wrap(cause).Text());
        }
    }
    _loaded = true;
}

void CCrypVFile::_ReadStored(uint64_t k, const BLOCK_ENTRY& span) {
    if (std::exchange(_storedHeld, false) && k == 0) return; // read with the index
    _stored.clear();
    _stored.reserve(span.length);
    uint64_t got = _ReadHost(_regionStart + int64_t(span.offset), _stored.writable(), span.length);
    _stored.set_size(uint32_t(got));
    if (got == span.length) return;
    CExpMessage message(u"CCrypVFile::_LoadBlock - stored block cut short");
    message.Detail(u"  block  = ", Decimal(k))
        .Detail(u"  stored = ", span.length)
        .Detail(u"  read   = ", Decimal(got));
    throw crvfileExp(1005, message.Text());
}

// The stored bytes are what the volume made of the plain block: compressed, then enciphered.
void CCrypVFile::_Decode(uint64_t k, uint64_t offset) {
    if (_decipherer) _Decipher(k, offset);
    if (!_decompressor) {
        std::swap(_block, _stored); // both buffers are kept for the next block
        return;
    }
    try {
        // a block decodes to its share of the file: decoding stops past it
        _decompressor->ExtractWhole(_block, _stored.data(), _stored.size(), _PlainLength(k));
    } catch (const crcompExp& e) {
        _block.clear();
        CExpMessage message(kExtractHead);
        throw crvfileExp(1002, message.Detail(u"  block = ", Decimal(k)).Wrap(e).Text());
    }
}

void CCrypVFile::_Decipher(uint64_t k, uint64_t offset) {
    try {
        if (_decipherer->IsRandomAccess()) {
            // the region's key stream, so that no two regions share one
            _decipherer->SeekDecryptor(uint64_t(_cipherOffset) + offset);
            _decipherer->IterDecrypt(_stored, _stored.data(), _stored.size());
        } else {
            _decipherer->Decrypt(_stored, _stored.data(), _stored.size());
        }
    } catch (const crsymmExp& e) {
        _stored.clear();
        CExpMessage message(u"CCrypVFile::_LoadBlock - cryptographic error");
        throw crvfileExp(1001, message.Detail(u"  block = ", Decimal(k)).Wrap(e).Text());
    }
}

uint64_t CCrypVFile::_ReadHost(int64_t offset, uint8_t* buffer, uint64_t n) {
    uint64_t got = 0;
    while (got < n) {
        uint32_t ask = uint32_t(std::min<uint64_t>(n - got, UINT32_MAX));
        uint32_t r =
            HostCall([&] { return _host->ReadAt(offset + int64_t(got), buffer + got, ask); });
        if (r == 0) break; // the host has no more
        got += std::min(r, ask);
    }
    return got;
}

// --- reading and seeking ------------------------------------------------------------------------

uint32_t CCrypVFile::Read(void* buffer, uint32_t length) {
    CLockGuard guard(_lock);
    int64_t left = _size - _position;
    uint32_t n = left > 0 ? uint32_t(std::min<int64_t>(length, left)) : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        _LoadBlock(uint64_t(_position) / _blockSize);
        // the position lies inside the file, so its block holds it: each turn copies a byte
        // at least
        uint32_t at = uint32_t(uint64_t(_position) % _blockSize);
        uint32_t k = std::min(n - done, _block.size() - at);
        std::memcpy(out + done, _block.data() + at, k);
        done += k;
        _position += k;
    }
    return n;
}

void CCrypVFile::SeekBegin(const int64_t& offset) {
    CLockGuard guard(_lock);
    if (offset < 0) {
        CExpMessage message(u"CCrypVFile::SeekBegin - seek over the file start");
        throw crvfileExp(13, message.Detail(u"  seek offset = ", Decimal(offset)).Text());
    }
    _position = offset;
    _LoadBlock(uint64_t(offset) / _blockSize);
}

void CCrypVFile::SeekCurrent(const int64_t& delta) {
    CLockGuard guard(_lock);
    SeekBegin(ClampedSum(_position, delta));
}

void CCrypVFile::SeekEnd(const int64_t& offset) {
    SeekBegin(ClampedSum(_size, offset));
}

int64_t CCrypVFile::Tell() {
    CLockGuard guard(_lock);
    return _position;
}

uint64_t CCrypVFile::GetHeldMemory() {
    CLockGuard guard(_lock);
    const uint64_t index = _index ? _index->capacity() * sizeof(BLOCK_ENTRY) : 0;
    return uint64_t(_block.capacity()) + _stored.capacity() + index;
}

// --- information --------------------------------------------------------------------------------

void CCrypVFile::QueryInfo(const CFakeRegistry& info, const wstringEx& catalog) {
    if (!IsOpen()) throw vfileExp(1, u"CCrypVFile::QueryInfo - invalid obj"_wx);
    if (!catalog.EqualsNoCase(u"Summary"_wx)) return;
    auto failure = [&](const char16_t* head, const dunmereExp& e) {
        return CExpMessage(head).Detail(u"  catalog = ", catalog).Wrap(e).Text();
    };
    auto name = [](const char16_t* text) { return wstringEx::FromLiteral(text); };
    try {
        CFakeRegistry tree = info;
        CFakeRegistry summary = tree.GainSubkey(u"Summary"_wx);
        summary.WriteValue(u"Type"_wx, uint32_t(GetTypeId()));
        summary.WriteValue(u"Name"_wx, name(GetTypeName()), false);
        summary.WriteValue(u"Path"_wx, GetPath(), false);
        summary.WriteValue(u"Size"_wx, uint64_t(GetSize()));
        summary.WriteValue(u"RealPath"_wx, GetRealPath(), false);
        summary.WriteValue(u"RealSize"_wx, uint64_t(GetRealSize()));
        summary.WriteValue(u"BlockSize"_wx, _blockSize);
        uint32_t comp = _decompressor ? _decompressor->GetCompId() : kNoAlgorithm;
        summary.WriteValue(u"CompAlgm"_wx, name(CompAlgmName(comp)), false);
        uint32_t cipher = _decipherer ? _decipherer->GetCipherId() : kNoAlgorithm;
        uint32_t mode = _decipherer ? _decipherer->GetModeId() : kNoAlgorithm;
        summary.WriteValue(u"CipherAlgm"_wx, name(CipherAlgmName(cipher)), false);
        summary.WriteValue(u"CipherMode"_wx, name(CipherModeName(mode)), false);
    } catch (const regExp& e) {
        throw vfileExp(35,
                       failure(u"CCrypVFile::QueryInfo - failed query infomation, fmt error", e));
    } catch (const fileExp& e) {
        throw vfileExp(e.GetCode(),
                       failure(u"CCrypVFile::QueryInfo - failed query infomation, io error", e));
    }
}

} // namespace Dunmere::Crypto
