// The exception family's out-of-line parts and the message builder.
#include "runtime/exceptions.h"

#include "platform/syserror.h"

#include <algorithm>
#include <string_view>
#include <vector>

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

namespace {

// One detail line of a message: "  <key, padded> = <value>".
struct DETAIL {
    std::u16string_view key; // without its padding
    std::u16string_view value;
};

// The message's detail lines in their order; other lines (the head, "@ " lines) are left out.
std::vector<DETAIL> Details(const wstringEx& message) {
    std::vector<DETAIL> details;
    std::u16string_view rest(message.data(), message.size());
    while (!rest.empty()) {
        const size_t end = std::min(rest.find(u'\n'), rest.size());
        const std::u16string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const size_t equals = line.find(u" = ");
        if (!line.starts_with(u"  ") || equals == std::u16string_view::npos) continue;
        std::u16string_view key = line.substr(2, equals - 2);
        while (!key.empty() && key.back() == u' ')
            key.remove_suffix(1);
        details.push_back(DETAIL{key, line.substr(equals + 3)});
    }
    return details;
}

// A decimal number and nothing else; false for an empty text or one past 32 bits.
bool ParseNumber(std::u16string_view text, uint32_t& number) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + uint32_t(c - u'0');
    }
    if (value > UINT32_MAX) return false;
    number = uint32_t(value);
    return true;
}

} // namespace

wstringEx FindDetail(const wstringEx& message, const wstringEx& name) {
    const std::u16string_view wanted(name.data(), name.size());
    for (const DETAIL& detail : Details(message))
        if (detail.key == wanted)
            return wstringEx(detail.value.data(), uint32_t(detail.value.size()));
    return wstringEx();
}

uint32_t FindSysError(const wstringEx& message) {
    const std::vector<DETAIL> details = Details(message);
    for (size_t i = details.size(); i-- > 1;) {
        uint32_t error = 0;
        if (!ParseNumber(details[i - 1].value, error)) continue;
        const wstringEx text = GetSysErrorText(error);
        if (details[i].value == std::u16string_view(text.data(), text.size())) return error;
    }
    return 0;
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
