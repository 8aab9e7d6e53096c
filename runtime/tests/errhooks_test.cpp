/*
 * Tests the process-wide error hooks. It covers how an exception code is described and an
 * exception record formatted as a report, how platform faults map to exception records, that the
 * handlers are in place at startup, and that each hook writes its report and ends the process with
 * status 255. Report and Record build fixed inputs for IMPL::FormatSehReport, using pid 42 and tid
 * 4711. The death tests run each case in a child process and arm probes that would change the exit
 * status if exit-time code ran. The written output is then matched against an anchored regular
 * expression.
 */
#include "runtime/errhooks.h"

#include "runtime/exceptions.h"
#include "runtime/thread.h"

#include "platform/fault.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

using namespace Dunmere;
using namespace Dunmere::Platform;

namespace {

// The buffer is filled with 0xFF first, so the check that the returned length lands on a NUL can't
// pass by chance. The returned count excludes that NUL.
std::string Report(const EXCEPTION_RECORD& record, uint32_t capacity = 4096) {
    std::string out(capacity, '\xFF');
    uint32_t n = Dunmere::IMPL::FormatSehReport(record, 42, 4711, out.data(), capacity);
    EXPECT_EQ(out[n], '\0');
    out.resize(n);
    return out;
}

// Each parameter is appended and parameterCount is raised with it, so the count always matches the
// list given.
EXCEPTION_RECORD Record(uint32_t code, uintptr_t address, std::initializer_list<uintptr_t> params) {
    EXCEPTION_RECORD r{};
    r.code = code;
    r.address = address;
    for (uintptr_t p : params)
        r.parameters[r.parameterCount++] = p;
    return r;
}

const std::string kAccessViolation =
    "The thread tried to read from or write to a virtual address for which it does not have the "
    "appropriate access {r(0)/w(1); acc. addr}";

} // namespace

// --- the report text --------------------------------------------------------------------------

TEST(ExceptionDescription, OwnTextsAndDocumentedSentencesWithoutTheirPeriod) {
    // A code with its own text maps to that text without a final period. A code with no entry
    // gives "Unknown Exception"; this covers 0 and a known code plus 0x100.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {EXCEPTION_GUARD_PAGE, "Access violation on a guard page"},
        {EXCEPTION_BREAKPOINT, "A breakpoint was encountered"},
        {EXCEPTION_ACCESS_VIOLATION, kAccessViolation.c_str()},
        {EXCEPTION_INVALID_HANDLE, "Invalid Handle"},
        {EXCEPTION_STACK_OVERFLOW, "The thread used up its stack"},
        {EXCEPTION_MSVC_CPP, "Visual C++ Exception"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, "The thread tried to execute an invalid instruction"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO,
         "The thread tried to divide an integer value by an integer divisor of zero"},
        // a documented text of two sentences keeps the inner period
        {EXCEPTION_DATATYPE_MISALIGNMENT,
         "The thread tried to read or write data that is misaligned on hardware that does not "
         "provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; "
         "32-bit values on 4-byte boundaries, and so on"},
        {0, "Unknown Exception"},
        {0xC0000094 + 0x100, "Unknown Exception"},
        {0xE06D7364, "Unknown Exception"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Dunmere::IMPL::DescribeExceptionCode(c.code), c.text) << std::hex << c.code;

    // These codes only need some known text that does not end in a period; their exact wording is
    // not pinned here.
    const uint32_t documented[] = {
        EXCEPTION_SINGLE_STEP,
        EXCEPTION_IN_PAGE_ERROR,
        EXCEPTION_NONCONTINUABLE_EXCEPTION,
        EXCEPTION_INVALID_DISPOSITION,
        EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
        EXCEPTION_FLT_DENORMAL_OPERAND,
        EXCEPTION_FLT_DIVIDE_BY_ZERO,
        EXCEPTION_FLT_INEXACT_RESULT,
        EXCEPTION_FLT_INVALID_OPERATION,
        EXCEPTION_FLT_OVERFLOW,
        EXCEPTION_FLT_STACK_CHECK,
        EXCEPTION_FLT_UNDERFLOW,
        EXCEPTION_INT_OVERFLOW,
        EXCEPTION_PRIV_INSTRUCTION,
    };
    for (uint32_t code : documented) {
        std::string text = Dunmere::IMPL::DescribeExceptionCode(code);
        EXPECT_NE(text, "Unknown Exception") << std::hex << code;
        EXPECT_NE(text.back(), '.') << text;
    }
}

// The report gives the description, then the code in hex, pid, tid and the code address padded to
// 16 hex digits. Last come the parameters in hex without padding, joined by "; ".
TEST(SehReport, AccessViolationReadingAddressZero) {
    EXPECT_EQ(Report(Record(EXCEPTION_ACCESS_VIOLATION, 0x401A2B, {0, 0})),
              kAccessViolation + " (exp. number: 0xC0000005).\n"
                                 "  pid            = 42\n"
                                 "  tid            = 4711\n"
                                 "  exp. code addr = 0x0000000000401A2B\n"
                                 "  parameters     = 0x0; 0x0");
}

// With no parameters the parameters line is left out, and the text ends without a newline.
TEST(SehReport, WithoutParametersItEndsAfterTheCodeAddress) {
    EXPECT_EQ(Report(Record(EXCEPTION_BREAKPOINT, 0, {})),
              "A breakpoint was encountered (exp. number: 0x80000003).\n"
              "  pid            = 42\n"
              "  tid            = 4711\n"
              "  exp. code addr = 0x0000000000000000");
}

// The address is always padded to 16 digits, while the code and the parameters keep only their
// significant digits, as 0x1234 and 0x1 show.
TEST(SehReport, WideAddressesAndParametersInFullWithoutLeadingZeros) {
    EXCEPTION_RECORD r =
        Record(0x1234, uintptr_t(0xFFFF800012345678u), {1, 0x7FFDEADBEEF0, 0xFFFFFFFFFFFFFFFF});
    EXPECT_EQ(Report(r), "Unknown Exception (exp. number: 0x1234).\n"
                         "  pid            = 42\n"
                         "  tid            = 4711\n"
                         "  exp. code addr = 0xFFFF800012345678\n"
                         "  parameters     = 0x1; 0x7FFDEADBEEF0; 0xFFFFFFFFFFFFFFFF");
}

TEST(SehReport, AtMostFifteenParametersAndCutToTheBuffer) {
    EXCEPTION_RECORD r = Record(EXCEPTION_ACCESS_VIOLATION, 0, {});
    for (uintptr_t i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
        r.parameters[i] = i;
    // Only the first 15 parameters are printed, 0x0 through 0xE.
    r.parameterCount = 200; // a corrupt count reads no further than the record
    std::string full = Report(r);
    EXPECT_EQ(full.substr(full.find("parameters")),
              "parameters     = 0x0; 0x1; 0x2; 0x3; 0x4; 0x5; 0x6; 0x7; 0x8; 0x9; 0xA; 0xB; 0xC; "
              "0xD; 0xE");

    // With a capacity of 11, the output holds 10 characters plus the NUL. With a capacity of 1,
    // only the NUL fits.
    EXPECT_EQ(Report(r, 11), kAccessViolation.substr(0, 10));
    EXPECT_EQ(Report(r, 1), "");
}

// DescribeSehException must give the same text as FormatSehReport called with this process's id
// and the current thread's id, widened one unit at a time to char16_t.
TEST(SehReport, DescribeSehExceptionNamesThisProcessAndThread) {
    EXCEPTION_RECORD r = Record(EXCEPTION_INT_OVERFLOW, 0x10, {});
    std::string expected(4096, '\0');
    expected.resize(Dunmere::IMPL::FormatSehReport(r, GetOwnProcessId(), GetCurrentThreadId(),
                                                   expected.data(), 4096));
    wstringEx text = DescribeSehException(r);
    EXPECT_EQ(std::u16string(text.data(), text.size()),
              std::u16string(expected.begin(), expected.end()));
    EXPECT_NE(expected.find("  pid            = " + std::to_string(GetOwnProcessId()) + "\n"),
              std::string::npos);
}

// --- faults as exception records
// ------------------------------------------------------------------

TEST(FaultRecord, MappingOfEveryFault) {
    // Every fault keeps its code address as the record address. Only access violations and page
    // errors carry two parameters: the write flag as 0 or 1, then the data address. The "sent by a
    // process" case has no data address and gets no parameters, and "at the stack's end" turns an
    // access violation into a stack overflow.
    const uintptr_t data = 0xBAD0, code = 0xC0DE;
    const struct {
        const char* name;
        FAULT_INFO fault;
        uint32_t expected;
        bool parameters;
    } cases[] = {
        {"read",
         {EFault::AccessViolation, true, false, false, data, code},
         EXCEPTION_ACCESS_VIOLATION,
         true},
        {"write",
         {EFault::AccessViolation, true, true, false, data, code},
         EXCEPTION_ACCESS_VIOLATION,
         true},
        {"at the stack's end",
         {EFault::AccessViolation, true, true, true, data, code},
         EXCEPTION_STACK_OVERFLOW,
         true},
        {"sent by a process",
         {EFault::AccessViolation, false, false, false, 0, code},
         EXCEPTION_ACCESS_VIOLATION,
         false},
        {"page not brought in",
         {EFault::PageError, true, false, false, data, code},
         EXCEPTION_IN_PAGE_ERROR,
         true},
        {"misaligned",
         {EFault::Misaligned, true, false, false, data, code},
         EXCEPTION_DATATYPE_MISALIGNMENT,
         false},
        {"bounds",
         {EFault::BoundsExceeded, true, false, false, data, code},
         EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
         false},
        {"illegal",
         {EFault::IllegalInstruction, false, false, false, 0, code},
         EXCEPTION_ILLEGAL_INSTRUCTION,
         false},
        {"privileged",
         {EFault::PrivilegedInstruction, false, false, false, 0, code},
         EXCEPTION_PRIV_INSTRUCTION,
         false},
        {"int divide",
         {EFault::IntDivideByZero, false, false, false, 0, code},
         EXCEPTION_INT_DIVIDE_BY_ZERO,
         false},
        {"int overflow",
         {EFault::IntOverflow, false, false, false, 0, code},
         EXCEPTION_INT_OVERFLOW,
         false},
        {"flt divide",
         {EFault::FltDivideByZero, false, false, false, 0, code},
         EXCEPTION_FLT_DIVIDE_BY_ZERO,
         false},
        {"flt overflow",
         {EFault::FltOverflow, false, false, false, 0, code},
         EXCEPTION_FLT_OVERFLOW,
         false},
        {"flt underflow",
         {EFault::FltUnderflow, false, false, false, 0, code},
         EXCEPTION_FLT_UNDERFLOW,
         false},
        {"flt inexact",
         {EFault::FltInexact, false, false, false, 0, code},
         EXCEPTION_FLT_INEXACT_RESULT,
         false},
        {"flt invalid",
         {EFault::FltInvalid, false, false, false, 0, code},
         EXCEPTION_FLT_INVALID_OPERATION,
         false},
        // only an access violation turns into a stack overflow
        {"illegal near the stack's end",
         {EFault::IllegalInstruction, false, false, true, 0, code},
         EXCEPTION_ILLEGAL_INSTRUCTION,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXCEPTION_RECORD r = MakeExceptionRecord(c.fault);
        EXPECT_EQ(r.code, c.expected);
        EXPECT_EQ(r.address, code);
        ASSERT_EQ(r.parameterCount, c.parameters ? 2u : 0u);
        if (c.parameters) {
            EXPECT_EQ(r.parameters[0], c.fault.write ? 1u : 0u);
            EXPECT_EQ(r.parameters[1], data);
        }
    }
}

// --- installation -------------------------------------------------------------------------------

TEST(ErrHandlerInit, InstalledOnceBeforeThisFilesObjects) {
    // The hooks are already installed when the test body starts. The fault filter is present only
    // when DUNMERE_SIGNAL_HOOKS is set.
    EXPECT_EQ(std::get_new_handler(), &OnNewFailure);
    EXPECT_EQ(std::get_terminate(), &OnTerminate);
    EXPECT_EQ(IsFaultFilterInstalled(), bool(DUNMERE_SIGNAL_HOOKS));

    // later constructions leave the handlers as they find them
    std::new_handler saved = std::set_new_handler(nullptr);
    // A second CErrHandlerInit must leave alone the null new handler set just above.
    CErrHandlerInit again;
    EXPECT_EQ(std::get_new_handler(), nullptr);
    std::set_new_handler(saved);
}

// --- the hooks end the process ------------------------------------------------------------------

namespace {

// Whatever ends the process must skip the exit-time destructors and atexit functions: either
// would change the exit status.
struct CExitProbe {
    // Exits with 7 if exit-time destructors run, which makes the expected status of 255 fail.
    ~CExitProbe() { std::_Exit(7); }
};

// The static probe is destroyed at exit, and the atexit function exits with 8. If either runs, the
// status is no longer 255, so the hooks must end the process without normal exit processing.
void ArmExitProbes() {
    static CExitProbe probe;
    std::atexit([] { std::_Exit(8); });
}

// Opaque to the optimizer, so that the faults happen where the code says.
int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_dividend = 1000;
// Depth counts up from 0, so -1 is never reached and Recurse stops only when the stack runs out.
volatile int g_stopDepth = -1;

// Each level holds a 512-byte volatile array. Adding frame[0] after the call keeps it from being a
// tail call, so the stack grows with every level.
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == g_stopDepth) return 0;
    return Recurse(depth + 1) + frame[0];
}

void ReadNull() {
    std::printf("%d", *static_cast<volatile int*>(g_null));
}
void WriteNull() {
    *static_cast<volatile int*>(g_null) = 1;
}
void DivideByZero() {
    // Both operands are volatile, so the division happens at run time and can't be folded away at
    // compile time.
    std::printf("%d", g_dividend / g_zero);
}
void IllegalInstruction() {
    // __builtin_trap executes a trapping instruction, which the expected report shows as an
    // invalid instruction with code C000001D.
    __builtin_trap();
}
void OverflowTheStack() {
    std::printf("%d", Recurse(0));
}

// Overflows a thread's stack instead of the main one, checking that the hook also reports faults
// on thread stacks.
class COverflowThread : public TThread {
    int32_t Run() override { return Recurse(0); }
};

void OverflowAThreadsStack() {
    COverflowThread thread;
    thread.Start();
    // Wait returns only if Run returns, and the fault is expected to end the process before that.
    thread.Wait();
}

// Builds a regular expression for the whole report. It has the fixed prefix, the already escaped
// description and number, ids as any digits and a 16-digit address, plus the parameters line only
// when one is given.
std::string FaultReport(const std::string& description, const std::string& number,
                        const std::string& parameters) {
    std::string report = "^util\\.errhnd: unrecoverable underlaying error ocurred: " + description +
                         " \\(exp\\. number: 0x" + number +
                         "\\)\\.\n"
                         "  pid            = [0-9]+\n"
                         "  tid            = [0-9]+\n"
                         "  exp\\. code addr = 0x[0-9A-F]{16}";
    if (!parameters.empty()) report += "\n  parameters     = " + parameters;
    // The final newline and $ require the report to end right there.
    return report + "\n$";
}

class ErrHooksDeathTest : public testing::Test {
protected:
    // The threadsafe style re-runs the test binary for each death test instead of only forking,
    // which matters because one case starts a thread.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(ErrHooksDeathTest, ProcessorFaultsReportAndExitWith255) {
    // Without DUNMERE_SIGNAL_HOOKS no fault filter is installed, so none of these cases could
    // reach the hook.
    if (!DUNMERE_SIGNAL_HOOKS) GTEST_SKIP() << "the sanitizers take the faults in this build";
    const std::string av = "The thread tried to read from or write to a virtual address for "
                           "which it does not have the appropriate access \\{r\\(0\\)/w\\(1\\); "
                           "acc\\. addr\\}";
    // A null read gives parameters "0x0; 0x0" and a null write gives "0x1; 0x0". The stack
    // overflow cases accept either flag and any data address.
    const struct {
        const char* name;
        void (*fault)();
        std::string report;
    } cases[] = {
        {"null read", ReadNull, FaultReport(av, "C0000005", "0x0; 0x0")},
        {"null write", WriteNull, FaultReport(av, "C0000005", "0x1; 0x0")},
        {"divide by zero", DivideByZero,
         FaultReport("The thread tried to divide an integer value by an integer divisor of zero",
                     "C0000094", "")},
        {"illegal instruction", IllegalInstruction,
         FaultReport("The thread tried to execute an invalid instruction", "C000001D", "")},
        {"stack overflow", OverflowTheStack,
         FaultReport("The thread used up its stack", "C00000FD", "0x[01]; 0x[0-9A-F]+")},
        {"stack overflow in a thread", OverflowAThreadsStack,
         FaultReport("The thread used up its stack", "C00000FD", "0x[01]; 0x[0-9A-F]+")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probes are armed in the child before the fault. A status of 255 then shows that the
        // hook exited without running exit-time code.
        EXPECT_EXIT(
            {
                ArmExitProbes();
                c.fault();
            },
            testing::ExitedWithCode(255), c.report);
    }
}

TEST_F(ErrHooksDeathTest, FailedNewExitsWith255) {
    // A request for 2^62 bytes is expected to fail, so the new handler runs and must report and
    // exit with 255. The volatile size stops the request from being judged at compile time.
    EXPECT_EXIT(
        {
            ArmExitProbes();
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer's allocator reports failures itself; the handler is what we own.
            std::get_new_handler()();
#else
            static volatile size_t size = size_t(1) << 62;
            std::printf("%p", static_cast<void*>(new char[size]));
#endif
        },
        testing::ExitedWithCode(255), "^util\\.errhnd: not enough memory, process aborted\n$");
}

// Throwing inside a noexcept lambda calls std::terminate with the exception still in flight. The
// report then adds a line starting with "@": the message of a library exception or std::exception,
// or "unknown system error" for anything else. Calling std::terminate with nothing in flight gives
// the shorter report.
TEST_F(ErrHooksDeathTest, TerminateWithAndWithoutAnExceptionInFlight) {
    const struct {
        const char* name;
        void (*raise)();
        const char* report;
    } cases[] = {
        {"library exception",
         [] { throw semExp(4, u"CSem::P - failed P a semaphore\n  system error = 22"_wx); },
         "^util\\.errhnd: an unexpected exception has occured, process aborted\n"
         "@ CSem::P - failed P a semaphore\n  system error = 22\n$"},
        {"standard exception", [] { throw std::runtime_error("gone wrong"); },
         "^util\\.errhnd: an unexpected exception has occured, process aborted\n"
         "@ gone wrong\n$"},
        {"anything else", [] { throw 42; },
         "^util\\.errhnd: an unexpected exception has occured, process aborted\n"
         "@ unknown system error\n$"},
        {"nothing in flight", [] { std::terminate(); },
         "^util\\.errhnd: process has been terminated in an unexpected way\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ArmExitProbes();
                [&]() noexcept { c.raise(); }();
            },
            testing::ExitedWithCode(255), c.report);
    }
}
