// "CV" volumes as the program uses them, made by the packer:
//   - extraction of a 64 MB tree of mixed files (text-like and random, zlib, 512 KiB blocks)
//     against unzip of a zip (-6) and tar -xzf of a tar.gz of the same files, each into a
//     fresh folder; with the parts of the volume's time: every block extracted alone from
//     memory (the decompressor), and every file read through the volume without writing it;
//   - many small files (1 to 8 KiB, text-like) written as whole processes: kovrane-pack
//     --extract of the volume against unzip -o -q of a zip (-6) and tar -xzf of a tar.gz of the
//     same files, into a fresh folder each time: 20,000 files in 100 folders, and 1,000,
//     10,000 and 50,000 files in one folder, whose time per file shows how the cost grows with
//     the folder; the 64 MB tree the same way; and the decompressor alone over the small
//     files' blocks, the library's against zlib's;
//   - mounting a volume of 13 releases appended to a program file (tail, header, table and
//     its digest);
//   - the peak resident memory of an extraction for three block sizes, of the mixed tree and
//     of a tree holding one 64 MB file: each measured in a process of its own (this program
//     run again), since the peak only grows.
// A comparison whose tool is missing is skipped, saying so.
#include "tools/pack/packvolume.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/compress.h"
#include "volume/crypvvol.h"
#include "volume/vvoltail.h"

#include "system/dir.h"
#include "system/fakereg.h"
#include "system/sysfile.h"

#include "runtime/strings.h"

#include "platform/osinfo.h"

#include "bench/content.h"
#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

using Bench::Random;
using Bench::TextLike;
using Bench::WriteBytes;

namespace fs = std::filesystem;

std::string g_self; // this program, run again for each memory measurement

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}

// A temporary folder removed at exit.
struct TEMP {
    fs::path root;
    TEMP() {
        root = fs::temp_directory_path() /
               ("cvextract-bench-" + std::to_string(std::random_device()()));
        fs::create_directories(root);
    }
    ~TEMP() { fs::remove_all(root); }
};

TEMP& Temp() {
    static TEMP temp;
    return temp;
}

// 64 MB in 36 files under four folders: two thirds text-like, one third random; sizes from
// 64 KiB to 8 MiB.
fs::path MixedTree() {
    static fs::path tree;
    if (!tree.empty()) return tree;
    tree = Temp().root / "mixed";
    const char* const folders[] = {"data", "data/maps", "docs", "bin"};
    const size_t kTotal = size_t(64) << 20;
    size_t total = 0;
    for (uint32_t i = 0; total < kTotal; ++i) {
        size_t size = std::min<size_t>(kTotal - total, (size_t(64) << 10) << (i % 8));
        bool text = i % 3 != 2;
        fs::path path =
            tree / folders[i % 4] / ("file" + std::to_string(i) + (text ? ".txt" : ".bin"));
        WriteBytes(path, text ? TextLike(size, i) : Random(size, i));
        total += size;
    }
    return tree;
}

fs::path OneFileTree() {
    static fs::path tree;
    if (!tree.empty()) return tree;
    tree = Temp().root / "one";
    WriteBytes(tree / "big.dat", TextLike(size_t(64) << 20, 99));
    return tree;
}

fs::path Packed(const fs::path& tree, uint32_t blockSize) {
    static std::map<std::string, fs::path> volumes;
    std::string key = tree.string() + "@" + std::to_string(blockSize);
    fs::path& volume = volumes[key];
    if (volume.empty()) {
        volume = Temp().root / (tree.filename().string() + "-" + std::to_string(blockSize) + ".cv");
        Tools::PackVolumeFile(W(tree), W(volume), Tools::PACK_OPTIONS{blockSize, kCompZlib});
    }
    return volume;
}

bool HasTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

int Run(const std::string& command) {
    return std::system(command.c_str());
}

// A fresh, empty folder for each extraction, made outside the timing.
fs::path FreshTarget(benchmark::State& state) {
    state.PauseTiming();
    fs::path target = Temp().root / "out";
    fs::remove_all(target);
    fs::create_directories(target);
    Run("sync");
    state.ResumeTiming();
    return target;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(64) << 20));
}

void Extract(const fs::path& volume, const fs::path& target) {
    CCrypVVol v(W(volume), stringEx(), int64_t(0));
    v.ExtractDir(W(target), true, true, false, wstringEx(), false);
}

void ExtractCV(benchmark::State& state) {
    fs::path volume = Packed(MixedTree(), 512 << 10);
    for (auto _ : state)
        Extract(volume, FreshTarget(state));
    SetBytes(state);
}

void Unzip(benchmark::State& state) {
    if (!HasTool("zip") || !HasTool("unzip")) {
        state.SkipWithError("zip or unzip missing: no comparison");
        return;
    }
    fs::path zip = Temp().root / "mixed.zip";
    if (!fs::exists(zip))
        Run("cd '" + MixedTree().string() + "' && zip -q -6 -r '" + zip.string() + "' .");
    for (auto _ : state) {
        fs::path target = FreshTarget(state);
        if (Run("unzip -q -o '" + zip.string() + "' -d '" + target.string() + "'") != 0)
            state.SkipWithError("unzip failed");
    }
    SetBytes(state);
}

void TarXzf(benchmark::State& state) {
    if (!HasTool("tar") || !HasTool("gzip")) {
        state.SkipWithError("tar or gzip missing: no comparison");
        return;
    }
    fs::path tgz = Temp().root / "mixed.tar.gz";
    if (!fs::exists(tgz))
        Run("tar -C '" + MixedTree().string() + "' -czf '" + tgz.string() + "' .");
    for (auto _ : state) {
        fs::path target = FreshTarget(state);
        if (Run("tar -xzf '" + tgz.string() + "' -C '" + target.string() + "'") != 0)
            state.SkipWithError("tar failed");
    }
    SetBytes(state);
}

// Every file read through the volume and dropped: the extraction without the disk writes.
void ReadAllCV(benchmark::State& state) {
    fs::path volume = Packed(MixedTree(), 512 << 10);
    std::vector<uint8_t> buffer(256 << 10);
    for (auto _ : state) {
        CCrypVVol v(W(volume), stringEx(), int64_t(0));
        CVPathList files;
        v.GetAllFiles(files, u"*"_wx, true, wstringEx());
        for (const wstringEx& path : files) {
            CVFileHandle file = v.OpenFile(path);
            while (file->Read(buffer.data(), uint32_t(buffer.size())) != 0)
                benchmark::DoNotOptimize(buffer.data());
        }
    }
    SetBytes(state);
}

uint64_t Le(const std::string& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// The stored blocks of every file of the volume, from its bytes by the table's regions.
std::vector<std::string> StoredBlocks(const fs::path& volume) {
    CSysFile source(W(volume), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0, 0);
    CRVVOL_CONTENT content;
    LoadCrVVol(source, stringEx(), content);
    std::ifstream in(volume, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> blocks;
    std::function<void(const CFakeRegistry&)> walk = [&](const CFakeRegistry& node) {
        uint32_t type = 0;
        uint64_t off = 0, size = 0;
        if (node.IsValueExist(u"type"_wx)) node.ReadValue(u"type"_wx, type);
        if (type == 2) {
            node.ReadValue(u"off"_wx, off);
            node.ReadValue(u"size"_wx, size);
            size_t start = size_t(content.dataBase + int64_t(off));
            uint64_t n = (size + content.blockSize - 1) / content.blockSize;
            size_t data = start + size_t(12 * n);
            for (uint64_t k = 0; k < n; ++k)
                blocks.push_back(bytes.substr(data + Le(bytes, start + 12 * k, 8),
                                              Le(bytes, start + 12 * k + 8, 4)));
        }
        FR_ENUM_CURSOR cursor;
        wstringEx name;
        while (node.EnumSubkey(cursor, name))
            walk(node.ObtainSubkey(name));
    };
    walk(content.table);
    return blocks;
}

// The decompressor alone over the same blocks, from memory: what the extraction cannot save.
void InflateOnly(benchmark::State& state) {
    std::vector<std::string> blocks = StoredBlocks(Packed(MixedTree(), 512 << 10));
    CCompAlgm decompressor(kCompZlib);
    byteEx plain;
    for (auto _ : state)
        for (const std::string& block : blocks) {
            decompressor.Extract(plain, block.data(), uint32_t(block.size()));
            benchmark::DoNotOptimize(plain.data());
        }
    SetBytes(state);
}

// --- many small files, whole processes ---------------------------------------------------------

// Files of 1 to 8 KiB spread over folders (all in the tree's root for one folder).
struct SMALL_TREE {
    const char* name;
    uint32_t files;
    uint32_t folders;
};
constexpr SMALL_TREE kHundredFolders{"folders100", 20000, 100};
constexpr SMALL_TREE kOneFolder1k{"folder1k", 1000, 1};
constexpr SMALL_TREE kOneFolder10k{"folder10k", 10000, 1};
constexpr SMALL_TREE kOneFolder50k{"folder50k", 50000, 1};

fs::path SmallTree(const SMALL_TREE& t) {
    fs::path tree = Temp().root / t.name;
    if (fs::exists(tree)) return tree;
    std::mt19937 random(t.files);
    for (uint32_t i = 0; i < t.files; ++i) {
        fs::path folder = t.folders > 1 ? tree / ("dir" + std::to_string(i % t.folders)) : tree;
        WriteBytes(folder / ("file" + std::to_string(i) + ".txt"),
                   TextLike(1024 + random() % (7 * 1024 + 1), i));
    }
    return tree;
}

// The decompressor alone over the stored blocks of the 20,000 small files, from memory: the
// library's, which the volume uses, and zlib's, which unzip uses. Most of what the whole
// processes differ by on small files is the difference of these two.
enum class EInflater { Library, Zlib };

void SmallBlocksInflate(benchmark::State& state, EInflater inflater) {
    const SMALL_TREE& t = kHundredFolders;
    fs::path volume = SmallTree(t);
    volume += ".cv";
    if (!fs::exists(volume))
        Tools::PackVolumeFile(W(SmallTree(t)), W(volume), Tools::PACK_OPTIONS{});
    const std::vector<std::string> blocks = StoredBlocks(volume);
    CCompAlgm library(kCompZlib);
    byteEx plain;
    std::vector<uint8_t> out(8 << 10);
    z_stream z{};
    inflateInit(&z);
    auto inflateAll = [&] {
        int64_t total = 0;
        for (const std::string& block : blocks) {
            if (inflater == EInflater::Library) {
                library.Extract(plain, block.data(), uint32_t(block.size()));
                total += plain.size();
                continue;
            }
            inflateReset(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
            z.avail_in = uInt(block.size());
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            total += int64_t(out.size() - z.avail_out);
        }
        return total;
    };
    const int64_t bytes = inflateAll(); // untimed: the first run touches the buffers
    for (auto _ : state)
        benchmark::DoNotOptimize(inflateAll());
    inflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["per_file"] = benchmark::Counter(
        t.files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum class ETool { Pack, Unzip, Tar };

// The archive of the tree the tool reads, made once, and the command that writes it into
// target.
std::string ExtractCommand(const fs::path& tree, ETool tool, const fs::path& target) {
    const std::string quoted = "'" + target.string() + "'";
    fs::path archive = tree;
    switch (tool) {
    case ETool::Pack:
        archive += ".cv";
        if (!fs::exists(archive)) Tools::PackVolumeFile(W(tree), W(archive), Tools::PACK_OPTIONS{});
        return "'" KOVRANE_PACK "' --extract '" + archive.string() + "' " + quoted;
    case ETool::Unzip:
        archive += ".zip";
        if (!fs::exists(archive))
            Run("cd '" + tree.string() + "' && zip -q -6 -r '" + archive.string() + "' .");
        return "unzip -o -q '" + archive.string() + "' -d " + quoted;
    case ETool::Tar:
        archive += ".tar.gz";
        if (!fs::exists(archive))
            Run("tar -C '" + tree.string() + "' -czf '" + archive.string() + "' .");
        return "tar -xzf '" + archive.string() + "' -C " + quoted;
    }
    return {};
}

bool ToolMissing(benchmark::State& state, ETool tool) {
    const char* missing =
        tool == ETool::Unzip && !(HasTool("zip") && HasTool("unzip")) ? "zip or unzip"
        : tool == ETool::Tar && !(HasTool("tar") && HasTool("gzip"))  ? "tar or gzip"
                                                                      : nullptr;
    if (missing) state.SkipWithError((std::string(missing) + " missing: no comparison").c_str());
    return missing != nullptr;
}

// The whole tool's run, from starting the process to its end, per run and (when files is
// given) per file. One run goes untimed first: the tree and its archive were just written, and
// the disk is still busy with them.
void WholeProcess(benchmark::State& state, const fs::path& tree, uint32_t files, ETool tool) {
    if (ToolMissing(state, tool)) return;
    const fs::path target = Temp().root / "out";
    const std::string command = ExtractCommand(tree, tool, target);
    fs::remove_all(target);
    fs::create_directories(target);
    if (Run(command) != 0) {
        state.SkipWithError("the extraction failed");
        return;
    }
    for (auto _ : state) {
        FreshTarget(state);
        if (Run(command) != 0) {
            state.SkipWithError("the extraction failed");
            return;
        }
    }
    if (files == 0) return;
    state.counters["files"] = files;
    state.counters["per_file"] = benchmark::Counter(
        files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SmallFiles(benchmark::State& state, SMALL_TREE tree, ETool tool) {
    WholeProcess(state, SmallTree(tree), tree.files, tool);
}

void MixedTreeProcess(benchmark::State& state, ETool tool) {
    WholeProcess(state, MixedTree(), 0, tool);
    SetBytes(state);
}

// --- mounting -------------------------------------------------------------------------------

fs::path ReleasesHost() {
    static fs::path host;
    if (!host.empty()) return host;
    fs::path tree = Temp().root / "releases";
    const char* const releases[] = {"1.08b", "1.09", "1.10", "1.11b",  "1.12b",  "1.13d", "1.13e",
                                    "1.13f", "1.14", "1.15", "1.15.3", "1.16.0", "1.16.1"};
    const char* const files[] = {"starcraft.exe", "battle.snp",   "storm.dll",    "patch.rtp",
                                 "local.dll",     "standard.snp", "smackw32.dll", "diabdlg.dll",
                                 "patch.txt",     "install.exe",  "license.txt",  "readme.txt"};
    uint32_t seed = 0;
    for (const char* release : releases) {
        for (const char* file : files) {
            WriteBytes(tree / "patch" / release / file,
                       TextLike(size_t(4 << 10) + (seed * 7919) % (60 << 10), seed));
            ++seed;
        }
        WriteBytes(tree / "info" / (std::string(release) + ".htm"), TextLike(6000, seed++));
    }
    for (int i = 0; i < 3; ++i)
        WriteBytes(tree / "lpk" / ("pack" + std::to_string(i) + ".lpk"), Random(200 << 10, seed++));
    host = Temp().root / "kovrane";
    WriteBytes(host, Random(2 << 20, 7)); // the program's own bytes
    Tools::AppendVolume(W(tree), W(host), Tools::PACK_OPTIONS{});
    return host;
}

void MountReleases(benchmark::State& state) {
    fs::path host = ReleasesHost();
    for (auto _ : state) {
        CVVolTail tail(W(host), true);
        CVVolHandle volume = tail.LoadVolume();
        benchmark::DoNotOptimize(volume->IsLoaded());
    }
}

// --- memory -----------------------------------------------------------------------------------

// In the process run again: loads the volume, extracts it and prints the peak resident
// kibibytes after the load and after the extraction.
int PeakChild(const char* volume, const char* target) {
    CCrypVVol v(W(volume), stringEx(), int64_t(0));
    uint64_t loaded = Platform::GetPeakResidentBytes();
    v.ExtractDir(W(target), true, true, false, wstringEx(), false);
    std::printf("%llu %llu\n", (unsigned long long)(loaded >> 10),
                (unsigned long long)(Platform::GetPeakResidentBytes() >> 10));
    return 0;
}

void PeakMemory(benchmark::State& state, const fs::path& tree) {
    uint32_t blockSize = uint32_t(state.range(0)) << 10;
    fs::path volume = Packed(tree, blockSize);
    fs::path target = Temp().root / "peak-out", report = Temp().root / "peak.txt";
    unsigned long long loaded = 0, peak = 0;
    for (auto _ : state) {
        fs::remove_all(target);
        if (Run("'" + g_self + "' --peak-child '" + volume.string() + "' '" + target.string() +
                "' > '" + report.string() + "'") != 0) {
            state.SkipWithError("the measuring run failed");
            return;
        }
        std::ifstream(report) >> loaded >> peak;
    }
    state.counters["loaded_KiB"] = double(loaded);
    state.counters["peak_KiB"] = double(peak);
    state.counters["growth_KiB"] = double(peak - loaded);
}

void PeakMixed(benchmark::State& state) {
    PeakMemory(state, MixedTree());
}

void PeakOneFile(benchmark::State& state) {
    PeakMemory(state, OneFileTree());
}

} // namespace

// The cases that compare with each other run five repetitions each, taking turns with the
// others' (main turns on the interleaving), and report their mean, median and spread: one run
// on a shared machine says little.
void Compared(benchmark::internal::Benchmark* b, double minTime) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(minTime)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}
void Short(benchmark::internal::Benchmark* b) {
    Compared(b, 1);
}
void Long(benchmark::internal::Benchmark* b) {
    Compared(b, 2);
}

BENCHMARK(ExtractCV)->Apply(Short);
BENCHMARK(Unzip)->Apply(Short);
BENCHMARK(TarXzf)->Apply(Short);
BENCHMARK(ReadAllCV)->Apply(Short);
BENCHMARK(InflateOnly)->Apply(Short);
// Whole processes: the 64 MB tree, then the small files (each tree made, packed and archived at
// its first run).
BENCHMARK_CAPTURE(MixedTreeProcess, pack, ETool::Pack)->Apply(Short);
BENCHMARK_CAPTURE(MixedTreeProcess, unzip, ETool::Unzip)->Apply(Short);
BENCHMARK_CAPTURE(MixedTreeProcess, tar, ETool::Tar)->Apply(Short);
#define SMALL_FILES(tree)                                                                          \
    BENCHMARK_CAPTURE(SmallFiles, tree##_pack, tree, ETool::Pack)->Apply(Long);                    \
    BENCHMARK_CAPTURE(SmallFiles, tree##_unzip, tree, ETool::Unzip)->Apply(Long);                  \
    BENCHMARK_CAPTURE(SmallFiles, tree##_tar, tree, ETool::Tar)->Apply(Long)
SMALL_FILES(kHundredFolders);
SMALL_FILES(kOneFolder1k);
SMALL_FILES(kOneFolder10k);
SMALL_FILES(kOneFolder50k);
BENCHMARK_CAPTURE(SmallBlocksInflate, library, EInflater::Library)->Apply(Short);
BENCHMARK_CAPTURE(SmallBlocksInflate, zlib, EInflater::Zlib)->Apply(Short);
BENCHMARK(MountReleases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakMixed)->Arg(64)->Arg(512)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeakOneFile)->Arg(64)->Arg(512)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The repetitions of the compared cases take turns; a flag given on the command line wins.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    if (argc != 4 || std::string(argv[1]) != "--peak-child") args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    return Bench::RunBenchmarksWithChild(count, args.data(), "--peak-child", PeakChild, g_self);
}
