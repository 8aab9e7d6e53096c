/*
 * Reads language packs and keeps the process's current one. A pack image is a 10-byte fixed part
 * ("LK", then the packed sizes of header and body) followed by two LZ4 blobs: the header is a run
 * of tagged fields, and the body is a run of length-prefixed records. Open reads and parses the
 * whole image, while OpenForSnapshot reads only the header, which is enough for the chooser's
 * list. Lookups go from a key to a record id and then to one of that record's lists; a key the
 * pack lacks gets a generated id whose only label is the key itself. A current pack exists before
 * any file is loaded, and GetLangText and its siblings read through it, decoding with a converter
 * taken from the pack's encoding and cached until Reset.
 */
#include "wxml/langpack.h"

#include "wxml/lpkformat.h"

#include "system/stream.h"

#include "runtime/exceptions.h"
#include "runtime/lz4blob.h"
#include "volume/vvolume.h"

#include <algorithm>
#include <atomic>

namespace Dunmere {

namespace {

// The packed header size H is the u32 at offset 2, and the packed body size B is the u32 at offset
// 6.
constexpr uint32_t kFixedPart = 10; // mark, H and B

// The u32 at pos of bytes the caller has checked.
uint32_t _U32At(const byteEx& bytes, uint32_t pos) {
    // left of 4 allows exactly one u32 to be read; pos is a copy, so the caller's position does
    // not move.
    uint32_t left = 4;
    return BoundChecker::ReadU32(bytes, pos, left);
}

bool _HasMark(const byteEx& image) {
    return image[0] == 'L' && image[1] == 'K';
}

// Up to `wanted` bytes from the file's position, never more than the file still holds, so a
// damaged size field cannot ask for gigabytes.
byteEx _ReadImage(TVFile& file, uint64_t wanted) {
    // A position past the end gives 0 rather than a negative rest.
    int64_t rest = std::max<int64_t>(file.GetSize() - file.Tell(), 0);
    // The count is kept below UINT32_MAX, so it fits the u32 sizes used by the parsers.
    uint32_t n = uint32_t(std::min<uint64_t>({wanted, uint64_t(rest), UINT32_MAX - 1}));
    byteEx image;
    if (n == 0) return image;
    image.reserve(n);
    // The size is what was actually read, which may be short; the parser's exact size test then
    // rejects the image.
    image.set_size(ReadFully(file, image.writable(), n));
    return image;
}

wstringEx _MajorMinor(uint32_t version) {
    wstringEx text;
    // The top five bits are the major number and the next five the minor: 0x0A400000 gives "1.9".
    text.AppendUInt(version >> 27).AppendNarrow(".").AppendUInt((version >> 22) & 0x1F);
    return text;
}

} // namespace

CLangPack::CLangPack() {
    Reset();
}

CLangPack::~CLangPack() noexcept(false) {
    _conv.Release();
    FileName.clear();
    _keys.clear();
    _records.clear();
    _DestroyHeader();
}

// The twelve header texts, last first.
void CLangPack::_DestroyHeader() {
    for (stringEx* text :
         {&Reserved14, &Reserved13, &TranslatorContact, &Translator, &ApplicationName, &Direction,
          &SecondEncoding, &Encoding, &Locales, &EnglishName, &NativeName, &CodePages})
        text->clear();
}

void CLangPack::Reset() {
    PackageVersion = 0;
    ApplicationVersion = 0;
    _DestroyHeader();
    _records.clear();
    _keys.clear();
    _madeUp.clear();
    FileName.clear();
    _conv.Release();
    // An emptied pack counts as valid, so lookups on it still work and hand out key-labelled
    // records.
    _valid = true;
}

void CLangPack::Open(TVFile& file) {
    Reset();
    int64_t start = file.Tell();
    uint8_t fixed[kFixedPart] = {};
    uint32_t got = ReadFully(file, fixed, kFixedPart);
    // Only the mark is tested here; the image is then reread from start, because the parser
    // expects it to begin at the mark.
    if (got < 2 || fixed[0] != 'L' || fixed[1] != 'K')
        throw lpkExp(3,
                     u"CLangPack::Open - incorrect package mark, probably not a language pack"_wx);
    file.SeekBegin(start);
    // Sizes the file does not hold stay 0: the parser then finds the image too short.
    byteEx sizes = byteEx::MakeView(fixed, kFixedPart);
    // The sum is taken in 64 bits so that two huge sizes cannot wrap; _ReadImage then caps it at
    // what the file holds.
    _Parser(_ReadImage(file, uint64_t(kFixedPart) + _U32At(sizes, 2) + _U32At(sizes, 6)));
    // The name is set only after a successful parse; a throw leaves the pack invalid with no file
    // name.
    FileName = file.GetPath();
}

void CLangPack::OpenForSnapshot(TVFile& file) {
    Reset();
    int64_t start = file.Tell();
    // Only H is needed, so B is not read; if the read comes up short, size stays zero.
    file.SeekCurrent(2); // the parser tests the mark
    uint8_t size[4] = {};
    ReadFully(file, size, 4);
    file.SeekBegin(start);
    _ParserForSnapshot(
        _ReadImage(file, uint64_t(kFixedPart) + _U32At(byteEx::MakeView(size, 4), 0)));
    FileName = file.GetPath();
}

void CLangPack::_Parser(const byteEx& image) {
    Reset();
    // The pack stays invalid until header and body have both parsed, so any throw below leaves
    // lookups returning nothing.
    _valid = false;
    uint32_t n = image.size();
    if (n == 0) throw lpkExp(2, u"CLangPack::_Parser - nothing to parse"_wx);
    BoundChecker::Check(2, n);
    if (!_HasMark(image))
        throw lpkExp(
            3, u"CLangPack::_Parser - incorrect package mark, probably not a language pack"_wx);
    BoundChecker::Check(8, n - 2);
    uint32_t h = _U32At(image, 2);
    uint32_t b = _U32At(image, 6);
    // The image must be exactly the fixed part plus both blobs: with H = 100 and B = 400 it must
    // be 510 bytes, so a short read or trailing bytes fail here.
    if (uint64_t(n) != uint64_t(kFixedPart) + h + b)
        throw lpkExp(3, u"CLangPack::_Parser - incorrect data structure"_wx);
    // An empty result counts as a decompression failure, so a pack with an empty header is
    // rejected as well.
    byteEx header = UnpackLz4Blob(image.data() + kFixedPart, h);
    if (header.empty())
        throw lpkExp(6, u"CLangPack::_Parser - error decompress the langpack header"_wx);
    byteEx body = UnpackLz4Blob(image.data() + kFixedPart + h, b);
    if (body.empty())
        throw lpkExp(6, u"CLangPack::_Parser - error decompress the langpack body"_wx);
    _HeaderParser(header);
    _BodyParser(body);
    _valid = true;
}

void CLangPack::_ParserForSnapshot(const byteEx& image) {
    Reset();
    _valid = false;
    uint32_t n = image.size();
    if (n == 0) throw lpkExp(2, u"CLangPack::_ParserForSnapshot - nothing to parsing"_wx);
    BoundChecker::Check(2, n);
    if (!_HasMark(image))
        throw lpkExp(
            3,
            u"CLangPack::_ParserForSnapshot - incorrect package mark, probably not a language pack"_wx);
    // Both size fields must be present even though B is never used; the body is not touched.
    BoundChecker::Check(4, n - 2);
    BoundChecker::Check(4, n - 6);
    uint32_t h = _U32At(image, 2);
    // The packed header must fit in the bytes that follow the fixed part.
    BoundChecker::Check(h, n - kFixedPart);
    byteEx header = UnpackLz4Blob(image.data() + kFixedPart, h);
    if (header.empty())
        throw lpkExp(6, u"CLangPack::_Parser - error decompress the langpack header"_wx);
    _HeaderParser(header);
    _valid = true;
}

// Ids 2 to 11, 13 and 14 are texts; ids 1 and 12 are numbers the caller handles; any other id
// yields null, which the header parser rejects.
stringEx* CLangPack::_HeaderText(uint8_t id) {
    switch (id) {
    case 2:
        return &CodePages;
    case 3:
        return &NativeName;
    case 4:
        return &EnglishName;
    case 5:
        return &Locales;
    case 6:
        return &Encoding;
    case 7:
        return &SecondEncoding;
    case 8:
        return &Direction;
    case 9:
        return &Translator;
    case 10:
        return &TranslatorContact;
    case 11:
        return &ApplicationName;
    case 13:
        return &Reserved13;
    case 14:
        return &Reserved14;
    default:
        return nullptr;
    }
}

void CLangPack::_HeaderParser(const byteEx& header) {
    uint32_t pos = 0;
    uint32_t left = header.size();
    // Each field is a one-byte id followed by its value; a repeated id overwrites the earlier
    // value.
    while (pos < header.size()) {
        uint8_t id = BoundChecker::ReadByte(header, pos, left);
        if (id == 1) {
            PackageVersion = BoundChecker::ReadU32(header, pos, left);
            // Only the major and minor bits must agree with the engine, and other bits may differ.
            // A header without field 1 keeps PackageVersion 0 and is not compared.
            if ((PackageVersion ^ LPK_ENGINE_VERSION) & kLpkMajorMinorMask)
                throw lpkExp(
                    5, CExpMessage(u"CLangPack::__HeaderParser - incompatible langpack version")
                           .Detail(u"  engine version = ", _MajorMinor(LPK_ENGINE_VERSION))
                           .Detail(u"  package version = ", _MajorMinor(PackageVersion))
                           .Text());
        } else if (id == 12) {
            ApplicationVersion = BoundChecker::ReadU32(header, pos, left);
        } else if (stringEx* text = _HeaderText(id)) {
            *text = BoundChecker::ReadText(header, pos, left);
        } else {
            throw lpkExp(4, u"CLangPack::__HeaderParser - unexpect field"_wx);
        }
    }
}

void CLangPack::_BodyParser(const byteEx& body) {
    uint32_t pos = 0;
    uint32_t left = body.size();
    while (pos < body.size()) {
        uint32_t length = BoundChecker::ReadU32(body, pos, left);
        // Each record must have room for at least its id after the length.
        BoundChecker::Check(4, left); // no room for a record id
        // A length larger than the rest is clamped: length 50 with 20 bytes left parses those 20
        // bytes and ends the loop.
        uint32_t k = std::min(length, left);
        _RecordParser(body.subview(pos, k));
        pos += k;
        left -= k;
    }
}

void CLangPack::_RecordParser(const byteEx& record) {
    uint32_t pos = 0;
    uint32_t left = record.size();
    uint32_t id = BoundChecker::ReadU32(record, pos, left);
    // Id 0 means "no record" to the lookups, so a pack may not use it.
    if (id == 0) throw lpkExp(3, u"CLangPack::__RecordParser - invalid record id: 0"_wx);
    LPK_RECORD entry;
    bool known = true;
    while (known && pos < record.size()) {
        switch (BoundChecker::ReadByte(record, pos, left)) {
        case 1:
            entry.Key = BoundChecker::ReadText(record, pos, left);
            break;
        case 2:
            entry.Labels = SplitTextList(BoundChecker::ReadBytes(record, pos, left));
            break;
        case 3:
            entry.Descriptions = SplitTextList(BoundChecker::ReadBytes(record, pos, left));
            break;
        case 4:
            entry.HelpTexts = SplitTextList(BoundChecker::ReadBytes(record, pos, left));
            break;
        case 5:
            entry.Wildcards = SplitByteList(BoundChecker::ReadBytes(record, pos, left));
            break;
        case 6:
            entry.Extra = BoundChecker::ReadText(record, pos, left);
            break;
        default:
            // The fields read before the unknown tag are kept, and the record is still stored.
            known = false; // an unknown tag ends the record
        }
    }
    // For a duplicated key, the later record's id wins; for a duplicated id, the later entry
    // replaces the earlier one.
    _keys[entry.Key] = id;
    _records[id] = std::move(entry);
}

// --- snapshots ----------------------------------------------------------------------------

namespace {

// The fields a snapshot shares with its pack, from one to the other.
template <class From, class To>
void _CopySnapshotFields(const From& from, To& to) {
    // The translator texts and the reserved texts are not carried either way.
    to.PackageVersion = from.PackageVersion;
    to.CodePages = from.CodePages;
    to.NativeName = from.NativeName;
    to.EnglishName = from.EnglishName;
    to.Locales = from.Locales;
    to.Encoding = from.Encoding;
    to.SecondEncoding = from.SecondEncoding;
    to.Direction = from.Direction;
    to.ApplicationName = from.ApplicationName;
    to.ApplicationVersion = from.ApplicationVersion;
    to.FileName = from.FileName;
}

} // namespace

void CLangPack::GetPackSnapshot(LPK_SNAPSHOT& out) const {
    // A pack whose parse failed has no header worth copying, so it throws rather than giving a
    // snapshot of empty fields.
    if (!_valid) throw lpkExp(1, u"CLangPack::GetPackSnapshot - invalid object"_wx);
    _CopySnapshotFields(*this, out);
}

void CLangPack::LoadSnapshot(const LPK_SNAPSHOT& snapshot) {
    Reset();
    // The result is a valid pack with header fields only and no records, so every lookup comes
    // back empty.
    _CopySnapshotFields(snapshot, *this);
}

// --- lookup -------------------------------------------------------------------------------

namespace {

// Ids handed out for keys no pack knows: 0x80000000 on, above every id of a pack. After the
// last one the count starts again at the first, so 0 ("no record") is never handed out.
constexpr uint32_t kFirstGeneratedId = 0x80000000;
// Starting one below the first id makes the first id handed out 0x80000000.
std::atomic<uint32_t> g_lastGeneratedId{kFirstGeneratedId - 1};

uint32_t _NextGeneratedId() {
    uint32_t last = g_lastGeneratedId.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = last == UINT32_MAX ? kFirstGeneratedId : last + 1;
    } while (!g_lastGeneratedId.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

template <class T>
const T& _ItemOrEmpty(const std::vector<T>* list, uint32_t index) {
    // A static empty value lets a missing record or an index past the end still return a reference
    // that stays valid.
    static const T empty;
    return list && index < list->size() ? (*list)[index] : empty;
}

} // namespace

namespace IMPL {
void SetLastGeneratedRecordIdForTests(uint32_t id) noexcept {
    // The next id handed out is id + 1, or 0x80000000 when id is UINT32_MAX.
    g_lastGeneratedId.store(id, std::memory_order_relaxed);
}
} // namespace IMPL

uint32_t CLangPack::GainRecordId(const stringEx& key, bool create) {
    if (!_valid || key.empty()) return 0;
    auto known = _keys.find(key);
    // A key mapped to 0 is treated as unknown.
    if (known != _keys.end() && known->second != 0) return known->second;
    if (!create) return 0;
    uint32_t id;
    do {
        id = _NextGeneratedId();
    } while (_records.count(id) != 0);
    LPK_RECORD& record = _records[id];
    record.Key = key;
    // The key becomes label 0, so an untranslated text shows as its key, while its descriptions
    // and help texts stay empty.
    record.Labels.push_back(key);
    _keys[key] = id;
    _madeUp.insert(id);
    return id;
}

const LPK_RECORD* CLangPack::_Record(uint32_t id) const {
    // Both an invalid pack and id 0 give null, and every getter then returns its empty value.
    if (!_valid || id == 0) return nullptr;
    auto found = _records.find(id);
    return found == _records.end() ? nullptr : &found->second;
}

const stringEx& CLangPack::GetLabel(uint32_t id, uint32_t index) const {
    const LPK_RECORD* record = _Record(id);
    return _ItemOrEmpty(record ? &record->Labels : nullptr, index);
}

const stringEx& CLangPack::GetDescription(uint32_t id, uint32_t index) const {
    const LPK_RECORD* record = _Record(id);
    return _ItemOrEmpty(record ? &record->Descriptions : nullptr, index);
}

const stringEx& CLangPack::GetHelpText(uint32_t id, uint32_t index) const {
    const LPK_RECORD* record = _Record(id);
    return _ItemOrEmpty(record ? &record->HelpTexts : nullptr, index);
}

const byteEx& CLangPack::GetWildcard(uint32_t id, uint32_t index) const {
    const LPK_RECORD* record = _Record(id);
    return _ItemOrEmpty(record ? &record->Wildcards : nullptr, index);
}

int CLangPack::GetLabelCount(uint32_t id) const {
    const LPK_RECORD* record = _Record(id);
    return record ? int(record->Labels.size()) : 0;
}

// --- tests on the header ------------------------------------------------------------------

bool CLangPack::IsApplicable(const stringEx& name, uint32_t version) const {
    // The name must match exactly; the version is compared on major and minor only, so 1.9 with
    // any lower bits fits a 1.9 application.
    return _valid && ApplicationName == name &&
           ((version ^ ApplicationVersion) & kLpkMajorMinorMask) == 0;
}

bool CLangPack::HasCodePage(uint32_t codePage) const {
    if (!_valid || codePage == 0) return false;
    // Framing the number in commas keeps 43 from matching inside ",437,"; the list must therefore
    // start and end with a comma.
    stringEx framed(",");
    framed.AppendUInt(codePage).append(",");
    return CodePages.find(framed) != npos;
}

int CLangPack::MatchLocale(const stringEx& locale) const {
    if (!_valid || locale.empty()) return 0;
    stringEx framed(",");
    framed.append(locale).append(",");
    // Spaces and tabs are removed from the framed locale before the case-insensitive search.
    framed.ReplaceCharsOf(" \t"_sx, stringEx());
    if (Locales.FindNoCase(framed) != npos) return 1;
    uint32_t underscore = framed.find('_');
    stringEx language = framed.subview(0, underscore == npos ? framed.size() : underscore);
    language.append("_");
    // A partial match gives -1: "en_GB" against ",en_US," finds ",en_" there. A locale with no
    // underscore, such as "en", is searched as ",en,_" and so matches only as an exact entry.
    return Locales.FindNoCase(language) != npos ? -1 : 0;
}

bool CLangPack::IsUtf8() const {
    return Encoding.EqualsNoCase("UTF-8"_sx);
}

bool CLangPack::IsRightToLeft() const {
    return Direction.EqualsNoCase("RTL"_sx);
}

// --- conversion ---------------------------------------------------------------------------

namespace {

// The decimal number between the first and the second comma, 0 when there is none.
int32_t _FirstCodePage(const stringEx& codePages) {
    stringEx field = codePages.BetweenView(","_sx, ","_sx, 0);
    // Nine digits at most keeps the value within int32: ",1252,437," gives 1252, and an empty or
    // non-numeric first field gives 0.
    if (field.empty() || field.size() > 9) return 0;
    int32_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

CTextConvHandle CLangPack::GainBestLpkToWConv() {
    if (!_valid) throw lpkExp(1, u"CLangPack::GainBestLpkToWConv - invalid object"_wx);
    if (!_conv.IsValid())
        _conv = IsUtf8() ? GainUtf8Conv() : GainConv(_FirstCodePage(CodePages), Encoding);
    return _conv;
}

wstringEx CLangPack::DecodeText(const stringEx& text) {
    if (!_valid) return SysMBtoWC(text);
    // A conversion error, whether from gaining the converter or from decoding, gets one retry;
    // after that, the system code page decodes the text. Other exceptions pass through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return GainBestLpkToWConv()->DecodeToWide(text);
        } catch (const tconvExp&) {
            // once more, then the system code page
        }
    }
    return SysMBtoWC(text);
}

void DeleteLangPack(CLangPack* pack) {
    if (!pack) return;
    try {
        // The destructor may throw, so it is called directly and the memory is freed on both paths
        // before the exception goes on.
        pack->~CLangPack();
    } catch (...) {
        ::operator delete(pack);
        throw;
    }
    ::operator delete(pack);
}

// --- the current pack ---------------------------------------------------------------------

namespace {

CLangPackHandle& _Current() {
    // The first pack is empty but valid, so before any load every label comes back as its own key.
    static CLangPackHandle current(new CLangPack);
    return current;
}

// Built while static objects are made, so texts can be asked for before any pack is loaded.
[[maybe_unused]] const bool g_currentBuilt = (_Current(), true);

} // namespace

CLangPackHandle GetLangPack() {
    return _Current();
}

void SetLangPack(CLangPackHandle handle) {
    _Current().Assign(handle);
}

CLangPackHandle BuildDefaultLangPack(const stringEx& applicationName, uint32_t applicationVersion) {
    // The pack has a header and no records; every text is generated on demand from its key.
    CLangPackHandle handle(new CLangPack);
    CLangPack& pack = *handle;
    pack.ApplicationName = applicationName;
    pack.ApplicationVersion = applicationVersion;
    pack.EnglishName = "English"_sx;
    pack.NativeName = "English"_sx;
    pack.CodePages = ",437,"_sx;
    // The lists are comma-framed, as HasCodePage and MatchLocale require.
    pack.Locales = ",en_US,"_sx;
    pack.Encoding = "UTF-8"_sx;
    pack.SecondEncoding = "ASCII"_sx;
    return handle;
}

wstringEx LpkToWC(const stringEx& text) {
    CLangPack* pack = _Current().Get();
    return pack ? pack->DecodeText(text) : SysMBtoWC(text);
}

namespace {

using TGetText = const stringEx& (CLangPack::*)(uint32_t, uint32_t) const;

wstringEx _LangText(const stringEx& key, uint32_t index, TGetText get) {
    CLangPackHandle pack = GetLangPack();
    // Without a pack, a label falls back to the key in the system code page, and the other kinds
    // of text come back empty.
    if (!pack.Get()) return get == &CLangPack::GetLabel ? SysMBtoWC(key) : wstringEx();
    // create is true, so an unknown key gets a record at once; an empty key gives id 0 and so an
    // empty text.
    uint32_t id = pack->GainRecordId(key, true);
    return LpkToWC(((*pack).*get)(id, index));
}

} // namespace

wstringEx GetLangText(const stringEx& key, uint32_t index) {
    return _LangText(key, index, &CLangPack::GetLabel);
}

wstringEx GetLangDesc(const stringEx& key, uint32_t index) {
    return _LangText(key, index, &CLangPack::GetDescription);
}

wstringEx GetLangHelpText(const stringEx& key, uint32_t index) {
    return _LangText(key, index, &CLangPack::GetHelpText);
}

} // namespace Dunmere
