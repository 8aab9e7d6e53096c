// CKeepErrno, for the POSIX implementations: clean-up calls made while a failure is being
// reported must not change the error number that reports it.
#pragma once

#include <cerrno>

namespace Dunmere::Platform {

// Restores errno on leaving the scope.
class CKeepErrno {
public:
    CKeepErrno() noexcept
        : _saved(errno) {}
    ~CKeepErrno() { errno = _saved; }
    CKeepErrno(const CKeepErrno&) = delete;
    CKeepErrno& operator=(const CKeepErrno&) = delete;

private:
    int _saved;
};

} // namespace Dunmere::Platform
