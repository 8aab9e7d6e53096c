// Reading a 64 MB file of a volume through the block-stored volume file (zlib blocks of
// 512 KiB, the system's own volume layout, read from a host file), against zlib's own inflate
// and against the compression wrapper, each over the same stored blocks read from the same
// host file. And the process's peak resident memory while a 16 MB and a 64 MB file are read:
// it must not grow with the file's size.
#include "volume/crypto/algmid.h"
#include "volume/crypto/compress.h"
#include "volume/crypvfile.h"
#include "volume/sysvfile.h"

#include "system/dir.h"

#include "runtime/strings.h"

#include "platform/osinfo.h"

#include "bench/block_helpers.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlock = 512 << 10;
constexpr uint32_t kPiece = 0x40000; // what extraction reads at a time
const std::string kHead = "host program bytes before the volume";

// Plain bytes as a release file has them: runs of text and tables, with noise between.
std::string PlainBlock(uint32_t index) {
    std::mt19937 random(index);
    static const char* const kWords[] = {"unit ",    "sprite ", "0x0040 ", "weapon ",
                                         "\0\0\0\0", "flags ",  "race ",   "tile "};
    std::string s;
    s.reserve(kBlock);
    while (s.size() < kBlock) {
        uint32_t r = random();
        if (r % 8 == 0) {
            for (int i = 0; i < 24; ++i)
                s += char(random());
        } else {
            s.append(kWords[r % 8], r % 8 == 4 ? 4 : std::char_traits<char>::length(kWords[r % 8]));
        }
    }
    s.resize(kBlock);
    return s;
}

// A host file holding one compressed file of the given size after kHead, written block by
// block so that making it takes no memory of its size. Removed at exit.
struct HOST {
    struct BLOCK {
        uint64_t offset; // in the host file
        uint32_t length;
    };
    fs::path root, path;
    int64_t size = 0, storedSize = 0;
    std::vector<BLOCK> blocks;

    explicit HOST(uint32_t megabytes) {
        root = fs::temp_directory_path() /
               ("crypvfile-bench-" + std::to_string(std::random_device()()));
        fs::create_directory(root);
        path = root / "host.bin";
        size = int64_t(megabytes) << 20;
        const uint32_t n = uint32_t(size / kBlock);
        std::string index(size_t(n) * 12, '\0');
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(kHead.data(), 1, kHead.size(), f);
        std::fwrite(index.data(), 1, index.size(), f);
        uint64_t at = 0;
        for (uint32_t i = 0; i < n; ++i) {
            std::string stored = Bench::SyncFlushDeflate(PlainBlock(i), 9);
            Bench::PutLe(index, 12 * i, at, 8);
            Bench::PutLe(index, 12 * i + 8, stored.size(), 4);
            blocks.push_back({kHead.size() + index.size() + at, uint32_t(stored.size())});
            std::fwrite(stored.data(), 1, stored.size(), f);
            at += stored.size();
        }
        std::fseek(f, long(kHead.size()), SEEK_SET);
        std::fwrite(index.data(), 1, index.size(), f);
        std::fclose(f);
        storedSize = int64_t(index.size() + at);
    }
    ~HOST() { fs::remove_all(root); }

    wstringEx Path() const { return IMPL::FromNativePath(path.string()); }

    std::unique_ptr<CCrypVFile> Open() const {
        CVFileHandle volume(new CSysVFile(Path(), u""_wx));
        return std::make_unique<CCrypVFile>(u"data.bin"_wx, int64_t(kHead.size()), size, storedSize,
                                            0, CTimeStamp(), volume, kBlock,
                                            std::make_unique<CCompAlgm>(kCompZlib));
    }
};

const HOST& Host(uint32_t megabytes) {
    static std::map<uint32_t, std::unique_ptr<HOST>> hosts;
    std::unique_ptr<HOST>& host = hosts[megabytes];
    if (!host) host = std::make_unique<HOST>(megabytes);
    return *host;
}

// Reads the file from its position to the end; the count of bytes read.
int64_t ReadToEnd(TVFile& file) {
    std::vector<uint8_t> buffer(kPiece);
    int64_t total = 0;
    while (uint32_t got = file.Read(buffer.data(), kPiece)) {
        benchmark::DoNotOptimize(buffer.data());
        total += got;
    }
    return total;
}

void CrypVFileRead(benchmark::State& state) {
    const HOST& host = Host(64);
    std::unique_ptr<CCrypVFile> file = host.Open();
    ReadToEnd(*file); // untimed: the first read touches the buffers
    for (auto _ : state) {
        file->SeekBegin(0);
        if (ReadToEnd(*file) != host.size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * host.size);
}

// Reads each stored block of the host into stored and has decode (given the block's length)
// make its plain bytes; the plain bytes made in all, or -1 when the host reads short.
template <class Decode>
int64_t DecodeBlocks(const HOST& host, CSysVFile& file, std::vector<uint8_t>& stored,
                     Decode decode) {
    int64_t total = 0;
    for (const HOST::BLOCK& block : host.blocks) {
        stored.resize(block.length);
        file.SeekBegin(int64_t(block.offset));
        if (file.Read(stored.data(), block.length) != block.length) return -1;
        total += decode(block.length);
    }
    return total;
}

// The same blocks read with the same host file and inflated by zlib into one plain buffer.
void ZlibInflate(benchmark::State& state) {
    const HOST& host = Host(64);
    CSysVFile file(host.Path(), u""_wx);
    std::vector<uint8_t> stored, plain(kBlock);
    z_stream z{};
    inflateInit(&z);
    auto inflateAll = [&] {
        return DecodeBlocks(host, file, stored, [&](uint32_t length) {
            inflateReset(&z);
            z.next_in = stored.data();
            z.avail_in = length;
            z.next_out = plain.data();
            z.avail_out = kBlock;
            inflate(&z, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(plain.data());
            return int64_t(kBlock - z.avail_out);
        });
    };
    inflateAll(); // untimed: the first run touches the buffers
    for (auto _ : state)
        if (inflateAll() != host.size) state.SkipWithError("short read or inflate");
    inflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * host.size);
}

// The same blocks read with the same host file and extracted by the compression wrapper the
// volume file uses: what the volume file adds on top of it.
void CompAlgmExtract(benchmark::State& state) {
    const HOST& host = Host(64);
    CSysVFile file(host.Path(), u""_wx);
    CCompAlgm decompressor(kCompZlib);
    byteEx plain;
    std::vector<uint8_t> stored;
    auto extractAll = [&] {
        return DecodeBlocks(host, file, stored, [&](uint32_t length) {
            decompressor.Extract(plain, stored.data(), length);
            benchmark::DoNotOptimize(plain.data());
            return int64_t(plain.size());
        });
    };
    extractAll(); // untimed: the first run touches the buffers
    for (auto _ : state)
        if (extractAll() != host.size) state.SkipWithError("short read or extraction");
    state.SetBytesProcessed(int64_t(state.iterations()) * host.size);
}

// One whole read of a file of state.range(0) MB. A file of the same host first reads one
// block, so the peak already holds what any file holds; what the whole read adds on top is
// what grows with the size.
void PeakMemory(benchmark::State& state) {
    const HOST& host = Host(uint32_t(state.range(0)));
    {
        std::unique_ptr<CCrypVFile> warm = host.Open();
        std::vector<uint8_t> buffer(kPiece);
        warm->Read(buffer.data(), kPiece);
    }
    const uint64_t before = Platform::GetPeakResidentBytes();
    for (auto _ : state) {
        std::unique_ptr<CCrypVFile> file = host.Open();
        if (ReadToEnd(*file) != host.size) state.SkipWithError("short read");
    }
    const uint64_t after = Platform::GetPeakResidentBytes();
    state.counters["peak_KiB"] = double(after >> 10);
    state.counters["growth_KiB"] = double((after - before) >> 10);
    state.SetBytesProcessed(int64_t(state.iterations()) * host.size);
}

} // namespace

// The memory runs first: a later run's peak would hide growth.
BENCHMARK(PeakMemory)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
// Two seconds at least: a run of 64 MB takes a few hundred milliseconds.
BENCHMARK(CrypVFileRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(CompAlgmExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
