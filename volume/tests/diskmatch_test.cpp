#include "volume/diskmatch.h"

#include "volume/tests/map_volume.h"
#include "volume/tests/vvol_exp_helpers.h"

#include "runtime/sysinfo.h"
#include "runtime/thread.h"
#include "runtime/tests/text_helpers.h"

#include "platform/syserror.h"
#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::CMapVolume;
using Testing::RAISED;
using Testing::RaisedVol;
using Testing::ReadFile;
using Testing::W;
using Testing::WriteFile;

constexpr size_t kPiece = size_t(CDiskMatches::kPieceSize);

class DiskMatchesTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("diskmatch"); }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path P(const std::string& name) const { return _dir / name; }

    // Every file of the volume's root against the disk file of its name.
    std::vector<DISK_MATCH> AllFiles(CMapVolume& volume) const {
        std::vector<DISK_MATCH> files;
        for (const auto& [name, file] : volume.Root().files)
            files.push_back({&volume, name, W(_dir) + u"/" + name});
        return files;
    }

    // The answers for every file, "raises" for one that raises.
    static std::vector<std::string> Answers(const CDiskMatches& matches, size_t count) {
        std::vector<std::string> answers;
        for (size_t i = 0; i < count; ++i) {
            try {
                answers.push_back(matches.Matches(i) ? "matches" : "differs");
            } catch (const vvolExp&) {
                answers.push_back("raises");
            }
        }
        return answers;
    }

    // An empty folder again, and a new empty volume that lets its files be opened on several
    // threads or not.
    CMapVolume& FreshVolume(bool threads) {
        fs::remove_all(_dir);
        fs::create_directory(_dir);
        _volume = std::make_unique<CMapVolume>();
        _volume->opensAhead = threads;
        return *_volume;
    }

    fs::path _dir;
    std::unique_ptr<CMapVolume> _volume;
};

// Three pieces and a bit of one byte value, with byte at changed.
std::string Content(char fill, size_t changed = std::string::npos) {
    std::string bytes(3 * kPiece + 1000, fill);
    if (changed != std::string::npos) bytes[changed] ^= 1;
    return bytes;
}

// Files cut into pieces get the answers of a comparison from the start, on the threads and on
// the calling thread alone: a difference in any piece or past the end, a size, a link, a
// folder or no file at all makes a file differ; the same bytes, or none, match.
TEST_F(DiskMatchesTest, PiecesComparedSideBySideAnswerAsOneComparisonFromTheStart) {
    struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* answer;
    } cases[] = {
        {"same", [](const fs::path& p) { WriteFile(p, Content('a')); }, "matches"},
        {"first", [](const fs::path& p) { WriteFile(p, Content('a', 0)); }, "differs"},
        {"middle", [](const fs::path& p) { WriteFile(p, Content('a', kPiece + 7)); }, "differs"},
        {"piece-edge", [](const fs::path& p) { WriteFile(p, Content('a', 2 * kPiece)); },
         "differs"},
        {"last", [](const fs::path& p) { WriteFile(p, Content('a', 3 * kPiece + 999)); },
         "differs"},
        {"longer", [](const fs::path& p) { WriteFile(p, Content('a') + "a"); }, "differs"},
        {"shorter", [](const fs::path& p) { WriteFile(p, Content('a').substr(1)); }, "differs"},
        {"link",
         [&](const fs::path& p) {
             WriteFile(P("outside"), Content('a'));
             fs::create_symlink(P("outside"), p);
         },
         "differs"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "differs"},
        {"missing", [](const fs::path&) {}, "differs"},
        {"same-too", [](const fs::path& p) { WriteFile(p, Content('a')); }, "matches"},
    };
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "side by side" : "in turn");
        CMapVolume& volume = FreshVolume(threads);
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            volume.AddFile(W(c.name), Content('a'));
            c.make(P(c.name));
            expected.push_back(c.answer);
        }
        volume.AddFile(u"empty"_wx, "");
        WriteFile(P("empty"), "");
        expected.push_back("matches");

        const std::vector<DISK_MATCH> files = AllFiles(volume);
        const CDiskMatches matches(files);
        EXPECT_EQ(Answers(matches, files.size()), expected);
        if (threads && GetProcessorCount() > 1)
            EXPECT_GT(matches.GetThreadsUsed(), 1u);
        else
            EXPECT_EQ(matches.GetThreadsUsed(), 1u);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(volume.MatchesDiskFile(files[i].name, files[i].diskPath),
                      expected[i] == "matches")
                << Testing::N(files[i].name);
    }
}

// A file whose volume side fails to read fails only where a comparison from the start would
// reach the failure: after a difference in an earlier piece it just differs. The failure is
// MatchesDiskFile's, raised for that file alone, whichever thread met it.
TEST_F(DiskMatchesTest, AFailureCountsOnlyWhereAComparisonFromTheStartMeetsIt) {
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "side by side" : "in turn");
        CMapVolume& volume = FreshVolume(threads);
        volume.AddFile(u"before"_wx, Content('b'));
        volume.AddFile(u"late-failure"_wx, Content('l')).failAfter = uint32_t(2 * kPiece + 5);
        volume.AddFile(u"early-failure"_wx, Content('e')).failAfter = 100;
        volume.AddFile(u"unopened"_wx, Content('u')).failOpen = true;
        volume.AddFile(u"after"_wx, Content('a'));
        WriteFile(P("before"), Content('b'));
        WriteFile(P("late-failure"), Content('l', kPiece + 1)); // differs before the failure
        WriteFile(P("early-failure"), Content('e', 3 * kPiece)); // differs after it
        WriteFile(P("unopened"), Content('u'));
        WriteFile(P("after"), Content('a'));

        const std::vector<DISK_MATCH> files = AllFiles(volume);
        const CDiskMatches matches(files);
        EXPECT_EQ(Answers(matches, files.size()),
                  (std::vector<std::string>{"matches", "differs", "raises", "raises", "matches"}));
        RAISED read = RaisedVol([&] { matches.Matches(2); });
        EXPECT_EQ(read.code, 15);
        EXPECT_EQ(read.cause, 7);
        EXPECT_EQ(read.message, u"TVVolume::MatchesDiskFile - error access file\n"
                                u"@ CMapVFile::Read - the block cannot be read");
        RAISED open = RaisedVol([&] { matches.Matches(3); });
        EXPECT_EQ(open.code, 15);
        EXPECT_EQ(open.cause, 4);
    }
}

// A volume that lets its files be opened on several threads, of which the comparison can have
// none (a process limit refuses them): the refusal is what the next call of the system makes
// once the last size is known.
// A volume that decodes its files by blocks has each block decoded once, by one thread, however
// its blocks compare with the pieces: blocks smaller than a piece are gathered into one, a
// larger block is a piece of its own. Blocks so large that the threads would hold more than
// kMostHeld of them leave fewer threads comparing, one at the least; the answers stay.
TEST_F(DiskMatchesTest, EachBlockIsDecodedOnceByOneThread) {
    const uint32_t kMiB = 1 << 20;
    const struct {
        uint32_t blockSize;
        size_t fileSize;
        size_t files;
        uint32_t mostThreads;
    } cases[] = {
        {kMiB / 2, 5 * kMiB + 1000, 4, CDiskMatches::kMostThreads},
        {3 * kMiB, 10 * kMiB + 1000, 3, CDiskMatches::kMostThreads},
        {uint32_t(CDiskMatches::kMostHeld / 2), size_t(CDiskMatches::kMostHeld) + 1000, 1, 2},
        {uint32_t(CDiskMatches::kMostHeld) + 1, size_t(CDiskMatches::kMostHeld) + 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << "-byte blocks");
        CMapVolume& volume = FreshVolume(true);
        volume.blocks->size = c.blockSize;
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.files; ++i) {
            const std::string name = "file" + std::to_string(i);
            const std::string bytes(c.fileSize, char('a' + i));
            volume.AddFile(W(name), bytes);
            // the second file differs in its last byte: every block of it is compared too
            WriteFile(P(name), i == 1 ? bytes.substr(0, bytes.size() - 1) + "#" : bytes);
            expected.push_back(i == 1 ? "differs" : "matches");
        }
        const std::vector<DISK_MATCH> files = AllFiles(volume);
        const CDiskMatches matches(files);
        EXPECT_EQ(Answers(matches, files.size()), expected);
        EXPECT_LE(matches.GetThreadsUsed(), c.mostThreads);
        if (GetProcessorCount() > 1 && c.mostThreads > 1) {
            EXPECT_GT(matches.GetThreadsUsed(), 1u);
        }
        const size_t blocksPerFile = (c.fileSize + c.blockSize - 1) / c.blockSize;
        EXPECT_EQ(volume.blocks->counts.size(), c.files * blocksPerFile);
        for (const auto& [block, loads] : volume.blocks->counts)
            EXPECT_EQ(loads, 1) << Testing::N(Testing::Wide(block.first)) << " block "
                                << block.second;
    }
}

// The calling thread is told before each piece it takes, on threads or alone; what it raises
// stops its comparing and comes out once the other threads are done.
TEST_F(DiskMatchesTest, TheCallingThreadIsToldBetweenItsPieces) {
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "on threads" : "alone");
        CMapVolume& volume = FreshVolume(threads);
        for (const char* name : {"one", "two", "three", "four"}) {
            volume.AddFile(W(name), Content(name[1]));
            WriteFile(P(name), Content(name[1]));
        }
        const std::vector<DISK_MATCH> files = AllFiles(volume);
        const std::thread::id caller = std::this_thread::get_id();
        int told = 0;
        bool elsewhere = false;
        const CDiskMatches matches(files, [&] {
            ++told;
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        });
        EXPECT_FALSE(elsewhere);
        EXPECT_GE(told, threads ? 1 : 4 * 4) << "four files of four pieces";
        EXPECT_EQ(Answers(matches, files.size()), std::vector<std::string>(4, "matches"));
        int calls = 0;
        EXPECT_THROW(CDiskMatches(files,
                                  [&] {
                                      if (++calls == 1) throw std::runtime_error("stop");
                                  }),
                     std::runtime_error);
        EXPECT_EQ(calls, 1) << "no call after the one that raised";
    }
}

class CNoThreadVolume : public CMapVolume {
public:
    int64_t GetFileSize(const wstringEx& path) override {
        const int64_t size = CMapVolume::GetFileSize(path);
        if (path == u"last"_wx) Platform::IMPL::FailCallsAfter(1, EAGAIN);
        return size;
    }
};

// A thread that ends at once: the process's first thread sets up what every thread's end
// needs, with calls of the system of its own.
class CIdleThread : public TThread {
public:
    ~CIdleThread() noexcept(false) override { Wait(); }

protected:
    int32_t Run() override { return 0; }
};

TEST_F(DiskMatchesTest, WithoutAThreadTheCallingThreadComparesAll) {
    CIdleThread().Start();
    CNoThreadVolume volume;
    volume.opensAhead = true;
    for (const char* name : {"one", "two", "last"}) {
        volume.AddFile(W(name), Content(name[0]));
        WriteFile(P(name), Content(name[0], name[1] == 'w' ? kPiece : std::string::npos));
    }
    const std::vector<DISK_MATCH> files = AllFiles(volume);
    const CDiskMatches matches(files);
    const uint32_t left = Platform::IMPL::CallsUntilFailure();
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(left, 0u) << "the failing call was made";
    EXPECT_EQ(matches.GetThreadsUsed(), 1u);
    EXPECT_EQ(Answers(matches, files.size()),
              (std::vector<std::string>{"matches", "differs", "matches"}));
}

} // namespace
} // namespace Dunmere
