// Reading a 64 MB zlib-compressed file of a volume through the block-stored volume file, its
// blocks enciphered with AES-256 in CTR mode against the same file unenciphered: the cipher's
// share of the cost of reading an enciphered volume. Blocks of 512 KiB, as the system's volume.
#include "volume/crypto/algmid.h"
#include "volume/crypto/cipher.h"
#include "volume/crypto/compress.h"
#include "volume/crypvfile.h"
#include "volume/sysvfile.h"

#include "system/dir.h"

#include "runtime/strings.h"

#include "bench/block_helpers.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlock = 512 << 10;
constexpr uint32_t kPiece = 0x40000;
constexpr int64_t kSize = int64_t(64) << 20;
const uint32_t kCipher = MakeCipherId(kCipherAes, 256);
const byteEx kPassPhrase = stringEx("bench pass phrase").AsBytes();

// Text and tables with noise between, as release files are.
std::string PlainBlock(uint32_t index) {
    std::mt19937 random(index);
    static const char* const kWords[] = {"unit ", "sprite ", "0x0040 ", "weapon ", "flags "};
    std::string s;
    while (s.size() < kBlock) {
        uint32_t r = random();
        if (r % 8 == 0)
            for (int i = 0; i < 24; ++i)
                s += char(random());
        else
            s += kWords[r % 5];
    }
    s.resize(kBlock);
    return s;
}

// A host file holding the compressed file's region, its blocks enciphered at their offsets
// in the stored data when enciphered. Removed at exit.
struct HOST {
    fs::path root, path;
    int64_t storedSize = 0;
    bool enciphered;

    explicit HOST(bool encipher)
        : enciphered(encipher) {
        root = fs::temp_directory_path() /
               ("cipvfile-bench-" + std::to_string(std::random_device()()));
        fs::create_directory(root);
        path = root / "host.bin";
        const uint32_t n = uint32_t(kSize / kBlock);
        std::string index(size_t(n) * 12, '\0');
        CSymmetricCipher cipher(kCipher, kPassPhrase, kCipherEncryptor, kModeCtr);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(index.data(), 1, index.size(), f);
        uint64_t at = 0;
        for (uint32_t i = 0; i < n; ++i) {
            std::string stored = Bench::SyncFlushDeflate(PlainBlock(i), 6);
            if (encipher) {
                byteEx out;
                cipher.EncryptAt(at, out, stored.data(), uint32_t(stored.size()));
                stored.assign(reinterpret_cast<const char*>(out.data()), out.size());
            }
            Bench::PutLe(index, 12 * i, at, 8);
            Bench::PutLe(index, 12 * i + 8, stored.size(), 4);
            std::fwrite(stored.data(), 1, stored.size(), f);
            at += stored.size();
        }
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(index.data(), 1, index.size(), f);
        std::fclose(f);
        storedSize = int64_t(index.size() + at);
    }
    ~HOST() { fs::remove_all(root); }

    std::unique_ptr<CCrypVFile> Open() const {
        CVFileHandle volume(new CSysVFile(IMPL::FromNativePath(path.string()), u""_wx));
        std::unique_ptr<CSymmetricCipher> decipherer;
        if (enciphered)
            decipherer = std::make_unique<CSymmetricCipher>(kCipher, kPassPhrase, kCipherDecryptor,
                                                            kModeCtr);
        return std::make_unique<CCrypVFile>(u"data.bin"_wx, 0, kSize, storedSize, 0, CTimeStamp(),
                                            volume, kBlock, std::make_unique<CCompAlgm>(kCompZlib),
                                            std::move(decipherer));
    }
};

void ReadWhole(benchmark::State& state, bool enciphered) {
    static const HOST plain(false), aes(true);
    std::unique_ptr<CCrypVFile> file = (enciphered ? aes : plain).Open();
    std::vector<uint8_t> buffer(kPiece);
    auto readAll = [&] {
        file->SeekBegin(0);
        int64_t total = 0;
        while (uint32_t got = file->Read(buffer.data(), kPiece)) {
            benchmark::DoNotOptimize(buffer.data());
            total += got;
        }
        return total;
    };
    readAll(); // untimed: the first read touches the buffers and the host's pages
    for (auto _ : state)
        if (readAll() != kSize) state.SkipWithError("short read");
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void ZlibFileRead(benchmark::State& state) {
    ReadWhole(state, false);
}

void Aes256CtrZlibFileRead(benchmark::State& state) {
    ReadWhole(state, true);
}

} // namespace

// Two seconds at least: a run of 64 MB takes a few hundred milliseconds.
BENCHMARK(ZlibFileRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Aes256CtrZlibFileRead)->Unit(benchmark::kMillisecond)->MinTime(2);
