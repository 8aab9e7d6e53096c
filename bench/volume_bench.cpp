// Extracting a 64 MB file from a volume (its data read through a system-file virtual file,
// written beside the target and renamed over it), against the system's cp copying the same
// bytes, run as a child process. Both replace the target of the last round each time. Like is
// compared with like: the extraction in this process, and the same extraction as a process of
// its own (this program run again), started through the shell as cp is.
#include "volume/sysvfile.h"
#include "volume/vvolume.h"

#include "system/dir.h"

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace Dunmere;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFileSize = 64 << 20;

// The source file and the folder the copies go to, made once and removed at exit.
struct FOLDER {
    fs::path root, source, target;
    FOLDER() {
        root =
            fs::temp_directory_path() / ("volume-bench-" + std::to_string(std::random_device()()));
        fs::create_directory(root);
        source = root / "source.bin";
        target = root / "target.bin";
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 31);
        FILE* f = std::fopen(source.c_str(), "wb");
        for (uint32_t i = 0; i < kFileSize / block.size(); ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    ~FOLDER() { fs::remove_all(root); }
};

const FOLDER& Folder() {
    static FOLDER folder;
    return folder;
}

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}

// A volume of one file, "data.bin", whose data are a system file.
class COneFileVolume : public TVVolume {
public:
    explicit COneFileVolume(const wstringEx& path)
        : _path(path) {}

    TVVolume* NewEmpty() override { return new COneFileVolume(wstringEx()); }
    TVVolume* Clone() override { return new COneFileVolume(_path); }
    void Close() override {}
    bool IsLoaded() const override { return true; }
    wstringEx GetLocation() override { return _path; }

    bool IsDirExist(const wstringEx& path) override { return path.empty(); }
    CVVolHandle OpenDir(const wstringEx&) override { return CVVolHandle(Clone()); }
    bool EnumDir(CCookieHandle& cookie, wstringEx& name) override {
        cookie.Release();
        name.clear();
        return false;
    }

    bool IsFileExist(const wstringEx& path) override { return path == u"data.bin"_wx; }
    CVFileHandle OpenFile(const wstringEx& path) override {
        if (!IsFileExist(path)) throw vvolExp(11, u"COneFileVolume::OpenFile - no such file"_wx);
        return CVFileHandle(new CSysVFile(_path, path));
    }
    CTimeStamp GetFileModifyTime(const wstringEx& path) override {
        return OpenFile(path)->GetTime();
    }
    int64_t GetFileSize(const wstringEx& path) override { return OpenFile(path)->GetSize(); }
    bool EnumFile(CCookieHandle& cookie, wstringEx& name) override {
        cookie.Release();
        name.clear();
        return false;
    }

private:
    wstringEx _path;
};

std::string g_self; // this program, run again for the extraction as a process

void Extract(const fs::path& source, const fs::path& target) {
    COneFileVolume(W(source)).ExtractFile(u"data.bin"_wx, W(target), true, false, u""_wx, false);
}

void ExtractFile(benchmark::State& state) {
    for (auto _ : state)
        Extract(Folder().source, Folder().target);
    if (fs::file_size(Folder().target) != kFileSize) state.SkipWithError("short copy");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

int ExtractChild(const char* source, const char* target) {
    Extract(source, target);
    return 0;
}

// Through the shell: the process service's header cannot be included beside the settings
// tree's, which the volumes need.
void RunCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the command failed");
            break;
        }
    }
    if (fs::file_size(Folder().target) != kFileSize) state.SkipWithError("short copy");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

void ExtractFileProcess(benchmark::State& state) {
    RunCommand(state, "'" + g_self + "' --extract-child '" + Folder().source.string() + "' '" +
                          Folder().target.string() + "'");
}

void Cp(benchmark::State& state) {
    RunCommand(state, "cp '" + Folder().source.string() + "' '" + Folder().target.string() + "'");
}

} // namespace

BENCHMARK(ExtractFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExtractFileProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Cp)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return Bench::RunBenchmarksWithChild(argc, argv, "--extract-child", ExtractChild, g_self);
}
