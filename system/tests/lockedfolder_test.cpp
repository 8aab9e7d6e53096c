#include "system/lockedfolder.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"

#include "platform/syserror.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/folder_holder.h"

#include "system/tests/path_text_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::W;

class LockedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = Testing::MakeTempFolder("lockedfolder");
        fs::create_directory(_dir / "Game");
        fs::create_directory_symlink(_dir / "Game", _dir / "Link");
        _other.emplace(_dir / "Game");
        ASSERT_TRUE(_other->IsOpen());
    }
    void TearDown() override {
        _other.reset();
        fs::remove_all(_dir);
    }

    // Another holder of the folder could take it now.
    bool IsFree() const { return _other->IsFree(); }

    fs::path _dir;
    std::optional<Testing::CFolderHolder> _other; // the folder as another program opens it
};

// The lock is on the folder itself: held through a link or another case of its name, it keeps
// out whoever opens the folder by its own path, until the holder lets go.
TEST_F(LockedFolderTest, TheFolderItselfIsHeldWhicheverPathReachesIt) {
    for (const char* path : {"Game", "Link/", "GAME", "link"}) {
        SCOPED_TRACE(path);
        {
            CLockedFolder held(W(_dir / path));
            EXPECT_TRUE(held.IsLocked());
            EXPECT_FALSE(IsFree());
        }
        EXPECT_TRUE(IsFree());
    }
}

// A second holder, in this process or another, waits for the first to let go.
TEST_F(LockedFolderTest, ASecondHolderWaitsForTheFirst) {
    ASSERT_TRUE(_other->Lock());
    std::atomic<bool> held{false};
    std::thread second([&] {
        CLockedFolder folder(W(_dir / "Link"));
        held = folder.IsLocked();
    });
    EXPECT_FALSE(held);
    _other->Unlock();
    second.join();
    EXPECT_TRUE(held);
}

TEST_F(LockedFolderTest, AFlushThatFailsIsRaisedNamingTheFolder) {
    CLockedFolder folder(W(_dir / "Game"));
    folder.Flush();
    Platform::IMPL::FailCallsAfter(1, EIO);
    auto [code, message] = Testing::Raised<sysfileExp>([&] { folder.Flush(); });
    Platform::IMPL::FailCallsAfter(0, 0);
    EXPECT_EQ(code, 15);
    EXPECT_NE(message.find(Testing::Text(W(_dir / "Game"))), std::u16string::npos);
    EXPECT_NE(message.find(u"Input/output error"), std::u16string::npos);
}

} // namespace
} // namespace Dunmere
