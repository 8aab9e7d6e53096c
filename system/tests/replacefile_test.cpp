#include "system/replacefile.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"
#include "system/tests/path_text_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

TEST_F(ReplaceFileTest, ReplacingTakesTheEntryOfAnotherCase) {
    WriteFile(P("starcraft.exe"), "old");
    Replace("StarCraft.exe", "new", true);
    EXPECT_THAT(Names(_dir), ElementsAre("starcraft.exe"));
    EXPECT_EQ(ReadFile(P("starcraft.exe")), "new");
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

} // namespace
} // namespace Dunmere
