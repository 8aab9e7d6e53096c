// Wine's registry files read into a tree of keys and values: the text that a Wine prefix keeps
// in system.reg and user.reg.
//
// The file is UTF-8 text, one entry a line:
//   WINE REGISTRY Version 2                    the first line; a file without it holds nothing
//   ;; a comment
//   #arch=win64                                an option of the file (before the first key)
//   [Software\\Wine\\Sub] 1700000000           a key, its path relative to the hive's root, and
//   #time=1d9f...                              an option of the key, ignored
//   "name"="text"  @="default"                 values of the key above them
// Values are "text" (REG_SZ), str(2):"..." and str(7):"..." (REG_EXPAND_SZ, REG_MULTI_SZ),
// dword:XXXXXXXX, hex:aa,bb (REG_BINARY) and hex(N):aa,bb (type N, in hexadecimal), hexadecimal
// data going on after a line that ends in "\". Quoted texts take the escapes \\ \" \a \b \e
// \f \n \r \t \v, \x with up to 4 hexadecimal digits and up to 3 octal digits, each giving one
// UTF-16 unit; a backslash before any other character stands for that character.
//
// Strings are stored as the registry returns them: UTF-16LE with their terminating NUL. Names
// of keys and values compare without regard to case. Malformed lines are skipped (values after
// a malformed key line with it), no key lies deeper than kMaxRegKeyDepth, and a file holds no
// more than kMaxRegFileKeys keys and kMaxRegFileValues values. A value whose data would take
// more than kMaxRegValueSize bytes is skipped as malformed, decoded no further than that, and
// a line longer than kMaxRegFileLine is skipped unread: a file read piece by piece costs a
// line at a time besides the keys and values kept, whatever a damaged file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Dunmere::Platform {

// As deep as the system lets keys nest.
inline constexpr uint32_t kMaxRegKeyDepth = 512;

// The most keys and values one file may hold, many times what a large prefix holds: a line
// would otherwise cost a hundred times its length in memory, so a damaged file of a few
// hundred megabytes could take more than the machine has. Keys and values past them are
// skipped.
inline constexpr size_t kMaxRegFileKeys = size_t(1) << 20;
inline constexpr size_t kMaxRegFileValues = size_t(1) << 21;

// The most data a value may hold: a text of 32,767 units and its terminator, the longest path
// the system takes. A game folder or a shell folder is far shorter.
inline constexpr size_t kMaxRegValueSize = 65536;
// The longest line read: such a value, and its name, written with the widest escapes.
inline constexpr size_t kMaxRegFileLine = size_t(1) << 20;

// The form under which names compare: the simple lower case of the Latin, Greek and Cyrillic
// letters (and their full-width forms); other units stand for themselves.
std::u16string FoldRegName(std::u16string_view name);

struct REG_FILE_VALUE {
    std::u16string name; // as spelled; empty for the key's default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct REG_FILE_KEY {
    std::u16string name; // as spelled
    std::map<std::u16string, REG_FILE_VALUE> values;            // by folded name
    std::map<std::u16string, std::unique_ptr<REG_FILE_KEY>> subkeys; // by folded name

    // The subkey or value of that name (any case); null when there is none.
    const REG_FILE_KEY* FindSubkey(std::u16string_view name) const;
    const REG_FILE_VALUE* FindValue(std::u16string_view name) const;
    // The subkey of that name, added when missing.
    REG_FILE_KEY& AddSubkey(std::u16string_view name);
    // Sets a value, replacing the one of the same name.
    void SetValue(REG_FILE_VALUE value);
};

struct REG_FILE {
    REG_FILE_KEY root; // the hive's root: the key every path is relative to
    bool win64 = false; // "#arch=win64": the prefix is a 64-bit one
};

// The parts of a key path as callers pass it ("Software\Wine\"): false for a path that starts
// with "\", has an empty part inside, or is deeper than kMaxRegKeyDepth. A trailing "\" is
// allowed, and the empty path has no parts (the key itself).
bool SplitRegPath(std::u16string_view path, std::vector<std::u16string_view>& parts);

// Reads text into file, which starts empty, keeping at most maxKeys keys (the root not
// counted) and maxValues values. False, with file empty, when the first line is not the
// header.
bool ParseRegFile(std::string_view text, REG_FILE& file, size_t maxKeys = kMaxRegFileKeys,
                  size_t maxValues = kMaxRegFileValues);
// Gives up to n bytes of a file at buffer and returns how many; 0 at its end.
using RegFileReader = std::function<size_t(char* buffer, size_t n)>;
// The same, reading the file piece by piece.
bool ParseRegFile(const RegFileReader& read, REG_FILE& file, size_t maxKeys = kMaxRegFileKeys,
                  size_t maxValues = kMaxRegFileValues);

} // namespace Dunmere::Platform
