#include "tools/pack/readvolume.h"

#include "tools/pack/packvolume.h"
#include "tools/tests/pack_helpers.h"

#include "system/tests/fs_helpers.h"

#include "volume/crypto/algmid.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Dunmere::Tools {
namespace {

namespace fs = std::filesystem;
using namespace Dunmere::Crypto;
using namespace Dunmere::Testing;

constexpr int64_t kTime = 981173106789012;

std::string Hex(const byteEx& bytes) {
    std::string hex;
    for (uint8_t b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// "path" for a folder, "path size md5" for a file.
std::vector<std::string> Lines(const std::vector<VOLUME_ENTRY>& entries) {
    std::vector<std::string> lines;
    for (const VOLUME_ENTRY& e : entries) {
        std::string line =
            Platform::EncodeFileName(std::u16string_view(e.path.data(), e.path.size()));
        if (!e.isDir) line += " " + std::to_string(e.size) + " " + Hex(e.md5);
        lines.push_back(line);
    }
    return lines;
}

// Every entry below folder as "path" (folders end in "/") or "path=content", sorted; file times
// checked on the way.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string rel = fs::relative(e.path(), folder).string();
        if (e.is_directory()) {
            tree.push_back(rel + "/");
            continue;
        }
        tree.push_back(rel + "=" + ReadFile(e.path()));
        EXPECT_EQ(e.last_write_time(), FixtureTime(kTime)) << rel;
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

class ReadVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = fs::canonical(MakeTempFolder("readvolume"));
        Put("notes.htm", "<p>notes</p>");
        Put("1.16.1/StarCraft.exe", "abc");
        Put("1.16.1/Data/big.bin", std::string(10000, 'b'));
        Put("1.16.1/Data/empty.bin", "");
        fs::create_directories(_dir / "src" / "nothing");
    }
    void TearDown() override { fs::remove_all(_dir); }

    void Put(const std::string& path, const std::string& content) {
        fs::path p = _dir / "src" / path;
        fs::create_directories(p.parent_path());
        WriteFile(p, content);
        fs::last_write_time(p, FixtureTime(kTime));
    }

    fs::path _dir;
};

// A volume file and a host that carries the same volume list and extract the same tree.
TEST_F(ReadVolumeTest, ListsAndExtractsVolumeFilesAndHosts) {
    const std::vector<std::string> listed = {
        "notes.htm 12 ",
        "1.16.1/",
        "1.16.1/StarCraft.exe 3 900150983cd24fb0d6963f7d28e17f72",
        "1.16.1/Data/",
        "1.16.1/Data/big.bin 10000 ",
        "1.16.1/Data/empty.bin 0 ",
        "nothing/",
    };
    for (uint32_t comp : {kNoAlgorithm, kCompGzip, kCompZlib, kCompLz4, kCompBzip2}) {
        SCOPED_TRACE(comp);
        PackVolumeFile(W(_dir / "src"), W(_dir / "out.cv"), PACK_OPTIONS{4096, comp});
        WriteFile(_dir / "host", std::string("\x7F"
                                             "ELF",
                                             4) +
                                     std::string(3000, 'p'));
        AppendVolume(W(_dir / "src"), W(_dir / "host"), PACK_OPTIONS{4096, comp});
        for (const char* file : {"out.cv", "host"}) {
            SCOPED_TRACE(file);
            CVVolHandle volume = OpenPackedVolume(W(_dir / file));
            EXPECT_EQ(Lines(ListVolume(*volume)), listed);
            fs::remove_all(_dir / "dest");
            ExtractVolume(*volume, W(_dir / "dest"));
            EXPECT_EQ(Tree(_dir / "dest"), Tree(_dir / "src"));
        }
    }
}

TEST_F(ReadVolumeTest, RefusesFilesWithoutAVolume) {
    for (const std::string content : {"", "CX", "short VT", "no volume at all, no tail here"}) {
        WriteFile(_dir / "file", content);
        EXPECT_EQ(Raised<packExp>([&] { OpenPackedVolume(W(_dir / "file")); }),
                  std::make_pair(13, u"OpenPackedVolume - no volume in the file\n  file = " +
                                         Text(W(_dir / "file"))))
            << content;
    }
}

// Extraction never replaces what is there: every target is checked first, and the first one
// in the way is named as the disk names it, before anything is written.
TEST_F(ReadVolumeTest, ExtractionKeepsExistingFiles) {
    PackVolumeFile(W(_dir / "src"), W(_dir / "out.cv"), PACK_OPTIONS{});
    CVVolHandle volume = OpenPackedVolume(W(_dir / "out.cv"));
    const fs::path dest = _dir / "dest";
    struct CASE {
        const char* what;
        std::function<void()> make; // puts something in dest
        std::string named;          // relative to dest
    };
    const CASE cases[] = {
        {"a file where a file goes", [&] { WriteFile(dest / "notes.htm", "mine"); }, "notes.htm"},
        {"the same name in another case", [&] { WriteFile(dest / "NOTES.HTM", "mine"); },
         "NOTES.HTM"},
        {"two of one name, one spelled as the volume spells it",
         [&] {
             WriteFile(dest / "NOTES.HTM", "mine");
             WriteFile(dest / "notes.htm", "mine too");
         },
         "notes.htm"},
        {"deep in the tree, after targets that are free",
         [&] {
             fs::create_directories(dest / "1.16.1" / "Data");
             WriteFile(dest / "1.16.1" / "Data" / "empty.bin", "mine");
         },
         "1.16.1/Data/empty.bin"},
        {"deep in a folder of another case",
         [&] {
             fs::create_directories(dest / "1.16.1" / "DATA");
             WriteFile(dest / "1.16.1" / "DATA" / "Empty.bin", "mine");
         },
         "1.16.1/DATA/Empty.bin"},
        {"a file where a folder goes", [&] { WriteFile(dest / "1.16.1", "mine"); }, "1.16.1"},
        {"a link leading nowhere", [&] { fs::create_symlink(_dir / "gone", dest / "notes.htm"); },
         "notes.htm"},
        {"a folder where a file goes", [&] { fs::create_directories(dest / "notes.htm"); },
         "notes.htm"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::create_directories(dest);
        c.make();
        std::vector<std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(dest))
            before.push_back(e.path().string());
        EXPECT_EQ(Raised<packExp>([&] { ExtractVolume(*volume, W(dest)); }),
                  std::make_pair(16, u"ExtractVolume - a file is in the way\n  path = " +
                                         Text(W(dest / c.named))));
        std::vector<std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(dest))
            after.push_back(e.path().string());
        EXPECT_EQ(after, before);
    }
    // the folder itself a file
    fs::remove_all(dest);
    WriteFile(dest, "mine");
    EXPECT_EQ(
        Raised<packExp>([&] { ExtractVolume(*volume, W(dest) + u"/"_wx); }),
        std::make_pair(16, u"ExtractVolume - a file is in the way\n  path = " + Text(W(dest))));
    EXPECT_EQ(ReadFile(dest), "mine");
}

} // namespace
} // namespace Dunmere::Tools
