#include "tools/pack/packvolume.h"

#include "tools/tests/pack_helpers.h"

#include "system/replacefile.h"
#include "system/tests/fs_helpers.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/compress.h"
#include "volume/crypvfile.h"
#include "volume/crypvvol.h"
#include "volume/sysvfile.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/process_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dunmere::Tools {
namespace {

namespace fs = std::filesystem;
using namespace Dunmere::Crypto;
using namespace Dunmere::Testing;

constexpr uint32_t kB = 4096;              // a small block size, so that files span several blocks
constexpr int64_t kTime = 981173106789012; // 2001-02-03 04:05:06.789012 UTC

std::string Sample(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "entry " + std::to_string((i * 7919 + seed) % 4099) + char(i * seed);
    s.resize(n);
    return s;
}

std::u16string U(const std::string& bytes) {
    return Platform::DecodeFileName(bytes);
}

// For the tests' own messages.
std::string N(std::u16string_view text) {
    return Platform::EncodeFileName(text);
}

class PackVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::canonical(MakeTempFolder("pack"));
        _src = _dir / "src";
        fs::create_directory(_src);
    }
    void TearDown() override {
        Platform::IMPL::FailWritesAfter(0, 0);
        fs::remove_all(_dir);
    }

    void Put(const std::string& path, const std::string& content) {
        fs::path p = _src / path;
        fs::create_directories(p.parent_path());
        WriteFile(p, content);
        fs::last_write_time(p, FixtureTime(kTime));
    }
    std::string Pack(uint32_t comp = kCompZlib, uint32_t blockSize = kB) {
        PackVolumeFile(W(_src), W(_dir / "out.cv"), PACK_OPTIONS{blockSize, comp});
        return ReadFile(_dir / "out.cv");
    }
    // Every name in the test folder, sorted: what a failed pack must leave.
    std::vector<std::string> Left() const { return Names(_dir); }

    fs::path _dir, _src;
};

TEST_F(PackVolumeTest, HeaderAndTableDescribeTheTree) {
    const std::string big = Sample(3 * kB + 5, 3);
    Put("readme.txt", "hello");
    Put("1.16.1/StarCraft.exe", big);
    Put("1.16.1/Data/empty.bin", "");
    Put("1.08/starcraft.exe", "abc");
    fs::create_directory(_src / "nothing");
    const std::string volume = Pack();

    const VOLUME_HEADER h = ParseHeader(volume);
    EXPECT_EQ(h.mark, "CV");
    EXPECT_EQ(h.cipher, -1);
    EXPECT_EQ(h.mode, -1);
    EXPECT_EQ(h.comp, 2);
    EXPECT_EQ(h.stretchHash, -1);
    EXPECT_EQ(h.rounds, 0u);
    EXPECT_EQ(h.blockSize, kB);
    // The table comes last.
    EXPECT_EQ(86 + h.tableOffset + h.tableSize, volume.size());

    CFakeRegistry root = ReadTable(volume, h);
    EXPECT_FALSE(root.IsValueExist(u"type"_wx));
    std::vector<wstringEx> all;
    root.FindSubkeysWildCard(all, u"*"_wx, true, true, u""_wx);
    std::vector<std::u16string> names;
    for (const wstringEx& n : all)
        names.push_back(Text(n));
    // Depth first, each folder in case-insensitive name order; "//meta" spelled exactly so.
    EXPECT_EQ(names, (std::vector<std::u16string>{
                         u"1.08", u"1.08\\starcraft.exe", u"1.08\\starcraft.exe\\//meta", u"1.16.1",
                         u"1.16.1\\Data", u"1.16.1\\Data\\empty.bin", u"1.16.1\\StarCraft.exe",
                         u"1.16.1\\StarCraft.exe\\//meta", u"nothing", u"readme.txt"}));

    uint32_t type = 0;
    for (const char16_t* dir : {u"1.08", u"1.16.1", u"1.16.1\\Data", u"nothing"}) {
        CFakeRegistry node = root.ObtainSubkey(wstringEx(dir));
        EXPECT_EQ(node.GetValueType(u"type"_wx), T_DWORD);
        node.ReadValue(u"type"_wx, type);
        EXPECT_EQ(type, 1u) << N(dir);
        EXPECT_EQ(node.GetValueCount(), 1u);
    }
    struct FILE_CASE {
        const char16_t* path;
        std::string content;
        const char* md5; // hex, or null for no meta data
    };
    const FILE_CASE files[] = {
        {u"readme.txt", "hello", nullptr},
        {u"1.16.1\\StarCraft.exe", big, ""},
        {u"1.16.1\\Data\\empty.bin", "", nullptr},
        {u"1.08\\starcraft.exe", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const FILE_CASE& f : files) {
        SCOPED_TRACE(N(f.path));
        CFakeRegistry node = root.ObtainSubkey(wstringEx(f.path));
        node.ReadValue(u"type"_wx, type);
        EXPECT_EQ(type, 2u);
        EXPECT_EQ(node.GetValueCount(), 5u); // type, off, size, rsize, lastM; no "eoff"
        EXPECT_EQ(Qword(node, u"size"), f.content.size());
        EXPECT_EQ(int64_t(Qword(node, u"lastM")), kTime);
        EXPECT_EQ(FileBytes(volume, h, node), f.content);
        EXPECT_EQ(node.IsSubkeyExist(u"//meta"_wx), f.md5 != nullptr);
        if (!f.md5) continue;
        CFakeRegistry meta = node.ObtainSubkey(u"//meta"_wx);
        EXPECT_EQ(meta.GetValueType(u"MD5"_wx), T_BLOB);
        byteEx digest;
        meta.ReadValue(u"MD5"_wx, digest);
        ASSERT_EQ(digest.size(), 16u);
        byteEx expected;
        CHashAlgm(kHashMd5).Calculate(expected, Bytes(f.content));
        EXPECT_EQ(Text(digest), Text(expected));
        if (*f.md5) {
            char hex[33];
            for (int i = 0; i < 16; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            EXPECT_STREQ(hex, f.md5);
        }
    }
    // The regions lie back to back, in the table's order, from the first byte after the header.
    uint64_t next = 0;
    for (const char16_t* path : {u"1.08\\starcraft.exe", u"1.16.1\\Data\\empty.bin",
                                 u"1.16.1\\StarCraft.exe", u"readme.txt"}) {
        CFakeRegistry node = root.ObtainSubkey(wstringEx(path));
        EXPECT_EQ(Qword(node, u"off"), next) << N(path);
        next += Qword(node, u"rsize");
    }
    EXPECT_EQ(next, h.tableOffset);
}

// Every compression id and none, for sizes around the block size.
TEST_F(PackVolumeTest, RegionsHoldTheFilesForEveryCompression) {
    const uint64_t sizes[] = {0, 1, kB - 1, kB, kB + 1, 3 * kB + 5};
    for (size_t i = 0; i < std::size(sizes); ++i)
        Put("f" + std::to_string(i), Sample(sizes[i], uint32_t(i + 1)));
    for (uint32_t comp : {kNoAlgorithm, kCompGzip, kCompZlib, kCompLz4, kCompBzip2}) {
        SCOPED_TRACE(comp);
        const std::string volume = Pack(comp);
        const VOLUME_HEADER h = ParseHeader(volume);
        EXPECT_EQ(h.comp, int32_t(comp));
        if (comp == kNoAlgorithm) {
            EXPECT_EQ(volume.substr(86 + h.tableOffset, 2), "FR"); // the plain record itself
        }
        CFakeRegistry root = ReadTable(volume, h);
        EXPECT_EQ(root.GetSubkeyCount(), std::size(sizes));
        for (size_t i = 0; i < std::size(sizes); ++i) {
            CFakeRegistry node = root.ObtainSubkey(Wide(U("f" + std::to_string(i))));
            EXPECT_EQ(FileBytes(volume, h, node), Sample(sizes[i], uint32_t(i + 1))) << i;
        }
        if (comp != kCompZlib) continue;
        // Each zlib block of the 3-block file is a stream of its own that stops at a flush
        // point.
        CFakeRegistry node = root.ObtainSubkey(u"f5"_wx);
        const uint64_t start = 86 + Qword(node, u"off"), blocks = start + 12 * 4;
        for (int b = 0; b < 4; ++b) {
            uint64_t o = Le(volume, start + 12 * b, 8), l = Le(volume, start + 12 * b + 8, 4);
            EXPECT_EQ(volume.substr(blocks + o, 2), "\x78\x9C");
            EXPECT_EQ(volume.substr(blocks + o + l - 4, 4), std::string("\0\0\xFF\xFF", 4));
        }
    }
}

// The file's bytes as the volume's own file reader delivers them from the volume that starts
// at headerStart in host.
std::string ReadThroughVolumeFile(const fs::path& host, int64_t headerStart, const VOLUME_HEADER& h,
                                  const CFakeRegistry& node) {
    CVFileHandle volumeFile(new CSysVFile(W(host), u""_wx));
    std::unique_ptr<CCompAlgm> decompressor;
    if (h.comp != -1) decompressor = std::make_unique<CCompAlgm>(uint32_t(h.comp));
    CCrypVFile file(u"f"_wx, headerStart + 86 + int64_t(Qword(node, u"off")),
                    int64_t(Qword(node, u"size")), int64_t(Qword(node, u"rsize")), 0,
                    CTimeStamp(int64_t(Qword(node, u"lastM"))), volumeFile, h.blockSize,
                    std::move(decompressor));
    std::string plain(size_t(file.GetSize()), '\0');
    EXPECT_EQ(file.Read(plain.data(), uint32_t(plain.size())), plain.size());
    EXPECT_EQ(file.GetTime().Microseconds(), kTime);
    return plain;
}

// What the packer writes is what the volume's file reader reads, in a volume file and in a
// volume appended to a host.
TEST_F(PackVolumeTest, TheVolumeFileReaderReadsEveryFile) {
    const uint64_t sizes[] = {0, 1, kB - 1, kB, kB + 1, 3 * kB + 5};
    for (size_t i = 0; i < std::size(sizes); ++i)
        Put("d/f" + std::to_string(i), Sample(sizes[i], uint32_t(i + 7)));
    const std::string host = "host program";
    for (uint32_t comp : {kNoAlgorithm, kCompGzip, kCompZlib, kCompLz4, kCompBzip2}) {
        SCOPED_TRACE(comp);
        const std::string volume = Pack(comp);
        WriteFile(_dir / "host", host);
        AppendVolume(W(_src), W(_dir / "host"), PACK_OPTIONS{kB, comp});
        const VOLUME_HEADER h = ParseHeader(volume);
        CFakeRegistry root = ReadTable(volume, h);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            CFakeRegistry node = root.ObtainSubkey(Wide(U("d\\f" + std::to_string(i))));
            const std::string plain = Sample(sizes[i], uint32_t(i + 7));
            EXPECT_EQ(ReadThroughVolumeFile(_dir / "out.cv", 0, h, node), plain) << i;
            EXPECT_EQ(ReadThroughVolumeFile(_dir / "host", int64_t(host.size()), h, node), plain)
                << i;
        }
    }
}

// The same tree packs to the same bytes, whatever order the folder lists its entries in.
TEST_F(PackVolumeTest, TheSameTreeGivesTheSameBytes) {
    Put("b", "2");
    Put("A", "1");
    Put("sub/c", "3");
    Put("C", "4");
    fs::last_write_time(_src / "sub", FixtureTime(kTime));
    const std::string first = Pack();
    EXPECT_EQ(Pack(), first);
    fs::remove_all(_src);
    fs::create_directory(_src);
    Put("sub/c", "3");
    Put("C", "4");
    Put("A", "1");
    Put("b", "2");
    EXPECT_EQ(Pack(), first);
    // Regions in the table's order: A, b, C, then the folder sub.
    CFakeRegistry root = ReadTable(first, ParseHeader(first));
    uint64_t last = 0;
    for (const char16_t* name : {u"b", u"C", u"sub\\c"}) {
        uint64_t off = Qword(root.ObtainSubkey(wstringEx(name)), u"off");
        EXPECT_GT(off, last) << N(name);
        last = off;
    }
}

// The deepest tree a record chain holds: 253 folders, then a file with its meta data.
TEST_F(PackVolumeTest, FoldersNestAsDeepAsTheTableHolds) {
    std::string path;
    for (int i = 0; i < 253; ++i)
        path += "d/";
    Put(path + "starcraft.exe", "abc");
    const std::string volume = Pack();
    CFakeRegistry root = ReadTable(volume, ParseHeader(volume));
    std::u16string key;
    for (int i = 0; i < 253; ++i)
        key += u"d\\";
    EXPECT_TRUE(root.IsSubkeyExist(Wide(key + u"starcraft.exe\\//meta")));

    Put(path + "d/x", "");
    auto [code, message] = Raised<packExp>([&] { Pack(); });
    EXPECT_EQ(code, 9);
    EXPECT_EQ(message, u"CVolumePacker::_ScanFolder - folders nested too deep\n"
                       u"  folder = " +
                           U((_src / path / "d").string()) + u"\n  limit  = 254");
}

TEST_F(PackVolumeTest, AppendAddsTheVolumeAndItsTail) {
    Put("1.16.1/StarCraft.exe", Sample(2 * kB + 7, 5));
    Put("notes.htm", "<p>notes</p>");
    const std::string volume = Pack();
    const std::string host = "\x7F"
                             "ELF host bytes" +
                             Sample(1000, 9);
    WriteFile(_dir / "kovrane", host);
    uint64_t size = AppendVolume(W(_src), W(_dir / "kovrane"), PACK_OPTIONS{kB, kCompZlib});
    EXPECT_EQ(size, volume.size());
    const std::string all = ReadFile(_dir / "kovrane");
    ASSERT_EQ(all.size(), host.size() + volume.size() + 10);
    EXPECT_EQ(all.substr(0, host.size()), host);
    EXPECT_EQ(all.substr(host.size(), volume.size()), volume);
    EXPECT_EQ(Le(all, all.size() - 10, 8), volume.size());
    EXPECT_EQ(all.substr(all.size() - 2), "VT");
}

// The copies that killed appends left beside the host go before the next append writes its
// own; those of a writer still running, and those of other files, stay.
TEST_F(PackVolumeTest, AnAppendClearsTheHostsLeftoversFirst) {
    Put("a", "a");
    WriteFile(_dir / "kovrane", "host");
    const std::string ended = std::to_string(Testing::EndedProcessId());
    const std::string live = std::to_string(Platform::GetCurrentProcess().pid);
    const std::vector<std::string> gone = {"kovrane.tmp-" + ended + "-0",
                                           "kovrane.tmp-" + ended + "-7"};
    const std::vector<std::string> stay = {"kovrane.tmp-" + live + "-900",
                                           "other.tmp-" + ended + "-0"};
    for (const auto& names : {gone, stay})
        for (const std::string& name : names)
            WriteFile(_dir / name, "a copy of an earlier program");
    AppendVolume(W(_src), W(_dir / "kovrane"), PACK_OPTIONS{kB, kCompZlib});
    for (const std::string& name : gone)
        EXPECT_FALSE(fs::exists(_dir / name)) << name;
    for (const std::string& name : stay)
        EXPECT_TRUE(fs::exists(_dir / name)) << name;
}

// The new program keeps the host's owner and group where the packer may set them (as root),
// its permission bits always, set-id bits included (the owner goes first: a change of owner
// clears them).
TEST_F(PackVolumeTest, AnAppendKeepsTheHostsOwnerWhereAllowed) {
    Put("a", "a");
    const fs::path host = _dir / "kovrane";
    WriteFile(host, "host");
    Platform::PATH_INFO info;
    ASSERT_TRUE(Platform::GetPathInfo(host.c_str(), info));
    const uint32_t other = info.owner == 65534 ? 65533 : 65534; // anyone but the test's user
    int fd = Platform::OpenFile(host.c_str(), Platform::kGenericWrite, Platform::kOpenExisting);
    ASSERT_NE(fd, Platform::kInvalidFile);
    const bool given = Platform::SetFileOwner(fd, other, other);
    Platform::CloseFile(fd);
    if (!given) GTEST_SKIP() << "files cannot be given away here";
    fs::permissions(host, fs::perms(02751));
    AppendVolume(W(_src), W(host), PACK_OPTIONS{kB, kCompZlib});
    ASSERT_TRUE(Platform::GetPathInfo(host.c_str(), info));
    EXPECT_EQ(info.owner, other);
    EXPECT_EQ(info.group, other);
    EXPECT_EQ(info.mode, 02751u);
    EXPECT_EQ(ReadFile(host).substr(0, 4), "host");
    EXPECT_EQ(ReadFile(host).substr(ReadFile(host).size() - 2), "VT");
}

// Makes the n-th write fail for n = 1, 2, ... until pack gets through; after each failure
// (packExp 11, whose message begins with head) check runs. Returns the failures.
uint32_t FailEachWrite(const std::function<void()>& pack, const std::u16string& head,
                       const std::function<void()>& check) {
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        Platform::IMPL::FailWritesAfter(n, ENOSPC);
        try {
            pack();
            Platform::IMPL::FailWritesAfter(0, 0);
            return n - 1;
        } catch (const packExp& e) {
            Platform::IMPL::FailWritesAfter(0, 0);
            EXPECT_EQ(e.GetCode(), 11);
            EXPECT_EQ(Text(e.GetMessage()).substr(0, head.size()), head);
        }
        check();
    }
}

// A failure at any write leaves the host as it was, and a volume file is replaced only whole.
TEST_F(PackVolumeTest, AFailedPackLeavesNothingBehind) {
    Put("a", Sample(3 * kB + 5, 1));
    Put("b/starcraft.exe", Sample(kB, 2));
    WriteFile(_dir / "host", "host");
    WriteFile(_dir / "out.cv", "old volume");
    const std::vector<std::string> before = Left();
    // The header; 4 blocks and their index; 1 block and its index; the table, the header again
    // and, appending, the copy of the host before them and the tail after them.
    const uint32_t writes = 10;
    EXPECT_EQ(FailEachWrite(
                  [&] {
                      AppendVolume(W(_src), W(_dir / "host"), PACK_OPTIONS{kB, kCompZlib});
                  },
                  u"AppendVolume - volume not written\n  file = " + U((_dir / "host").string()) +
                      u"\n@ CSysFile::Write - error writing file\n",
                  [&] {
                      EXPECT_EQ(ReadFile(_dir / "host"), "host");
                      EXPECT_EQ(Left(), before);
                  }),
              writes + 2);
    EXPECT_EQ(FailEachWrite([&] { Pack(); },
                            u"PackVolumeFile - volume not written\n  file = " +
                                U((_dir / "out.cv").string()) + u"\n@ ",
                            [&] {
                                EXPECT_EQ(ReadFile(_dir / "out.cv"), "old volume");
                                EXPECT_EQ(Left(), before);
                            }),
              writes);
}

// What cannot go into a volume is refused before anything is written.
TEST_F(PackVolumeTest, RefusesWhatAVolumeCannotHold) {
    struct CASE {
        const char* what;
        std::function<void(const fs::path&)> make;
        int32_t code;
        std::function<std::u16string(const fs::path&)> message;
    };
    const CASE cases[] = {
        {"names that differ only in case",
         [](const fs::path& s) {
             WriteFile(s / "sub" / "Readme.TXT", "");
             WriteFile(s / "sub" / "README.txt", "");
         },
         3,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - names differ only in case\n"
                    u"  folder = " +
                    U((s / "sub").string()) +
                    u"\n  name   = README.txt\n"
                    u"  other  = Readme.TXT";
         }},
        {"a separator in a name", [](const fs::path& s) { WriteFile(s / "sub" / "a\\b", ""); }, 4,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - name not allowed in a volume\n"
                    u"  folder = " +
                    U((s / "sub").string()) + u"\n  name   = a\\b";
         }},
        {"a name that is no UTF-8",
         [](const fs::path& s) { WriteFile(s / "sub" / "bad\xFF.txt", ""); }, 4,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - name not allowed in a volume\n"
                    u"  folder = " +
                    U((s / "sub").string()) + u"\n  name   = bad\xDCFF.txt";
         }},
        {"a dangling link", [](const fs::path& s) { fs::create_symlink("gone", s / "sub" / "l"); },
         5,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - symbolic link refused\n  path = " +
                    U((s / "sub" / "l").string());
         }},
        {"a link to a file",
         [](const fs::path& s) {
             WriteFile(s / "f", "");
             fs::create_symlink("f", s / "sub" / "l");
         },
         5,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - symbolic link refused\n  path = " +
                    U((s / "sub" / "l").string());
         }},
        {"a FIFO",
         [](const fs::path& s) {
             ASSERT_EQ(std::system(("mkfifo '" + (s / "sub" / "p").string() + "'").c_str()), 0);
         },
         5,
         [](const fs::path& s) {
             return u"CVolumePacker::_ScanFolder - special file refused\n  path = " +
                    U((s / "sub" / "p").string());
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(_src);
        fs::create_directories(_src / "sub");
        c.make(_src);
        EXPECT_EQ(Raised<packExp>([&] { Pack(); }), std::make_pair(c.code, c.message(_src)));
        WriteFile(_dir / "host", "host");
        EXPECT_EQ(
            Raised<packExp>([&] { AppendVolume(W(_src), W(_dir / "host"), PACK_OPTIONS{}); }).first,
            c.code);
        EXPECT_EQ(ReadFile(_dir / "host"), "host");
        EXPECT_EQ(Left(), (std::vector<std::string>{"host", "src"}));
    }
}

TEST_F(PackVolumeTest, RefusesAFolderThatIsNotThereOrNoFolder) {
    WriteFile(_dir / "file", "");
    EXPECT_EQ(Raised<packExp>([&] { CVolumePacker p(W(_dir / "file"), PACK_OPTIONS{}); }),
              std::make_pair(2, u"CVolumePacker::CVolumePacker - not a folder\n  folder = " +
                                    U((_dir / "file").string())));
    EXPECT_EQ(
        Raised<packExp>([&] { CVolumePacker p(W(_dir / "none"), PACK_OPTIONS{}); }),
        std::make_pair(2, u"CVolumePacker::CVolumePacker - folder not found\n"
                          u"  folder     = " +
                              U((_dir / "none").string()) +
                              u"\n  sys error  = 2\n  error desc = No such file or directory"));
    EXPECT_EQ(Raised<packExp>([&] { CVolumePacker p(u""_wx, PACK_OPTIONS{}); }).first, 2);
    EXPECT_EQ(Left(), (std::vector<std::string>{"file", "src"}));
}

TEST_F(PackVolumeTest, RefusesBadOptions) {
    struct CASE {
        PACK_OPTIONS options;
        std::u16string message;
    };
    const CASE cases[] = {
        {{0, kCompZlib},
         u"CVolumePacker::CVolumePacker - block size out of range\n  block size = 0"},
        {{kMaxBlockSize + 1, kCompZlib},
         u"CVolumePacker::CVolumePacker - block size out of range\n  block size = 1073741825"},
        {{kB, 5}, u"CVolumePacker::CVolumePacker - unknown compression\n  compression = 5"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Raised<packExp>([&] { CVolumePacker p(W(_src), c.options); }),
                  std::make_pair(1, c.message));
    CVolumePacker largest(W(_src), PACK_OPTIONS{kMaxBlockSize, kNoAlgorithm});
    EXPECT_EQ(largest.GetFileCount(), 0u);
}

// Run by an unprivileged user (see CMakeLists.txt), so that the permissions hold.
TEST_F(PackVolumeTest, AnUnreadableFileIsNamed) {
    Put("a", "first");
    Put("z", "last");
    fs::permissions(_src / "z", fs::perms::none);
    if (std::ifstream(_src / "z").is_open())
        GTEST_SKIP() << "permissions do not hold for this user";
    WriteFile(_dir / "host", "host");
    auto [code, message] =
        Raised<packExp>([&] { AppendVolume(W(_src), W(_dir / "host"), PACK_OPTIONS{}); });
    EXPECT_EQ(code, 6);
    EXPECT_EQ(message.substr(0, message.find(u"\n@ ")),
              u"CVolumePacker::_PackFile - file not read\n  file = " + U((_src / "z").string()));
    EXPECT_NE(message.find(u"Permission denied"), std::u16string::npos) << N(message);
    EXPECT_EQ(ReadFile(_dir / "host"), "host");
    EXPECT_EQ(Raised<packExp>([&] { Pack(); }).first, 6);
    EXPECT_EQ(Left(), (std::vector<std::string>{"host", "src"}));
}

// The progress observer hears of every block and every file, bytes counted as read.
TEST_F(PackVolumeTest, ProgressCountsFilesAndBytes) {
    Put("a", Sample(2 * kB + 1, 1));
    Put("b", "xy");
    struct CRecorder : IPackProgress {
        std::vector<std::string> calls;
        void OnProgress(uint32_t done, uint32_t files, uint64_t bytes) override {
            calls.push_back(std::to_string(done) + "/" + std::to_string(files) + " " +
                            std::to_string(bytes));
        }
    } recorder;
    CVolumePacker packer(W(_src), PACK_OPTIONS{kB, kCompLz4});
    EXPECT_EQ(packer.GetFileCount(), 2u);
    CReplaceFile out(W(_dir / "out.cv"));
    packer.Write(out.GetFile(), &recorder);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"0/2 4096", "0/2 8192", "0/2 8193", "1/2 8193", "1/2 8195",
                                        "2/2 8195", "2/2 8195"}));
}

// A volume whose host is a file of another volume: volume A is a file of volume B, stored in
// small zlib blocks, so that every block of A's header, table and regions is read across B's
// blocks. A's files read back whole, in pieces of any size and from any position.
TEST_F(PackVolumeTest, AVolumeInsideAFileOfAnotherVolume) {
    const uint64_t sizes[] = {0, 1, kB - 1, kB, kB + 1, 3 * kB + 5};
    for (size_t i = 0; i < std::size(sizes); ++i)
        Put("a/f" + std::to_string(i), Sample(sizes[i], uint32_t(i + 3)));
    for (uint32_t inner : {kNoAlgorithm, kCompZlib, kCompLz4}) {
        SCOPED_TRACE(inner);
        fs::create_directories(_dir / "b" / "packs");
        PackVolumeFile(W(_src / "a"), W(_dir / "b" / "packs" / "a.cv"), PACK_OPTIONS{kB, inner});
        PackVolumeFile(W(_dir / "b"), W(_dir / "b.cv"), PACK_OPTIONS{1000, kCompZlib});
        Crypto::CCrypVVol b(W(_dir / "b.cv"), stringEx(), int64_t(0));
        Crypto::CCrypVVol a;
        a.Load(b, u"packs/a.cv"_wx, stringEx(), int64_t(0));
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::string plain = Sample(sizes[i], uint32_t(i + 3));
            const wstringEx path = Wide(U("f" + std::to_string(i)));
            byteEx whole;
            a.ReadFile(path, whole);
            EXPECT_EQ(Text(whole), plain) << i;
            CVFileHandle file = a.OpenFile(path);
            for (uint32_t piece : {1u, 7u, 999u, kB - 1, kB, kB + 1, 1u << 20}) {
                SCOPED_TRACE("file " + std::to_string(i) + ", piece " + std::to_string(piece));
                for (int64_t at : {int64_t(0), int64_t(kB - 1), int64_t(sizes[i] / 2)}) {
                    if (uint64_t(at) > sizes[i]) continue;
                    file->SeekBegin(at);
                    std::string got, buffer(piece, '\0');
                    while (uint32_t n = file->Read(buffer.data(), piece))
                        got.append(buffer, 0, n);
                    EXPECT_EQ(got, plain.substr(size_t(at))) << "from " << at;
                }
            }
        }
        fs::remove_all(_dir / "b");
        fs::remove(_dir / "b.cv");
    }
}

} // namespace
} // namespace Dunmere::Tools
