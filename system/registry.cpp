#include "system/registry.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>

namespace Dunmere {

namespace {

// A name as the system sees it: up to its first NUL.
std::u16string_view View(const wstringEx& s) {
    std::u16string_view view(s.data(), s.size());
    return view.substr(0, view.find(u'\0'));
}

// The system lines: the error number in signed decimal, then its text.
CExpMessage& AddSysError(CExpMessage& message, uint32_t error) {
    message.Detail(u"  sys err num  = ", int32_t(error));
    return message.Detail(u"  sys err desc = ", GetSysErrorText(error));
}

[[noreturn]] void ThrowKeyError(int32_t code, const char16_t* head, const wstringEx& subKey,
                                uint32_t error) {
    CExpMessage message(head);
    message.Detail(u"  sub key      = ", subKey);
    throw regExp(code, AddSysError(message, error).Text());
}

[[noreturn]] void ThrowValueError(const wstringEx& name, uint32_t error) {
    CExpMessage message(u"CRegistry::ReadRawValue - failed get value");
    message.Detail(u"  value name   = ", name);
    throw regExp(11, AddSysError(message, error).Text());
}

// data becomes a private buffer of exactly size bytes, grown with zero bytes.
void SizeBuffer(byteEx& data, uint32_t size) {
    uint32_t old = data.size();
    data.reserve(size);
    if (size > old) std::memset(data.writable() + old, 0, size - old);
    data.set_size(size);
}

} // namespace

// A constructor that fails frees the cell itself, as no destructor will run.
CRegistry::CRegistry(HKEY root, const wstringEx& subKey, uint32_t access) {
    try {
        ReBind(root, subKey, access);
    } catch (...) {
        _Unshare();
        throw;
    }
}

CRegistry::CRegistry(HKEY root, const wstringEx& subKey, uint32_t access, uint32_t options,
                     const SECURITY_ATTRIBUTES* security) {
    try {
        ReBindNewKey(root, subKey, access, options, security);
    } catch (...) {
        _Unshare();
        throw;
    }
}

CRegistry::CRegistry(const CRegistry& other) noexcept
    : _cell(other._cell)
    , _count(other._count)
    , _access(other._access) {
    if (_count) _count->fetch_add(1, std::memory_order_relaxed);
}

CRegistry& CRegistry::operator=(const CRegistry& other) {
    if (_cell == other._cell) {
        _access = other._access;
        return *this;
    }
    HKEY* cell = other._cell;
    std::atomic<int32_t>* count = other._count;
    uint32_t access = other._access;
    if (count) count->fetch_add(1, std::memory_order_relaxed);
    // The share of other is taken even when closing our old key fails.
    try {
        _Unshare();
    } catch (...) {
        _cell = cell, _count = count, _access = access;
        throw;
    }
    _cell = cell, _count = count, _access = access;
    return *this;
}

CRegistry::~CRegistry() noexcept(false) {
    _Unshare();
}

void CRegistry::_NewCell(uint32_t access) {
    _Unshare();
    _access = 0;
    HKEY* cell = new HKEY{};
    try {
        _count = new std::atomic<int32_t>(1);
    } catch (...) {
        delete cell;
        throw;
    }
    _cell = cell;
    _access = access;
}

void CRegistry::ReBind(HKEY root, const wstringEx& subKey, uint32_t access) {
    _NewCell(access);
    uint32_t error = Platform::OpenRegKey(root, View(subKey), 0, access, *_cell);
    if (error != 0)
        ThrowKeyError(4, u"CRegistry::ReBind - failed open reg key", subKey, error);
}

void CRegistry::ReBindNewKey(HKEY root, const wstringEx& subKey, uint32_t access, uint32_t options,
                             const SECURITY_ATTRIBUTES* security) {
    _NewCell(access);
    uint32_t error =
        Platform::CreateRegKey(root, View(subKey), options, access, security, *_cell, nullptr);
    if (error != 0)
        ThrowKeyError(6, u"CRegistry::ReBindNewKey - failed create or open reg key", subKey, error);
}

bool CRegistry::IsSubkeyExist(const wstringEx& subKey) {
    HKEY key{};
    uint32_t error = Platform::OpenRegKey(_Key(), View(subKey), 0, KEY_READ, key);
    // A key that exists but may not be read still exists.
    if (error != 0) return error == EACCES || error == EPERM;
    error = Platform::CloseRegKey(key);
    if (error != 0) {
        CExpMessage message(u"CRegistry::IsSubkeyExist - failed close reg key");
        message.Detail(u"  subkey name  = ", subKey);
        throw regExp(7, AddSysError(message, error).Text());
    }
    return true;
}

CRegistry CRegistry::ObtainSubkey(const wstringEx& subKey, uint32_t access, uint32_t options,
                                  const SECURITY_ATTRIBUTES* security) {
    if (!IsSubkeyExist(subKey)) {
        CExpMessage message(u"CRegistry::ObtainSubkey - can not find specified subkey");
        throw regExp(19, message.Detail(u"  subkey = ", subKey).Text());
    }
    return CRegistry(_Key(), subKey, access, options, security);
}

bool CRegistry::IsValueExist(const wstringEx& name) {
    uint32_t type = REG_NONE;
    return Platform::QueryRegValue(_Key(), View(name), &type, nullptr, nullptr) == 0 &&
           type != REG_NONE;
}

void CRegistry::ReadRawValue(const wstringEx& name, byteEx& data, uint32_t& type) {
    uint32_t size = 0;
    uint32_t error = Platform::QueryRegValue(_Key(), View(name), &type, nullptr, &size);
    if (error != 0) ThrowValueError(name, error);
    SizeBuffer(data, size);
    error = Platform::QueryRegValue(_Key(), View(name), nullptr, data.writable(), &size);
    if (error != 0) ThrowValueError(name, error);
    data.set_size(size);
}

void CRegistry::ReadValue(const wstringEx& name, wstringEx& text, bool expand) {
    byteEx raw;
    uint32_t type = REG_NONE;
    ReadRawValue(name, raw, type);
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        CExpMessage message(u"CRegistry::ReadValue - value type missmatch");
        message.Detail(u"  expect type  = ", u"T_STRING or T_EXP_STR"_wx);
        throw regExp(11, message.Detail(u"  value's type = ", int32_t(type)).Text());
    }
    // The text ends at its first NUL: that is the terminator when the value has one, and a
    // value stored without it keeps its last character.
    wstringEx units = raw.AsWide();
    uint32_t end = units.find(u'\0');
    wstringEx value(units, 0, end);
    if (expand && type == REG_EXPAND_SZ) value = ExpandSysEnvStrings(value);
    text = value;
}

void CRegistry::_Release(HKEY* cell) {
    uint32_t error = *cell != HKEY{} ? Platform::CloseRegKey(*cell) : 0;
    delete cell;
    if (error == 0 || std::uncaught_exceptions() != 0) return;
    CExpMessage message(u"CRegistry::__Release - failed close registry key");
    throw regExp(7, AddSysError(message, error).Text());
}

void CRegistry::_Unshare() {
    HKEY* cell = _cell;
    std::atomic<int32_t>* count = _count;
    _cell = nullptr;
    _count = nullptr;
    if (!count || count->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete count;
    if (std::uncaught_exceptions() == 0) {
        _Release(cell);
        return;
    }
    try {
        _Release(cell);
    } catch (...) {
        // another exception is already on its way
    }
}

} // namespace Dunmere
