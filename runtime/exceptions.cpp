// The exception family's out-of-line parts and the message builder.
#include "runtime/exceptions.h"

#include "platform/syserror.h"

namespace Dunmere {

dunmereExp::dunmereExp(int32_t code, const wstringEx& message)
    : _message(message)
    , _code(code) {
    _message.detach();
}

dunmereExp::~dunmereExp() = default;

vvolExp::vvolExp(int32_t code, const wstringEx& message, int32_t causeCode)
    : ioExp(code, message)
    , _causeCode(causeCode) {}

wstringEx GetSysErrorText(uint32_t error) {
    uint32_t saved = Platform::GetLastError();
    wstringEx text;
    text.AppendNarrow(Platform::GetErrorDescription(error)); // null appends nothing
    Platform::SetLastError(saved);
    return text;
}

CExpMessage::CExpMessage(const wstringEx& head)
    : _text(head) {}

wstringEx& CExpMessage::_NewLine(const char16_t* start) {
    _text.push_back(u'\n');
    return _text.append(start);
}

CExpMessage& CExpMessage::Detail(const char16_t* key, const wstringEx& value) {
    _NewLine(key).append(value);
    return *this;
}

CExpMessage& CExpMessage::Detail(const char16_t* key, int32_t value) {
    _NewLine(key).AppendInt(value);
    return *this;
}

CExpMessage& CExpMessage::Detail(const char16_t* key, uint32_t value) {
    _NewLine(key).AppendUInt(value);
    return *this;
}

CExpMessage& CExpMessage::SysError(const SYS_ERROR_KEYS& keys, uint32_t error) {
    wstringEx text = GetSysErrorText(error);
    Detail(keys.number, error);
    return Detail(keys.text, text);
}

CExpMessage& CExpMessage::Wrap(const dunmereExp& lower) {
    return Wrap(lower.GetMessage());
}

CExpMessage& CExpMessage::Wrap(const wstringEx& lower) {
    _NewLine(u"@ ").append(lower);
    return *this;
}

} // namespace Dunmere
