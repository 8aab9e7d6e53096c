#include "platform/mailbox.h"
#include "platform/syserror.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Dunmere;
using namespace Dunmere::Platform;
namespace fs = std::filesystem;

namespace {

class MailboxTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(_root); }

    std::vector<std::string> Take(size_t maxSize = 1024) {
        std::vector<std::string> messages;
        EXPECT_TRUE(TakeMailboxMessages(_box.c_str(), maxSize, messages)) << GetLastError();
        return messages;
    }

    // A message file placed by hand, as someone else might.
    fs::path Place(const std::string& name, const std::string& bytes, mode_t mode) {
        const fs::path path = _box / name;
        std::ofstream(path) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }

    const fs::path _root = Testing::MakeTempFolder("mailbox");
    const fs::path _box = _root / "box";
};

// Messages come out in the order they were posted, whole (bytes of any value), and only once.
TEST_F(MailboxTest, MessagesComeOutInPostingOrderOnce) {
    EXPECT_TRUE(Take().empty()); // no folder yet
    const std::string withNul("a\0b", 3);
    ASSERT_TRUE(PostMailboxMessage(_box.c_str(), "first"));
    ASSERT_TRUE(PostMailboxMessage(_box.c_str(), withNul));
    ASSERT_TRUE(PostMailboxMessage(_box.c_str(), ""));
    EXPECT_EQ(fs::status(_box).permissions(), fs::perms::owner_all);
    for (const fs::directory_entry& entry : fs::directory_iterator(_box))
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Take(), (std::vector<std::string>{"first", withNul, ""}));
    EXPECT_TRUE(Take().empty());
}

// A message that others could have written or read, one too large, one that is no regular file
// and one through a link are removed unread; a file being written (a "." name) is left.
TEST_F(MailboxTest, WhatOthersCouldTouchIsRemovedUnread) {
    ASSERT_TRUE(PostMailboxMessage(_box.c_str(), "mine"));
    Place("m-00000000000000000001-1", "group-writable", 0620);
    Place("m-00000000000000000002-1", "world-readable", 0604);
    Place("m-00000000000000000003-1", std::string(2000, 'x'), 0600);
    fs::create_directory(_box / "m-00000000000000000004-1");
    const fs::path target = Place("outside", "linked", 0600);
    fs::create_symlink(target, _box / "m-00000000000000000005-1");
    Place(".t-00000000000000000006-1", "half written", 0600);
    EXPECT_EQ(Take(), std::vector<std::string>{"mine"});
    EXPECT_FALSE(fs::exists(_box / "m-00000000000000000001-1"));
    EXPECT_FALSE(fs::exists(_box / "m-00000000000000000003-1"));
    EXPECT_FALSE(fs::is_symlink(_box / "m-00000000000000000005-1"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(_box / ".t-00000000000000000006-1"));
}

// A folder that others may enter, or a link to a folder, is not used for posting or taking,
// and what it holds stays.
TEST_F(MailboxTest, AFolderNotOursAloneIsRefused) {
    const fs::path open = _root / "open";
    fs::create_directory(open);
    chmod(open.c_str(), 0755);
    const fs::path linked = _root / "linked";
    fs::create_directory(_box);
    chmod(_box.c_str(), 0700);
    fs::create_directory_symlink(_box, linked);
    for (const fs::path& folder : {open, linked}) {
        SCOPED_TRACE(folder.string());
        EXPECT_FALSE(PostMailboxMessage(folder.c_str(), "x"));
        std::vector<std::string> messages;
        Place("../" + folder.filename().string() + "/m-00000000000000000001-1", "left", 0600);
        EXPECT_FALSE(TakeMailboxMessages(folder.c_str(), 1024, messages));
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(fs::exists(folder / "m-00000000000000000001-1"));
    }
}

// Another user's message in our folder (only root can put one there) is removed unread.
TEST_F(MailboxTest, AnotherUsersMessageIsRemovedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    ASSERT_TRUE(PostMailboxMessage(_box.c_str(), "mine"));
    const fs::path theirs = Place("m-00000000000000000001-1", "theirs", 0600);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Take(), std::vector<std::string>{"mine"});
}

} // namespace
