// The failure sites of the ISXF writer and reader.
#include "system/isxf.h"

namespace Dunmere {

void CISXFBasic::_RaiseOverflow(uint32_t n, int64_t remainder) {
    _bound = 0; // every later item fails too
    CExpMessage message(u"CISXFBasic::_CheckBound - buffer overflow");
    message.Detail(u"  expected size = ", n);
    message.Detail(u"  check bound   = ", wstringEx().AppendInt64(remainder));
    throw isxfExp(2, message.Text());
}

void CISXFBasic::_RaiseShortInput(uint32_t wanted, uint32_t got) {
    _RaiseOverflow(wanted, int64_t(got) - int64_t(wanted));
}

void CISXFBasic::_RaiseWrongType(uint8_t expected, uint8_t real) {
    CExpMessage message(u"CISXFReader::_GetAndVerifyType - wrong data type");
    message.Detail(u"  expected = ", uint32_t(expected));
    message.Detail(u"  real     = ", uint32_t(real));
    throw isxfExp(1, message.Text());
}

void CISXFBasic::_RaiseVoid(const char16_t* message) {
    throw isxfExp(1, wstringEx::FromLiteral(message));
}

} // namespace Dunmere
