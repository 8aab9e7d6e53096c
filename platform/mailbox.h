// A drop box for requests between the processes of one user: a folder that only its owner may
// enter, each request a file that only its owner may read, published whole by a rename and
// held (locked) by its sender for as long as the sender waits for its answer. A request whose
// sender has ended, however it ended, is no longer held: it is never handed out again and is
// removed by the next look at the folder. The reader takes nothing that another user could have
// put there or changed.
//
// Failing operations return false and leave the error number as the last error
// (platform/syserror.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Dunmere::Platform {

// A request this process posted and holds while it waits for the answer.
struct MAILBOX_POSTING {
    std::string name; // its name in the folder; names sort in the order of posting
    int hold = -1;    // the descriptor whose lock tells the request's readers that it waits
};

// A request as a reader finds it.
struct MAILBOX_REQUEST {
    std::string name;
    std::string message;
};

// Puts a request into the folder (UTF-8 path), making the folder (mode 0700) when it is
// missing, and holds it until WithdrawRequest or the end of the process. Fails with EACCES
// when the folder is not a folder of ours that only we may enter.
bool PostRequest(const char* folder, const std::string& message,
                 MAILBOX_POSTING& posting) noexcept;

// The answer to the request, when there is one: answered false while there is none. An
// answer that is not a regular file of ours that only we may read, or is longer than maxSize,
// is removed unread.
bool TakeAnswer(const char* folder, const MAILBOX_POSTING& posting, size_t maxSize,
                bool& answered, std::string& answer) noexcept;

// Removes the request and its answer from the folder and lets go of it.
void WithdrawRequest(const char* folder, MAILBOX_POSTING& posting) noexcept;

// The requests whose senders still wait and that have no answer yet, oldest first; they stay in
// the folder. A request of
// an ended sender, and one that is not a regular file of ours that only we may read or is
// longer than maxSize, is removed unread, with its answer. A missing folder holds none; one
// that is not ours alone fails with EACCES and is left as it is.
bool ListWaitingRequests(const char* folder, size_t maxSize,
                         std::vector<MAILBOX_REQUEST>& requests) noexcept;

// The sender of the request still waits for its answer. False when it has ended (the request
// is then removed), the request is answered or it is not there.
bool IsRequestWaiting(const char* folder, const std::string& name) noexcept;

// Publishes the answer to the request for its sender; ENOENT when the request is gone.
bool AnswerRequest(const char* folder, const std::string& name,
                   const std::string& answer) noexcept;

} // namespace Dunmere::Platform
