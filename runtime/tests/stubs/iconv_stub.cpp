// A libiconv.so.2 that forwards to the C library's iconv. Built twice: exporting libiconv's own
// names (libiconv_open, libiconv, libiconv_close) when DUNMERE_STUB_LIBICONV_NAMES is defined,
// else only the standard ones, as some builds of the library do.
#include "runtime/tests/stubs/stub_control.h"

#include "platform/dynlib.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef DUNMERE_STUB_LIBICONV_NAMES
#define DUNMERE_STUB_OPEN libiconv_open
#define DUNMERE_STUB_CONVERT libiconv
#define DUNMERE_STUB_CLOSE libiconv_close
#else
#define DUNMERE_STUB_OPEN iconv_open
#define DUNMERE_STUB_CONVERT iconv
#define DUNMERE_STUB_CLOSE iconv_close
#endif
#define DUNMERE_STUB_TEXT(name) DUNMERE_STUB_TEXT2(name)
#define DUNMERE_STUB_TEXT2(name) #name

using namespace DunmereStub;

namespace {

void* const kFailed = reinterpret_cast<void*>(intptr_t(-1));

// The C library's own functions, looked up in it by name: this file defines the same names.
struct C_ICONV {
    void* (*open)(const char* to, const char* from);
    size_t (*convert)(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
    int (*close)(void* cd);
};

const C_ICONV& Real() {
    static const C_ICONV real = [] {
        using namespace Dunmere::Platform;
        MODULE* libc = LoadLibrary("libc.so.6");
        return C_ICONV{
            reinterpret_cast<decltype(C_ICONV::open)>(GetProcAddress(libc, "iconv_open")),
            reinterpret_cast<decltype(C_ICONV::convert)>(GetProcAddress(libc, "iconv")),
            reinterpret_cast<decltype(C_ICONV::close)>(GetProcAddress(libc, "iconv_close"))};
    }();
    return real;
}

} // namespace

extern "C" {

void* DUNMERE_STUB_OPEN(const char* to, const char* from) {
    CountCall();
    int32_t error =
        IsRefused(to, from) ? EINVAL : TakeFailure(DUNMERE_STUB_TEXT(DUNMERE_STUB_OPEN));
    LogOpen(to, from, error != 0);
    if (error) {
        errno = error;
        return kFailed;
    }
    void* cd = Real().open(to, from);
    if (cd != kFailed) AddLive(1);
    return cd;
}

size_t DUNMERE_STUB_CONVERT(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    CountCall();
    return Real().convert(cd, in, inLeft, out, outLeft);
}

// A failure is reported after the descriptor was closed all the same.
int DUNMERE_STUB_CLOSE(void* cd) {
    CountCall();
    int r = Real().close(cd);
    if (r == 0) AddLive(-1);
    if (int32_t error = TakeFailure(DUNMERE_STUB_TEXT(DUNMERE_STUB_CLOSE))) {
        errno = error;
        return -1;
    }
    return r;
}

} // extern "C"
