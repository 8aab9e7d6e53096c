// Owners of the system's synchronisation objects and thread-local slots:
//   CSem       - counting semaphore (the wait object of the recursive lock, runtime/lock.h);
//   CEvent     - manual-reset event of this process;
//   CProcEvent - named manual-reset event, shared by every process of the user that opens the
//                same name;
//   CTlsSlot   - a process-wide slot holding one pointer per thread.
// Each owns its object from construction to destruction and is not copyable. Failures raise
// semExp, eventExp or tlsExp with the system's error; a destructor raises only when no other
// exception is unwinding.
#pragma once

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include "platform/sync.h"

#include <cstdint>

namespace Dunmere {

// A wait without time limit.
inline constexpr uint32_t kInfinite = Platform::kInfinite;

class CSem {
public:
    CSem(int32_t initial, int32_t maximum);
    ~CSem() noexcept(false);
    CSem(const CSem&) = delete;
    CSem& operator=(const CSem&) = delete;

    // Takes one count: true, or false when timeout (milliseconds, or kInfinite) ran out.
    bool P(uint32_t timeout);
    // Adds count; fails when that would pass the maximum, leaving the count as it was.
    void V(int32_t count);

private:
    Platform::SYNC_OBJECT* _handle;
};

class CEvent {
public:
    explicit CEvent(bool raised);
    ~CEvent() noexcept(false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // True once the event is raised (it stays raised), false when timeout ran out.
    bool Wait(uint32_t timeout);
    void Raise();
    void Reset();

private:
    Platform::SYNC_OBJECT* _handle;
};

class CProcEvent {
public:
    // Opens the event of this name (narrow text in the system code page), or creates it with
    // the state raised when nobody holds it.
    CProcEvent(bool raised, const stringEx& name);
    ~CProcEvent() noexcept(false);
    CProcEvent(const CProcEvent&) = delete;
    CProcEvent& operator=(const CProcEvent&) = delete;

    bool Wait(uint32_t timeout);
    void Raise();
    void Reset();
    // Every wait through this object, under way or to come, answers false while the event is
    // clear; the other holders of the name are not affected. Lets a waiting thread be stopped.
    void CancelWaits();

private:
    Platform::SYNC_OBJECT* _handle;
};

// Nothing is done for the stored values when a thread ends or the slot goes: each user frees
// its per-thread object itself.
class CTlsSlot {
public:
    CTlsSlot();
    ~CTlsSlot() noexcept(false);
    CTlsSlot(const CTlsSlot&) = delete;
    CTlsSlot& operator=(const CTlsSlot&) = delete;

    // The calling thread's value; null when it stored none.
    void* GetValue() const;
    void SetValue(void* value);

private:
    uint32_t _index;
};

} // namespace Dunmere
