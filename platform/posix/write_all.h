// WriteAll, for the POSIX implementations: a write is not done until every byte is, and a
// signal that interrupts it is no failure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace Dunmere::Platform {

// False with errno set when a write fails.
inline bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

} // namespace Dunmere::Platform
