// A libicuuc.so.44: the entry points of an ICU release before 49, named with one "_" per
// version digit, forwarding to the ICU this program was built with. Without u_errorName_4_4
// when DUNMERE_STUB_WITHOUT_ERROR_NAME is defined, as a library that lacks an entry point.
//
// A failure armed for a conversion is reported after the conversion was made all the same.
#include "runtime/tests/stubs/stub_control.h"

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

using namespace DunmereStub;

extern "C" {

UConverter* ucnv_open_4_4(const char* name, UErrorCode* error) {
    CountCall();
    int32_t failure = IsRefused(name) ? U_FILE_ACCESS_ERROR : TakeFailure("ucnv_open_4_4");
    LogOpen(name, nullptr, failure != 0);
    if (failure) {
        *error = UErrorCode(failure);
        return nullptr;
    }
    UConverter* converter = ucnv_open(name, error);
    if (converter) AddLive(1);
    return converter;
}

int32_t ucnv_toUChars_4_4(UConverter* converter, UChar* dest, int32_t capacity, const char* src,
                          int32_t length, UErrorCode* error) {
    CountCall();
    int32_t n = ucnv_toUChars(converter, dest, capacity, src, length, error);
    if (int32_t failure = TakeFailure("ucnv_toUChars_4_4")) *error = UErrorCode(failure);
    return n;
}

int32_t ucnv_fromUChars_4_4(UConverter* converter, char* dest, int32_t capacity, const UChar* src,
                            int32_t length, UErrorCode* error) {
    CountCall();
    int32_t n = ucnv_fromUChars(converter, dest, capacity, src, length, error);
    if (int32_t failure = TakeFailure("ucnv_fromUChars_4_4")) *error = UErrorCode(failure);
    return n;
}

void ucnv_close_4_4(UConverter* converter) {
    CountCall();
    if (converter) AddLive(-1);
    ucnv_close(converter);
}

#ifndef DUNMERE_STUB_WITHOUT_ERROR_NAME
const char* u_errorName_4_4(UErrorCode error) {
    CountCall();
    return u_errorName(error);
}
#endif

} // extern "C"
