// A drop box for small messages between the processes of one user: a folder that only its
// owner may enter, each message a file that only its owner may read, published whole by a
// rename. The reader takes nothing that another user could have put there or changed.
//
// Failing operations return false and leave the error number as the last error
// (platform/syserror.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Dunmere::Platform {

// Puts a message into the folder (UTF-8 path), making the folder (mode 0700) when it is
// missing. Fails with EACCES when the folder is not a folder of ours that only we may enter.
bool PostMailboxMessage(const char* folder, const std::string& message) noexcept;

// Takes the folder's messages, oldest first, and removes them. A message that is not a regular
// file of ours that only we may read, or that is longer than maxSize, is removed unread. A
// missing folder holds none; one that is not ours alone fails with EACCES and is left as it is.
bool TakeMailboxMessages(const char* folder, size_t maxSize,
                         std::vector<std::string>& messages) noexcept;

} // namespace Dunmere::Platform
