// "CV" volumes for the tests: a golden volume written out byte by byte, and volumes made on the
// spot around a plain (uncompressed) table, for the cases the golden one cannot show.
#pragma once

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"

#include "system/fakereg.h"

#include "runtime/strings.h"

#include <cstdint>
#include <string>

namespace Dunmere::Testing {

// The bytes the hexadecimal digits spell.
inline std::string Unhex(const char* hex) {
    std::string bytes;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes.push_back(char(nibble(p[0]) << 4 | nibble(p[1])));
    return bytes;
}

// A volume of 676 bytes as this system stores one (no cipher, zlib, blocks of 524288 bytes):
// the header, the stored regions of five files (one compressed block each) and the table.
// The table is this tree, compiled to its "FR" record once (1228 bytes) and compressed once
// with a sync flush, no final block:
//   //meta                       Title = "Golden"
//   alpha.txt                    file, "alpha\n", lastM 1262304000000000
//   info                         directory
//     readme.txt                 file, "Kovrane test volume\n", lastM 1300000000000000, eoff 0
//   lpk                          directory
//     empty.lpk                  file, empty (off 91, rsize 0), lastM 1300000001000000
//   patch                        directory
//     1.15.0                     directory
//       starcraft.exe            file, "MZ release 1.15.0\n", lastM 1200000000000000,
//                                //meta MD5 = its MD5
//     1.16.1                     directory, //meta Version = "1.16.1"
//       starcraft.exe            file, "MZ release 1.16.1\n", lastM 1250000000000000,
//                                //meta MD5 = its MD5
//   Zeta.txt                     file, "zeta\n", lastM 1262304001000000
// Files have type 2 and off, size, rsize, lastM (T_QWORD); directories type 1 (T_DWORD).
// clang-format off
inline const char* const kGoldenVolumeHex =
    // header
    "4356"                // mark "CV"
    "ffffffff" "ffffffff" // CipherAlgm -1, CipherMode -1
    "02000000"            // CompAlgm 2 (zlib)
    "ffffffff" "00000000" // KeyStretchHash -1, KeyStretchRounds 0
    "00000800"            // BlockSize 524288
    "a7010000"            // TableSize 423
    // TableDigest: SHA-384 of the plain table
    "cc19ea40d84bc342689b03be8e65d202b232e12234537554c3d9a052d706f3d3"
    "c19cdc89455a343b07f4d1275ee7117d"
    "a700000000000000"    // TableOffset 167
    // alpha.txt: off 0, rsize 26: block index {0, 14}, then the zlib block
    "00000000000000000e000000"
    "78da4acc29c848e402000000ffff"
    // Zeta.txt: off 26, rsize 25: block index {0, 13}, then the zlib block
    "00000000000000000d000000"
    "78daaa4a2d49e402000000ffff"
    // info/readme.txt: off 51, rsize 40: block index {0, 28}, then the zlib block
    "00000000000000001c000000"
    "78daf2ce2f2b4acc4b5528492d2e5128cbcf29cd4de502000000ffff"
    // patch/1.15.0/starcraft.exe: off 91, rsize 38: block index {0, 26}, then the zlib block
    "00000000000000001a000000"
    "78daf28d52284acd494d2c4e5530d43334d533e002000000ffff"
    // patch/1.16.1/starcraft.exe: off 129, rsize 38: block index {0, 26}, then the zlib block
    "00000000000000001a000000"
    "78daf28d52284acd494d2c4e5530d43334d333e402000000ffff"
    // the table: zlib stream of the "FR" record, ending at the sync flush 00 00 ff ff
    "78da720b6a610081163620c10522f4f573534b127954804cb7a016469024172b"
    "9008c92cc949ed6204ab71cfcf4949cd03ebe4e2041289390519897a2515253c"
    "69106dac706d3989c525be5dacac0c075a78f96b5818b8988182f969695dac10"
    "f9a2e2ccaa54a0bc14030470b10009a8181bb2584965416a170b3313c8b170c1"
    "ccbcb47c9ed5c84e45520a12008b7271812c4a4d4cc94d053bb20aa2810dae21"
    "15c94170073b985e0b9f87ec605663987b901dae81c5e122781d0e3230a7209b"
    "a78fa0bb41619b9a5b5052a907521f872b6c1d9a5cd09d1a8dc5a9c84ec4e134"
    "90ea82c492e40c1e7d263c8e63822516433d43533d039e7b047dc20bb2b924b1"
    "28b92831ad442fb522956715ce94c2b0fb688a3341dfb0aa610978215c01cf88"
    "96bc75905d0cb2c8d7c5b48b99470014e00b5b0e7c3a6355f9e5eba6fe959a46"
    "8c909081fad64ccf9047849198a0815aa4866c113b90084b057a203f0f9a9320"
    "4642ac20258c147ef8de2b4009a3467a8691c4a68951fdb2e63b8b927a5e3d4e"
    "5ff804e2010e201105d409ce647938532bd314b4920091f991dd2e89c5edacf8"
    "3216000000ffff";
// clang-format on

inline constexpr uint32_t kGoldenSize = 676;

inline std::string GoldenVolume() {
    return Unhex(kGoldenVolumeHex);
}

// Offsets of the header fields.
inline constexpr size_t kCipherAlgmAt = 2;
inline constexpr size_t kCompAlgmAt = 10;
inline constexpr size_t kBlockSizeAt = 22;
inline constexpr size_t kTableSizeAt = 26;
inline constexpr size_t kDigestAt = 30;
inline constexpr size_t kTableOffsetAt = 78;

inline void PutLe(std::string& bytes, size_t at, uint64_t value, int n) {
    for (int i = 0; i < n; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// A volume without compression: the header, data as the stored regions, and the plain table,
// whose digest is right.
inline std::string PlainVolume(const byteEx& table, const std::string& data = std::string()) {
    std::string volume = GoldenVolume().substr(0, 86);
    PutLe(volume, kCompAlgmAt, 0xFFFFFFFF, 4);
    PutLe(volume, kTableSizeAt, table.size(), 4);
    byteEx digest;
    Crypto::CHashAlgm(Crypto::kHashSha384).Calculate(digest, table);
    volume.replace(kDigestAt, 48, reinterpret_cast<const char*>(digest.data()), 48);
    PutLe(volume, kTableOffsetAt, data.size(), 8);
    return volume + data + std::string(reinterpret_cast<const char*>(table.data()), table.size());
}

inline std::string PlainVolume(CFakeRegistry tree, const std::string& data = std::string()) {
    byteEx record;
    tree.Save(record);
    return PlainVolume(record, data);
}

// The record with the subkey name placeholder (its first occurrence, as a record holds a name:
// tag 0x0A, u32 length, the UTF-8 bytes) renamed to name, which no tree could be given through
// the settings tree's paths ("a\\b", "", a NUL). A key nested in another one's blob keeps the
// blob's length only when name is as long as placeholder.
inline std::string RenamedSubkey(std::string record, const std::string& placeholder,
                                 const std::string& name) {
    auto item = [](const std::string& text) {
        std::string bytes = "\x0A" + std::string(4, '\0') + text;
        PutLe(bytes, 1, text.size(), 4);
        return bytes;
    };
    const size_t at = record.find(item(placeholder));
    if (at != std::string::npos) record.replace(at, placeholder.size() + 5, item(name));
    return record;
}

} // namespace Dunmere::Testing
