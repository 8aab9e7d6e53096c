#include "platform/fault.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

std::atomic<FAULT_FILTER> g_filter{nullptr};

// The low end of the calling thread's stack, read when its fault stack was made: the fault
// handler can ask nothing that allocates. Initial-exec TLS needs no allocation on first use.
[[gnu::tls_model("initial-exec")]] thread_local uintptr_t t_stackLow = 0;

// The fault stack of the thread that installed the filter, kept for the rest of the run.
IMPL::FAULT_STACK* g_installerStack = nullptr;

// How close to the low end of the stack a fault counts as the stack running out: the guard
// region below it, and the frame that was being entered.
constexpr uintptr_t kStackSlack = 64 * 1024;
constexpr size_t kMinFaultStack = 64 * 1024;

bool NearStackLimit(uintptr_t address) noexcept {
    uintptr_t low = t_stackLow;
    if (low == 0 || address == 0) return false;
    return address < low + kStackSlack && address + kStackSlack >= low;
}

void RecordStackBounds() noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) t_stackLow = uintptr_t(base);
    pthread_attr_destroy(&attr);
}

EFault ClassifyFault(int signal, int code) noexcept {
    switch (signal) {
    case SIGSEGV:
#ifdef SEGV_BNDERR
        if (code == SEGV_BNDERR) return EFault::BoundsExceeded;
#endif
        return EFault::AccessViolation;
    case SIGBUS:
        return code == BUS_ADRALN ? EFault::Misaligned : EFault::PageError;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? EFault::PrivilegedInstruction
                                                        : EFault::IllegalInstruction;
    default: // SIGFPE
        switch (code) {
        case FPE_INTDIV:
            return EFault::IntDivideByZero;
        case FPE_INTOVF:
            return EFault::IntOverflow;
        case FPE_FLTDIV:
            return EFault::FltDivideByZero;
        case FPE_FLTOVF:
            return EFault::FltOverflow;
        case FPE_FLTUND:
            return EFault::FltUnderflow;
        case FPE_FLTRES:
            return EFault::FltInexact;
        case FPE_FLTSUB:
            return EFault::BoundsExceeded;
        default:
            return EFault::FltInvalid;
        }
    }
}

FAULT_INFO DecodeFault(int signal, const siginfo_t& info, const void* context) noexcept {
    // A code of 0 or below: the signal was sent by a process (kill, raise, sigqueue).
    bool sent = info.si_code <= 0;
    FAULT_INFO f{};
    f.kind = ClassifyFault(signal, sent ? 0x7FFFFFFF : info.si_code);
    f.hasDataAddress = !sent && (signal == SIGSEGV || signal == SIGBUS);
    f.dataAddress = f.hasDataAddress ? uintptr_t(info.si_addr) : 0;
    uintptr_t sp = 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
    f.codeAddress = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
#else
    f.codeAddress = uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
    sp = uintptr_t(uc->uc_mcontext.gregs[REG_ESP]);
#endif
    // Page faults (trap 14) leave the processor's error bits; bit 1 is set for a write.
    constexpr greg_t kPageFault = 14;
    if (f.hasDataAddress && uc->uc_mcontext.gregs[REG_TRAPNO] == kPageFault)
        f.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)uc;
    if (!sent && (signal == SIGILL || signal == SIGFPE)) f.codeAddress = uintptr_t(info.si_addr);
#endif
    f.nearStackLimit =
        signal == SIGSEGV && !sent && (NearStackLimit(f.dataAddress) || NearStackLimit(sp));
    return f;
}

extern "C" void OnFaultSignal(int signal, siginfo_t* info, void* context) {
    EXCEPTION_RECORD record = MakeExceptionRecord(DecodeFault(signal, *info, context));
    if (FAULT_FILTER filter = g_filter.load(std::memory_order_acquire)) filter(record);
    EndProcessNow(-1);
}

size_t PageSize() noexcept {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

} // namespace

EXCEPTION_RECORD MakeExceptionRecord(const FAULT_INFO& fault) noexcept {
    EXCEPTION_RECORD r{};
    r.address = fault.codeAddress;
    bool access = false;
    switch (fault.kind) {
    case EFault::AccessViolation:
        r.code = fault.nearStackLimit ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
        access = true;
        break;
    case EFault::PageError:
        r.code = EXCEPTION_IN_PAGE_ERROR;
        access = true;
        break;
    case EFault::BoundsExceeded:
        r.code = EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        break;
    case EFault::Misaligned:
        r.code = EXCEPTION_DATATYPE_MISALIGNMENT;
        break;
    case EFault::IllegalInstruction:
        r.code = EXCEPTION_ILLEGAL_INSTRUCTION;
        break;
    case EFault::PrivilegedInstruction:
        r.code = EXCEPTION_PRIV_INSTRUCTION;
        break;
    case EFault::IntDivideByZero:
        r.code = EXCEPTION_INT_DIVIDE_BY_ZERO;
        break;
    case EFault::IntOverflow:
        r.code = EXCEPTION_INT_OVERFLOW;
        break;
    case EFault::FltDivideByZero:
        r.code = EXCEPTION_FLT_DIVIDE_BY_ZERO;
        break;
    case EFault::FltOverflow:
        r.code = EXCEPTION_FLT_OVERFLOW;
        break;
    case EFault::FltUnderflow:
        r.code = EXCEPTION_FLT_UNDERFLOW;
        break;
    case EFault::FltInexact:
        r.code = EXCEPTION_FLT_INEXACT_RESULT;
        break;
    case EFault::FltInvalid:
        r.code = EXCEPTION_FLT_INVALID_OPERATION;
        break;
    }
    if (access && fault.hasDataAddress) {
        r.parameterCount = 2;
        r.parameters[0] = fault.write ? 1 : 0;
        r.parameters[1] = fault.dataAddress;
    }
    return r;
}

namespace IMPL {

struct FAULT_STACK {
    void* mapping;
    size_t size;
};

FAULT_STACK* EnterFaultStack() noexcept {
    if (!IsFaultFilterInstalled()) return nullptr;
    RecordStackBounds();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return nullptr; // the thread has one already, and its owner frees it
    size_t page = PageSize();
    long wanted = sysconf(_SC_SIGSTKSZ);
    size_t usable = std::max(kMinFaultStack, wanted > 0 ? size_t(wanted) : 0);
    usable = (usable + page - 1) / page * page;
    // One inaccessible page below, so that a handler overrunning its stack faults at once.
    size_t size = usable + page;
    void* mapping =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    mprotect(mapping, page, PROT_NONE);
    auto* stack = new (std::nothrow) FAULT_STACK{mapping, size};
    stack_t alt{};
    alt.ss_sp = static_cast<char*>(mapping) + page;
    alt.ss_size = usable;
    if (!stack || sigaltstack(&alt, nullptr) != 0) {
        delete stack;
        munmap(mapping, size);
        return nullptr;
    }
    return stack;
}

void LeaveFaultStack(FAULT_STACK* stack) noexcept {
    t_stackLow = 0;
    if (!stack) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(stack->mapping, stack->size);
    delete stack;
}

} // namespace IMPL

void InstallFaultFilter(FAULT_FILTER filter) noexcept {
    // The first ask for a thread id does process-wide set-up that a filter must not do.
    GetCurrentThreadId();
    g_filter.store(filter, std::memory_order_release);
    if (!g_installerStack) g_installerStack = IMPL::EnterFaultStack();
    struct sigaction action {};
    action.sa_sigaction = &OnFaultSignal;
    // A fault inside the filter enters it again rather than killing the process outright.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &action, nullptr);
}

bool IsFaultFilterInstalled() noexcept {
    return g_filter.load(std::memory_order_acquire) != nullptr;
}

void IgnoreBrokenPipe() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void WriteFatalText(const char* text, size_t size) noexcept {
    int saved = errno;
    while (size > 0) {
        ssize_t n = write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text += n;
        size -= size_t(n);
    }
    errno = saved;
}

namespace {

// getpid is a system call and every temporary file's name carries the id: it is asked once. A
// forked child has its own id, so the child handler forgets the parent's.
std::atomic<uint32_t> g_processId{0};

void ForgetProcessId() {
    g_processId.store(0, std::memory_order_relaxed);
}

} // namespace

uint32_t GetOwnProcessId() noexcept {
    uint32_t id = g_processId.load(std::memory_order_relaxed);
    if (id != 0) return id;
    [[maybe_unused]] static const int registered =
        pthread_atfork(nullptr, nullptr, &ForgetProcessId);
    id = uint32_t(getpid());
    g_processId.store(id, std::memory_order_relaxed);
    return id;
}

void EndProcessNow(int32_t exitCode) noexcept {
    _exit(exitCode);
}

} // namespace Dunmere::Platform
