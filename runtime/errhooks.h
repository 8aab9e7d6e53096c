// The process-wide hooks for failures nobody handles: processor faults, a failed new, and
// terminate (an exception that escaped every handler, or a noexcept function that raised).
// Every hook writes one fatal report and ends the process at once with exit code -1 (status
// 255), without running exit-time destructors.
//
// Including this header installs the hooks during static initialization, before the static
// objects of the including file are built: every including file holds a CErrHandlerInit and
// the first one to be constructed installs them.
#pragma once

#include "runtime/strings.h"

#include "platform/fault.h"

#include <cstdint>

namespace Dunmere {

class CErrHandlerInit {
public:
    CErrHandlerInit() noexcept;
};

namespace {
// One per including file; only the first construction in the process does anything.
const CErrHandlerInit s_errHandlerInit;
} // namespace

// Tunes the C run time's heap; the system allocator here needs nothing.
void TuneHeap() noexcept;

// Receives every processor fault: reports it (the first time in the process) and ends the
// process. Async-signal-safe.
[[noreturn]] void TopLevelExceptionFilter(const Platform::EXCEPTION_RECORD& record) noexcept;

// The report of an exception record, without a final line feed:
//   <description> (exp. number: 0xC0000005).
//     pid            = 1234
//     tid            = 1236
//     exp. code addr = 0x000055D0C1A2B3C4
//     parameters     = 0x0; 0x0              only when the record has parameters
wstringEx DescribeSehException(const Platform::EXCEPTION_RECORD& record);

// The handlers of a failed new and of terminate. OnTerminate hands an exception in flight to
// OnUnexpected, which reports its message.
[[noreturn]] void OnNewFailure() noexcept;
[[noreturn]] void OnUnexpected() noexcept;
[[noreturn]] void OnTerminate() noexcept;

// Ends the process with exit code -1 now. Fatal reports are written unbuffered, so flush has
// nothing to wait for.
[[noreturn]] void AbortProcess(bool flush) noexcept;

namespace IMPL {

// The sentence that describes an exception code ("Unknown Exception" for codes not known).
const char* DescribeExceptionCode(uint32_t code) noexcept;

// DescribeSehException for the given process and thread, into out (room for capacity bytes,
// the terminator included; a longer text is cut). Returns the length. Async-signal-safe.
uint32_t FormatSehReport(const Platform::EXCEPTION_RECORD& record, uint32_t processId,
                         uint32_t threadId, char* out, uint32_t capacity) noexcept;

// Writes one fatal report of channel to standard error: "channel: text" and a line feed. The
// narrow form allocates nothing.
void WriteFatalReport(const char* channel, const char* text) noexcept;
void WriteFatalReport(const char* channel, const wstringEx& text) noexcept;

} // namespace IMPL

} // namespace Dunmere
