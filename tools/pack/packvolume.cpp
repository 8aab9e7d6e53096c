#include "tools/pack/packvolume.h"

#include "tools/pack/blockcomp.h"

#include "system/dir.h"
#include "system/replacefile.h"
#include "system/stream.h"

#include "volume/appnames.h"
#include "volume/crypto/cipher.h"
#include "volume/crypto/hash.h"
#include "volume/crypto/keyderive.h"
#include "volume/crypvvol.h"
#include "volume/vvolume.h"

#include "platform/file.h"
#include "platform/filename.h"
#include "platform/fs.h"
#include "platform/syserror.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace Dunmere::Tools {

namespace {

using namespace Dunmere::Crypto;

constexpr SYS_ERROR_KEYS kPackErrorKeys{u"  sys error  = ", u"  error desc = "};

// A record chain holds kMaxRecordNesting keys: the root, the entries below it, and one more
// for the meta data of the deepest file.
constexpr uint32_t kMaxDepth = kMaxRecordNesting - 2;


constexpr uint32_t kTypeDir = 1;
constexpr uint32_t kTypeFile = 2;

// Header field offsets.
constexpr uint32_t kDigestOffset = 30;
constexpr uint32_t kTableOffsetField = 78;
constexpr uint32_t kDigestSize = 48;

void StoreLe(uint8_t* p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

wstringEx PathText(const std::string& native) {
    return IMPL::FromNativePath(native);
}

[[noreturn]] void ThrowNotRead(const std::string& native, const dunmereExp& cause) {
    throw packExp(6, CExpMessage(u"CVolumePacker::_PackFile - file not read")
                         .Detail(u"  file = ", PathText(native))
                         .Wrap(cause)
                         .Text());
}

packExp NotWritten(const char16_t* head, const wstringEx& target, const dunmereExp& cause) {
    return packExp(11, CExpMessage(head).Detail(u"  file = ", target).Wrap(cause).Text());
}

// A name goes into the table as UTF-8 text, so one whose bytes are no UTF-8 would come out
// under another name.
bool IsUtf8(const std::string& native, const wstringEx& name) {
    std::u16string strict;
    Platform::AppendUtf8ToUtf16(native.data(), native.size(), strict);
    return std::u16string_view(name.data(), name.size()) == strict;
}

// The readers' own rule, so that nothing is packed that extraction would refuse.
void CheckName(const std::string& native, const wstringEx& name, const std::string& folder) {
    if (IMPL::IsSafeEntryName(name) && IsUtf8(native, name)) return;
    throw packExp(4, CExpMessage(u"CVolumePacker::_ScanFolder - name not allowed in a volume")
                         .Detail(u"  folder = ", PathText(folder))
                         .Detail(u"  name   = ", name)
                         .Text());
}

// Fills buffer with the next n bytes of the file. packExp 6, 7.
void ReadBlock(CSysFile& in, byteEx& buffer, uint32_t n, const std::string& native) {
    buffer.clear();
    buffer.reserve(std::max<uint32_t>(n, 1));
    uint32_t done = 0;
    try {
        done = ReadFully(in, buffer.writable(), n);
    } catch (const sysfileExp& e) {
        ThrowNotRead(native, e);
    }
    buffer.set_size(done);
    if (done == n) return;
    throw packExp(7, CExpMessage(u"CVolumePacker::_PackFile - file changed while packed")
                         .Detail(u"  file = ", PathText(native))
                         .Text());
}

} // namespace

// --- checking the tree -------------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowBadOption(const char16_t* head, const char16_t* key, uint32_t value,
                                 const dunmereExp* cause = nullptr) {
    CExpMessage message(head);
    message.Detail(key, int32_t(value));
    if (cause) message.Wrap(*cause);
    throw packExp(1, message.Text());
}

// The cipher, its mode and the stretching, checked by building what the packing will use.
void CheckCipherOptions(const PACK_OPTIONS& options) {
    constexpr const char16_t* kHead = u"CVolumePacker::CVolumePacker - cipher refused";
    const uint32_t family = CipherFamily(options.cipherAlgm);
    if (family >= kCipherAes && family <= kCipherSerpent && options.cipherMode > kModeEcb)
        ThrowBadOption(u"CVolumePacker::CVolumePacker - unknown cipher mode", u"  mode = ",
                       options.cipherMode);
    // the loader refuses these: uncompressed blocks must keep their length
    if (options.compAlgm == kNoAlgorithm && IsPaddingCipher(options.cipherAlgm, options.cipherMode))
        ThrowBadOption(u"CVolumePacker::CVolumePacker - the cipher mode pads: it needs compression",
                       u"  mode = ", options.cipherMode);
    if (options.stretchRounds > kMaxKeyStretchRounds)
        ThrowBadOption(u"CVolumePacker::CVolumePacker - too many stretching rounds", u"  rounds = ",
                       options.stretchRounds);
    try {
        if (options.stretchHash != kNoAlgorithm) CHashAlgm check(options.stretchHash);
    } catch (const crhashExp& e) {
        ThrowBadOption(u"CVolumePacker::CVolumePacker - unknown stretching hash", u"  hash = ",
                       options.stretchHash, &e);
    }
    try {
        CSymmetricCipher check(options.cipherAlgm, byteEx(), kCipherEncryptor, options.cipherMode);
    } catch (const crsymmExp& e) {
        ThrowBadOption(kHead, u"  cipher = ", options.cipherAlgm, &e);
    }
}

void CheckOptions(const PACK_OPTIONS& options) {
    if (options.blockSize == 0 || options.blockSize > kMaxBlockSize)
        throw packExp(1, CExpMessage(u"CVolumePacker::CVolumePacker - block size out of range")
                             .Detail(u"  block size = ", options.blockSize)
                             .Text());
    if (options.compAlgm != kNoAlgorithm && !CBlockCompressor::IsKnown(options.compAlgm))
        throw packExp(1, CExpMessage(u"CVolumePacker::CVolumePacker - unknown compression")
                             .Detail(u"  compression = ", options.compAlgm)
                             .Text());
    if (options.cipherAlgm != kNoAlgorithm) CheckCipherOptions(options);
}

// The folder's path as the system's bytes, without a trailing "/". packExp 2.
std::string RootFolder(const wstringEx& folder) {
    constexpr const char16_t* kMissing = u"CVolumePacker::CVolumePacker - folder not found";
    wstringEx full = folder;
    try {
        CDir::ConvToFullPath(full);
    } catch (const dirExp& e) {
        throw packExp(2, CExpMessage(kMissing).Detail(u"  folder = ", folder).Wrap(e).Text());
    }
    std::string native = IMPL::ResolveNativePath(full);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    Platform::PATH_INFO info;
    if (!Platform::GetPathInfo(native.c_str(), info))
        throw packExp(2, CExpMessage(kMissing)
                             .Detail(u"  folder     = ", full)
                             .SysError(kPackErrorKeys, Platform::GetLastError())
                             .Text());
    if (!info.isDir)
        throw packExp(2, CExpMessage(u"CVolumePacker::CVolumePacker - not a folder")
                             .Detail(u"  folder = ", full)
                             .Text());
    return native;
}

} // namespace

CVolumePacker::CVolumePacker(const wstringEx& folder, const PACK_OPTIONS& options)
    : _options(options) {
    CheckOptions(options);
    _root.native = RootFolder(folder);
    _root.isDir = true;
    _ScanFolder(_root, 0);
    if (options.programTree != EProgramTree::Any) _CheckProgramTree();
}

namespace {

[[noreturn]] void ThrowUnusable(const char16_t* head, const char16_t* key, const wstringEx& value) {
    throw packExp(15, CExpMessage(head).Detail(key, value).Text());
}

} // namespace

const CVolumePacker::ENTRY* CVolumePacker::_Child(const ENTRY& folder, const char16_t* name,
                                                  bool isDir) {
    for (const ENTRY& child : folder.children) {
        if (child.isDir == isDir && child.name.EqualsNoCase(wstringEx::FromLiteral(name)))
            return &child;
    }
    return nullptr;
}

void CVolumePacker::_CheckProgramTree() const {
    const bool program = _options.programTree == EProgramTree::Program;
    if (program && !_options.password.empty())
        throw packExp(15, u"CVolumePacker::CVolumePacker - the program opens its volume without a "
                          u"password: an appended volume takes the empty one"_wx);
    const ENTRY* releases = _Child(_root, kPatchFolder, true);
    if (program && !releases)
        ThrowUnusable(u"CVolumePacker::CVolumePacker - no release folder for the program",
                      u"  folder = ", PathText(_root.native + "/") + kPatchFolder);
    for (size_t i = 0; releases && i < releases->children.size(); ++i) {
        const ENTRY& release = releases->children[i];
        if (release.isDir && !_Child(release, kGameProgram, false))
            ThrowUnusable(u"CVolumePacker::CVolumePacker - release without the game's program "
                          u"starcraft.exe",
                          u"  folder = ", PathText(release.native));
    }
    if (!program) return;
    const ENTRY* packs = _Child(_root, kLangPackFolder, true);
    auto isPack = [](const ENTRY& e) {
        return !e.isDir && e.name.EndsWithNoCase(wstringEx::FromLiteral(kLangPackEnding));
    };
    if (!packs || std::none_of(packs->children.begin(), packs->children.end(), isPack))
        ThrowUnusable(u"CVolumePacker::CVolumePacker - no language pack (.lpk) for the program",
                      u"  folder = ", PathText(_root.native + "/") + kLangPackFolder);
}

CVolumePacker::~CVolumePacker() {
    WipeSecret(_options.password);
}

void CVolumePacker::_ScanFolder(ENTRY& folder, uint32_t depth) {
    std::vector<std::string> names;
    if (!Platform::ListFolder(folder.native.c_str(), names))
        throw packExp(8, CExpMessage(u"CVolumePacker::_ScanFolder - folder not listed")
                             .Detail(u"  folder     = ", PathText(folder.native))
                             .SysError(kPackErrorKeys, Platform::GetLastError())
                             .Text());
    if (!names.empty() && depth == kMaxDepth)
        throw packExp(9, CExpMessage(u"CVolumePacker::_ScanFolder - folders nested too deep")
                             .Detail(u"  folder = ", PathText(folder.native))
                             .Detail(u"  limit  = ", kMaxDepth)
                             .Text());
    const std::string prefix = folder.native == "/" ? folder.native : folder.native + "/";
    for (const std::string& name : names) {
        ENTRY entry;
        std::u16string text = Platform::DecodeFileName(name);
        entry.name = wstringEx(text.data(), uint32_t(text.size()));
        entry.native = prefix + name;
        CheckName(name, entry.name, folder.native);
        Platform::PATH_INFO info;
        if (!Platform::GetPathInfo(entry.native.c_str(), info, true))
            throw packExp(6, CExpMessage(u"CVolumePacker::_ScanFolder - entry not read")
                                 .Detail(u"  path       = ", PathText(entry.native))
                                 .SysError(kPackErrorKeys, Platform::GetLastError())
                                 .Text());
        if (info.isLink || (!info.isDir && !info.isRegular))
            throw packExp(5, CExpMessage(info.isLink
                                             ? u"CVolumePacker::_ScanFolder - symbolic link refused"
                                             : u"CVolumePacker::_ScanFolder - special file refused")
                                 .Detail(u"  path = ", PathText(entry.native))
                                 .Text());
        entry.isDir = info.isDir;
        folder.children.push_back(std::move(entry));
    }
    // The table's own order, in which names that differ only in case would be one key; those
    // are ordered by their units, so that the message naming them is always the same.
    std::sort(folder.children.begin(), folder.children.end(), [](const ENTRY& a, const ENTRY& b) {
        int c = a.name.CompareNoCase(b.name);
        return c != 0 ? c < 0 : a.name.compare(b.name) < 0;
    });
    for (size_t i = 1; i < folder.children.size(); ++i) {
        const ENTRY& a = folder.children[i - 1];
        const ENTRY& b = folder.children[i];
        if (!a.name.EqualsNoCase(b.name)) continue;
        throw packExp(3, CExpMessage(u"CVolumePacker::_ScanFolder - names differ only in case")
                             .Detail(u"  folder = ", PathText(folder.native))
                             .Detail(u"  name   = ", a.name)
                             .Detail(u"  other  = ", b.name)
                             .Text());
    }
    for (ENTRY& child : folder.children) {
        if (child.isDir)
            _ScanFolder(child, depth + 1);
        else
            ++_fileCount;
    }
}

// --- writing -----------------------------------------------------------------------------------

struct CVolumePacker::WRITER {
    WRITER(CSysFile& file, IPackProgress* observer)
        : out(file)
        , progress(observer) {}

    CSysFile& out;
    IPackProgress* progress;
    int64_t start = 0;                            // the header's position in out
    uint64_t pos = 0;                             // the next byte, counted from the header's start
    std::unique_ptr<CBlockCompressor> compressor; // none for plain regions
    std::unique_ptr<CSymmetricCipher> cipher;     // the files'; none without a cipher
    byteEx plain, stored, enciphered;
    uint32_t filesDone = 0, files = 0;
    uint64_t bytes = 0;

    void Put(const void* data, uint32_t n) {
        out.Write(data, n);
        pos += n;
    }
    void Report() {
        if (progress) progress->OnProgress(filesDone, files, bytes);
    }
    // enciphered becomes the stored block i of a file: from key-stream position at for a
    // random-access cipher, else as a message of its own. packExp 14.
    void Encipher(const byteEx& block, uint64_t at, const std::string& native, uint64_t i) {
        try {
            if (cipher->IsRandomAccess())
                cipher->EncryptAt(at, enciphered, block.data(), block.size());
            else
                cipher->Encrypt(enciphered, block.data(), block.size());
        } catch (const crsymmExp& e) {
            throw packExp(14, CExpMessage(u"CVolumePacker::_PackFile - block not enciphered")
                                  .Detail(u"  file  = ", PathText(native))
                                  .Detail(u"  block = ", wstringEx().AppendUInt64(i))
                                  .Wrap(e)
                                  .Text());
        }
    }
};

uint64_t CVolumePacker::Write(CSysFile& out, IPackProgress* progress) {
    WRITER w(out, progress);
    w.files = _fileCount;
    w.start = out.GetCurrentPos();
    if (_options.compAlgm != kNoAlgorithm)
        w.compressor = std::make_unique<CBlockCompressor>(_options.compAlgm);
    std::unique_ptr<CSymmetricCipher> tableCipher;
    if (_options.cipherAlgm != kNoAlgorithm) {
        // the loader's keying: files from the stretched password, the table from its derivation
        byteEx member = _options.password;
        StretchPassword(_options.stretchHash, _options.stretchRounds, member);
        byteEx passPhrase = DeriveTablePassPhrase(member);
        w.cipher = std::make_unique<CSymmetricCipher>(_options.cipherAlgm, member, kCipherEncryptor,
                                                      _options.cipherMode);
        tableCipher = std::make_unique<CSymmetricCipher>(_options.cipherAlgm, passPhrase,
                                                         kCipherEncryptor, _options.cipherMode);
        WipeSecret(member);
        WipeSecret(passPhrase);
    }
    uint8_t header[kVolumeHeaderSize] = {};
    w.Put(header, kVolumeHeaderSize); // filled in once the table is known

    CFakeRegistry table;
    _PackFolder(w, _root, table);
    w.Report();

    byteEx record;
    try {
        table.Save(record);
    } catch (const regExp& e) {
        throw packExp(10, CExpMessage(u"CVolumePacker::Write - table too large").Wrap(e).Text());
    }
    // the most the loader takes of a table, plain or stored
    auto checkTableSize = [](const byteEx& table) {
        if (table.size() <= kMaxPlainTableSize) return;
        throw packExp(10, CExpMessage(u"CVolumePacker::Write - table too large")
                              .Detail(u"  table size = ", table.size())
                              .Detail(u"  limit      = ", kMaxPlainTableSize)
                              .Text());
    };
    checkTableSize(record);
    byteEx digest;
    CHashAlgm(kHashSha384).Calculate(digest, record);
    const byteEx* storedTable = &record;
    if (w.compressor) {
        w.compressor->Compress(w.stored, record.data(), record.size());
        storedTable = &w.stored;
    }
    if (tableCipher) {
        try {
            tableCipher->Encrypt(w.enciphered, storedTable->data(), storedTable->size());
        } catch (const crsymmExp& e) {
            throw packExp(
                14, CExpMessage(u"CVolumePacker::Write - table not enciphered").Wrap(e).Text());
        }
        storedTable = &w.enciphered;
    }
    checkTableSize(*storedTable);
    const uint64_t tableOffset = w.pos - kVolumeHeaderSize;
    w.Put(storedTable->data(), storedTable->size());

    header[0] = 'C';
    header[1] = 'V';
    const bool enciphered = _options.cipherAlgm != kNoAlgorithm;
    StoreLe(header + 2, _options.cipherAlgm, 4);
    StoreLe(header + 6, enciphered ? _options.cipherMode : kNoAlgorithm, 4);
    StoreLe(header + 10, _options.compAlgm, 4);
    StoreLe(header + 14, enciphered ? _options.stretchHash : kNoAlgorithm, 4);
    StoreLe(header + 18, enciphered ? _options.stretchRounds : 0, 4);
    StoreLe(header + 22, _options.blockSize, 4);
    StoreLe(header + 26, storedTable->size(), 4);
    std::memcpy(header + kDigestOffset, digest.data(), kDigestSize);
    StoreLe(header + kTableOffsetField, tableOffset, 8);
    out.SeekBegin(w.start);
    out.Write(header, kVolumeHeaderSize);
    out.SeekBegin(w.start + int64_t(w.pos));
    return w.pos;
}

void CVolumePacker::_PackFolder(WRITER& w, const ENTRY& folder, CFakeRegistry& node) {
    for (const ENTRY& child : folder.children) {
        CFakeRegistry sub = node.GainSubkey(child.name);
        if (!child.isDir) {
            _PackFile(w, child, sub);
            continue;
        }
        sub.WriteValue(u"type"_wx, kTypeDir);
        _PackFolder(w, child, sub);
    }
}

void CVolumePacker::_PackFile(WRITER& w, const ENTRY& file, CFakeRegistry& node) {
    CSysFile in;
    int64_t size = 0;
    CTimeStamp time;
    try {
        in.Open(PathText(file.native), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ,
                FILE_ATTRIBUTE_NORMAL, 0);
        size = in.GetSize();
        in.GetTime(nullptr, nullptr, &time);
    } catch (const sysfileExp& e) {
        ThrowNotRead(file.native, e);
    }
    const uint64_t blockSize = _options.blockSize;
    const uint64_t blocks = (uint64_t(size) + blockSize - 1) / blockSize;
    // The block index is held and written whole.
    if (blocks * kBlockIndexEntrySize > 0xFFFFFFFF)
        throw packExp(10,
                      CExpMessage(u"CVolumePacker::_PackFile - file too large for the block size")
                          .Detail(u"  file       = ", PathText(file.native))
                          .Detail(u"  block size = ", _options.blockSize)
                          .Text());
    std::unique_ptr<CHashAlgm> md5;
    if (file.name.EqualsNoCase(wstringEx::FromLiteral(kGameProgram)))
        md5 = std::make_unique<CHashAlgm>(kHashMd5);

    const uint64_t regionStart = w.pos;
    // The region's own offset: its key stream follows every earlier region's.
    const uint64_t cipherOffset = regionStart - kVolumeHeaderSize;
    std::vector<uint8_t> index;
    if (w.compressor && blocks > 0) {
        // The index is known only once the blocks are: leave room for it and come back.
        index.resize(blocks * kBlockIndexEntrySize);
        w.out.SeekCurrent(int64_t(index.size()));
        w.pos += index.size();
    }
    uint64_t blockOffset = 0;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t n = uint32_t(std::min<uint64_t>(blockSize, uint64_t(size) - i * blockSize));
        ReadBlock(in, w.plain, n, file.native);
        if (md5) md5->IterPush(w.plain.data(), n);
        const byteEx* stored = &w.plain;
        if (w.compressor) {
            w.compressor->Compress(w.stored, w.plain.data(), n);
            stored = &w.stored;
        }
        if (w.cipher) {
            w.Encipher(*stored, cipherOffset + blockOffset, file.native, i);
            stored = &w.enciphered;
        }
        if (w.compressor) {
            StoreLe(&index[i * kBlockIndexEntrySize], blockOffset, 8);
            StoreLe(&index[i * kBlockIndexEntrySize + 8], stored->size(), 4);
        }
        blockOffset += stored->size();
        w.Put(stored->data(), stored->size());
        w.bytes += n;
        w.Report();
    }
    if (!index.empty()) {
        w.out.SeekBegin(w.start + int64_t(regionStart));
        w.out.Write(index.data(), uint32_t(index.size()));
        w.out.SeekBegin(w.start + int64_t(w.pos));
    }

    node.WriteValue(u"type"_wx, kTypeFile);
    node.WriteValue(u"off"_wx, uint64_t(regionStart - kVolumeHeaderSize));
    node.WriteValue(u"size"_wx, uint64_t(size));
    node.WriteValue(u"rsize"_wx, uint64_t(w.pos - regionStart));
    node.WriteValue(u"lastM"_wx, uint64_t(time.Microseconds()));
    if (w.cipher) node.WriteValue(u"eoff"_wx, cipherOffset);
    if (md5) {
        byteEx digest = md5->IterFinal();
        node.WriteSubkeyValue(wstringEx::FromLiteral(kVolumeMetaKey), wstringEx::FromLiteral(kVolumeDigestValue),
                              digest);
    }
    ++w.filesDone;
    w.Report();
}

// --- volume files and host files ---------------------------------------------------------------

uint64_t PackVolumeFile(const wstringEx& folder, const wstringEx& target,
                        const PACK_OPTIONS& options, IPackProgress* progress) {
    constexpr const char16_t* kHead = u"PackVolumeFile - volume not written";
    CVolumePacker packer(folder, options);
    try {
        CReplaceFile file(target);
        uint64_t size = packer.Write(file.GetFile(), progress);
        file.GetFile().Flush();
        file.Commit(true);
        return size;
    } catch (const sysfileExp& e) {
        throw NotWritten(kHead, target, e);
    } catch (const dirExp& e) {
        throw NotWritten(kHead, target, e);
    }
}

namespace {

constexpr uint32_t kCopyBuffer = 1 << 20;

// The file a host path names, through any symbolic links, so that a link keeps leading to the
// program once it is replaced.
wstringEx HostFile(const wstringEx& host) {
    std::string target;
    if (!Platform::FollowLinks(IMPL::ResolveNativePath(host).c_str(), target)) return host;
    return IMPL::FromNativePath(target);
}

// The whole of from, from its start, at to's position.
void CopyFile(CSysFile& from, CSysFile& to) {
    std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBuffer);
    from.SeekBegin(0);
    while (uint32_t got = ReadFully(from, buffer.get(), kCopyBuffer)) {
        to.Write(buffer.get(), got);
        if (got < kCopyBuffer) break;
    }
}

} // namespace

// The new program (the host's bytes, the volume, the tail) is written beside the host and takes
// its place only once complete and on the disk, so the old program stays whole until then.
uint64_t AppendVolume(const wstringEx& folder, const wstringEx& host, const PACK_OPTIONS& options,
                      IPackProgress* progress) {
    constexpr const char16_t* kHead = u"AppendVolume - volume not written";
    CVolumePacker packer(folder, options);
    try {
        CSysFile old(host, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
        Platform::PATH_INFO info;
        if (!Platform::GetPathInfo(IMPL::ResolveNativePath(host).c_str(), info)) info.mode = 0755;
        const wstringEx target = HostFile(host);
        CReplaceFile::RemoveLeftoversOf(target); // of appends that were killed
        CReplaceFile file(target);
        if (!file.TakeAccessOf(info))
            throw packExp(11, CExpMessage(kHead)
                                  .Detail(u"  file       = ", file.GetTemporaryPath())
                                  .SysError(kPackErrorKeys, Platform::GetLastError())
                                  .Text());
        CopyFile(old, file.GetFile());
        old.Close();
        uint64_t size = packer.Write(file.GetFile(), progress);
        uint8_t tail[kVolumeTailSize];
        StoreLe(tail, size, 8);
        tail[8] = 'V';
        tail[9] = 'T';
        file.GetFile().Write(tail, kVolumeTailSize);
        file.GetFile().Flush();
        file.Commit(true);
        return size;
    } catch (const sysfileExp& e) {
        throw NotWritten(kHead, host, e);
    } catch (const dirExp& e) {
        throw NotWritten(kHead, host, e);
    }
}

} // namespace Dunmere::Tools
