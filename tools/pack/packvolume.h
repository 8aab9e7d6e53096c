// The volume packer: a folder tree becomes a "CV" volume, the format the volume loader reads.
//
// A volume is the 86-byte header, the files' stored regions back to back, then the table:
//   header   "CV", cipher id, mode id (-1: no cipher), compression id (-1: none), stretch
//            hash, rounds (-1, 0: none), block size, table size, SHA-384 of the plain table,
//            table offset (from the first byte after the header); numbers little-endian;
//   region   compressed: an index of {u64 block offset from the end of the index, u32 stored
//            length} per block, then the blocks, each one unit of tools/pack/blockcomp.h
//            holding block-size plain bytes (the last one the rest); plain: the file's bytes;
//   table    the settings tree's "FR" record of the root, compressed as one unit like a
//            block. Every folder is a key with "type" 1; every file a key with "type" 2,
//            "off", "size", "rsize" and "lastM" (microseconds since 1970 UTC), and "eoff" with
//            a cipher; a file named "starcraft.exe" (in any case) also gets the subkey "//meta"
//            with its "MD5".
// With a cipher, every stored block (after compression) and the stored table are enciphered
// as the loader deciphers them (volume/crypvvol.h): the files with the password stretched as
// the options say, the table with the pass phrase derived from it. A random-access cipher
// enciphers a block at key-stream position "eoff" + the block's offset in the stored data,
// and "eoff" is the region's own offset, so that no two bytes of the volume share a position
// of the key stream.
// Appended to a host file, the volume is followed by the 10-byte tail: its size as u64
// little-endian and "VT".
//
// Files are read, hashed and compressed one block at a time, so no file is ever held whole.
// A folder's entries are packed in the order of their names compared without regard to case
// (the order the table lists them in), folders depth first, so the same tree always gives the
// same bytes. The whole tree is checked before anything is written: names must be unique
// without regard to case within their folder and such as the volume's readers take (neither
// empty nor "." or "..", free of "\", "/" and NUL, no drive form "X:": IMPL::IsSafeEntryName
// of volume/vvolume.h); symbolic links and special files are refused; and the tree must hold
// what the options' EProgramTree asks for.
//
// Failures raise packExp: 1 bad options (block size, compression id), 2 folder missing or
// not a folder, 3 names that differ only in case, 4 name not allowed, 5 symbolic link or
// special file, 6 file not read, 7 file changed while packed, 8 folder not listed, 9 tree too
// deep, 10 file or table too large, 11 volume not written (and, reading back, 13 no volume in
// the file, 16 and 17 extraction refused: tools/pack/readvolume.h), 14 a block or the table
// the cipher refuses (the library's reason in the message), 15 a tree the program could not
// use (EProgramTree). A compressor's own failure raises crcompExp (tools/pack/blockcomp.h).
#pragma once

#include "system/fakereg.h"
#include "system/sysfile.h"

#include "volume/crypto/algmid.h"
#include "volume/crypvvol.h"

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Dunmere::Tools {

class packExp : public ioExp {
public:
    using ioExp::ioExp;
};

inline constexpr uint32_t kDefaultBlockSize = 524288;
// Blocks are held whole while packed and read back; the loader refuses larger ones.
inline constexpr uint32_t kMaxBlockSize = Crypto::kMaxCrVVolBlockSize;
inline constexpr uint32_t kVolumeHeaderSize = 86;
inline constexpr uint32_t kVolumeTailSize = 10;
// Bytes per entry of a region's block index.
inline constexpr uint32_t kBlockIndexEntrySize = 12;

// What the program needs of a tree it is to use.
enum class EProgramTree {
    Any,
    // every release folder patch/<release>/ holds the game's program "starcraft.exe"
    Releases,
    // the volume the program carries: the releases as above, a folder patch/, a language pack
    // (a ".lpk" file) in lpk/, and no password but the empty one, which the program mounts its
    // volume with
    Program,
};

struct PACK_OPTIONS {
    uint32_t blockSize = kDefaultBlockSize;
    // A compression id of volume/crypto/algmid.h, or kNoAlgorithm for plain regions and table.
    uint32_t compAlgm = Crypto::kCompZlib;
    // A cipher id and, for a block family, a mode id; kNoAlgorithm for no cipher. A padding
    // mode (ECB, CBC, CFB_FIPS) needs compression.
    uint32_t cipherAlgm = Crypto::kNoAlgorithm;
    uint32_t cipherMode = Crypto::kNoAlgorithm;
    // The password's stretching: a hash id and at most kMaxKeyStretchRounds rounds;
    // kNoAlgorithm or 0 rounds for none. Only with a cipher.
    uint32_t stretchHash = Crypto::kNoAlgorithm;
    uint32_t stretchRounds = 0;
    // The password's bytes; only with a cipher. The packer wipes its own share of it.
    byteEx password{};
    // What the program needs of the tree, checked with it before anything is written.
    EProgramTree programTree = EProgramTree::Any;
};

// Told how far packing has come, after every block and every file.
class IPackProgress {
public:
    virtual ~IPackProgress() = default;
    // Files finished of all files, and the plain bytes read so far.
    virtual void OnProgress(uint32_t filesDone, uint32_t files, uint64_t bytes) = 0;
};

class CVolumePacker {
public:
    // Checks the options and the whole tree under folder; nothing is written yet.
    CVolumePacker(const wstringEx& folder, const PACK_OPTIONS& options);
    ~CVolumePacker();
    CVolumePacker(const CVolumePacker&) = delete;
    CVolumePacker& operator=(const CVolumePacker&) = delete;

    uint32_t GetFileCount() const noexcept { return _fileCount; }

    // Writes the volume at out's current position and returns its size in bytes; out is left
    // at the volume's end. A failure of out itself passes on as raised (sysfileExp).
    uint64_t Write(CSysFile& out, IPackProgress* progress = nullptr);

private:
    struct ENTRY {
        wstringEx name;     // as the table holds it
        std::string native; // the path as the system's bytes
        bool isDir = false;
        std::vector<ENTRY> children; // folders only, in packing order
    };
    struct WRITER; // the state of one Write

    void _ScanFolder(ENTRY& folder, uint32_t depth);
    void _CheckProgramTree() const;
    // The file or folder of that name (case ignored) in folder, or none.
    static const ENTRY* _Child(const ENTRY& folder, const char16_t* name, bool isDir);
    void _PackFolder(WRITER& w, const ENTRY& folder, CFakeRegistry& node);
    void _PackFile(WRITER& w, const ENTRY& file, CFakeRegistry& node);

    PACK_OPTIONS _options;
    ENTRY _root;
    uint32_t _fileCount = 0;
};

// Packs folder into a new volume file at target, which replaces any old one only once the
// volume is complete; on failure no file is left under either name.
uint64_t PackVolumeFile(const wstringEx& folder, const wstringEx& target,
                        const PACK_OPTIONS& options, IPackProgress* progress = nullptr);

// Appends the volume of folder and its tail to the existing file host: the new program is
// written beside it, flushed, and renamed over it with the host's permission bits, and its
// owner and group where the process may set them (a host that is a symbolic link: over the
// file it leads to). A failure or a kill at any moment leaves the old program whole; the
// temporary files of earlier appends to host that were killed go first
// (CReplaceFile::RemoveLeftoversOf). Returns the volume's size (the tail not counted).
uint64_t AppendVolume(const wstringEx& folder, const wstringEx& host, const PACK_OPTIONS& options,
                      IPackProgress* progress = nullptr);

} // namespace Dunmere::Tools
