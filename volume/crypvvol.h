// The "CV" volume: a read-only tree of directories and files held in one stream of bytes (a
// whole file, a region of one, or a file of another volume).
//
//   TFileBasedVVol  the base of volumes kept in a single file
//   LoadCrVVol      reads a volume's header and table from its first byte
//   CCrypVVol       the volume: loads through LoadCrVVol and answers every TVVolume operation
//                   from its table; its files are block-stored files over the held file
//
// Layout, from the header start (numbers little-endian):
//   0  "CV"   2  CipherAlgm i32   6  CipherMode i32   10  CompAlgm i32   14  KeyStretchHash i32
//   18 KeyStretchRounds u32   22 BlockSize u32   26 TableSize u32   30 TableDigest (SHA-384)
//   78 TableOffset u64, counted like every region from the data base: the byte after the header.
// The table is one "FR" key record (system/regrecord.h), compressed (CompAlgm not -1) and
// guarded by the SHA-384 digest of its plain form; a table takes at most kMaxPlainTableSize
// bytes stored (compressed or not) and as many plain (a table of some 100000 entries), and its
// decompression stops there, so a table made to inflate without end is refused early (1002).
// Each node is a directory ("type" 1) or a file ("type" 2, with "off", "size", "rsize",
// "lastM" and optionally "eoff", all T_QWORD); the root is a directory without "type"; a
// subkey "//meta" holds a node's meta data. Every other subkey is an entry, and a volume is
// taken whole or not at all, so that no reader skips or writes part of it: it is damaged and
// refused, naming the entry, when an entry
//   - has a name that extraction does not write (IMPL::IsSafeEntryName of volume/vvolume.h, the
//     packer's rule too: empty, holding "\", "/" or NUL, "." or "..", a drive form), or a
//     "//meta" is typed as a directory or file;
//   - shares its folder with another entry whose name differs only in case (the readers, and
//     the game folder under Wine, find names without regard to case);
//   - lies at a path longer than kMaxCrVVolPathSize;
//   - is neither a directory nor a file;
//   - is a file whose values are not all T_QWORD, whose region does not lie in the volume
//     file, or whose region cannot hold its size (CanRegionHoldFile of volume/crypvfile.h).
// The check visits each node once and keeps only the names from the root to the node it
// stands on. BlockSize is at most kMaxCrVVolBlockSize, the most the packer writes.
//
// A load is all or nothing: the header and table are read, checked and parsed aside, and only
// a load that succeeds replaces what the volume held. A failed load leaves the volume exactly
// as it was, with its previous file and table (or still closed). Sizes and offsets of the
// header are checked against the source before anything is allocated, and a source that ends
// early is reported as such, never parsed from bytes it did not give.
//
// An enciphered volume (CipherAlgm not -1) is keyed from its password: the password member is
// the password stretched as KeyStretchHash and KeyStretchRounds say (volume/crypto/keyderive.h;
// more than kMaxKeyStretchRounds rounds are refused), the table is deciphered whole with the
// pass phrase derived from the member, and every file is deciphered with the member itself as
// pass phrase. A wrong password fails the table's digest (1000; so does an enciphered table
// that cannot be extracted) or the cipher's padding (1001).
// A padding cipher (ECB, CBC, CFB_FIPS) without compression is refused as soon as the header
// is read (2, cause 0x8100): its uncompressed blocks could never be deciphered.
//
// Failures raise crvvolExp (a filebasedvvolExp, so a vvolExp whose cause code is the wrapped
// failure's code). Loading: 2 not a volume (bad mark, BlockSize 0 or above the limit, a
// padding cipher without compression, too many stretching rounds, an unknown stretching hash,
// a table too large, a damaged entry), 4 table not parsed (two entries of one name among them),
// 5 file access (the volume ends early too), 1000 digest mismatch, 1001 cipher, 1002
// decompression. Operations: 1 information on a volume not loaded, 3 foreign cursor, 6 meta
// data, 8 OpenDir, 9 EnumDir, 11 OpenFile and the file values, 12 EnumFile, 17 and 18
// information, 19 options. The existence tests never raise.
#pragma once

#include "volume/vvolume.h"

#include "system/fakereg.h"
#include "system/sysfile.h"

#include "runtime/strings.h"
#include "runtime/timestamp.h"

#include <cstdint>
#include <memory>

namespace Dunmere {

// A volume kept in a single file.
class TFileBasedVVol : public TVVolume {};

namespace Crypto {

inline constexpr int32_t kCrypVVolTypeId = 512;
// The header's size: the data base lies this far after the header start.
inline constexpr uint32_t kCrVVolHeaderSize = 86;
// The most a table may take, stored and plain.
inline constexpr uint32_t kMaxPlainTableSize = 16u << 20;
// The longest path of an entry, in bytes of UTF-8 with "/" between names: the most a file
// system takes.
inline constexpr uint32_t kMaxCrVVolPathSize = 4096;
// The largest block size a volume may have: a file holds one block whole while it is read.
inline constexpr uint32_t kMaxCrVVolBlockSize = 0x40000000;

// What a load reads from a volume, kept aside until the load has succeeded.
struct CRVVOL_CONTENT {
    CFakeRegistry table;
    int64_t dataBase = 0; // the source's position right after the header
    uint32_t blockSize = 0;
    int32_t cipherAlgm = -1;
    int32_t cipherMode = -1;
    int32_t compAlgm = -1;
    // The password member: replaced by a load only when the volume has a cipher.
    byteEx password;
};

// Reads the volume whose header starts at the source's position into out, which is written
// only when everything has been read and checked. The password matters only to a volume with
// a cipher. crvvolExp 2 and 1000 for a damaged volume; the failures of the file (vfileExp 2 for
// a volume that ends early), the decompression and the table parse as they are raised.
void LoadCrVVol(const CSysFile& source, const stringEx& password, CRVVOL_CONTENT& out);
void LoadCrVVol(TVFile& source, const stringEx& password, CRVVOL_CONTENT& out);

class CCrypVFileSpares;

class CCrypVVol : public TFileBasedVVol {
public:
    // An enumeration's position: the subkeys of the table the enumeration started on, which it
    // holds a share of, so it stays valid when the volume is closed or gone meanwhile.
    class CCookie : public ICookie {
    public:
        explicit CCookie(const CFakeRegistry& table)
            : table(table) {}

        CFakeRegistry table;
        FR_ENUM_CURSOR cursor;
    };

    // Closed: no table, no file; not loaded.
    CCrypVVol() = default;
    // Each constructs and then loads as the Load of the same arguments does.
    CCrypVVol(const CSysFile& file, const stringEx& password);
    CCrypVVol(const wstringEx& path, const stringEx& password, const int64_t& offset);
    CCrypVVol(TVVolume& host, const wstringEx& path, const stringEx& password,
              const int64_t& offset);
    CCrypVVol(TVFile& file, const stringEx& password);

    // --- the volume ---------------------------------------------------------------------------

    TVVolume* NewEmpty() override { return new CCrypVVol(); }
    // The same table, file, ids and password, shared.
    TVVolume* Clone() override;
    int32_t GetTypeId() const override { return kCrypVVolTypeId; }
    const char16_t* GetTypeName() const override { return u"Cryptographic Virtual Volume"; }
    // Catalog "Location" (any case): "path" (T_STRING) and "off" (T_QWORD, the header's
    // position in the held file) under the subkey Location, as Reset reads them back. Catalog
    // "Summary": Type, Name, BlockSize and the display names of CompAlgm, CipherAlgm and
    // CipherMode under the subkey Summary. crvvolExp 1, 17, 18.
    void QueryInfo(CFakeRegistry info, const wstringEx& catalog) override;
    // Options: the subkey Location (as QueryInfo writes it) loads that volume with the
    // password member; then a T_BLOB "Password" becomes the password member. crvvolExp 19 and
    // the load's failures.
    void Reset(const CFakeRegistry& options) override;
    // Back to the closed values. Volumes opened from this one and enumerations keep their own
    // shares and stay usable.
    void Close() override;

    bool IsDirExist(const wstringEx& path) override;
    // The directory's volume, sharing this one's table and file. crvvolExp 8.
    CVVolHandle OpenDir(const wstringEx& path) override;
    // The node's "//meta" subkey itself (not a copy), or the process-wide empty tree.
    // crvvolExp 6.
    CFakeRegistry GetDirMetaData(const wstringEx& path) override;
    // Names whose node is a directory, in the table's order; "//meta" and names holding a
    // separator are never entries. crvvolExp 3, 9.
    bool EnumDir(CCookieHandle& cookie, wstringEx& name) override;

    bool IsFileExist(const wstringEx& path) override;
    // A block-stored file over a clone of the held file, whose region the load found in it.
    // crvvolExp 11, 1001, 1002.
    CVFileHandle OpenFile(const wstringEx& path) override;
    // Opening reads only the table, which any thread may read, and the spares, which are
    // locked: files may be opened ahead on another thread.
    bool CanOpenFilesAhead() const override { return true; }
    uint32_t GetFileBlockSize() const override { return _blockSize; }
    CFakeRegistry GetFileMetaData(const wstringEx& path) override; // crvvolExp 6
    CTimeStamp GetFileModifyTime(const wstringEx& path) override;  // crvvolExp 11
    int64_t GetFileSize(const wstringEx& path) override;           // crvvolExp 11
    // As EnumDir, over files. crvvolExp 3, 12.
    bool EnumFile(CCookieHandle& cookie, wstringEx& name) override;

    // The volume holds a table.
    bool IsLoaded() const override { return _table.IsSubkeyExist(wstringEx()); }
    bool HasMetaData(const wstringEx& path) override;
    // The held file's real path; empty when none is held.
    wstringEx GetLocation() override;

    // --- factories and loading ----------------------------------------------------------------
    // The forms without a password use the password member. A load replaces the volume's
    // file, table, ids and block size only when it succeeds. crvvolExp: fileExp 5 (the host
    // form's own file access "error access virtual file"), regExp 4, crcompExp 1002, crsymmExp
    // 1001, each naming the file; 2 and 1000 unchanged.

    // New volumes made by the constructors; the caller owns them.
    virtual CCrypVVol* New(TVFile& file);
    virtual CCrypVVol* New(TVVolume& host, const wstringEx& path, const int64_t& offset);
    // The header starts at the file's position; the volume holds the file's clone.
    virtual void Load(TVFile& file);
    // The file path in the host volume, positioned at offset (negative: from its end).
    virtual void Load(TVVolume& host, const wstringEx& path, const int64_t& offset);
    // The held file's size; -1 when none is held.
    virtual int64_t GetVolumeFileSize();
    virtual CCrypVVol* New(TVFile& file, const stringEx& password);
    virtual CCrypVVol* New(TVVolume& host, const wstringEx& path, const stringEx& password,
                           const int64_t& offset);
    virtual CCrypVVol* New(const CSysFile& file, const stringEx& password);
    virtual CCrypVVol* New(const wstringEx& path, const stringEx& password, const int64_t& offset);
    // The header starts at the file's position; the volume shares the file's handle.
    virtual void Load(const CSysFile& file);
    // The system file at path, from offset (negative: from its end).
    virtual void Load(const wstringEx& path, const int64_t& offset);
    virtual void Load(TVFile& file, const stringEx& password);
    virtual void Load(TVVolume& host, const wstringEx& path, const stringEx& password,
                      const int64_t& offset);
    virtual void Load(const CSysFile& file, const stringEx& password);
    virtual void Load(const wstringEx& path, const stringEx& password, const int64_t& offset);
    // The password member becomes the text's bytes.
    virtual void SetPassword(const stringEx& password);

    // The password member, as a volume with a cipher and its files use it.
    const byteEx& GetPassword() const noexcept { return _password; }

private:
    // An empty handle: no tree at all.
    static CFakeRegistry NoTable();
    // A volume over shared parts: Clone and OpenDir.
    CCrypVVol(const CCrypVVol& from, const CFakeRegistry& table);

    // Reads the volume from source and then takes it over, holding held as its file.
    void _Load(TVFile& source, const CVFileHandle& held, const stringEx& password);
    bool _IsNodeOfType(const wstringEx& key, uint32_t type) const;
    // The next entry whose node is of type.
    bool _Enum(CCookieHandle& cookie, wstringEx& name, uint32_t type);

    int64_t _dataBase = 0;
    CFakeRegistry _table{NoTable()}; // an empty handle while closed
    CVFileHandle _file;
    uint32_t _blockSize = 0;
    int32_t _cipherAlgm = -1;
    int32_t _cipherMode = -1;
    byteEx _password;
    int32_t _compAlgm = -1;
    // _file's size when loaded, against which the table's regions are checked (by the files
    // opened too, through _spares).
    int64_t _fileSize = -1;
    // What the files opened from _file leave for the next ones; new with every load.
    std::shared_ptr<CCrypVFileSpares> _spares;
};

} // namespace Crypto

} // namespace Dunmere
