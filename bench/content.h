// Made-up file contents the benchmarks pack and write: text as the releases' pages and scripts
// have it (compresses about fourfold), bytes that do not compress, as a game's archives and
// programs, and writing either into a tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace Dunmere::Bench {

// Words and numbers, lines of varying length; the same seed gives the same text.
inline std::string TextLike(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"unit",  "sprite", "weapon", "the",    "of",    "race",
                                         "tile",  "flags",  "0x0040", "damage", "armor", "<td>",
                                         "</tr>", "zerg",   "terran", "protoss"};
    std::mt19937 random(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        const uint32_t r = random();
        s += r % 11 == 0 ? std::to_string(random() % 100000) : kWords[r % std::size(kWords)];
        s += r % 13 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

inline std::string Random(size_t n, uint32_t seed) {
    std::mt19937_64 random(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t word = random();
        for (size_t b = 0; b < 8 && i + b < n; ++b)
            s[i + b] = char(word >> (8 * b));
    }
    return s;
}

// Writes bytes to path, making its folders.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace Dunmere::Bench
