// Read access to the Windows registry, for the registry service: the hives of the Wine prefix
// the user runs the game in.
//
// HKEY_LOCAL_MACHINE is the prefix's system.reg, HKEY_CURRENT_USER its user.reg (the format is
// in platform/winregfile.h); the prefix is $WINEPREFIX, else ~/.wine. A missing prefix or file
// is an empty hive. A hive is read when its root is opened first and again whenever the
// prefix, or the file's size or modification time, has changed since; an open key keeps the
// hive it was opened in.
//
// The program is a 32-bit Windows program in spirit: in a 64-bit prefix, HKEY_LOCAL_MACHINE
// "Software\..." is looked up under "Software\Wow6432Node\..." first, then as written, unless
// the access asks for KEY_WOW64_64KEY.
//
// HKEY_CURRENT_USER "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" exists
// in every hive and answers "Desktop" (the XDG desktop folder) and "Start Menu"
// ($XDG_DATA_HOME/applications) as native Linux paths, whatever the hive holds: shortcuts
// made there start this Linux program.
//
// Nothing is ever written: creating a key opens it when it exists. The calls return 0 or the
// error number: ENOENT a missing key or value, EACCES access refused (or a key that cannot be
// created), EBADF an unknown key handle, EINVAL a malformed path or argument, ENOBUFS a
// buffer too small. They honour the test hook IMPL::FailCallsAfter of platform/syserror.h (a
// key is closed even then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Dunmere::Platform {

// An open key; the null value is no key.
enum class HKEY : uintptr_t {};

inline constexpr HKEY HKEY_CURRENT_USER = HKEY(0x80000001);
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY(0x80000002);

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2; // with %NAME% references
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4; // little-endian
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_RESOURCE_LIST = 8;
inline constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr uint32_t REG_QWORD = 11;

// Access rights of a key.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x0100; // the 64-bit view: no Wow6432Node
inline constexpr uint32_t KEY_WOW64_32KEY = 0x0200; // the 32-bit view, the default here
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_EXECUTE = 0x20019;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Options of a key being created; accepted and ignored, as nothing is written.
inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr uint32_t REG_OPTION_VOLATILE = 1;

// What creating a key did.
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Defined where handles are inherited; the registry takes it and ignores it.
struct SECURITY_ATTRIBUTES;

// Opens the key at subKey (parts separated by "\", any case; empty for key itself) below key,
// an open key or a root. options are ignored.
uint32_t OpenRegKey(HKEY key, std::u16string_view subKey, uint32_t options, uint32_t access,
                    HKEY& result);

// The same, for callers that would create a missing key: here that fails with EACCES.
// disposition, when given, receives REG_OPENED_EXISTING_KEY.
uint32_t CreateRegKey(HKEY key, std::u16string_view subKey, uint32_t options, uint32_t access,
                      const SECURITY_ATTRIBUTES* security, HKEY& result, uint32_t* disposition);

// The value name of key (empty: the default value): its type and its size in bytes, each when
// asked, and its data into data, when given, of *size bytes. A data too small fails with
// ENOBUFS and *size set to the size needed; data without size fails with EINVAL.
uint32_t QueryRegValue(HKEY key, std::u16string_view name, uint32_t* type, uint8_t* data,
                       uint32_t* size);

// Closes an open key; closing a root does nothing.
uint32_t CloseRegKey(HKEY key);

namespace IMPL {

// For tests: the hive of root becomes the registry file text, in place of the prefix's file,
// until ResetTestHives.
void SetTestHive(HKEY root, std::string_view text);
// For tests: opening the key at path below root, as the hive stores it (after the look-up
// under Wow6432Node), fails with EACCES while the key exists.
void DenyTestKey(HKEY root, std::u16string_view path);
// The hives are the prefix's files again and nothing is refused.
void ResetTestHives();
// The keys open now, roots not counted.
size_t CountOpenKeys();

} // namespace IMPL

} // namespace Dunmere::Platform
