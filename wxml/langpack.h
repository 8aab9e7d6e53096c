// A loaded language pack: its header fields, its records by id and by key, and the reader that
// fills it from a ".lpk" file or from a pack image in memory.
//
// File layout (little-endian): the mark "LK", u32 H, u32 B, then the header part (H bytes)
// and the body part (B bytes), each one LZ4 blob (block + u32 plain size). The plain header is
// a run of fields {u8 id; value}; the plain body a run of entries {u32 L; record of L bytes},
// a record being a u32 id followed by tagged fields {u8 tag; u32 n; n bytes}.
//
// Texts stay in the pack's Encoding, NUL-terminated, exactly as stored, and are converted to
// UTF-16 only when asked for. The process-wide current pack (GetLangPack) answers the
// application's texts by language key; a key no pack knows shows its own text.
#pragma once

#include "runtime/strings.h"
#include "runtime/textconv.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Dunmere {

class TVFile;

// One record of a pack. Item 0 of each list is the one most callers show (caption, tool tip,
// long help, file-dialog filter).
struct LPK_RECORD {
    stringEx Key; // the language key it answers to, compared byte for byte
    std::vector<stringEx> Labels;
    std::vector<stringEx> Descriptions;
    std::vector<stringEx> HelpTexts;
    std::vector<byteEx> Wildcards;
    stringEx Extra; // kept, read by nothing
};

// Keys ordered byte by byte, a shorter key before a longer one with the same start.
struct LPK_KEY_LESS {
    bool operator()(const stringEx& a, const stringEx& b) const noexcept {
        return a.compare(b) < 0;
    }
};

// The header of a pack without its records, as the language chooser lists it.
struct LPK_SNAPSHOT {
    uint32_t PackageVersion = 0;
    stringEx CodePages;
    stringEx NativeName;
    stringEx EnglishName;
    stringEx Locales;
    stringEx Encoding;
    stringEx SecondEncoding;
    stringEx Direction;
    stringEx ApplicationName;
    uint32_t ApplicationVersion = 0;
    wstringEx FileName;
};

class CLangPack {
public:
    CLangPack();
    // Releasing the converter may fail.
    ~CLangPack() noexcept(false);
    CLangPack(const CLangPack&) = delete;
    CLangPack& operator=(const CLangPack&) = delete;

    // Both numbers 0, every text and both tables empty, the converter released, valid.
    void Reset();

    // Reads a whole pack from the file's current position; FileName becomes the file's path.
    void Open(TVFile& file);
    // Reads only the mark, the sizes and the header part: a pack without records.
    void OpenForSnapshot(TVFile& file);

    // Parse a whole pack, or its mark and header part only, held in memory. Each parse starts
    // from a reset pack marked invalid; only a complete parse marks it valid. Failures raise
    // lpkExp and leave what was stored so far.
    void _Parser(const byteEx& image);
    void _ParserForSnapshot(const byteEx& image);

    // The steps of a parse: the plain header, the plain body and one record's bytes.
    void _HeaderParser(const byteEx& header);
    void _BodyParser(const byteEx& body);
    void _RecordParser(const byteEx& record);

    // --- snapshots
    // lpkExp 1 for an invalid pack.
    void GetPackSnapshot(LPK_SNAPSHOT& out) const;
    // A reset pack holding the snapshot's header: valid, no records.
    void LoadSnapshot(const LPK_SNAPSHOT& snapshot);

    // --- lookup
    // The record id of a key; 0 for none (invalid pack, empty key, unknown key without create).
    // With create an unknown key gets a new record whose label 0 is the key itself, under an id
    // from 0x80000000 on, above every id a pack carries.
    uint32_t GainRecordId(const stringEx& key, bool create);
    // Item index of a record's list; a shared empty value when the pack is invalid or the id or
    // the item does not exist. The references stay valid until the pack changes.
    const stringEx& GetLabel(uint32_t id, uint32_t index) const;
    const stringEx& GetDescription(uint32_t id, uint32_t index) const;
    const stringEx& GetHelpText(uint32_t id, uint32_t index) const;
    const byteEx& GetWildcard(uint32_t id, uint32_t index) const;
    int GetLabelCount(uint32_t id) const;
    // Whether the record was made up by GainRecordId for a key the pack lacks (its only label
    // is the key itself), rather than read from the pack.
    bool IsMadeUp(uint32_t id) const { return _madeUp.count(id) != 0; }

    // --- tests on the header
    // Same name (case matters) and the same major and minor application version.
    bool IsApplicable(const stringEx& name, uint32_t version) const;
    bool HasCodePage(uint32_t codePage) const;
    // 1 when the locale itself is listed, -1 when only its language is (",zh_" for zh_CN), else
    // 0; blanks and ASCII case do not matter.
    int MatchLocale(const stringEx& locale) const;
    bool IsUtf8() const;
    bool IsRightToLeft() const;
    wstringEx GetFileName() const { return FileName; }
    bool IsValid() const noexcept { return _valid; }
    const std::map<uint32_t, LPK_RECORD>& Records() const noexcept { return _records; }
    // A key read twice maps to the later record; the earlier stays reachable by its id.
    const std::map<stringEx, uint32_t, LPK_KEY_LESS>& Keys() const noexcept { return _keys; }

    // --- conversion of the pack's texts to UTF-16
    // UTF-8 packs get the UTF-8 converter, others the converter of the first of CodePages with
    // Encoding; kept until the next reset. lpkExp 1 for an invalid pack.
    CTextConvHandle GainBestLpkToWConv();
    // Never raises a conversion error: text the pack's converter refuses twice is read in the
    // system code page, as is every text of an invalid pack.
    wstringEx DecodeText(const stringEx& text);

    // --- header fields (version codes: major bits 31-27, minor 26-22, then 11 and 11 bits)
    uint32_t PackageVersion = 0;
    stringEx CodePages; // decimal code pages, each framed by commas
    stringEx NativeName;
    stringEx EnglishName;
    stringEx Locales; // such as en_US, each framed by commas
    stringEx Encoding;
    stringEx SecondEncoding;
    stringEx Direction; // "LTR" or "RTL"
    stringEx ApplicationName;
    uint32_t ApplicationVersion = 0;
    stringEx Translator;
    stringEx TranslatorContact;
    stringEx Reserved13;
    stringEx Reserved14;
    wstringEx FileName; // the path the pack or its header was read from

private:
    // The field a text id of the header stores into, null for no text id.
    stringEx* _HeaderText(uint8_t id);
    const LPK_RECORD* _Record(uint32_t id) const;
    void _DestroyHeader();

    std::map<uint32_t, LPK_RECORD> _records;
    std::map<stringEx, uint32_t, LPK_KEY_LESS> _keys;
    std::set<uint32_t> _madeUp; // ids GainRecordId made for keys the pack lacks
    bool _valid = true;
    CTextConvHandle _conv; // empty until the first conversion
};

// Deletes a pack; when its destructor raises, the memory is freed and the exception passed on.
// Nothing for null.
void DeleteLangPack(CLangPack* pack);

namespace IMPL {
struct TLangPackTraits {
    using value_type = CLangPack*;
    static constexpr CLangPack* Invalid() noexcept { return nullptr; }
    static void Destroy(CLangPack* pack) { DeleteLangPack(pack); }
};
} // namespace IMPL

// Shared ownership of one pack; the last holder deletes it.
class CLangPackHandle : public TSharedHandle<IMPL::TLangPackTraits> {
public:
    using TSharedHandle::TSharedHandle;

    CLangPack* operator->() const noexcept { return Get(); }
    CLangPack& operator*() const noexcept { return *Get(); }
    // Shares other's pack; nothing when both already hold the same one.
    void Assign(const CLangPackHandle& other) {
        if (Get() != other.Get()) *this = other;
    }
};

namespace IMPL {
// The id handed out last for a key no pack knows; the next one follows it.
void SetLastGeneratedRecordIdForTests(uint32_t id) noexcept;
} // namespace IMPL

// --- the current pack ---------------------------------------------------------------------

// A copy of the current handle. Before any pack is loaded it holds an empty, valid pack, so
// every key shows itself.
CLangPackHandle GetLangPack();
// The current handle shares the given pack.
void SetLangPack(CLangPackHandle handle);
// A new built-in English pack for the application: UTF-8, no records.
CLangPackHandle BuildDefaultLangPack(const stringEx& applicationName, uint32_t applicationVersion);

// A pack text in UTF-16 through the current pack's converter.
wstringEx LpkToWC(const stringEx& text);
// Item index of the Labels, Descriptions or HelpTexts of the key's record in the current pack,
// in UTF-16. A key the pack lacks gets a record there: its label is the key, the others empty.
wstringEx GetLangText(const stringEx& key, uint32_t index = 0);
wstringEx GetLangDesc(const stringEx& key, uint32_t index = 0);
wstringEx GetLangHelpText(const stringEx& key, uint32_t index = 0);

} // namespace Dunmere
