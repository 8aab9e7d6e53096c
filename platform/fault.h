// Fatal conditions: processor faults reported as exception records with the Windows exception
// codes, the filter that sees them, the ignored broken-pipe signal, and the way out of the
// process that skips every exit-time destructor.
//
// Everything a fault filter may call from here is async-signal-safe: it allocates nothing and
// takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Dunmere::Platform {

// --- exception codes ----------------------------------------------------------------------------

inline constexpr uint32_t EXCEPTION_GUARD_PAGE = 0x80000001;
inline constexpr uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr uint32_t EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr uint32_t EXCEPTION_INVALID_HANDLE = 0xC0000008;
inline constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr uint32_t EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr uint32_t EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
inline constexpr uint32_t EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr uint32_t EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr uint32_t EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
// What the Microsoft C++ run time raises for a C++ exception.
inline constexpr uint32_t EXCEPTION_MSVC_CPP = 0xE06D7363;

inline constexpr uint32_t EXCEPTION_MAXIMUM_PARAMETERS = 15;

// One exception: its code, the address of the instruction that raised it and the code's
// parameters. An access violation, a stack overflow and an in-page error carry two: 1 for a
// write (0 for a read), and the address that was accessed.
struct EXCEPTION_RECORD {
    uint32_t code;
    uintptr_t address;
    uint32_t parameterCount;
    uintptr_t parameters[EXCEPTION_MAXIMUM_PARAMETERS];
};

// --- from a fault to its record -----------------------------------------------------------------

// The faults the system tells apart.
enum class EFault : uint8_t {
    AccessViolation,    // no access to the address (or none of this kind)
    BoundsExceeded,     // a hardware bounds check, or a floating-point subscript out of range
    Misaligned,         // an address the hardware cannot access with this alignment
    PageError,          // a mapped page that could not be brought in
    IllegalInstruction, // an opcode, operand, addressing mode or trap the processor rejects
    PrivilegedInstruction,
    IntDivideByZero,
    IntOverflow,
    FltDivideByZero,
    FltOverflow,
    FltUnderflow,
    FltInexact,
    FltInvalid, // also every floating-point fault the system does not name
};

struct FAULT_INFO {
    EFault kind;
    bool hasDataAddress; // false for a fault signal sent by a process, not by the processor
    bool write;          // the access that faulted was a write
    bool nearStackLimit; // the access or the stack pointer was at the end of the thread's stack
    uintptr_t dataAddress;
    uintptr_t codeAddress; // 0 when unknown
};

// The record of a fault. An access violation at the end of the stack is a stack overflow.
EXCEPTION_RECORD MakeExceptionRecord(const FAULT_INFO& fault) noexcept;

// --- the filter
// ------------------------------------------------------------------------------------

// Called on the faulting thread, on its fault stack when it has one. A fault inside the filter
// enters it again. It must not return.
using FAULT_FILTER = void (*)(const EXCEPTION_RECORD& record) noexcept;

// Sends every processor fault (segmentation, bus, illegal-instruction and arithmetic signals)
// to filter, process-wide, and gives the calling thread a stack for it, so that a stack
// overflow can be reported too. Threads started through platform/threadstart.h get such a
// stack as well; other threads report on their own stack.
void InstallFaultFilter(FAULT_FILTER filter) noexcept;
bool IsFaultFilterInstalled() noexcept;

// A write to a pipe without readers then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipe() noexcept;

// --- what a filter may use
// -------------------------------------------------------------------------

// Writes all of text to standard error, unbuffered; failures are ignored.
void WriteFatalText(const char* text, size_t size) noexcept;
uint32_t GetOwnProcessId() noexcept;
// Ends the process with exitCode at once: no exit-time destructor, no atexit function and no
// buffered output is run or flushed.
[[noreturn]] void EndProcessNow(int32_t exitCode) noexcept;

namespace IMPL {

// For platform/threadstart.h: the new thread's stack for the filter, made before its routine
// runs and released after it (null when no filter is installed or no stack could be made).
struct FAULT_STACK;
FAULT_STACK* EnterFaultStack() noexcept;
void LeaveFaultStack(FAULT_STACK* stack) noexcept;

} // namespace IMPL

} // namespace Dunmere::Platform
