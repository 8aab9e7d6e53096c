// Writes the seeds of zlibwhole_fuzz into a folder: one zlib unit of the same plain bytes for
// every deflate level (0 to 9), flush mode and window size (2^9 to 2^15), each after the
// 4-byte bound that its plain size gives and the options byte (header check bits made good);
// and each unit of the packer's window again with each smaller window field (0 to 6) in its
// header, its matches reaching back past the window it declares. The plain bytes are text with
// binary bytes between, longer than the smallest windows.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Plain() {
    std::string s;
    for (uint32_t i = 0; s.size() < 48000; ++i) {
        s += "record " + std::to_string(i * 7919 % 4099) + " of the release notes ";
        s += char(i * 31);
    }
    return s;
}

struct FLUSH {
    const char* name;
    int between; // after each of the three parts but the last
    int last;
};

// The unit of plain cut into three parts, deflated with between after the first two and last
// after the third.
std::string Deflate(const std::string& plain, int level, int windowBits, const FLUSH& flush) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out;
    const size_t third = plain.size() / 3;
    for (int part = 0; part < 3; ++part) {
        const size_t from = size_t(part) * third;
        const size_t n = part < 2 ? third : plain.size() - from;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + from));
        z.avail_in = uInt(n);
        const int mode = part < 2 ? flush.between : flush.last;
        unsigned char chunk[16384];
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, mode);
            out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || (mode == Z_FINISH && z.avail_in != 0));
    }
    deflateEnd(&z);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const std::string plain = Plain();
    const FLUSH flushes[] = {
        {"none-sync", Z_NO_FLUSH, Z_SYNC_FLUSH},       {"none-finish", Z_NO_FLUSH, Z_FINISH},
        {"sync", Z_SYNC_FLUSH, Z_SYNC_FLUSH},          {"full", Z_FULL_FLUSH, Z_FULL_FLUSH},
        {"partial", Z_PARTIAL_FLUSH, Z_PARTIAL_FLUSH}, {"block", Z_BLOCK, Z_BLOCK},
        {"sync-finish", Z_SYNC_FLUSH, Z_FINISH},
    };
    const uint32_t bound = uint32_t(plain.size());
    const std::string head = {char(bound), char(bound >> 8), char(bound >> 16), char(bound >> 24),
                              char(1)};
    int written = 0;
    for (int level = 0; level <= 9; ++level)
        for (int bits = 9; bits <= 15; ++bits)
            for (const FLUSH& flush : flushes) {
                const std::string unit = Deflate(plain, level, bits, flush);
                if (unit.empty()) continue;
                const std::string name = "level" + std::to_string(level) + "-window" +
                                         std::to_string(bits) + "-" + flush.name;
                std::ofstream(folder / name, std::ios::binary) << head << unit;
                ++written;
                for (int field = 0; bits == 15 && field < 7; ++field) {
                    std::string declared = unit;
                    declared[0] = char(field << 4 | 8);
                    std::ofstream(folder / (name + "-declares" + std::to_string(field)),
                                  std::ios::binary)
                        << head << declared;
                    ++written;
                }
            }
    std::printf("%d seeds in %s\n", written, folder.string().c_str());
    return 0;
}
