#include "system/replacefile.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/process_helpers.h"

#include "system/fakereg.h"
#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Testing::Names;
using Testing::ReadFile;
using Testing::Text;
using Testing::U;
using Testing::W;
using Testing::WriteFile;

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("replacefile"); }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path P(const std::string& name) const { return _dir / name; }

    // Writes content through a replacement of name and commits it.
    void Replace(const std::string& name, const std::string& content, bool replace) const {
        CReplaceFile out(W(P(name)));
        out.GetFile().Write(content.data(), uint32_t(content.size()));
        out.Commit(replace);
    }

    fs::path _dir;
};

TEST_F(ReplaceFileTest, TheTargetChangesOnlyAtTheCommit) {
    WriteFile(P("a.dat"), "old");
    {
        CReplaceFile out(W(P("a.dat")));
        const std::u16string temporary = Text(out.GetTemporaryPath());
        const std::u16string stem = U(P("a.dat")) + u".tmp-" +
                                    Text(wstringEx().AppendUInt(Platform::GetOwnProcessId())) +
                                    u"-";
        EXPECT_EQ(temporary.substr(0, stem.size()), stem);
        out.GetFile().Write("new!", 4);
        EXPECT_EQ(ReadFile(P("a.dat")), "old");
        out.Commit(true);
        EXPECT_FALSE(out.GetFile().IsOpen());
    }
    EXPECT_EQ(ReadFile(P("a.dat")), "new!");
    EXPECT_THAT(Names(_dir), ElementsAre("a.dat"));
}

TEST_F(ReplaceFileTest, AnUncommittedFileLeavesNothingBehind) {
    WriteFile(P("a.dat"), "old");
    {
        CReplaceFile out(W(P("a.dat")));
        out.GetFile().Write("new", 3);
        EXPECT_EQ(Names(_dir).size(), 2u);
    }
    EXPECT_EQ(ReadFile(P("a.dat")), "old");
    EXPECT_THAT(Names(_dir), ElementsAre("a.dat"));

    // A failed write on a full disk: the caller's exception, then nothing left either.
    Platform::IMPL::FailWritesAfter(1, ENOSPC);
    EXPECT_THROW(Replace("a.dat", "new", true), sysfileExp);
    Platform::IMPL::FailWritesAfter(0, 0);
    EXPECT_EQ(ReadFile(P("a.dat")), "old");
    EXPECT_THAT(Names(_dir), ElementsAre("a.dat"));
}

// A file made in a folder held open goes there from its creation to its rename or removal,
// whatever its path leads to meanwhile: nothing reaches the folder put in its place.
TEST_F(ReplaceFileTest, AFileInAHeldFolderStaysInItWhereverItsPathLeads) {
    fs::create_directory(P("game"));
    WriteFile(P("game") / "a.dat", "old");
    const int folder = Platform::OpenFolder(P("game").c_str());
    ASSERT_NE(folder, Platform::kInvalidFile);
    wstringEx name;
    const IMPL::NATIVE_FOLDER resolved = IMPL::ResolveFolderOf(W(P("game") / "a.dat"), name);
    fs::rename(P("game"), P("moved"));
    fs::create_directory(P("game"));
    WriteFile(P("game") / "other", "");
    {
        // Spelled in another case: the rename takes the held folder's own entry of the name.
        CReplaceFile committed(folder, resolved, W("A.DAT"), W(P("game") / "A.DAT"));
        CReplaceFile dropped(folder, resolved, W("b.dat"), W(P("game") / "b.dat"));
        committed.GetFile().Write("new", 3);
        dropped.GetFile().Write("lost", 4);
        committed.Close();
        committed.Flush();
        dropped.Close();
        EXPECT_EQ(Names(_dir / "moved").size(), 3u);
        committed.Commit(true);
        EXPECT_EQ(Text(committed.GetTarget()), U(P("game") / "A.DAT"));
    }
    Platform::CloseFile(folder);
    EXPECT_THAT(Names(_dir / "moved"), ElementsAre("a.dat"));
    EXPECT_EQ(ReadFile(_dir / "moved" / "a.dat"), "new");
    EXPECT_THAT(Names(P("game")), ElementsAre("other"));
}

// Without replacing, an existing entry of the name wins whatever its case, even one that
// appears while the new file is written.
TEST_F(ReplaceFileTest, WithoutReplacingAnExistingTargetStays) {
    WriteFile(P("starcraft.exe"), "old");
    for (const char* name : {"starcraft.exe", "StarCraft.exe"}) {
        SCOPED_TRACE(name);
        auto [code, message] = Testing::Raised<dirExp>([&] { Replace(name, "new", false); });
        EXPECT_EQ(code, 16);
        EXPECT_EQ(message.substr(0, 38), u"CDir::TransferFile - error move file\n ");
        EXPECT_NE(message.find(Text(GetSysErrorText(EEXIST))), std::u16string::npos);
        EXPECT_EQ(ReadFile(P("starcraft.exe")), "old");
        EXPECT_THAT(Names(_dir), ElementsAre("starcraft.exe"));
    }
    {
        CReplaceFile out(W(P("late.dat")));
        out.GetFile().Write("new", 3);
        WriteFile(P("late.dat"), "came meanwhile");
        EXPECT_THROW(out.Commit(false), dirExp);
    }
    EXPECT_EQ(ReadFile(P("late.dat")), "came meanwhile");
    EXPECT_THAT(Names(_dir), ElementsAre("late.dat", "starcraft.exe"));

    Replace("fresh.dat", "new", false);
    EXPECT_EQ(ReadFile(P("fresh.dat")), "new");
}

// A commit that fails names the entry in the way as the disk holds it, whatever case the
// target was asked in, also when another process put it there while the file was written.
TEST_F(ReplaceFileTest, AFailedCommitNamesTheEntryInTheWay) {
    fs::create_directory(P("sub"));
    WriteFile(P("starcraft.exe"), "old");
    WriteFile(P("sub/x.dat"), "old");
    struct CASE {
        const char* asked;
        const char* late; // put in the way after the file is written; null for none
        const char* onDisk;
    } cases[] = {
        {"StarCraft.exe", nullptr, "starcraft.exe"},
        {"SUB/X.dat", nullptr, "sub/x.dat"},
        {"File0025.dat", "FIlE0025.dAt", "FIlE0025.dAt"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.asked);
        std::u16string message;
        {
            CReplaceFile out(W(P(c.asked)));
            out.GetFile().Write("new", 3);
            if (c.late) WriteFile(P(c.late), "in the way");
            message = Testing::Raised<dirExp>([&] { out.Commit(false); }).second;
        }
        EXPECT_NE(message.find(u"\n  to                  = " + U(P(c.onDisk)) + u"\n"),
                  std::u16string::npos);
        EXPECT_NE(message.find(Text(GetSysErrorText(EEXIST))), std::u16string::npos);
        EXPECT_NE(ReadFile(P(c.onDisk)), "new");
    }
    EXPECT_THAT(Names(_dir), ElementsAre("FIlE0025.dAt", "starcraft.exe", "sub"));
}

TEST_F(ReplaceFileTest, ReplacingTakesTheEntryOfAnotherCase) {
    WriteFile(P("starcraft.exe"), "old");
    Replace("StarCraft.exe", "new", true);
    EXPECT_THAT(Names(_dir), ElementsAre("starcraft.exe"));
    EXPECT_EQ(ReadFile(P("starcraft.exe")), "new");
}

// The commit finds the target as the folder holds it then: an entry of another case that came
// while the file was written is the one replaced, in a folder whose names were learned before.
TEST_F(ReplaceFileTest, AnEntryOfAnotherCaseThatCameMeanwhileIsReplaced) {
    Replace("first.dat", "learned", true);
    CReplaceFile out(W(P("starcraft.exe")));
    out.GetFile().Write("new", 3);
    WriteFile(P("StarCraft.exe"), "came meanwhile");
    out.Commit(true);
    EXPECT_THAT(Names(_dir), ElementsAre("StarCraft.exe", "first.dat"));
    EXPECT_EQ(ReadFile(P("StarCraft.exe")), "new");
}

// A folder spelled in another case is the existing one: the temporary file is made there, and
// goes from there whether committed or not.
TEST_F(ReplaceFileTest, TheFolderOfAnotherCaseHoldsTheTemporaryFile) {
    fs::create_directory(P("Maps"));
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        {
            CReplaceFile out(W(P("MAPS/new.scm")));
            out.GetFile().Write("map", 3);
            EXPECT_EQ(Names(P("Maps")).size(), 1u);
            if (commit) out.Commit(false);
        }
        EXPECT_THAT(Names(_dir), ElementsAre("Maps"));
        EXPECT_EQ(Names(P("Maps")), commit ? std::vector<std::string>{"new.scm"}
                                           : std::vector<std::string>{});
    }
    EXPECT_EQ(ReadFile(P("Maps") / "new.scm"), "map");
}

// A link as the target is replaced itself; the file it pointed to, outside the folder, stays.
TEST_F(ReplaceFileTest, ALinkAsTheTargetIsReplacedNotFollowed) {
    fs::create_directory(P("inside"));
    WriteFile(P("outside.dat"), "keep");
    fs::create_symlink(P("outside.dat"), P("inside/a.dat"));
    fs::create_symlink(P("nowhere"), P("inside/dangling.dat"));
    Replace("inside/a.dat", "new", true);
    Replace("inside/dangling.dat", "new", true);
    for (const char* name : {"inside/a.dat", "inside/dangling.dat"}) {
        EXPECT_FALSE(fs::is_symlink(P(name))) << name;
        EXPECT_EQ(ReadFile(P(name)), "new") << name;
    }
    EXPECT_EQ(ReadFile(P("outside.dat")), "keep");
    EXPECT_FALSE(fs::exists(P("nowhere")));

    // Without replacing, a dangling link is an entry of that name too.
    fs::create_symlink(P("nowhere"), P("inside/b.dat"));
    EXPECT_THROW(Replace("inside/b.dat", "new", false), dirExp);
    EXPECT_TRUE(fs::is_symlink(P("inside/b.dat")));
    EXPECT_FALSE(fs::exists(P("nowhere")));
}

// The temporary name is never opened through an entry that is already there: a link planted
// under the next name is skipped, and the file it points to stays as it was.
TEST_F(ReplaceFileTest, AnEntryUnderTheTemporaryNameIsSkipped) {
    WriteFile(P("outside.dat"), "keep");
    const std::u16string used = Text(CReplaceFile::TemporaryNameFor(W(P("a.dat"))));
    const std::u16string stem = used.substr(0, used.rfind(u'-') + 1);
    const uint32_t next = Testing::Wide(used.substr(stem.size())).ToUInt() + 1;
    const fs::path planted = Testing::N(Testing::Wide(stem) + wstringEx().AppendUInt(next)).c_str();
    fs::create_symlink(P("outside.dat"), planted);

    Replace("a.dat", "new", true);
    EXPECT_EQ(ReadFile(P("a.dat")), "new");
    EXPECT_EQ(ReadFile(P("outside.dat")), "keep");
    EXPECT_TRUE(fs::is_symlink(planted));
}

// What the settings file's save needs: a record placed at an offset of the new file, flushed.
TEST_F(ReplaceFileTest, WritesAtAnOffsetAndFlushes) {
    WriteFile(P("s.cfg"), "old content");
    {
        CReplaceFile out(W(P("s.cfg")));
        out.GetFile().SeekBegin(4);
        out.GetFile().Write("rec", 3);
        out.GetFile().Flush();
        out.Commit(true);
    }
    EXPECT_EQ(ReadFile(P("s.cfg")), std::string("\0\0\0\0rec", 7));
}

TEST_F(ReplaceFileTest, ATemporaryFileThatCannotBeMadeFails) {
    auto [code, message] =
        Testing::Raised<sysfileExp>([&] { CReplaceFile out(W(P("missing/a.dat"))); });
    EXPECT_EQ(code, 4);
    // The message names the file asked for, not the temporary one.
    const std::u16string head =
        u"CSysFile::Open - error open file\n  file name  = " + U(P("missing/a.dat")) + u"\n";
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.find(u".tmp-"), std::u16string::npos);
    EXPECT_NE(message.find(Text(GetSysErrorText(ENOENT))), std::u16string::npos);
    EXPECT_FALSE(fs::exists(P("missing")));

    EXPECT_EQ(Testing::Raised<sysfileExp>([&] { CReplaceFile out{wstringEx()}; }).first, 4);
}

// --- what killed writers left -------------------------------------------------------------------

// Only names of exactly the temporary form go, only those of the names the clearing is given,
// and only those whose writer has ended: a save clears its own file's, a folder's clearing
// those of the names it is given, spelled in any case, and nothing below it.
TEST_F(ReplaceFileTest, LeftoversOfEndedWritersAreRemoved) {
    const std::string ended = std::to_string(Testing::EndedProcessId());
    const std::string own = std::to_string(Platform::GetOwnProcessId());
    Platform::SPAWN_REQUEST request;
    request.path = "/bin/sleep";
    request.args = {"sleep", "600"};
    Platform::PROCESS running;
    ASSERT_TRUE(Platform::SpawnProcess(request, running));
    const std::string live = std::to_string(running.pid);

    enum EGone { STAYS = 0, OF_TARGET = 1, NAMED = 2 };
    struct {
        std::string name;
        int gone; // which clearings remove it
    } cases[] = {
        {"s.cfg.tmp-" + ended + "-0", OF_TARGET | NAMED},
        {"s.cfg.tmp-" + ended + "-17", OF_TARGET | NAMED},
        {"game.exe.tmp-" + ended + "-3", NAMED},
        {"other.dat.tmp-" + ended + "-3", STAYS},
        {"replay.tmp-" + ended + "-1", STAYS},
        {"notes.tmp-2024-12", STAYS},
        {"s.cfg.tmp-" + ended + ".tmp-" + ended + "-1", STAYS},
        {"sub/s.cfg.tmp-" + ended + "-0", STAYS},
        {"s.cfg.tmp-" + own + "-5", STAYS},
        {"s.cfg.tmp-" + live + "-0", STAYS},
        {"s.cfg.tmp-" + ended + "-0x", STAYS},
        {"s.cfg.tmp-" + ended + "-", STAYS},
        {"s.cfg.tmp-" + ended, STAYS},
        {"s.cfg.tmp-0" + ended + "-1", STAYS},
        {"s.cfg.tmp--1-1", STAYS},
        {"s.cfg.TMP-" + ended + "-1", STAYS},
        {"s.cfg.tmp-" + ended + "-1.bak", STAYS},
        {"s.cfg.tmp-99999999999-1", STAYS},
        {".tmp-" + ended + "-1", STAYS},
        {"S.CFG.tmp-" + ended + "-1", NAMED},
        {"GAME.EXE.tmp-" + ended + "-1", NAMED},
    };
    const std::vector<wstringEx> names = {u"s.cfg"_wx, u"Game.exe"_wx, u"dir"_wx, u"link"_wx};
    const std::string folderLike = "dir.tmp-" + ended + "-1";
    const std::string linkLike = "link.tmp-" + ended + "-1";
    for (const auto& [clearing, clear] :
         std::vector<std::pair<int, std::function<void()>>>{
             {OF_TARGET, [&] { CReplaceFile::RemoveLeftoversOf(W(P("s.cfg"))); }},
             {NAMED, [&] { CReplaceFile::RemoveLeftoversIn(W(_dir), names); }}}) {
        SCOPED_TRACE(clearing);
        fs::create_directories(P("sub"));
        fs::create_directories(P(folderLike));
        fs::create_symlink(P("s.cfg"), P(linkLike));
        for (const auto& c : cases)
            WriteFile(P(c.name), "left");
        clear();
        for (const auto& c : cases)
            EXPECT_EQ(fs::exists(P(c.name)), (c.gone & clearing) == 0) << c.name;
        EXPECT_TRUE(fs::is_directory(P(folderLike)));
        EXPECT_TRUE(fs::is_symlink(P(linkLike)));
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    Platform::TerminateProcess(running);
    Platform::WaitProcess(running, Platform::kInfinite);
    Platform::CloseProcess(running);
}

// The settings file's save clears its own leftovers, and only those.
TEST_F(ReplaceFileTest, ASaveRemovesTheLeftoversOfItsFile) {
    const std::string ended = std::to_string(Testing::EndedProcessId());
    WriteFile(P("kovrane.cfg.tmp-" + ended + "-0"), "half a record");
    WriteFile(P("other.cfg.tmp-" + ended + "-0"), "another program's");
    CFakeRegistry tree;
    tree.Save(W(P("kovrane.cfg")), 0);
    EXPECT_THAT(Names(_dir), ElementsAre("kovrane.cfg", "other.cfg.tmp-" + ended + "-0"));
}

} // namespace
} // namespace Dunmere
