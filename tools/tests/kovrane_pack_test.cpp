// The command kovrane-pack, run as a program: its exit status, its one-line messages and the
// files it writes, which are the library's own volumes.
#include "tools/pack/packvolume.h"

#include "tools/tests/pack_helpers.h"

#include "system/fakereg.h"
#include "system/tests/fs_helpers.h"
#include "tools/tests/command_run.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"
#include "volume/tests/cv_volumes.h"

#include "platform/process.h"
#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere::Tools {
namespace {

namespace fs = std::filesystem;
using namespace Dunmere::Testing;

class KovranePackTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::canonical(MakeTempFolder("kovrane-pack"));
        MakeTree();
    }
    // A tree the program can use: a release and a language pack.
    void MakeTree() const {
        fs::create_directories(_dir / "src" / "patch" / "1.16.1");
        fs::create_directories(_dir / "src" / "lpk");
        WriteFile(_dir / "src" / "patch" / "1.16.1" / "StarCraft.exe", std::string(10000, 'x'));
        WriteFile(_dir / "src" / "lpk" / "english.lpk", "pack");
        WriteFile(_dir / "src" / "notes.htm", "<p>notes</p>");
    }
    void TearDown() override { fs::remove_all(_dir); }

    // Runs the command in the test folder.
    RUN Run(const std::string& args) const { return RunCommand(_dir, KOVRANE_PACK_PATH, args); }
    // --list and --extract of the volume both fail with the line "kovrane-pack: " + refused,
    // and the extraction writes nothing.
    void ExpectRefused(const std::string& volume, const std::string& refused) const {
        WriteFile(_dir / "damaged.cv", volume);
        const std::string line = "kovrane-pack: " + refused + "\n";
        RUN run = Run("--list damaged.cv");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, line);
        EXPECT_EQ(run.out, "");
        run = Run("--extract damaged.cv dest");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, line);
        EXPECT_FALSE(fs::exists(_dir / "dest"));
    }
    std::string Library(const PACK_OPTIONS& options) const {
        PackVolumeFile(W(_dir / "src"), W(_dir / "library.cv"), options);
        std::string volume = ReadFile(_dir / "library.cv");
        fs::remove(_dir / "library.cv");
        return volume;
    }

    fs::path _dir;
};

TEST_F(KovranePackTest, HelpGoesToStandardOutput) {
    RUN run = Run("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: kovrane-pack [PACK OPTIONS] FOLDER OUT\n"
                            "       kovrane-pack [PACK OPTIONS] --append HOST FOLDER\n",
                            0),
              0u)
        << run.out;
    // the password's one source, and what is done to its bytes
    EXPECT_NE(run.out.find("--password-file F  the password is the bytes of the file F, without "
                           "one trailing\n                     newline"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(KovranePackTest, WrongUsageIsOneLineAndStatus2) {
    constexpr const char* kPackingOnly =
        "--block-size, --compression, --cipher and --mode are for packing only";
    struct CASE {
        const char* args;
        const char* problem;
    };
    const CASE cases[] = {
        {"", "wants a FOLDER and an OUT file"},
        {"src", "wants a FOLDER and an OUT file"},
        {"src a b", "wants a FOLDER and an OUT file"},
        {"--append host", "--append wants exactly one FOLDER"},
        {"--append host src out", "--append wants exactly one FOLDER"},
        {"--fast src out", "unknown option '--fast'"},
        {"src out --block-size", "--block-size wants a value"},
        {"--block-size 0 src out", "--block-size wants a number from 1 to 1073741824, not '0'"},
        {"--block-size 1073741825 src out",
         "--block-size wants a number from 1 to 1073741824, not '1073741825'"},
        {"--block-size 12k src out", "--block-size wants a number from 1 to 1073741824, not '12k'"},
        {"--compression 5 src out",
         "unknown compression '5' (1 gzip, 2 zlib, 3 LZ4, 4 bzip2, none)"},
        {"--compression zlib src out",
         "unknown compression 'zlib' (1 gzip, 2 zlib, 3 LZ4, 4 bzip2, none)"},
        {"--list", "--list wants exactly one VOLUME"},
        {"--list a b", "--list wants exactly one VOLUME"},
        {"--extract v", "--extract wants a VOLUME and a FOLDER"},
        {"--extract v f g", "--extract wants a VOLUME and a FOLDER"},
        {"--list --extract v f", "choose one of --append, --list, --extract"},
        {"--append host --list v", "choose one of --append, --list, --extract"},
        {"--block-size 4096 --list v", kPackingOnly},
        {"--extract v f --compression none", kPackingOnly},
        {"--list v --cipher 100100256", kPackingOnly},
        {"--cipher 100100256 src out", "--cipher and --password-file go together"},
        {"--password-file pw src out", "--cipher and --password-file go together"},
        {"--mode 0 src out", "--mode wants --cipher"},
        {"--cipher aes src out", "--cipher wants a number, not 'aes'"},
        {"--cipher 100100256 --mode -1 --password-file pw src out",
         "--mode wants a number, not '-1'"},
        {"src out --password-file", "--password-file wants a value"},
    };
    for (const CASE& c : cases) {
        RUN run = Run(c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.err,
                  "kovrane-pack: " + std::string(c.problem) + " (see kovrane-pack --help)\n")
            << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
    EXPECT_EQ(Names(_dir), (std::vector<std::string>{"src"}));
}

// The command writes exactly the library's volumes, quietly when its output is no terminal.
TEST_F(KovranePackTest, PacksAndAppendsTheLibrarysVolumes) {
    RUN run = Run("src out.cv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(_dir / "out.cv"), Library(PACK_OPTIONS{}));

    struct CASE {
        const char* args;
        PACK_OPTIONS options;
    };
    const CASE cases[] = {
        {"--block-size 4096 --compression 3", {4096, Crypto::kCompLz4}},
        {"--compression none --block-size 1000", {1000, Crypto::kNoAlgorithm}},
        {"--compression 1", {kDefaultBlockSize, Crypto::kCompGzip}},
        {"--compression 4 --block-size 5000", {5000, Crypto::kCompBzip2}},
    };
    for (const CASE& c : cases) {
        run = Run(std::string(c.args) + " src out.cv");
        EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
        EXPECT_EQ(ReadFile(_dir / "out.cv"), Library(c.options)) << c.args;
    }

    WriteFile(_dir / "kovrane", "program");
    run = Run("--block-size 4096 --append kovrane src");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string volume = Library(PACK_OPTIONS{4096, Crypto::kCompZlib});
    const std::string all = ReadFile(_dir / "kovrane");
    EXPECT_EQ(all.substr(0, 7), "program");
    EXPECT_EQ(all.substr(7, volume.size()), volume);
    ASSERT_EQ(all.size(), 7 + volume.size() + 10);
    EXPECT_EQ(Le(all, all.size() - 10, 8), volume.size());
    EXPECT_EQ(all.substr(all.size() - 2), "VT");
}

TEST_F(KovranePackTest, FailuresAreOneLineAndStatus1) {
    const std::string d = _dir.string();
    RUN run = Run("none out.cv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: CVolumePacker::CVolumePacker - folder not found; folder = " +
                           d + "/none; sys error = 2; error desc = No such file or directory\n");

    WriteFile(_dir / "src" / "NOTES.HTM", "");
    run = Run("src out.cv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: CVolumePacker::_ScanFolder - names differ only in case; "
                       "folder = " +
                           d + "/src; name = NOTES.HTM; other = notes.htm\n");

    fs::remove(_dir / "src" / "NOTES.HTM");
    run = Run("--append missing src");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: AppendVolume - volume not written; file = missing; "
                       "CSysFile::Open - error open file; file name = " +
                           d + "/missing; sys error = 2; error desc = No such file or directory\n");
    EXPECT_EQ(Names(_dir), (std::vector<std::string>{"src"}));
}

// What the program could not use is refused before anything is written, in one line naming
// the file or the reason: in every volume the names its readers refuse and a release without
// the game's program; in the volume appended to the program also a missing release folder or
// language pack, and a password (the program mounts its volume with none).
TEST_F(KovranePackTest, RefusesWhatTheProgramCannotUse) {
    const std::string d = _dir.string();
    WriteFile(_dir / "kovrane", "program");
    WriteFile(_dir / "pw", "secret\n");
    constexpr const char* kAppend = "--append kovrane src";
    constexpr const char* kPack = "src out.cv";
    const std::string kNoRelease = "CVolumePacker::CVolumePacker - release without the game's "
                                   "program starcraft.exe; folder = " +
                                   d + "/src/patch/1.15";
    struct CASE {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string args;
        std::string message;
    };
    const CASE cases[] = {
        {"a drive name", [](const fs::path& s) { WriteFile(s / "patch" / "1.16.1" / "C:x", ""); },
         kPack,
         "CVolumePacker::_ScanFolder - name not allowed in a volume; folder = " + d +
             "/src/patch/1.16.1; name = C:x"},
        {"a drive name, appended", [](const fs::path& s) { fs::create_directory(s / "z:"); },
         kAppend,
         "CVolumePacker::_ScanFolder - name not allowed in a volume; folder = " + d +
             "/src; name = z:"},
        {"a release without its program",
         [](const fs::path& s) {
             fs::create_directory(s / "patch" / "1.15");
             WriteFile(s / "patch" / "1.15" / "starcraft.ex_", "");
         },
         kPack, kNoRelease},
        {"an empty release, appended",
         [](const fs::path& s) { fs::create_directory(s / "patch" / "1.15"); }, kAppend,
         kNoRelease},
        {"no release folder", [](const fs::path& s) { fs::remove_all(s / "patch"); }, kAppend,
         "CVolumePacker::CVolumePacker - no release folder for the program; folder = " + d +
             "/src/patch"},
        {"no language pack",
         [](const fs::path& s) {
             fs::remove(s / "lpk" / "english.lpk");
             WriteFile(s / "lpk" / "english.lpk.txt", "");
             fs::create_directory(s / "lpk" / "sub.lpk");
         },
         kAppend,
         "CVolumePacker::CVolumePacker - no language pack (.lpk) for the program; folder = " + d +
             "/src/lpk"},
        {"no language folder", [](const fs::path& s) { fs::remove_all(s / "lpk"); }, kAppend,
         "CVolumePacker::CVolumePacker - no language pack (.lpk) for the program; folder = " + d +
             "/src/lpk"},
        {"a password, appended", [](const fs::path&) {},
         "--cipher 100100256 --mode 0 --password-file pw " + std::string(kAppend),
         "CVolumePacker::CVolumePacker - the program opens its volume without a password: an "
         "appended volume takes the empty one"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(_dir / "src");
        MakeTree();
        c.change(_dir / "src");
        RUN run = Run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kovrane-pack: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Names(_dir), (std::vector<std::string>{"kovrane", "pw", "src"}));
        EXPECT_EQ(ReadFile(_dir / "kovrane"), "program");
    }
    // a volume file may lack what only the program needs; the program's may have the empty
    // password, which it mounts it with
    fs::remove_all(_dir / "src");
    MakeTree();
    fs::remove_all(_dir / "src" / "lpk");
    EXPECT_EQ(Run(kPack).status, 0);
    MakeTree();
    WriteFile(_dir / "empty", "\n");
    RUN run = Run("--cipher 100100256 --mode 0 --password-file empty " + std::string(kAppend));
    EXPECT_EQ(run.status, 0) << run.err;
    run = Run("--list kovrane");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 files, 3 folders, 10016 bytes\n"), std::string::npos) << run.out;
}

// The program file whose appended volume kovrane-pack --append replaces, killed at random
// moments of the append: at every one the old program is whole (the same bytes, it starts, its
// volume lists) or the append is complete; a complete one keeps the program's permissions.
TEST_F(KovranePackTest, AnAppendKilledAtAnyMomentLeavesTheOldProgramWhole) {
    const fs::path host = _dir / "kovrane";
    fs::copy_file(KOVRANE_PACK_PATH, host);
    fs::permissions(host, fs::perms(0750));
    ASSERT_EQ(Run("--append kovrane src").status, 0);
    const std::string old = ReadFile(host);
    const std::string oldList = Run("--list kovrane").out;
    // a tree whose append takes a while: incompressible files
    fs::create_directories(_dir / "big" / "patch" / "1.0");
    fs::create_directories(_dir / "big" / "lpk");
    WriteFile(_dir / "big" / "lpk" / "english.lpk", "pack");
    WriteFile(_dir / "big" / "patch" / "1.0" / "starcraft.exe", "MZ");
    std::mt19937_64 random(std::random_device{}());
    constexpr size_t kFileSize = 2 << 20, kFiles = 12;
    for (size_t i = 0; i < kFiles; ++i) {
        std::string bytes(kFileSize, '\0');
        for (size_t at = 0; at < kFileSize; at += 8) {
            uint64_t v = random();
            std::memcpy(&bytes[at], &v, 8);
        }
        WriteFile(_dir / "big" / "patch" / "1.0" / ("data" + std::to_string(i)), bytes);
    }
    const uint64_t total = old.size() + kFiles * kFileSize;
    Platform::SPAWN_REQUEST append;
    append.path = KOVRANE_PACK_PATH;
    append.args = {"kovrane-pack", "--append", "kovrane", "big"};
    append.folder = _dir.string();

    int killed = 0;
    for (int run = 0; run < 8; ++run) {
        // the first run is killed before anything is written, the others once the new program
        // has grown to a random part of its size
        const uint64_t at = run == 0 ? 0 : random() % total;
        SCOPED_TRACE("run " + std::to_string(run) + ", killed at " + std::to_string(at));
        Platform::PROCESS process;
        ASSERT_TRUE(Platform::SpawnProcess(append, process));
        const std::string temporary = "kovrane.tmp-" + std::to_string(process.pid) + "-";
        bool done = false; // before the moment came
        for (;;) {
            done = Platform::WaitProcess(process, 0) == Platform::EWaitResult::Signaled;
            if (done) break;
            // what the append has written: beside the program, or into it
            std::error_code error;
            uint64_t grown = fs::file_size(host, error);
            uint64_t written = error || grown < old.size() ? 0 : grown - old.size();
            for (const auto& e : fs::directory_iterator(_dir)) {
                if (e.path().filename().string().rfind(temporary, 0) == 0)
                    written = std::max<uint64_t>(written, fs::file_size(e.path(), error));
            }
            if (run == 0 || written >= std::max<uint64_t>(at, 1)) {
                Platform::TerminateProcess(process); // SIGKILL
                ASSERT_EQ(Platform::WaitProcess(process, 60000), Platform::EWaitResult::Signaled);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Platform::CloseProcess(process);
        if (done) {
            // complete: the new program, then the old one put back for the next run
            EXPECT_NE(Run("--list kovrane").out.find("patch/1.0/data11  2097152 bytes"),
                      std::string::npos);
            WriteFile(host, old);
            continue;
        }
        ++killed;
        EXPECT_TRUE(ReadFile(host) == old) << "the program changed";
        EXPECT_EQ(Run("--list kovrane").out, oldList);
        RUN started = RunCommand(_dir, host.string(), "--help");
        EXPECT_EQ(started.status, 0);
        EXPECT_EQ(started.out.rfind("Usage: kovrane-pack", 0), 0u);
        for (const auto& e : fs::directory_iterator(_dir)) {
            if (e.path().filename().string().rfind(temporary, 0) == 0) fs::remove(e.path());
        }
    }
    EXPECT_GE(killed, 4);
    // uninterrupted, the append keeps the program's permissions; through a link it replaces
    // the program the link leads to
    fs::create_symlink(host, _dir / "link");
    ASSERT_EQ(Run("--append link big").status, 0);
    EXPECT_TRUE(fs::is_symlink(_dir / "link"));
    EXPECT_EQ(fs::status(host).permissions(), fs::perms(0750));
    EXPECT_EQ(RunCommand(_dir, host.string(), "--help").status, 0);
    EXPECT_NE(Run("--list kovrane").out.find("patch/1.0/data11  2097152 bytes"), std::string::npos);
    EXPECT_EQ(Names(_dir), (std::vector<std::string>{"big", "kovrane", "link", "src"}));
}

// A zlib stream that stops at a flush point, as volumes store a block, and inflates to
// mebibytes MiB of zeros: one MiB compressed with a full flush, whose bytes repeat.
std::string ZlibBomb(uint32_t mebibytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string parts[2];
    for (std::string& part : parts) {
        part.resize(deflateBound(&z, uLong(zeros.size())) + 64);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(part.data());
        z.avail_out = uInt(part.size());
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        part.resize(part.size() - z.avail_out);
    }
    deflateEnd(&z);
    std::string bomb = parts[0]; // the stream's header and the first MiB
    for (uint32_t i = 1; i < mebibytes; ++i)
        bomb += parts[1];
    return bomb;
}

// A zlib volume of blocks of 4096 bytes: the header, data, then the table, whose stored form
// (the tree's record as one zlib stream unless given) lies at the end.
std::string ZlibVolume(CFakeRegistry tree, const std::string& data,
                       const std::string* storedTable = nullptr) {
    byteEx record;
    tree.Save(record);
    std::string table = storedTable ? *storedTable : std::string();
    if (!storedTable) {
        uLongf n = compressBound(uLong(record.size()));
        table.resize(n);
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(table.data()), &n, record.data(),
                            uLong(record.size()), 9),
                  Z_OK);
        table.resize(n);
    }
    byteEx digest;
    Crypto::CHashAlgm(Crypto::kHashSha384).Calculate(digest, record);
    std::string header(86, '\0');
    auto put = [&](size_t at, uint64_t value, int n) {
        for (int i = 0; i < n; ++i)
            header[at + size_t(i)] = char(value >> (8 * i));
    };
    header[0] = 'C';
    header[1] = 'V';
    put(2, 0xFFFFFFFF, 4);  // no cipher
    put(6, 0xFFFFFFFF, 4);  // no mode
    put(10, 2, 4);          // zlib
    put(14, 0xFFFFFFFF, 4); // no stretching
    put(22, 4096, 4);
    put(26, table.size(), 4);
    header.replace(30, 48, reinterpret_cast<const char*>(digest.data()), 48);
    put(78, data.size(), 8);
    return header + data + table;
}

// Hand-made volumes whose block and table inflate to 1 GiB from about 1 MB are refused as soon
// as the output passes the size they must have: the block its share of the file, the table
// the loader's bound.
TEST_F(KovranePackTest, DecompressionBombsAreRefusedWithinTheirBounds) {
    const std::string bomb = ZlibBomb(1024);
    ASSERT_LT(bomb.size(), 1100000u);
    // one file of one block, 4096 bytes, whose block is the bomb
    std::string region(12, '\0');
    region[8] = char(bomb.size());
    region[9] = char(bomb.size() >> 8);
    region[10] = char(bomb.size() >> 16);
    region += bomb;
    CFakeRegistry tree;
    CFakeRegistry node = tree.GainSubkey(u"bomb.bin"_wx);
    node.WriteValue(u"type"_wx, uint32_t(2));
    node.WriteValue(u"off"_wx, uint64_t(0));
    node.WriteValue(u"size"_wx, uint64_t(4096));
    node.WriteValue(u"rsize"_wx, uint64_t(region.size()));
    node.WriteValue(u"lastM"_wx, uint64_t(0));
    WriteFile(_dir / "block.cv", ZlibVolume(tree, region));
    WriteFile(_dir / "table.cv", ZlibVolume(tree, region, &bomb));

    RUN run = Run("--list block.cv");
    EXPECT_EQ(run.status, 0) << run.err;
    run = Run("--extract block.cv dest");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: TVVolume::ExtractFile - error access file; "
                       "CCrypVFile::_LoadBlock - error extract data; block = 0; "
                       "CCompAlgm::IterExtract - extraction error; "
                       "error msg = Inflator: output beyond the plain size of the unit\n");
    EXPECT_EQ(Names(_dir / "dest"), std::vector<std::string>());

    run = Run("--list table.cv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: CCrypVVol::Load - error extract data; file name = table.cv; "
                       "CCompAlgm::IterExtract - extraction error; "
                       "error msg = Inflator: output beyond the plain size of the unit\n");
    EXPECT_EQ(run.out, "");
}

// A volume holding an entry that no reader would use is refused by the loader, so listing and
// extracting fail alike, on one line that shows the name whole; nothing is written.
TEST_F(KovranePackTest, AVolumeWithANameNoReaderUsesIsRefused) {
    struct CASE {
        const char16_t* folder;
        std::string name;
        uint32_t type;
        std::string line;
    };
    const CASE cases[] = {
        {u"patch\\1.16.1", "../evil.txt", 2, "folder = patch\\1.16.1; name = ../evil.txt"},
        {u"patch", "..\\..\\y", 1, "folder = patch; name = ..\\\\..\\\\y"},
        {u"", std::string("a\0b", 3), 2, "folder = /; name = a\\x00b"},
        {u"", "//meta", 2, "folder = /; name = //meta"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.line);
        CFakeRegistry tree;
        tree.GainSubkey(u"patch\\1.16.1"_wx).WriteValue(u"type"_wx, uint32_t(1));
        tree.GainSubkey(u"patch"_wx).WriteValue(u"type"_wx, uint32_t(1));
        const std::string placeholder(c.name.size(), 'Q');
        const wstringEx folder(c.folder);
        CFakeRegistry node =
            tree.GainSubkey((folder.empty() ? folder : folder + u"\\") + W(placeholder));
        node.WriteValue(u"type"_wx, c.type);
        for (const char16_t* value : {u"off", u"size", u"rsize", u"lastM"})
            node.WriteValue(wstringEx::FromLiteral(value), uint64_t(0));
        byteEx record;
        tree.Save(record);
        ExpectRefused(PlainVolume(Bytes(RenamedSubkey(Text(record), placeholder, c.name))),
                      "LoadCrVVol - entry name not allowed in a volume; " + c.line);
        EXPECT_FALSE(fs::exists(_dir / "evil.txt"));
    }
}

// A file node: type 2 and its four values.
void PutFile(CFakeRegistry node, uint64_t size, uint64_t rsize) {
    node.WriteValue(u"type"_wx, uint32_t(2));
    node.WriteValue(u"off"_wx, uint64_t(0));
    node.WriteValue(u"size"_wx, size);
    node.WriteValue(u"rsize"_wx, rsize);
    node.WriteValue(u"lastM"_wx, uint64_t(0));
}

// The release tree of a crafted volume: patch/1.16.1 with starcraft.exe and storm.dll.
CFakeRegistry ReleaseTree() {
    CFakeRegistry tree;
    tree.GainSubkey(u"patch"_wx).WriteValue(u"type"_wx, uint32_t(1));
    tree.GainSubkey(u"patch\\1.16.1"_wx).WriteValue(u"type"_wx, uint32_t(1));
    PutFile(tree.GainSubkey(u"patch\\1.16.1\\starcraft.exe"_wx), 4, 4);
    PutFile(tree.GainSubkey(u"patch\\1.16.1\\storm.dll"_wx), 4, 4);
    return tree;
}

// Damage that readers once passed over, misread or blamed on the disk: --list and --extract
// refuse the volume whole, naming what is wrong, and write nothing.
TEST_F(KovranePackTest, ADamagedVolumeIsRefusedWholeNamingTheEntry) {
    struct CASE {
        const char* what;
        std::function<std::string()> volume;
        std::string refused; // the line after "kovrane-pack: "
    };
    auto edited = [](std::function<void(CFakeRegistry&)> edit) {
        return [edit] {
            CFakeRegistry tree = ReleaseTree();
            edit(tree);
            return PlainVolume(tree, "MZ..");
        };
    };
    const std::string kDll = "; path = patch\\1.16.1\\storm.dll";
    const std::string longName(1500, 'n');
    const CASE cases[] = {
        {"unknown type",
         edited([](CFakeRegistry& t) {
             t.ObtainSubkey(u"patch\\1.16.1\\storm.dll"_wx).WriteValue(u"type"_wx, uint32_t(3));
         }),
         "LoadCrVVol - entry neither a folder nor a file; type = 3" + kDll},
        {"path too long",
         edited([&](CFakeRegistry& t) {
             const wstringEx n = W(longName);
             t.GainSubkey(u"patch\\"_wx + n).WriteValue(u"type"_wx, uint32_t(1));
             t.GainSubkey(u"patch\\"_wx + n + u"\\" + n).WriteValue(u"type"_wx, uint32_t(1));
             PutFile(t.GainSubkey(u"patch\\"_wx + n + u"\\" + n + u"\\" + n), 0, 0);
         }),
         "LoadCrVVol - entry path longer than a file system takes; path bytes = 4508; path "
         "limit = 4096; path = patch\\" +
             longName + "\\" + longName + "\\" + longName},
        {"size of 1 TiB",
         edited([](CFakeRegistry& t) {
             PutFile(t.ObtainSubkey(u"patch\\1.16.1\\storm.dll"_wx), uint64_t(1) << 40, 4);
         }),
         "LoadCrVVol - file larger than its region holds; size = 1099511627776; off = 0; rsize = "
         "4; block size = 524288" + kDll},
        {"size of another type",
         edited([](CFakeRegistry& t) {
             t.ObtainSubkey(u"patch\\1.16.1\\storm.dll"_wx).WriteValue(u"size"_wx, u"4"_wx, false);
         }),
         "LoadCrVVol - file value missing or not a T_QWORD; value = size; type = string" + kDll},
        {"names differ in case",
         [] {
             CFakeRegistry tree = ReleaseTree();
             PutFile(tree.GainSubkey(u"patch\\1.16.1\\QQQQQQQQQQQQQ"_wx), 4, 4);
             byteEx record;
             tree.Save(record);
             return PlainVolume(
                 Bytes(RenamedSubkey(Text(record), "QQQQQQQQQQQQQ", "STARCRAFT.EXE")), "MZ..");
         },
         "CCrypVVol::Load - error load vtable; file name = damaged.cv; RegParseSubkeys - two subkeys of "
         "the same name; key = patch\\1.16.1; name = STARCRAFT.EXE; other = starcraft.exe"},
        {"plain table above the bound",
         edited([](CFakeRegistry& t) {
             t.ObtainSubkey(u"patch\\1.16.1\\starcraft.exe"_wx)
                 .WriteSubkeyValue(u"//meta"_wx, u"pad"_wx, Bytes(std::string(17 << 20, 'p')));
         }),
         "LoadCrVVol - volume table too large; table size = 17826168; table limit = 16777216"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.volume(), c.refused);
    }
}

// What a player runs to check a volume: the same list for a volume file and a program that
// carries it, and the tree extracted.
TEST_F(KovranePackTest, ListsAndExtractsThroughTheLoader) {
    fs::create_directory(_dir / "src" / "empty");
    ASSERT_EQ(Run("--block-size 4096 src out.cv").status, 0);
    WriteFile(_dir / "kovrane", "program");
    ASSERT_EQ(Run("--append kovrane src").status, 0);
    const std::string listed = "notes.htm  12 bytes\n"
                               "empty/\n"
                               "lpk/\n"
                               "lpk/english.lpk  4 bytes\n"
                               "patch/\n"
                               "patch/1.16.1/\n"
                               "patch/1.16.1/StarCraft.exe  10000 bytes  MD5 "
                               "b567fcb68d8555227123ab87e255872e\n"
                               "3 files, 4 folders, 10016 bytes\n";
    for (const char* volume : {"out.cv", "kovrane"}) {
        RUN run = Run(std::string("--list ") + volume);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, listed) << volume;
        EXPECT_EQ(run.err, "");
    }
    RUN run = Run("--extract kovrane dest");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(Names(_dir / "dest"),
              (std::vector<std::string>{"empty", "lpk", "notes.htm", "patch"}));
    EXPECT_EQ(ReadFile(_dir / "dest" / "patch" / "1.16.1" / "StarCraft.exe"),
              std::string(10000, 'x'));
    EXPECT_EQ(ReadFile(_dir / "dest" / "notes.htm"), "<p>notes</p>");

    // Nothing there is replaced: the file in the way is named by its own name.
    WriteFile(_dir / "dest" / "notes.htm", "mine");
    run = Run("--extract out.cv dest");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kovrane-pack: ExtractVolume - a file is in the way; path = dest/notes.htm\n");
    EXPECT_EQ(ReadFile(_dir / "dest" / "notes.htm"), "mine");

    run = Run("--list src/notes.htm");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kovrane-pack: OpenPackedVolume - no volume in the file; file = src/notes.htm\n");
    EXPECT_EQ(run.out, "");
}

// The password comes from a file, without its one trailing newline, and is the one the
// library would key the same volume with; listing needs it too.
TEST_F(KovranePackTest, EnciphersWithThePasswordOfAFile) {
    WriteFile(_dir / "pw", "open sesame\n");
    RUN run = Run("--cipher 100100256 --mode 0 --password-file pw --block-size 4096 src out.cv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    PACK_OPTIONS options{4096, Crypto::kCompZlib};
    options.cipherAlgm = Crypto::MakeCipherId(Crypto::kCipherAes, 256);
    options.cipherMode = Crypto::kModeCtr;
    options.password = Bytes("open sesame");
    EXPECT_EQ(ReadFile(_dir / "out.cv"), Library(options));

    run = Run("--password-file pw --list out.cv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 files, 3 folders, 10016 bytes\n"), std::string::npos) << run.out;
    // without a password the failure tells what may be missing; with a wrong one it does not
    run = Run("--list out.cv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: LoadCrVVol - incorrect password or data format (an "
                       "enciphered volume needs its password: --password-file F)\n");
    WriteFile(_dir / "wrong", "open sesame!");
    run = Run("--password-file wrong --extract out.cv dest");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: LoadCrVVol - incorrect password or data format\n");
    EXPECT_FALSE(fs::exists(_dir / "dest"));

    // a padding mode without compression is the library's refusal, told in one line
    run = Run("--cipher 100100256 --mode 1 --compression none --password-file pw src bad.cv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kovrane-pack: CVolumePacker::CVolumePacker - the cipher mode pads: it "
                       "needs compression; mode = 1\n");
    EXPECT_FALSE(fs::exists(_dir / "bad.cv"));
}

// On a terminal the command shows how far it has come, on a line of its own.
TEST_F(KovranePackTest, ShowsProgressOnATerminal) {
    const std::string line = "script -qec \"'" KOVRANE_PACK_PATH "' --block-size 4096 '" +
                             (_dir / "src").string() + "' '" + (_dir / "out.cv").string() +
                             "'\" /dev/null >'" + (_dir / "terminal").string() + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    const std::string shown = ReadFile(_dir / "terminal");
    EXPECT_NE(shown.find("\rpacking 0/3 files, 0.0 MB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rpacking 3/3 files, 0.0 MB\r\n"), std::string::npos) << shown;
    EXPECT_EQ(ReadFile(_dir / "out.cv"), Library(PACK_OPTIONS{4096, Crypto::kCompZlib}));
}

} // namespace
} // namespace Dunmere::Tools
