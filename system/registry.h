// CRegistry, the library's read access to the Windows registry (platform/winreg.h: the hives
// of the Wine prefix): a handle to one open key, shared by the object's copies, with which the
// caller tests for subkeys and values, opens subkeys and reads values as raw bytes or text.
// The last copy closes the key.
//
// Failures raise regExp with these codes: 4 key not opened, 6 key not created or opened,
// 7 key not closed, 11 value not read (or not a text), 19 subkey missing. The system lines of
// a message give the error number ("  sys err num  = ") and its text ("  sys err desc = "). A
// missing value is code 11 with ENOENT; IsValueExist answers quietly.
#pragma once

#include "runtime/strings.h"

#include "platform/winreg.h"

#include <atomic>
#include <cstdint>

namespace Dunmere {

using Platform::HKEY;
using Platform::SECURITY_ATTRIBUTES;

inline constexpr HKEY HKEY_CURRENT_USER = Platform::HKEY_CURRENT_USER;
inline constexpr HKEY HKEY_LOCAL_MACHINE = Platform::HKEY_LOCAL_MACHINE;

inline constexpr uint32_t REG_NONE = Platform::REG_NONE;
inline constexpr uint32_t REG_SZ = Platform::REG_SZ;
inline constexpr uint32_t REG_EXPAND_SZ = Platform::REG_EXPAND_SZ;
inline constexpr uint32_t REG_BINARY = Platform::REG_BINARY;
inline constexpr uint32_t REG_DWORD = Platform::REG_DWORD;
inline constexpr uint32_t REG_MULTI_SZ = Platform::REG_MULTI_SZ;
inline constexpr uint32_t REG_QWORD = Platform::REG_QWORD;

inline constexpr uint32_t KEY_QUERY_VALUE = Platform::KEY_QUERY_VALUE;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = Platform::KEY_ENUMERATE_SUB_KEYS;
inline constexpr uint32_t KEY_WOW64_64KEY = Platform::KEY_WOW64_64KEY;
inline constexpr uint32_t KEY_WOW64_32KEY = Platform::KEY_WOW64_32KEY;
inline constexpr uint32_t KEY_READ = Platform::KEY_READ;
inline constexpr uint32_t KEY_WRITE = Platform::KEY_WRITE;
inline constexpr uint32_t KEY_ALL_ACCESS = Platform::KEY_ALL_ACCESS;

inline constexpr uint32_t REG_OPTION_NON_VOLATILE = Platform::REG_OPTION_NON_VOLATILE;

class CRegistry {
public:
    // ReBind(root, subKey, access).
    CRegistry(HKEY root, const wstringEx& subKey, uint32_t access);
    // ReBindNewKey(root, subKey, access, options, security).
    CRegistry(HKEY root, const wstringEx& subKey, uint32_t access, uint32_t options,
              const SECURITY_ATTRIBUTES* security);
    // Copies share the open key.
    CRegistry(const CRegistry& other) noexcept;
    CRegistry& operator=(const CRegistry& other);
    // Drops this holder's share; the last one closes the key, raising regExp 7 on failure
    // unless another exception is unwinding.
    ~CRegistry() noexcept(false);

    // The handle refers to the existing key root\subKey (an empty subKey: root itself), in
    // place of the one it held. On failure (regExp 4) it holds no key, and every later call
    // reports the failure of the system it meets.
    void ReBind(HKEY root, const wstringEx& subKey, uint32_t access);
    // The same, for a key that would be created when missing; the registry here is read-only,
    // so a missing key fails too. regExp 6.
    void ReBindNewKey(HKEY root, const wstringEx& subKey, uint32_t access, uint32_t options,
                      const SECURITY_ATTRIBUTES* security);

    // True when the subkey exists, also when it may not be opened. regExp 7.
    bool IsSubkeyExist(const wstringEx& subKey);
    // A new handle on an existing subkey. regExp 19 when it is missing, 6 when it cannot be
    // opened.
    CRegistry ObtainSubkey(const wstringEx& subKey, uint32_t access, uint32_t options,
                           const SECURITY_ATTRIBUTES* security);

    // True when the value (empty name: the default value) exists with a type other than
    // REG_NONE.
    bool IsValueExist(const wstringEx& name);
    // The value's bytes, as the registry holds them, and its type. regExp 11.
    void ReadRawValue(const wstringEx& name, byteEx& data, uint32_t& type);
    // A REG_SZ or REG_EXPAND_SZ value as text: up to its first NUL (the terminator the registry
    // stores, when there is one), with references of a REG_EXPAND_SZ value expanded when
    // expand is set. regExp 11; text is unchanged on failure.
    void ReadValue(const wstringEx& name, wstringEx& text, bool expand);

    // Closes the cell's key and frees the cell. regExp 7, raised only when no other exception
    // is unwinding (the cell is freed either way).
    static void _Release(HKEY* cell);
    // Drops this holder's share and empties the object; the last holder releases the cell.
    void _Unshare();

private:
    HKEY _Key() const noexcept { return _cell ? *_cell : HKEY{}; }
    // A fresh cell without a key, shared by nobody else.
    void _NewCell(uint32_t access);

    HKEY* _cell = nullptr;
    std::atomic<int32_t>* _count = nullptr;
    uint32_t _access = 0; // the mask the key was opened with
};

} // namespace Dunmere
