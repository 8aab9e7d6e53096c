#include "volume/crypvvol.h"

#include "volume/appnames.h"
#include "volume/crypto/algmid.h"
#include "volume/crypto/cipher.h"
#include "volume/crypto/compress.h"
#include "volume/crypto/hash.h"
#include "volume/crypto/keyderive.h"
#include "volume/crypvfile.h"
#include "volume/sysvfile.h"

#include "system/regrecord.h"
#include "system/stream.h"

#include "runtime/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Dunmere::Crypto {

namespace {

constexpr uint8_t kMark[2] = {'C', 'V'};
constexpr uint32_t kDigestSize = 48;
constexpr int32_t kNone = -1;
// The "type" of a node.
constexpr uint32_t kDirNode = 1;
constexpr uint32_t kFileNode = 2;

const wstringEx kMeta = wstringEx::FromLiteral(kVolumeMetaKey);
const wstringEx kType = u"type"_wx;

// --- reading the header and table -------------------------------------------------------------

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

[[noreturn]] void RaiseCutShort(const char16_t* head, const char16_t* sizeKey, uint32_t size,
                                uint32_t got) {
    CExpMessage message(head);
    message.Detail(sizeKey, size).Detail(u"  bytes read  = ", got);
    throw vfileExp(2, message.Text());
}

// Every position of a file is divided by the block size, and a file holds one block whole.
void CheckBlockSize(uint32_t blockSize) {
    if (blockSize == 0) {
        CExpMessage message(u"LoadCrVVol - incorrect virtual volume format");
        throw crvvolExp(2, message.Detail(u"  block size = ", blockSize).Text());
    }
    if (blockSize <= kMaxCrVVolBlockSize) return;
    CExpMessage message(u"LoadCrVVol - incorrect virtual volume format");
    message.Detail(u"  block size  = ", blockSize).Detail(u"  block limit = ", kMaxCrVVolBlockSize);
    throw crvvolExp(2, message.Text());
}

// An uncompressed region is deciphered in blocks of the block size, which a padding cipher
// cannot give back: such a volume can never be read.
void CheckCipherMode(int32_t cipherAlgm, int32_t cipherMode, int32_t compAlgm) {
    if (cipherAlgm == kNone || compAlgm != kNone) return;
    if (!IsPaddingCipher(uint32_t(cipherAlgm), uint32_t(cipherMode))) return;
    throw crvvolExp(2, u"LoadCrVVol - data compression not enabled on CBC or ECB mode"_wx, 0x8100);
}

void CheckStretching(int32_t cipherAlgm, uint32_t rounds) {
    if (cipherAlgm == kNone || rounds <= kMaxKeyStretchRounds) return;
    CExpMessage message(u"LoadCrVVol - incorrect virtual volume format");
    message.Detail(u"  stretch rounds = ", rounds)
        .Detail(u"  round limit    = ", kMaxKeyStretchRounds);
    throw crvvolExp(2, message.Text());
}

// The password member of a volume with a cipher: the password, stretched as the header says.
// An unknown stretching hash is a damaged header.
byteEx PasswordMember(const stringEx& password, uint32_t stretchHash, uint32_t rounds) {
    byteEx member = password.AsBytes();
    try {
        StretchPassword(stretchHash, rounds, member);
    } catch (const crhashExp& e) {
        CExpMessage message(u"LoadCrVVol - incorrect virtual volume format");
        throw crvvolExp(2,
                        message.Detail(u"  stretch hash = ", int32_t(stretchHash)).Wrap(e).Text());
    }
    return member;
}

// The stored table deciphered in place, keyed from the pass phrase derived from member.
void DecipherTable(int32_t cipherAlgm, int32_t cipherMode, const byteEx& member, byteEx& table) {
    byteEx passPhrase = DeriveTablePassPhrase(member);
    try {
        CSymmetricCipher cipher(uint32_t(cipherAlgm), passPhrase, kCipherDecryptor,
                                uint32_t(cipherMode));
        WipeSecret(passPhrase);
        byteEx stored = table;
        cipher.Decrypt(table, stored.data(), stored.size());
    } catch (...) {
        WipeSecret(passPhrase);
        throw;
    }
}

[[noreturn]] void RaiseWrongPassword() {
    throw crvvolExp(1000, u"LoadCrVVol - incorrect password or data format"_wx);
}

std::unique_ptr<CCompAlgm> NewDecompressor(int32_t compAlgm) {
    if (compAlgm == kNone) return nullptr;
    auto decompressor = std::make_unique<CCompAlgm>(uint32_t(compAlgm));
    decompressor->SetCompressLevel(6);
    return decompressor;
}

// --- the table --------------------------------------------------------------------------------

// The table key of a volume path.
wstringEx Key(const wstringEx& path) {
    return IMPL::NormalizeVPattern(path);
}

// Names that no path reaches are no entries: the meta data, and names holding a separator (a
// path would split them, and "/" alone would name the directory itself).
bool IsEntryName(const wstringEx& name) {
    return name != kMeta && !name.ContainsChar(u'\\') && !name.ContainsChar(u'/');
}

uint32_t NodeType(const CFakeRegistry& table, const wstringEx& key) {
    uint32_t type = 0;
    table.ObtainSubkey(key).ReadValue(kType, type);
    return type;
}

// The node says it is a directory or a file.
bool IsTypedAsEntry(const CFakeRegistry& node) {
    if (!node.IsValueExist(kType)) return false;
    uint32_t type = 0; // stays 0 for a value that is no number
    node.ReadValue(kType, type);
    return type == kDirNode || type == kFileNode;
}

// The bytes a name takes in a path on the disk (UTF-8).
uint64_t PathBytes(const wstringEx& name) {
    uint64_t bytes = 0;
    for (char16_t u : name)
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u <= 0xDFFF) ? 2 : 3;
    return bytes;
}

// What the table's check walks: the names from the root down to the node it stands on, and
// what the volume's regions are checked against.
struct TABLE_WALK {
    std::vector<const wstringEx*> names;
    uint64_t pathBytes = 0; // of names joined by "/"
    uint64_t dataBytes = 0; // from the data base to the end of the file
    uint32_t blockSize = 0;
    bool compressed = false;
};

// The names joined by "\", as shown; "/" for the root.
wstringEx ShownPath(const TABLE_WALK& walk) {
    if (walk.names.empty()) return u"/"_wx;
    wstringEx path;
    for (const wstringEx* name : walk.names) {
        if (!path.empty()) path.push_back(u'\\');
        path += IMPL::ShownEntryName(*name);
    }
    return path;
}

// The entry walk stands on is damaged, as message says.
[[noreturn]] void RaiseEntry(CExpMessage& message, const TABLE_WALK& walk) {
    throw crvvolExp(2, message.Detail(u"  path = ", ShownPath(walk)).Text());
}

// The type of the node's value, as a message names it; "none" when it has none.
wstringEx ValueTypeName(const CFakeRegistry& node, const wstringEx& name) {
    if (!node.IsValueExist(name)) return u"none"_wx;
    return wstringEx::FromLiteral(RegTypeName(node.GetValueType(name)));
}

[[noreturn]] void RaiseEntryName(const TABLE_WALK& folder, const wstringEx& name) {
    CExpMessage message(u"LoadCrVVol - entry name not allowed in a volume");
    message.Detail(u"  folder = ", ShownPath(folder))
        .Detail(u"  name   = ", IMPL::ShownEntryName(name));
    throw crvvolExp(2, message.Text());
}

// The node's kind; an entry of neither kind (or with no number for it) is damage, which a
// reader would otherwise pass over.
uint32_t EntryKind(const CFakeRegistry& node, const TABLE_WALK& walk) {
    uint32_t type = 0;
    const bool typed = node.IsValueExist(kType) && node.GetValueType(kType) == T_DWORD;
    if (typed) node.ReadValue(kType, type);
    if (type == kDirNode || type == kFileNode) return type;
    CExpMessage message(u"LoadCrVVol - entry neither a folder nor a file");
    if (typed)
        message.Detail(u"  type = ", type);
    else
        message.Detail(u"  type = ", ValueTypeName(node, kType));
    RaiseEntry(message, walk);
}

// A file's values are numbers of the table's one type, and its region lies in the volume file
// and can hold its size: a size no region holds would otherwise show only once it is read,
// or as the room a switch needs.
void CheckFileEntry(const CFakeRegistry& node, const TABLE_WALK& walk) {
    uint64_t values[5] = {};
    const char16_t* const names[5] = {u"off", u"size", u"rsize", u"lastM", u"eoff"};
    for (int i = 0; i < 5; ++i) {
        const wstringEx name = wstringEx::FromLiteral(names[i]);
        const bool optional = i == 4;
        if (optional && !node.IsValueExist(name)) continue;
        if (node.IsValueExist(name) && node.GetValueType(name) == T_QWORD) {
            node.ReadValue(name, values[i]);
            continue;
        }
        CExpMessage message(u"LoadCrVVol - file value missing or not a T_QWORD");
        message.Detail(u"  value = ", name).Detail(u"  type  = ", ValueTypeName(node, name));
        RaiseEntry(message, walk);
    }
    const uint64_t off = values[0], size = values[1], rsize = values[2];
    const bool inFile = off <= walk.dataBytes && rsize <= walk.dataBytes - off;
    if (inFile && size <= uint64_t(INT64_MAX) &&
        CanRegionHoldFile(size, rsize, walk.blockSize, walk.compressed))
        return;
    CExpMessage message(inFile ? u"LoadCrVVol - file larger than its region holds"
                               : u"LoadCrVVol - file region outside the volume file");
    message.Detail(u"  size       = ", FormatUInt64(size))
        .Detail(u"  off        = ", FormatUInt64(off))
        .Detail(u"  rsize      = ", FormatUInt64(rsize))
        .Detail(u"  block size = ", walk.blockSize);
    RaiseEntry(message, walk);
}

// Every entry below node (which walk stands on) is one a reader takes whole: a name that
// extraction writes, a path no longer than kMaxCrVVolPathSize, a folder or a file, and a file
// its region holds. The meta data are no entries and are not looked into. Each node is
// visited once and no path is built unless one is refused, so the cost follows the table.
void CheckEntries(const CFakeRegistry& node, TABLE_WALK& walk) {
    FR_ENUM_CURSOR cursor;
    wstringEx name;
    uint32_t named = 0;
    while (node.EnumSubkey(cursor, name)) {
        ++named;
        if (name == kMeta) {
            if (IsTypedAsEntry(node.ObtainSubkey(kMeta))) RaiseEntryName(walk, name);
            continue;
        }
        if (!IMPL::IsSafeEntryName(name)) RaiseEntryName(walk, name);
        const uint64_t parentBytes = walk.pathBytes;
        walk.pathBytes += (walk.names.empty() ? 0 : 1) + PathBytes(name);
        walk.names.push_back(&name);
        if (walk.pathBytes > kMaxCrVVolPathSize) {
            CExpMessage message(u"LoadCrVVol - entry path longer than a file system takes");
            message.Detail(u"  path bytes = ", FormatUInt64(walk.pathBytes))
                .Detail(u"  path limit = ", kMaxCrVVolPathSize);
            RaiseEntry(message, walk);
        }
        const CFakeRegistry child = node.ObtainSubkey(name);
        if (EntryKind(child, walk) == kFileNode)
            CheckFileEntry(child, walk);
        else
            CheckEntries(child, walk);
        walk.names.pop_back();
        walk.pathBytes = parentBytes;
    }
    // the enumeration passes over a subkey of the empty name, which the count holds
    if (node.GetSubkeyCount() > named) RaiseEntryName(walk, wstringEx());
}

// The plain table's tree, in which no folder may hold two entries of one name: the readers find
// names without regard to case, so one of the two would be lost.
CFakeRegistry ParseTable(const byteEx& plain) {
    CRefuseRepeatedSubkeys refuse;
    return CFakeRegistry(plain);
}

// The node at key must be of kind; head names the operation.
void CheckNode(const CFakeRegistry& table, const wstringEx& head, uint32_t kind, int32_t code,
               const wstringEx& key) {
    uint32_t type = 0;
    try {
        type = NodeType(table, key);
    } catch (const regExp& e) {
        CExpMessage message(head + u" - failed access type value");
        throw crvvolExp(code, message.Detail(u"  path = ", key).Wrap(e).Text(), e.GetCode());
    }
    if (type == kind) return;
    CExpMessage message(head + u" - wrong type");
    message.Detail(u"  path        = ", key)
        .Detail(u"  real type   = ", type)
        .Detail(u"  expect type = ", kind);
    throw crvvolExp(code, message.Text(), 0x8000);
}

// The node's meta data: its own subkey, or the process-wide empty tree.
CFakeRegistry MetaOf(const CFakeRegistry& node) {
    return node.IsSubkeyExist(kMeta) ? node.ObtainSubkey(kMeta) : CFakeRegistry::GetEmptyTree();
}

// An operation's failure on one entry: "  file = path (key)" (or "  dir = ") and the caught one.
crvvolExp EntryFailure(int32_t code, const char16_t* head, const char16_t* entryKey,
                       const wstringEx& path, const wstringEx& key, const dunmereExp& e) {
    CExpMessage message(head);
    message.Detail(entryKey, path + u" (" + key + u")").Wrap(e);
    return crvvolExp(code, message.Text(), e.GetCode());
}

crvvolExp TableFailure(int32_t code, const wstringEx& head, const dunmereExp& e) {
    return crvvolExp(code, CExpMessage(head).Wrap(e).Text(), e.GetCode());
}

// The class of an object as the source names it.
wstringEx TypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    wstringEx name;
    name.AppendNarrow(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

// --- the load family --------------------------------------------------------------------------

const char16_t* kFileHead = u"CCrypVVol::Load - error access file";
const char16_t* kVirtualFileHead = u"CCrypVVol::Load - error access virtual file";

// Runs a load, raising its failures as the volume's, naming the file.
template <class Body>
void Guarded(const wstringEx& name, const char16_t* fileHead, Body body) {
    auto wrapped = [&](int32_t code, const char16_t* head, const dunmereExp& e) {
        CExpMessage message(head);
        message.Detail(u"  file name = ", name).Wrap(e);
        return crvvolExp(code, message.Text(), e.GetCode());
    };
    try {
        body();
    } catch (const fileExp& e) {
        throw wrapped(5, fileHead, e);
    } catch (const regExp& e) {
        throw wrapped(4, u"CCrypVVol::Load - error load vtable", e);
    } catch (const crcompExp& e) {
        throw wrapped(1002, u"CCrypVVol::Load - error extract data", e);
    } catch (const crsymmExp& e) {
        throw wrapped(1001, u"CCrypVVol::Load - cryptographic error", e);
    }
}

// Names for the messages; a name that cannot be had is left empty rather than hide the
// failure being reported.
wstringEx NameOf(const CSysFile& file) {
    try {
        return CSysFile(file).GetFileName();
    } catch (const fileExp&) {
        return wstringEx();
    }
}

wstringEx NameOf(TVFile& file) {
    try {
        return file.GetPath();
    } catch (const fileExp&) {
        return wstringEx();
    }
}

template <class File>
void SeekTo(File& file, const int64_t& offset) {
    if (offset < 0)
        file.SeekEnd(offset);
    else
        file.SeekBegin(offset);
}

} // namespace

// --- LoadCrVVol -------------------------------------------------------------------------------

void LoadCrVVol(const CSysFile& source, const stringEx& password, CRVVOL_CONTENT& out) {
    CSysVFile file(source, wstringEx()); // shares the handle, so reads from its position
    LoadCrVVol(file, password, out);
}

void LoadCrVVol(TVFile& source, const stringEx& password, CRVVOL_CONTENT& out) {
    uint8_t header[kCrVVolHeaderSize];
    if (ReadFully(source, header, 2) != 2 || header[0] != kMark[0] || header[1] != kMark[1])
        throw crvvolExp(2, u"LoadCrVVol - incorrect virtual volume format"_wx);
    uint32_t got = ReadFully(source, header + 2, kCrVVolHeaderSize - 2);
    if (got != kCrVVolHeaderSize - 2)
        RaiseCutShort(u"LoadCrVVol - volume header cut short", u"  header size = ",
                      kCrVVolHeaderSize, got + 2);
    int32_t cipherAlgm = int32_t(Le32(header + 2));
    int32_t cipherMode = int32_t(Le32(header + 6));
    int32_t compAlgm = int32_t(Le32(header + 10));
    uint32_t stretchHash = Le32(header + 14);
    uint32_t stretchRounds = Le32(header + 18);
    uint32_t blockSize = Le32(header + 22);
    uint32_t tableSize = Le32(header + 26);
    byteEx digest(header + 30, kDigestSize);
    uint64_t tableOffset = Le64(header + 78);
    CheckBlockSize(blockSize);
    CheckCipherMode(cipherAlgm, cipherMode, compAlgm);
    CheckStretching(cipherAlgm, stretchRounds);
    // A table costs some ten times its plain size in memory, compressed or not.
    if (tableSize > kMaxPlainTableSize) {
        CExpMessage message(u"LoadCrVVol - volume table too large");
        message.Detail(u"  table size  = ", tableSize).Detail(u"  table limit = ", kMaxPlainTableSize);
        throw crvvolExp(2, message.Text());
    }

    int64_t dataBase = source.Tell();
    int64_t end = source.GetSize();
    uint64_t left = end > dataBase ? uint64_t(end - dataBase) : 0;
    if (tableOffset > left || tableSize > left - tableOffset) {
        CExpMessage message(u"LoadCrVVol - volume table past the end of the file");
        message.Detail(u"  table offset = ", FormatUInt64(tableOffset))
            .Detail(u"  table size   = ", tableSize)
            .Detail(u"  bytes left   = ", FormatUInt64(left));
        throw vfileExp(2, message.Text());
    }
    source.SeekCurrent(int64_t(tableOffset));
    byteEx plain;
    plain.reserve(tableSize);
    got = ReadFully(source, plain.writable(), tableSize);
    if (got != tableSize)
        RaiseCutShort(u"LoadCrVVol - volume table cut short", u"  table size  = ", tableSize, got);
    plain.set_size(got);

    byteEx member;
    if (cipherAlgm != kNone) {
        member = PasswordMember(password, stretchHash, stretchRounds);
        DecipherTable(cipherAlgm, cipherMode, member, plain);
    }
    if (std::unique_ptr<CCompAlgm> decompressor = NewDecompressor(compAlgm)) {
        byteEx stored = plain;
        try {
            decompressor->Extract(plain, stored.data(), stored.size(), kMaxPlainTableSize);
        } catch (const crcompExp&) {
            // Deciphered with a wrong password, the table is noise that seldom extracts: that
            // is the wrong password's failure, not the compression's.
            if (cipherAlgm == kNone) throw;
            RaiseWrongPassword();
        }
    }
    if (!CHashAlgm(kHashSha384).Verify(plain, digest)) RaiseWrongPassword();
    CFakeRegistry table = ParseTable(plain);
    TABLE_WALK walk;
    walk.dataBytes = left;
    walk.blockSize = blockSize;
    walk.compressed = compAlgm != kNone;
    CheckEntries(table, walk);

    out.table = table;
    out.dataBase = dataBase;
    out.blockSize = blockSize;
    out.cipherAlgm = cipherAlgm;
    out.cipherMode = cipherMode;
    out.compAlgm = compAlgm;
    if (cipherAlgm != kNone) out.password = member;
}

// --- construction -----------------------------------------------------------------------------

CFakeRegistry CCrypVVol::NoTable() {
    CFakeRegistry none;
    none._Release(false);
    return none;
}

CCrypVVol::CCrypVVol(const CSysFile& file, const stringEx& password) {
    CCrypVVol::Load(file, password);
}

CCrypVVol::CCrypVVol(const wstringEx& path, const stringEx& password, const int64_t& offset) {
    CCrypVVol::Load(path, password, offset);
}

CCrypVVol::CCrypVVol(TVVolume& host, const wstringEx& path, const stringEx& password,
                     const int64_t& offset) {
    CCrypVVol::Load(host, path, password, offset);
}

CCrypVVol::CCrypVVol(TVFile& file, const stringEx& password) {
    CCrypVVol::Load(file, password);
}

CCrypVVol::CCrypVVol(const CCrypVVol& from, const CFakeRegistry& table)
    : _dataBase(from._dataBase)
    , _table(table)
    , _file(from._file)
    , _blockSize(from._blockSize)
    , _cipherAlgm(from._cipherAlgm)
    , _cipherMode(from._cipherMode)
    , _password(from._password)
    , _compAlgm(from._compAlgm)
    , _fileSize(from._fileSize)
    , _spares(from._spares) {}

// --- identity and state -----------------------------------------------------------------------

TVVolume* CCrypVVol::Clone() {
    return new CCrypVVol(*this, _table);
}

void CCrypVVol::QueryInfo(CFakeRegistry info, const wstringEx& catalog) {
    if (!IsLoaded()) throw crvvolExp(1, u"CCrypVVol::QueryInfo - invalid obj"_wx);
    try {
        if (catalog.EqualsNoCase(u"Location"_wx)) {
            CFakeRegistry location = info.GainSubkey(u"Location"_wx);
            location.WriteValue(u"path"_wx, GetLocation(), false);
            location.WriteValue(u"off"_wx, uint64_t(_dataBase - kCrVVolHeaderSize));
        } else if (catalog.EqualsNoCase(u"Summary"_wx)) {
            CFakeRegistry summary = info.GainSubkey(u"Summary"_wx);
            summary.WriteValue(u"Type"_wx, uint32_t(GetTypeId()));
            summary.WriteValue(u"Name"_wx, wstringEx::FromLiteral(GetTypeName()), false);
            summary.WriteValue(u"BlockSize"_wx, _blockSize);
            auto name = [](const char16_t* text) { return wstringEx::FromLiteral(text); };
            summary.WriteValue(u"CompAlgm"_wx, name(CompAlgmName(uint32_t(_compAlgm))), false);
            summary.WriteValue(u"CipherAlgm"_wx, name(CipherAlgmName(uint32_t(_cipherAlgm))),
                               false);
            summary.WriteValue(u"CipherMode"_wx, name(CipherModeName(uint32_t(_cipherMode))),
                               false);
        }
    } catch (const fileExp& e) {
        CExpMessage message(u"CCrypVVol::QueryInfo - failed query infomation, io error");
        throw crvvolExp(18, message.Detail(u"  catalog = ", catalog).Wrap(e).Text(), e.GetCode());
    } catch (const regExp& e) {
        CExpMessage message(u"CCrypVVol::QueryInfo - failed query infomation, fmt error");
        throw crvvolExp(17, message.Detail(u"  catalog = ", catalog).Wrap(e).Text(), e.GetCode());
    }
}

void CCrypVVol::Reset(const CFakeRegistry& options) {
    try {
        if (options.IsSubkeyExist(u"Location"_wx)) {
            CFakeRegistry location = options.ObtainSubkey(u"Location"_wx);
            wstringEx path;
            uint64_t offset = 0;
            location.ReadValue(u"path"_wx, path, true);
            location.ReadValue(u"off"_wx, offset);
            CCrypVVol::Load(path, int64_t(offset));
        }
        if (options.IsValueExist(u"Password"_wx)) {
            byteEx password;
            options.ReadValue(u"Password"_wx, password);
            WipeSecret(_password);
            _password = password;
        }
    } catch (const regExp& e) {
        throw TableFailure(19, u"CCrypVVol::Reset - failed reset option, fmt error"_wx, e);
    }
}

void CCrypVVol::Close() {
    _dataBase = 0;
    _table._Release(false);
    _blockSize = 0;
    _cipherAlgm = kNone;
    _cipherMode = kNone;
    _compAlgm = kNone;
    WipeSecret(_password);
    _spares.reset();
    _fileSize = -1;
    _file.Release(); // last: the file's release is the one step that may raise
}

// --- directories ------------------------------------------------------------------------------

bool CCrypVVol::IsDirExist(const wstringEx& path) {
    if (!IsLoaded()) return false;
    wstringEx key = Key(path);
    return key.empty() || _IsNodeOfType(key, kDirNode);
}

CVVolHandle CCrypVVol::OpenDir(const wstringEx& path) {
    wstringEx key = Key(path);
    if (key.empty()) return CVVolHandle(Clone());
    try {
        CheckNode(_table, u"CCrypVVol::OpenDir"_wx, kDirNode, 8, key);
        return CVVolHandle(new CCrypVVol(*this, _table.ObtainSubkey(key)));
    } catch (const regExp& e) {
        throw EntryFailure(8, u"CCrypVVol::OpenDir - failed retrieve virtual directory",
                           u"  dir = ", path, key, e);
    }
}

CFakeRegistry CCrypVVol::GetDirMetaData(const wstringEx& path) {
    wstringEx key = Key(path);
    try {
        if (key.empty()) return MetaOf(_table);
        CFakeRegistry node = _table.ObtainSubkey(key);
        CheckNode(_table, u"CCrypVVol::GetDirMetaData"_wx, kDirNode, 6, key);
        return MetaOf(node);
    } catch (const regExp& e) {
        throw EntryFailure(6, u"CCrypVVol::GetDirMetaData - failed access meta data", u"  dir = ",
                           path, key, e);
    }
}

bool CCrypVVol::EnumDir(CCookieHandle& cookie, wstringEx& name) {
    return _Enum(cookie, name, kDirNode);
}

// --- files ------------------------------------------------------------------------------------

bool CCrypVVol::IsFileExist(const wstringEx& path) {
    if (!IsLoaded()) return false;
    wstringEx key = Key(path);
    return !key.empty() && _IsNodeOfType(key, kFileNode);
}

CVFileHandle CCrypVVol::OpenFile(const wstringEx& path) {
    const char16_t* kHead = u"CCrypVVol::OpenFile - failed retrieve virtual file";
    wstringEx key = Key(path);
    try {
        CheckNode(_table, u"CCrypVVol::OpenFile"_wx, kFileNode, 11, key);
        CFakeRegistry node = _table.ObtainSubkey(key);
        uint64_t off = 0, size = 0, lastM = 0, rsize = 0, eoff = 0;
        node.ReadValue(u"off"_wx, off);
        node.ReadValue(u"size"_wx, size);
        node.ReadValue(u"lastM"_wx, lastM);
        node.ReadValue(u"rsize"_wx, rsize);
        node.ReadValueDef(u"eoff"_wx, eoff, 0);
        // The load found the region in the held file, able to hold the size (CheckFileEntry).
        // Files are keyed from the password member itself, the table from its derivation.
        std::unique_ptr<CSymmetricCipher> decipherer;
        if (_cipherAlgm != kNone)
            decipherer = std::make_unique<CSymmetricCipher>(
                uint32_t(_cipherAlgm), _password, kCipherDecryptor, uint32_t(_cipherMode));
        std::unique_ptr<CCompAlgm> decompressor = _spares ? _spares->TakeDecompressor() : nullptr;
        if (!decompressor) decompressor = NewDecompressor(_compAlgm);
        return CVFileHandle(
            new CCrypVFile(key, _dataBase + int64_t(off), int64_t(size), int64_t(rsize),
                           int64_t(eoff), CTimeStamp(int64_t(lastM)), _file, _blockSize,
                           std::move(decompressor), std::move(decipherer), _spares));
    } catch (const regExp& e) {
        throw EntryFailure(11, kHead, u"  file = ", path, key, e);
    } catch (const crcompExp& e) {
        throw EntryFailure(1002, kHead, u"  file = ", path, key, e);
    } catch (const crsymmExp& e) {
        throw EntryFailure(1001, kHead, u"  file = ", path, key, e);
    }
}

CFakeRegistry CCrypVVol::GetFileMetaData(const wstringEx& path) {
    wstringEx key = Key(path);
    try {
        CFakeRegistry node = _table.ObtainSubkey(key);
        CheckNode(_table, u"CCrypVVol::GetFileMetaData"_wx, kFileNode, 6, key);
        return MetaOf(node);
    } catch (const regExp& e) {
        throw EntryFailure(6, u"CCrypVVol::GetFileMetaData - failed access meta data", u"  file = ",
                           path, key, e);
    }
}

CTimeStamp CCrypVVol::GetFileModifyTime(const wstringEx& path) {
    wstringEx key = Key(path);
    try {
        CheckNode(_table, u"CCrypVVol::GetFileModifyTime"_wx, kFileNode, 11, key);
        uint64_t time = 0;
        _table.ObtainSubkey(key).ReadValue(u"lastM"_wx, time);
        return CTimeStamp(int64_t(time));
    } catch (const regExp& e) {
        throw EntryFailure(11, u"CCrypVVol::GetFileModifyTime - failed access virtual file",
                           u"  file = ", path, key, e);
    }
}

int64_t CCrypVVol::GetFileSize(const wstringEx& path) {
    wstringEx key = Key(path);
    try {
        CheckNode(_table, u"CCrypVVol::GetFileSize"_wx, kFileNode, 11, key);
        uint64_t size = 0;
        _table.ObtainSubkey(key).ReadValue(u"size"_wx, size);
        return int64_t(size);
    } catch (const regExp& e) {
        throw EntryFailure(11, u"CCrypVVol::GetFileSize - failed access virtual file", u"  file = ",
                           path, key, e);
    }
}

bool CCrypVVol::EnumFile(CCookieHandle& cookie, wstringEx& name) {
    return _Enum(cookie, name, kFileNode);
}

// --- loading and meta data --------------------------------------------------------------------

bool CCrypVVol::HasMetaData(const wstringEx& path) {
    if (!IsLoaded()) return false;
    wstringEx key = Key(path);
    try {
        return _table.IsSubkeyExist(key.empty() ? kMeta : key + u"\\" + kMeta);
    } catch (const dunmereExp&) {
        return false;
    }
}

wstringEx CCrypVVol::GetLocation() {
    return _file ? _file->GetRealPath() : wstringEx();
}

// --- factories and loading --------------------------------------------------------------------

CCrypVVol* CCrypVVol::New(TVFile& file) {
    return new CCrypVVol(file, stringEx());
}

CCrypVVol* CCrypVVol::New(TVVolume& host, const wstringEx& path, const int64_t& offset) {
    return new CCrypVVol(host, path, stringEx(), offset);
}

void CCrypVVol::Load(TVFile& file) {
    CCrypVVol::Load(file, _password.AsNarrow());
}

void CCrypVVol::Load(TVVolume& host, const wstringEx& path, const int64_t& offset) {
    CCrypVVol::Load(host, path, _password.AsNarrow(), offset);
}

int64_t CCrypVVol::GetVolumeFileSize() {
    return _file ? _file->GetSize() : -1;
}

CCrypVVol* CCrypVVol::New(TVFile& file, const stringEx& password) {
    return new CCrypVVol(file, password);
}

CCrypVVol* CCrypVVol::New(TVVolume& host, const wstringEx& path, const stringEx& password,
                          const int64_t& offset) {
    return new CCrypVVol(host, path, password, offset);
}

CCrypVVol* CCrypVVol::New(const CSysFile& file, const stringEx& password) {
    return new CCrypVVol(file, password);
}

CCrypVVol* CCrypVVol::New(const wstringEx& path, const stringEx& password, const int64_t& offset) {
    return new CCrypVVol(path, password, offset);
}

void CCrypVVol::Load(const CSysFile& file) {
    CCrypVVol::Load(file, _password.AsNarrow());
}

void CCrypVVol::Load(const wstringEx& path, const int64_t& offset) {
    CCrypVVol::Load(path, _password.AsNarrow(), offset);
}

void CCrypVVol::Load(TVFile& file, const stringEx& password) {
    Guarded(NameOf(file), kFileHead, [&] {
        CVFileHandle held(file.Clone());
        _Load(file, held, password);
    });
}

void CCrypVVol::Load(TVVolume& host, const wstringEx& path, const stringEx& password,
                     const int64_t& offset) {
    Guarded(path, kVirtualFileHead, [&] {
        CVFileHandle file = host.OpenFile(path);
        SeekTo(*file, offset);
        CCrypVVol::Load(*file, password);
    });
}

void CCrypVVol::Load(const CSysFile& file, const stringEx& password) {
    Guarded(NameOf(file), kFileHead, [&] {
        CVFileHandle held(new CSysVFile(file, wstringEx()));
        _Load(*held, held, password);
    });
}

void CCrypVVol::Load(const wstringEx& path, const stringEx& password, const int64_t& offset) {
    Guarded(path, kFileHead, [&] {
        CSysFile file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
        SeekTo(file, offset);
        CVFileHandle held(new CSysVFile(file, wstringEx()));
        _Load(*held, held, password);
    });
}

void CCrypVVol::SetPassword(const stringEx& password) {
    WipeSecret(_password);
    _password = password.AsBytes();
}

// --- internals --------------------------------------------------------------------------------

// Nothing changes until the whole volume has been read and checked.
void CCrypVVol::_Load(TVFile& source, const CVFileHandle& held, const stringEx& password) {
    CRVVOL_CONTENT content;
    content.password = _password;
    LoadCrVVol(source, password, content);
    const int64_t fileSize = held->GetSize();
    _dataBase = content.dataBase;
    _table = content.table;
    _blockSize = content.blockSize;
    _cipherAlgm = content.cipherAlgm;
    _cipherMode = content.cipherMode;
    byteEx previous = _password; // wiped below unless the new member still holds it
    _password = content.password;
    content.password.reset();
    WipeSecret(previous);
    _compAlgm = content.compAlgm;
    _spares = std::make_shared<CCrypVFileSpares>(fileSize);
    _fileSize = fileSize;
    _file = held; // last: releasing the previous file is the one step that may raise
}

bool CCrypVVol::_IsNodeOfType(const wstringEx& key, uint32_t type) const {
    try {
        return NodeType(_table, key) == type;
    } catch (const dunmereExp&) {
        return false;
    }
}

bool CCrypVVol::_Enum(CCookieHandle& cookie, wstringEx& name, uint32_t type) {
    const wstringEx head = type == kFileNode ? u"CCrypVVol::EnumFile"_wx : u"CCrypVVol::EnumDir"_wx;
    if (!cookie) cookie = CCookieHandle(new CCookie(_table));
    auto* at = dynamic_cast<CCookie*>(cookie.Get());
    if (!at) {
        const ICookie& foreign = *cookie.Get();
        CExpMessage message(head + u" - wrong cookie type");
        message.Detail(u"  expect = ", u"CCrypVVol::CCookie"_wx)
            .Detail(u"  real   = ", TypeName(typeid(foreign)));
        throw crvvolExp(3, message.Text());
    }
    try {
        while (at->table.EnumSubkey(at->cursor, name)) {
            if (IsEntryName(name) && NodeType(at->table, name) == type) return true;
        }
        cookie.Release();
        return false;
    } catch (const regExp& e) {
        throw TableFailure(type == kFileNode ? 12 : 9, head + u" - failed access volume table", e);
    }
}

} // namespace Dunmere::Crypto
