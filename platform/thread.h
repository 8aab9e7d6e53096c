// Thread identity and thread-local storage keys.
//
// Failing operations return false and leave the error number as the last error
// (platform/syserror.h); they honour the test hook there.
#pragma once

#include <cstdint>

namespace Dunmere::Platform {

// The calling thread's id: never 0, and no other live thread of the system has it. Cheap
// enough to ask on every lock acquisition.
uint32_t GetCurrentThreadId() noexcept;

// A new process-wide key whose value is per thread, null in every thread to begin with.
// Nothing is run for the values when a thread ends or the key is deleted.
bool CreateTlsKey(uint32_t& key) noexcept;
bool GetTlsValue(uint32_t key, void*& value) noexcept;
bool SetTlsValue(uint32_t key, void* value) noexcept;
bool DeleteTlsKey(uint32_t key) noexcept;

} // namespace Dunmere::Platform
