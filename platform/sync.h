// Semaphores and manual-reset events, private to the process or named and shared between
// processes, with waits bounded in milliseconds.
//
// Failing operations return a failure value and leave the error number as the last error
// (platform/syserror.h); they honour the test hook there.
#pragma once

#include <cstdint>

#include "platform/wait.h"

namespace Dunmere::Platform {

// A semaphore or an event; owned by whoever made or opened it, until CloseSyncObject.
struct SYNC_OBJECT;

// A counting semaphore. Fails (EINVAL) unless 0 <= initial <= maximum and maximum > 0.
SYNC_OBJECT* MakeSemaphore(int32_t initial, int32_t maximum) noexcept;
// Adds count (> 0, else EINVAL). A count that would pass the maximum fails with EOVERFLOW and
// leaves the semaphore unchanged.
bool ReleaseSemaphore(SYNC_OBJECT* semaphore, int32_t count) noexcept;

// A manual-reset event of this process.
SYNC_OBJECT* MakeEvent(bool raised) noexcept;
// The manual-reset event of this name and user, shared by every process that opens it. While
// nobody holds it, opening makes it afresh with the given state; otherwise it is opened as it
// is. Every byte of name is allowed (the name never chooses a path); the name ends at its NUL.
SYNC_OBJECT* OpenNamedEvent(const char* name, bool raised) noexcept;
bool SetEvent(SYNC_OBJECT* event) noexcept;
bool ResetEvent(SYNC_OBJECT* event) noexcept;

// A semaphore: takes one count, waiting for it. An event: waits until it is raised and leaves
// it raised. The timeout is in milliseconds, or kInfinite.
EWaitResult WaitFor(SYNC_OBJECT* object, uint32_t timeout) noexcept;

// Ends the waits through this handle, those under way and those to come: they answer TimedOut
// while the object is not signalled. Other handles of a named event, in this process or
// another, wait on as before. For a waiting thread that is asked to stop.
bool CancelWaits(SYNC_OBJECT* object) noexcept;

// Releases the object. It is gone even when a failure is reported.
bool CloseSyncObject(SYNC_OBJECT* object) noexcept;

} // namespace Dunmere::Platform
