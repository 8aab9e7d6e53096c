// Semaphores, events, named events and thread-local slots over the platform's objects.
#include "runtime/sync.h"

#include "platform/codepage.h"
#include "platform/syserror.h"
#include "platform/thread.h"

#include <exception>

namespace Dunmere {

namespace {

using Platform::SYNC_OBJECT;

wstringEx Literal(const char16_t* text) {
    return wstringEx::FromLiteral(text);
}

template <class E>
[[noreturn]] void RaiseSys(int32_t code, CExpMessage& message, const SYS_ERROR_KEYS& keys,
                           uint32_t error) {
    throw E(code, message.SysError(keys, error).Text());
}

template <class E>
[[noreturn]] void RaiseSys(int32_t code, const char16_t* head, const SYS_ERROR_KEYS& keys,
                           uint32_t error) {
    CExpMessage message(Literal(head));
    RaiseSys<E>(code, message, keys, error);
}

// For the creating, raising and resetting calls, whose error lines use the first key pair.
template <class E>
SYNC_OBJECT* Check(SYNC_OBJECT* made, int32_t code, const char16_t* head) {
    if (!made) RaiseSys<E>(code, head, kSysErrorCodeKeys, Platform::GetLastError());
    return made;
}

template <class E>
void Check(bool done, int32_t code, const char16_t* head, const SYS_ERROR_KEYS& keys) {
    if (!done) RaiseSys<E>(code, head, keys, Platform::GetLastError());
}

template <class E>
bool WaitOn(SYNC_OBJECT* object, uint32_t timeout, const char16_t* failure) {
    switch (Platform::WaitFor(object, timeout)) {
    case Platform::EWaitResult::Signaled:
        return true;
    case Platform::EWaitResult::TimedOut:
        return false;
    default:
        RaiseSys<E>(4, failure, kSystemErrorKeys, Platform::GetLastError());
    }
}

// For destructors: the object is gone either way; the failure passes on only when no other
// exception is unwinding.
template <class E>
void Close(SYNC_OBJECT* object, int32_t code, const char16_t* failure) {
    if (Platform::CloseSyncObject(object)) return;
    uint32_t error = Platform::GetLastError();
    if (std::uncaught_exceptions() == 0) RaiseSys<E>(code, failure, kSysErrorCodeKeys, error);
}

// Through the system code page, as the system itself reads the name.
wstringEx WidenName(const stringEx& name) {
    uint32_t codePage = Platform::GetACP();
    int n = int(name.size());
    int k = n ? Platform::MultiByteToWideChar(codePage, name.data(), n, nullptr, 0) : 0;
    wstringEx wide;
    if (k <= 0) return wide.AppendNarrow(name);
    wide.reserve(uint32_t(k) + 1);
    k = Platform::MultiByteToWideChar(codePage, name.data(), n, wide.writable(), k);
    return wide.set_size(uint32_t(k > 0 ? k : 0));
}

template <class E>
[[noreturn]] void RaiseSlot(int32_t code, const char16_t* head, uint32_t index, uint32_t error) {
    CExpMessage message(Literal(head));
    message.Detail(u"  slot's index   = ", index);
    RaiseSys<E>(code, message, kSysErrorCodeKeys, error);
}

} // namespace

// --- CSem --------------------------------------------------------------------------------------

CSem::CSem(int32_t initial, int32_t maximum)
    : _handle(Check<semExp>(Platform::MakeSemaphore(initial, maximum), 1,
                            u"CSem::__Init - failed create semaphore")) {}

CSem::~CSem() noexcept(false) {
    Close<semExp>(_handle, 3, u"CSem::~CSem - failed close semaphore");
}

bool CSem::P(uint32_t timeout) {
    return WaitOn<semExp>(_handle, timeout, u"CSem::P - failed P a semaphore");
}

void CSem::V(int32_t count) {
    Check<semExp>(Platform::ReleaseSemaphore(_handle, count), 5, u"CSem::V - failed V a semaphore",
                  kSystemErrorKeys);
}

// --- CEvent ------------------------------------------------------------------------------------

CEvent::CEvent(bool raised)
    : _handle(Check<eventExp>(Platform::MakeEvent(raised), 1,
                              u"CEvent::CEvent - failed create event")) {}

CEvent::~CEvent() noexcept(false) {
    Close<eventExp>(_handle, 3, u"CEvent::~CEvent - failed close event");
}

bool CEvent::Wait(uint32_t timeout) {
    return WaitOn<eventExp>(_handle, timeout, u"CEvent::Wait - failed locking event");
}

void CEvent::Raise() {
    Check<eventExp>(Platform::SetEvent(_handle), 7, u"CEvent::Raise - failed raise event",
                    kSysErrorCodeKeys);
}

void CEvent::Reset() {
    Check<eventExp>(Platform::ResetEvent(_handle), 7, u"CEvent::Reset - failed reset event",
                    kSysErrorCodeKeys);
}

// --- CProcEvent --------------------------------------------------------------------------------

CProcEvent::CProcEvent(bool raised, const stringEx& name) {
    stringEx terminated = name;
    _handle = Platform::OpenNamedEvent(terminated.c_str(), raised);
    if (_handle) return;
    uint32_t error = Platform::GetLastError();
    CExpMessage message(Literal(u"CProcEvent::CProcEvent - failed create event"));
    message.Detail(u"  event name     = ", WidenName(name));
    RaiseSys<eventExp>(1, message, kSysErrorCodeKeys, error);
}

CProcEvent::~CProcEvent() noexcept(false) {
    Close<eventExp>(_handle, 3, u"CProcEvent::~CProcEvent - failed close event");
}

bool CProcEvent::Wait(uint32_t timeout) {
    return WaitOn<eventExp>(_handle, timeout, u"CProcEvent::Wait - failed locking event");
}

void CProcEvent::Raise() {
    Check<eventExp>(Platform::SetEvent(_handle), 7, u"CProcEvent::Raise - failed raise event",
                    kSysErrorCodeKeys);
}

void CProcEvent::Reset() {
    Check<eventExp>(Platform::ResetEvent(_handle), 7, u"CProcEvent::Reset - failed reset event",
                    kSysErrorCodeKeys);
}

void CProcEvent::CancelWaits() {
    Check<eventExp>(Platform::CancelWaits(_handle), 7,
                    u"CProcEvent::CancelWaits - failed cancel waits", kSysErrorCodeKeys);
}

// --- CTlsSlot ----------------------------------------------------------------------------------

CTlsSlot::CTlsSlot() {
    Check<tlsExp>(Platform::CreateTlsKey(_index), 1, u"CTlsSlot::CTlsSlot - error create TLS Slot",
                  kSysErrorCodeKeys);
}

CTlsSlot::~CTlsSlot() noexcept(false) {
    if (Platform::DeleteTlsKey(_index)) return;
    uint32_t error = Platform::GetLastError();
    if (std::uncaught_exceptions() == 0)
        RaiseSlot<tlsExp>(4, u"CTlsSlot::~CTlsSlot - error release TLS Slot", _index, error);
}

void* CTlsSlot::GetValue() const {
    void* value = nullptr;
    if (!Platform::GetTlsValue(_index, value))
        RaiseSlot<tlsExp>(2, u"CTlsSlot::GetValue - error get TLS Slot", _index,
                          Platform::GetLastError());
    return value;
}

void CTlsSlot::SetValue(void* value) {
    if (!Platform::SetTlsValue(_index, value))
        RaiseSlot<tlsExp>(3, u"CTlsSlot::SetValue - error set TLS Slot", _index,
                          Platform::GetLastError());
}

} // namespace Dunmere
