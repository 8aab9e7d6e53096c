// The command kovrane-lpk, run as a program: its exit status, its messages and the pack it
// writes, which is the library's own.
#include "tools/lpk/lpkwriter.h"

#include "runtime/tests/text_helpers.h"
#include "system/tests/fs_helpers.h"
#include "tools/tests/command_run.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Dunmere::Tools {
namespace {

namespace fs = std::filesystem;
using namespace Dunmere::Testing;
using Names_ = std::vector<std::string>;

// A valid source whose pack WritesTheLibrarysPack compares byte for byte with CompileLangPack of
// this same text, so editing it changes both the command's output and the expected bytes.
const std::string kGood = "[header]\n"
                          "PackageVersion = 0x19C0099C\n"
                          "CodePages = \",936,\"\n"
                          "Encoding = \"GBK\"\n"
                          "[record 120100]\n"
                          "key = \"&Switch\"\n"
                          "label = \"\xE5\x88\x87\xE6\x8D\xA2\"\n";

// Each test gets a fresh temporary folder holding good.lpt and bad.lpt; TearDown removes the
// folder with whatever the command wrote into it.
class KovraneLpkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The canonical form gives an absolute path with links resolved, and RunCommand changes
        // into this folder before running the command.
        _dir = fs::canonical(MakeTempFolder("kovrane-lpk"));
        WriteFile(_dir / "good.lpt", kGood);
        WriteFile(_dir / "bad.lpt", "[header]\n"
                                    "PackageVersion = 0x19C0099C\n"
                                    "Colour = \"red\"\n"
                                    "[record 1]\n"
                                    "label = \"x\"\n"
                                    "[record 2]\n"
                                    "key = \"\\u20AC\"\n");
    }
    void TearDown() override { fs::remove_all(_dir); }

    // Runs the command in the test folder.
    RUN Run(const std::string& args) const { return RunCommand(_dir, KOVRANE_LPK_PATH, args); }

    fs::path _dir;
};

TEST_F(KovraneLpkTest, HelpGoesToStandardOutput) {
    RUN run = Run("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: kovrane-lpk SOURCE OUT\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Exit status: 0 done, 1 errors in the source or a file failed, 2 "
                           "wrong usage.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(KovraneLpkTest, WrongUsageIsOneLineAndStatus2) {
    struct CASE {
        const char* args;
        const char* problem;
    };
    // Every case must print the same prefix, the problem and the help hint on one line; the first
    // three give zero, one and three operands where two are wanted.
    const CASE cases[] = {
        {"", "wants a SOURCE and an OUT file"},
        {"good.lpt", "wants a SOURCE and an OUT file"},
        {"good.lpt a.lpk b.lpk", "wants a SOURCE and an OUT file"},
        {"--fast good.lpt a.lpk", "unknown option '--fast'"},
        {"good.lpt a.lpk -v", "unknown option '-v'"},
    };
    for (const CASE& c : cases) {
        RUN run = Run(c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.err, "kovrane-lpk: " + std::string(c.problem) + " (see kovrane-lpk --help)\n")
            << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
    // Wrong usage writes nothing, and RunCommand has already removed its .out, .err and .status
    // files, so only the two sources remain.
    EXPECT_EQ(Names(_dir), (Names_{"bad.lpt", "good.lpt"}));
}

TEST_F(KovraneLpkTest, WritesTheLibrarysPack) {
    RUN run = Run("good.lpt out.lpk");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    CLptErrors errors("good.lpt");
    EXPECT_EQ(ReadFile(_dir / "out.lpk"), Text(CompileLangPack(kGood, errors)));
    // an existing pack is replaced
    WriteFile(_dir / "out.lpk", "old");
    EXPECT_EQ(Run("good.lpt out.lpk").status, 0);
    EXPECT_EQ(ReadFile(_dir / "out.lpk"), Text(CompileLangPack(kGood, errors)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(KovraneLpkTest, ErrorsGoToStandardErrorAndNothingIsWritten) {
    RUN run = Run("bad.lpt out.lpk");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Every error is reported, in source order, each prefixed by the file name and line; the last
    // one shows the pack's encoding as empty.
    EXPECT_EQ(run.err, "bad.lpt:3: unknown header field 'Colour'\n"
                       "bad.lpt:4: record 1 has no key\n"
                       "bad.lpt:7: key \"\xE2\x82\xAC\" cannot be stored in the pack's encoding "
                       "\"\"\n");
    EXPECT_EQ(Names(_dir), (Names_{"bad.lpt", "good.lpt"}));

    // the file name is told as it was given, and an old pack stays as it was
    fs::create_directory(_dir / "src");
    fs::rename(_dir / "bad.lpt", _dir / "src" / "bad.lpt");
    WriteFile(_dir / "out.lpk", "old");
    run = Run("./src/bad.lpt out.lpk");
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 checks only that the message starts with this text, here the path
    // exactly as it was typed.
    EXPECT_EQ(run.err.rfind("./src/bad.lpt:3: unknown header field 'Colour'\n", 0), 0u) << run.err;
    EXPECT_EQ(ReadFile(_dir / "out.lpk"), "old");
    // The failed compile left the earlier out.lpk untouched and added no other file.
    EXPECT_EQ(Names(_dir), (Names_{"good.lpt", "out.lpk", "src"}));
}

TEST_F(KovraneLpkTest, FileFailuresAreOneLineAndStatus1) {
    for (const char* args : {"missing.lpt out.lpk", "good.lpt no/such/folder/out.lpk"}) {
        RUN run = Run(args);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.err.rfind("kovrane-lpk: ", 0), 0u) << run.err;
        // Exactly one newline means exactly one line of message, whichever file failed.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Names(_dir), (Names_{"bad.lpt", "good.lpt"}));
}

// The output's folder is missing: the message names the output the user gave, never the
// temporary file it would have been written under.
TEST_F(KovraneLpkTest, AMissingOutputFolderIsToldByTheOutputsName) {
    RUN run = Run("good.lpt no/such/folder/out.lpk");
    EXPECT_EQ(run.status, 1);
    // The semicolon right after the output's name shows the name is followed directly by the
    // reason, and the name is not merely part of a longer path.
    EXPECT_NE(run.err.find("no/such/folder/out.lpk;"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    // This assumes the command's temporary output name contains ".tmp-", so its absence shows only
    // the user's name was reported.
    EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
}

} // namespace
} // namespace Dunmere::Tools
