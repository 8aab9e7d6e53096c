#include "platform/mailbox.h"
#include "platform/syserror.h"

#include "platform/tests/fixture_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Dunmere;
using namespace Dunmere::Platform;
namespace fs = std::filesystem;

namespace {

class MailboxTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (MAILBOX_POSTING& posting : _postings)
            WithdrawRequest(_box.c_str(), posting);
        fs::remove_all(_root);
    }

    MAILBOX_POSTING& Post(const std::string& message) {
        _postings.emplace_back();
        EXPECT_TRUE(PostRequest(_box.c_str(), message, _postings.back())) << GetLastError();
        return _postings.back();
    }

    std::vector<std::string> Waiting(size_t maxSize = 1024) {
        std::vector<MAILBOX_REQUEST> requests;
        EXPECT_TRUE(ListWaitingRequests(_box.c_str(), maxSize, requests)) << GetLastError();
        std::vector<std::string> messages;
        for (const MAILBOX_REQUEST& request : requests)
            messages.push_back(request.message);
        return messages;
    }

    // A file placed by hand, as someone else might.
    fs::path Place(const std::string& name, const std::string& bytes, mode_t mode) {
        const fs::path path = _box / name;
        std::ofstream(path) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }

    // A request posted by a child process that then waits (stopped with SIGSTOP so that it
    // holds the request) or ends at once; its pid.
    pid_t PostFromChild(const std::string& message, bool ends) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            MAILBOX_POSTING posting;
            const char ok = PostRequest(_box.c_str(), message, posting) ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1 || ends) _exit(0);
            for (;;) pause();
        }
        close(ready[1]);
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        close(ready[0]);
        if (ends) waitpid(child, nullptr, 0);
        return child;
    }

    const fs::path _root = Testing::MakeTempFolder("mailbox");
    const fs::path _box = _root / "box";
    std::vector<MAILBOX_POSTING> _postings;
};

// Requests come out in the order they were posted, whole (bytes of any value), for as long as
// their senders wait; an answer reaches only its own sender, once, and withdrawing a request
// takes it and its answer away.
TEST_F(MailboxTest, RequestsWaitInPostingOrderUntilAnsweredAndWithdrawn) {
    EXPECT_TRUE(Waiting().empty()); // no folder yet
    const std::string withNul("a\0b", 3);
    _postings.reserve(3);
    MAILBOX_POSTING& first = Post("first");
    MAILBOX_POSTING& second = Post(withNul);
    Post("");
    EXPECT_EQ(fs::status(_box).permissions(), fs::perms::owner_all);
    for (const fs::directory_entry& entry : fs::directory_iterator(_box))
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"first", withNul, ""}));
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"first", withNul, ""})); // still there

    bool answered = true;
    std::string answer;
    ASSERT_TRUE(TakeAnswer(_box.c_str(), first, 64, answered, answer));
    EXPECT_FALSE(answered);
    ASSERT_TRUE(AnswerRequest(_box.c_str(), second.name, "255"));
    ASSERT_TRUE(TakeAnswer(_box.c_str(), first, 64, answered, answer));
    EXPECT_FALSE(answered);
    ASSERT_TRUE(TakeAnswer(_box.c_str(), second, 64, answered, answer));
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, "255");
    // Answered, it is nobody's to run again, though its sender has not taken it away yet.
    EXPECT_FALSE(IsRequestWaiting(_box.c_str(), second.name));
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"first", ""}));
    EXPECT_TRUE(fs::exists(_box / second.name));
    WithdrawRequest(_box.c_str(), second);
    EXPECT_FALSE(fs::exists(_box / second.name));
    EXPECT_FALSE(AnswerRequest(_box.c_str(), second.name, "0")); // nobody would take it
    EXPECT_EQ(std::distance(fs::directory_iterator(_box), fs::directory_iterator()), 2);
}

// A request is tied to its sender: once the sender has ended (at once, killed while it waits,
// or having let go of it) nobody takes it again, and it goes from the folder with its answer.
// A sender that still waits, even stopped, keeps its request.
TEST_F(MailboxTest, ARequestWhoseSenderEndedIsNeverHandedOut) {
    const pid_t ended = PostFromChild("ended", true);
    const pid_t stopped = PostFromChild("stopped", false);
    kill(stopped, SIGSTOP);
    const pid_t killed = PostFromChild("killed", false);
    MAILBOX_POSTING& dropped = Post("let go");
    close(dropped.hold); // as an ended process lets go of everything
    dropped.hold = -1;
    std::vector<MAILBOX_REQUEST> requests;
    ASSERT_TRUE(ListWaitingRequests(_box.c_str(), 1024, requests));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].message, "stopped");
    EXPECT_EQ(requests[1].message, "killed");
    ASSERT_TRUE(AnswerRequest(_box.c_str(), requests[1].name, "0"));
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    EXPECT_TRUE(IsRequestWaiting(_box.c_str(), requests[0].name));
    EXPECT_FALSE(IsRequestWaiting(_box.c_str(), requests[1].name));
    EXPECT_EQ(Waiting(), std::vector<std::string>{"stopped"});
    EXPECT_EQ(std::distance(fs::directory_iterator(_box), fs::directory_iterator()), 1);
    kill(stopped, SIGKILL);
    waitpid(stopped, nullptr, 0);
    EXPECT_TRUE(Waiting().empty());
    EXPECT_TRUE(fs::is_empty(_box));
    (void)ended;
}

// A request or an answer that others could have written or read, one too large, one that is no
// regular file and one through a link are removed unread; a file being written (a "." name) is
// left.
TEST_F(MailboxTest, WhatOthersCouldTouchIsRemovedUnread) {
    MAILBOX_POSTING& mine = Post("mine");
    const std::string answer = "a-" + mine.name.substr(2);
    struct CASE {
        std::string name;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"m-00000000000000000001-1", "group-writable", 0620},
        {"m-00000000000000000002-1", "world-readable", 0604},
        {"m-00000000000000000003-1", std::string(2000, 'x'), 0600},
        {answer, "0", 0640},
    };
    for (const CASE& c : cases)
        Place(c.name, c.bytes, c.mode);
    fs::create_directory(_box / "m-00000000000000000004-1");
    const fs::path target = Place("outside", "linked", 0600);
    fs::create_symlink(target, _box / "m-00000000000000000005-1");
    Place(".t-00000000000000000006-1", "half written", 0600);
    bool answered = true;
    std::string got;
    ASSERT_TRUE(TakeAnswer(_box.c_str(), mine, 64, answered, got));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(fs::exists(_box / answer));
    EXPECT_EQ(Waiting(), std::vector<std::string>{"mine"});
    for (const CASE& c : cases)
        EXPECT_FALSE(fs::exists(_box / c.name)) << c.name;
    EXPECT_FALSE(fs::is_symlink(_box / "m-00000000000000000005-1"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(_box / ".t-00000000000000000006-1"));
    EXPECT_FALSE(AnswerRequest(_box.c_str(), "../outside", "0"));
    EXPECT_FALSE(IsRequestWaiting(_box.c_str(), "m-../../outside"));
    EXPECT_TRUE(fs::exists(target));
}

// A folder that others may enter, or a link to a folder, is not used for posting or listing,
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
        MAILBOX_POSTING posting;
        EXPECT_FALSE(PostRequest(folder.c_str(), "x", posting));
        EXPECT_EQ(posting.hold, -1);
        std::vector<MAILBOX_REQUEST> requests;
        Place("../" + folder.filename().string() + "/m-00000000000000000001-1", "left", 0600);
        EXPECT_FALSE(ListWaitingRequests(folder.c_str(), 1024, requests));
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(AnswerRequest(folder.c_str(), "m-00000000000000000001-1", "0"));
        EXPECT_TRUE(fs::exists(folder / "m-00000000000000000001-1"));
    }
}

// Another user's request in our folder (only root can put one there) is removed unread.
TEST_F(MailboxTest, AnotherUsersRequestIsRemovedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    Post("mine");
    const fs::path theirs = Place("m-00000000000000000001-1", "theirs", 0600);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Waiting(), std::vector<std::string>{"mine"});
    EXPECT_FALSE(fs::exists(theirs));
}

} // namespace
