// TThread, its system side CThread_Imp, the thread start routine and the thread-exit clean-up.
#include "runtime/thread.h"

#include "runtime/errhooks.h"
#include "runtime/exceptions.h"
#include "runtime/regex.h"
#include "runtime/sysinfo.h"
#include "runtime/textconv.h"

#include "platform/syserror.h"
#include "platform/threadstart.h"

#include <chrono>
#include <thread>

namespace Dunmere {

namespace {

constexpr const char* kChannel = "util.trd.imp";

// Set by the first Create of the process.
std::atomic<bool> g_anyThreadCreated{false};
std::atomic<void (*)()> g_exitHook{nullptr};

bool IsEnded(int32_t state) {
    return state == 0 || state == 4;
}

// Between retries that wait for another thread to let go. Never raises: the destructor
// retries with it while other threads still use the handle.
void YieldBetweenRetries() noexcept {
    try {
        if (IsWinNT()) {
            YieldThread();
            return;
        }
    } catch (...) {
        // no way to yield: sleep instead
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[noreturn]] void RaiseInvalidState(const char16_t* method, int32_t state) {
    wstringEx message(u"TThread::");
    message.append(method).append(u" - invalid state : ").AppendInt(state);
    throw threadExp(3, message);
}

void StartThunk(void* thread) {
    ThreadStartRoutine(static_cast<TThread*>(thread));
}

} // namespace

// The system thread behind a TThread.
class CThread_Imp {
public:
    // Creates the thread suspended at its gate.
    CThread_Imp(TThread* thread, uint32_t stackSize)
        : _handle(Platform::CreateSuspendedThread(&StartThunk, thread, stackSize, _id)) {
        if (!_handle)
            throw threadExp(1, CExpMessage(u"TThread::Create - failed create the thread")
                                   .SysError(kSysErrorCodeKeys, Platform::GetLastError())
                                   .Text());
    }
    ~CThread_Imp() { Platform::CloseThreadHandle(_handle); }
    CThread_Imp(const CThread_Imp&) = delete;
    CThread_Imp& operator=(const CThread_Imp&) = delete;

    void Resume() {
        if (!Platform::ResumeThread(_handle))
            throw threadExp(7, CExpMessage(u"CThread_Imp::Resume - error resume thread")
                                   .SysError({u"  system error = ", u"  description  = "},
                                             Platform::GetLastError())
                                   .Text());
    }
    // A thread still at its gate leaves without running anything.
    void Cancel() noexcept { Platform::CancelSuspendedThread(_handle); }
    void SetPriority(int32_t priority) {
        if (!Platform::SetThreadPriority(_handle, priority))
            throw threadExp(
                15, CExpMessage(u"CThread_Imp::SetPriority - failed setting thread priority")
                        .SysError(kSysErrorCodeKeys, Platform::GetLastError())
                        .Text());
    }
    bool Wait(uint32_t timeout) noexcept {
        return Platform::WaitForThread(_handle, timeout) == Platform::EWaitResult::Signaled;
    }

private:
    uint32_t _id = 0;
    Platform::THREAD_HANDLE* _handle;
};

TThread::TThread(uint32_t stackSize) {
    Create(false, stackSize);
}

TThread::TThread(int32_t priority, uint32_t stackSize)
    : TThread(stackSize) {
    SetPriority(priority);
}

void TThread::Create(bool autoDelete, uint32_t stackSize) {
    if (!g_anyThreadCreated.exchange(true, std::memory_order_acq_rel)) ThreadExitCleanup();
    for (;;) {
        CLockGuard guard(_lock);
        if (_waiters != 0 && IsEnded(GetState())) {
            // The last waiter of the ended thread is about to release its handle.
            guard.Release();
            YieldBetweenRetries();
            continue;
        }
        if (_imp) throw threadExp(2, u"TThread::Create - the thread was already created"_wx);
        _autoDelete.store(autoDelete ? 1 : 0, std::memory_order_release);
        _exitCode.store(0, std::memory_order_release);
        try {
            _imp = new CThread_Imp(this, stackSize);
        } catch (...) {
            _state.store(0, std::memory_order_release);
            throw;
        }
        _state.store(1, std::memory_order_release);
        return;
    }
}

void TThread::Resume() {
    CLockGuard guard(_lock);
    switch (GetState()) {
    case 2:
        return;
    case 1:
        _imp->Resume();
        _state.store(2, std::memory_order_release);
        return;
    default:
        RaiseInvalidState(u"Resume", GetState());
    }
}

void TThread::SetPriority(int32_t priority) {
    CLockGuard guard(_lock);
    int32_t state = GetState();
    if (state < 1 || state > 3) RaiseInvalidState(u"SetPriority", state);
    _imp->SetPriority(priority);
}

void TThread::_RequestStop() {
    // The request is there before the thread can look for it.
    _stopRequested.store(1, std::memory_order_release);
    if (GetState() == 1) {
        try {
            Resume();
        } catch (...) {
            _stopRequested.store(0, std::memory_order_release);
            throw;
        }
    }
    _state.store(3, std::memory_order_release);
}

bool TThread::TryStop() {
    CLockGuard guard(_lock);
    int32_t state = GetState();
    if (IsEnded(state)) return true;
    if (state < 1 || state > 3) RaiseInvalidState(u"TryStop", state);
    _RequestStop();
    return false;
}

bool TThread::Wait(uint32_t timeout) {
    CLockGuard guard(_lock);
    int32_t state = GetState();
    if (state < 1 || state > 3) return true;
    ++_waiters;
    // Nobody releases the handle while a waiter is counted.
    CThread_Imp* imp = _imp;
    guard.Release();
    bool ended = imp->Wait(timeout);
    CLockGuard again(_lock);
    if (--_waiters == 0 && IsEnded(GetState())) {
        _ReleaseHandle();
        return true;
    }
    return ended;
}

void TThread::_ReleaseHandle() noexcept {
    CThread_Imp* imp = _imp;
    _imp = nullptr;
    _stopRequested.store(0, std::memory_order_release);
    delete imp;
}

TThread::~TThread() noexcept(false) {
    try {
        CLockGuard guard(_lock);
        _destroying = true;
        int32_t state = GetState();
        if (state >= 1 && state <= 3) {
            _stopRequested.store(1, std::memory_order_release);
            // Never started: resuming it would run Run on an object half destroyed, so it
            // leaves through its gate instead.
            if (state == 1) _imp->Cancel();
            _state.store(3, std::memory_order_release);
            guard.Release();
            Wait(kInfinite);
        }
    } catch (...) {
        _ReleaseAfterFailure();
    }
    for (;;) {
        try {
            CLockGuard guard(_lock);
            if (_waiters != 0) {
                guard.Release();
                YieldBetweenRetries();
                continue;
            }
            if (_imp) _ReleaseHandle();
        } catch (...) {
            _ReleaseAfterFailure();
        }
        return;
    }
}

void TThread::_ReleaseAfterFailure() {
    if (_imp) _ReleaseHandle();
    if (std::uncaught_exceptions() == 0) throw;
}

int32_t ThreadStartRoutine(TThread* thread) {
    if (!thread || !thread->_imp) {
        IMPL::WriteFatalReport(kChannel, "invalid thread handle, program aborted");
        AbortProcess(true);
    }
    bool run = false;
    try {
        CLockGuard guard(thread->_lock);
        run = !thread->_destroying;
    } catch (...) {
        AbortProcess(true);
    }
    int32_t result = 0;
    if (run) {
        try {
            result = thread->Run();
        } catch (...) {
            bool handled = false;
            try {
                handled = thread->OnRunException();
            } catch (...) {
                AbortProcess(true);
            }
            // No process-wide handler for the failures of threads is ever installed.
            if (!handled) AbortProcess(true);
        }
        thread->OnAfterRun();
    }
    // The thread's caches go before its end is told: whoever waits for it may end the process
    // next, and the objects the caches live in go with the process.
    ThreadExitCleanup();
    try {
        CLockGuard guard(thread->_lock);
        thread->_exitCode.store(result, std::memory_order_release);
        thread->_state.store(4, std::memory_order_release);
        // A destructor that is running already waits for this thread and deletes nothing.
        if (run && thread->_autoDelete.load(std::memory_order_acquire)) {
            guard.Release();
            delete thread; // the memory goes even when the destructor raises
        } else {
            if (thread->_waiters == 0) thread->_ReleaseHandle();
            // From here on the owner may destroy the object.
            guard.Release();
        }
    } catch (const dunmereExp& e) {
        wstringEx report(u"error occured while doing clear\n@ ");
        report.append(e.GetMessage());
        IMPL::WriteFatalReport(kChannel, report);
        AbortProcess(true);
    } catch (...) {
        IMPL::WriteFatalReport(kChannel, "error occured while doing clear\n@ unknown system error");
        AbortProcess(true);
    }
    return result;
}

void ThreadExitCleanup() noexcept {
    try {
        ReleaseThreadRegEx();
    } catch (...) {
        // a cache that cannot be freed stays until the process ends
    }
    ReleaseThreadConvs();
    if (void (*hook)() = g_exitHook.load(std::memory_order_acquire)) hook();
}

namespace IMPL {
void SetThreadExitHook(void (*hook)()) noexcept {
    g_exitHook.store(hook, std::memory_order_release);
}
} // namespace IMPL

} // namespace Dunmere
