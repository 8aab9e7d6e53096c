// What every stand-in conversion library offers the tests besides the functions it stands in
// for. The tests reach the exported controls by name through the library they load.
//
//   DunmereStubLog      the encodings opened so far, "a;b;..."; an iconv open logs "to,from";
//                       an open that was made to fail ends in "!"
//   DunmereStubReset    forgets the log, the refused names and an armed failure
//   DunmereStubRefuse   opens of this encoding fail from now on (compared up to a "//" option)
//   DunmereStubFailCall the nth call of function from now (1: the next) reports error
//   DunmereStubCalls    calls of the stood-in functions so far
//   DunmereStubLive     descriptors or converters open now
#pragma once

#include <cstdint>

extern "C" {
const char* DunmereStubLog();
void DunmereStubReset();
void DunmereStubRefuse(const char* name);
void DunmereStubFailCall(const char* function, int32_t nth, int32_t error);
int32_t DunmereStubCalls();
int32_t DunmereStubLive();
}

namespace DunmereStub {

// Counts a call of a stood-in function.
void CountCall();
// True when an open of these names must fail because one of them is refused.
bool IsRefused(const char* to, const char* from = nullptr);
// Logs an open (from is null for the libraries that open one name).
void LogOpen(const char* to, const char* from, bool failed);
// The error that this call of function must report, 0 when it goes as usual.
int32_t TakeFailure(const char* function);
void AddLive(int32_t delta);

} // namespace DunmereStub
