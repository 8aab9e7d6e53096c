// The process-wide error hooks and the fatal report of an exception record.
#include "runtime/errhooks.h"

#include "runtime/exceptions.h"

#include "platform/thread.h"
#include "platform/utf8.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <string>

// Sanitizer builds leave the processor faults to the sanitizers.
#ifndef DUNMERE_SIGNAL_HOOKS
#define DUNMERE_SIGNAL_HOOKS 1
#endif

namespace Dunmere {

namespace {

constexpr const char* kChannel = "util.errhnd";

// Constant-initialized, so that they are valid before any file's dynamic initialization.
constinit std::atomic<int32_t> g_initCount{0};
constinit std::atomic<bool> g_faultReported{false};
constinit std::atomic<int32_t> g_newFailures{0};
constinit std::atomic<int32_t> g_terminations{0};

struct EXCEPTION_TEXT {
    uint32_t code;
    const char* text;
};

constexpr EXCEPTION_TEXT kExceptionTexts[] = {
    {Platform::EXCEPTION_GUARD_PAGE, "Access violation on a guard page"},
    {Platform::EXCEPTION_DATATYPE_MISALIGNMENT,
     "The thread tried to read or write data that is misaligned on hardware that does not "
     "provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; "
     "32-bit values on 4-byte boundaries, and so on"},
    {Platform::EXCEPTION_BREAKPOINT, "A breakpoint was encountered"},
    {Platform::EXCEPTION_SINGLE_STEP, "A trace trap or other single-instruction mechanism "
                                      "signaled that one instruction has been executed"},
    {Platform::EXCEPTION_ACCESS_VIOLATION,
     "The thread tried to read from or write to a virtual address for which it does not have "
     "the appropriate access {r(0)/w(1); acc. addr}"},
    {Platform::EXCEPTION_IN_PAGE_ERROR,
     "The thread tried to access a page that was not present, and the system was unable to "
     "load the page. For example, this exception might occur if a network connection is lost "
     "while running a program over the network"},
    {Platform::EXCEPTION_INVALID_HANDLE, "Invalid Handle"},
    {Platform::EXCEPTION_ILLEGAL_INSTRUCTION, "The thread tried to execute an invalid instruction"},
    {Platform::EXCEPTION_NONCONTINUABLE_EXCEPTION,
     "The thread tried to continue execution after a noncontinuable exception occurred"},
    {Platform::EXCEPTION_INVALID_DISPOSITION,
     "An exception handler returned an invalid disposition to the exception dispatcher. "
     "Programmers using a high-level language such as C should never encounter this "
     "exception"},
    {Platform::EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
     "The thread tried to access an array element that is out of bounds and the underlying "
     "hardware supports bounds checking"},
    {Platform::EXCEPTION_FLT_DENORMAL_OPERAND,
     "One of the operands in a floating-point operation is denormal. A denormal value is one "
     "that is too small to represent as a standard floating-point value"},
    {Platform::EXCEPTION_FLT_DIVIDE_BY_ZERO,
     "The thread tried to divide a floating-point value by a floating-point divisor of zero"},
    {Platform::EXCEPTION_FLT_INEXACT_RESULT,
     "The result of a floating-point operation cannot be represented exactly as a decimal "
     "fraction"},
    {Platform::EXCEPTION_FLT_INVALID_OPERATION,
     "This exception represents any floating-point exception not included in this list"},
    {Platform::EXCEPTION_FLT_OVERFLOW,
     "The exponent of a floating-point operation is greater than the magnitude allowed by the "
     "corresponding type"},
    {Platform::EXCEPTION_FLT_STACK_CHECK,
     "The stack overflowed or underflowed as the result of a floating-point operation"},
    {Platform::EXCEPTION_FLT_UNDERFLOW,
     "The exponent of a floating-point operation is less than the magnitude allowed by the "
     "corresponding type"},
    {Platform::EXCEPTION_INT_DIVIDE_BY_ZERO,
     "The thread tried to divide an integer value by an integer divisor of zero"},
    {Platform::EXCEPTION_INT_OVERFLOW,
     "The result of an integer operation caused a carry out of the most significant bit of "
     "the result"},
    {Platform::EXCEPTION_PRIV_INSTRUCTION,
     "The thread tried to execute an instruction whose operation is not allowed in the "
     "current machine mode"},
    {Platform::EXCEPTION_STACK_OVERFLOW, "The thread used up its stack"},
    {Platform::EXCEPTION_MSVC_CPP, "Visual C++ Exception"},
};

// Appends to a caller's fixed buffer, cutting what does not fit; allocates nothing, so that
// the fault filter can use it.
class CFixedWriter {
public:
    CFixedWriter(char* out, uint32_t capacity) noexcept
        : _out(out)
        , _capacity(capacity) {
        if (capacity) out[0] = '\0';
    }

    CFixedWriter& Text(const char* text) noexcept {
        while (*text)
            _Put(*text++);
        return *this;
    }
    // Upper-case digits, at least minDigits of them.
    CFixedWriter& Hex(uint64_t value, uint32_t minDigits = 1) noexcept {
        return _Digits(value, 16, minDigits);
    }
    CFixedWriter& Decimal(uint64_t value) noexcept { return _Digits(value, 10, 1); }
    uint32_t Length() const noexcept { return _length; }

private:
    void _Put(char c) noexcept {
        if (_length + 1 >= _capacity) return;
        _out[_length++] = c;
        _out[_length] = '\0';
    }
    CFixedWriter& _Digits(uint64_t value, uint32_t base, uint32_t minDigits) noexcept {
        char digits[64];
        uint32_t n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0);
        while (n < minDigits && n < sizeof digits)
            digits[n++] = '0';
        while (n)
            _Put(digits[--n]);
        return *this;
    }

    char* _out;
    uint32_t _capacity;
    uint32_t _length = 0;
};

} // namespace

CErrHandlerInit::CErrHandlerInit() noexcept {
    if (g_initCount.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    TuneHeap();
    // A broken pipe is an error of the write, never the end of the process.
    Platform::IgnoreBrokenPipe();
#if DUNMERE_SIGNAL_HOOKS
    Platform::InstallFaultFilter(&TopLevelExceptionFilter);
#endif
    std::set_new_handler(&OnNewFailure);
    // An unexpected exception ends in terminate in this language version; OnTerminate tells
    // the two apart.
    std::set_terminate(&OnTerminate);
}

void TuneHeap() noexcept {}

void TopLevelExceptionFilter(const Platform::EXCEPTION_RECORD& record) noexcept {
    if (!g_faultReported.exchange(true, std::memory_order_acq_rel)) {
        // Static: the faulting thread's stack may be all but used up.
        static char text[4096];
        CFixedWriter head(text, sizeof text);
        head.Text("unrecoverable underlaying error ocurred: ");
        IMPL::FormatSehReport(record, Platform::GetOwnProcessId(), Platform::GetCurrentThreadId(),
                              text + head.Length(), uint32_t(sizeof text - head.Length()));
        IMPL::WriteFatalReport(kChannel, text);
    }
    AbortProcess(false);
}

wstringEx DescribeSehException(const Platform::EXCEPTION_RECORD& record) {
    char text[4096];
    IMPL::FormatSehReport(record, Platform::GetOwnProcessId(), Platform::GetCurrentThreadId(), text,
                          sizeof text);
    wstringEx described;
    described.AppendNarrow(text);
    return described;
}

void OnNewFailure() noexcept {
    if (g_newFailures.fetch_add(1, std::memory_order_acq_rel) == 0)
        IMPL::WriteFatalReport(kChannel, "not enough memory, process aborted");
    AbortProcess(false);
}

void OnUnexpected() noexcept {
    try {
        wstringEx text;
        try {
            if (std::exception_ptr inFlight = std::current_exception())
                std::rethrow_exception(inFlight);
            text = u"unknown system error"_wx;
        } catch (const dunmereExp& e) {
            text = e.GetMessage();
        } catch (const std::exception& e) {
            text.AppendNarrow(e.what());
        } catch (...) {
            text = u"unknown system error"_wx;
        }
        wstringEx report(u"an unexpected exception has occured, process aborted\n@ ");
        report.append(text);
        IMPL::WriteFatalReport(kChannel, report);
    } catch (...) {
        // no memory left for the report: end all the same
    }
    AbortProcess(false);
}

void OnTerminate() noexcept {
    if (g_terminations.fetch_add(1, std::memory_order_acq_rel) == 0) {
        if (std::current_exception()) OnUnexpected();
        IMPL::WriteFatalReport(kChannel, "process has been terminated in an unexpected way");
    }
    AbortProcess(false);
}

void AbortProcess(bool) noexcept {
    Platform::EndProcessNow(-1);
}

namespace IMPL {

const char* DescribeExceptionCode(uint32_t code) noexcept {
    for (const EXCEPTION_TEXT& entry : kExceptionTexts)
        if (entry.code == code) return entry.text;
    return "Unknown Exception";
}

uint32_t FormatSehReport(const Platform::EXCEPTION_RECORD& record, uint32_t processId,
                         uint32_t threadId, char* out, uint32_t capacity) noexcept {
    CFixedWriter w(out, capacity);
    w.Text(DescribeExceptionCode(record.code)).Text(" (exp. number: 0x").Hex(record.code);
    w.Text(").\n  pid            = ").Decimal(processId);
    w.Text("\n  tid            = ").Decimal(threadId);
    // Every digit of the address, as %p prints it, however wide addresses are.
    w.Text("\n  exp. code addr = 0x").Hex(record.address, 2 * sizeof(void*));
    uint32_t count = record.parameterCount < Platform::EXCEPTION_MAXIMUM_PARAMETERS
                         ? record.parameterCount
                         : Platform::EXCEPTION_MAXIMUM_PARAMETERS;
    if (count != 0) w.Text("\n  parameters     = ");
    for (uint32_t i = 0; i < count; ++i)
        w.Text(i ? "; 0x" : "0x").Hex(record.parameters[i]);
    return w.Length();
}

void WriteFatalReport(const char* channel, const char* text) noexcept {
    Platform::WriteFatalText(channel, std::strlen(channel));
    Platform::WriteFatalText(": ", 2);
    Platform::WriteFatalText(text, std::strlen(text));
    Platform::WriteFatalText("\n", 1);
}

void WriteFatalReport(const char* channel, const wstringEx& text) noexcept {
    try {
        std::string narrow;
        Platform::AppendUtf16ToUtf8(text.data(), text.size(), narrow);
        WriteFatalReport(channel, narrow.c_str());
    } catch (...) {
        // no memory for the text: the process ends without it
    }
}

} // namespace IMPL

} // namespace Dunmere
