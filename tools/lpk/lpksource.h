// The readable source of a language pack (".lpt") and its parser, the first half of the
// compiler kovrane-lpk (the second, tools/lpk/lpkwriter.h, encodes and lays out the pack).
//
// A source is UTF-8 text, read line by line:
//   # comment                  blank lines and comment lines are ignored
//   [header]                   the header section, at most once
//   [record 120100]            a record with a decimal id 1..4294967295, unique in the file
//   name = "text"              a field; a line holding only "more" right after a string
//          "more"              value appends to it (no separator in between)
//   PackageVersion = 0x19C0099C  numbers (the two version fields): decimal, 0x hex or a
//                              dotted a.b.c.d (5, 5, 11 and 11 bits)
// Strings know the escapes \\ \" \n \r \t and \uXXXX (a surrogate pair as two escapes); a raw
// control character, another backslash sequence or a missing closing quote is an error. A "#"
// after a complete value starts a trailing comment.
//
// Header names are those of the format's fields 1..14 (kLpkHeaderNames); each may come once.
// Record names: key (once, required), label, description, help, wildcard (repeatable: the
// lines give items 0, 1, 2, ... in their order) and extra (at most once).
//
// The parser never stops at the first error: it reports each one it finds in a pass over the
// file as "<file>:<line>: <message>", up to kMaxLptErrors, and keeps what it could read.
#pragma once

#include "runtime/strings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Dunmere::Tools {

// The header fields of the format, by id; the two number fields are ids 1 and 12.
inline constexpr uint8_t kLpkHeaderFieldCount = 14;
inline constexpr uint8_t kLpkPackageVersion = 1;
inline constexpr uint8_t kLpkCodePages = 2;
inline constexpr uint8_t kLpkEncoding = 6;
inline constexpr uint8_t kLpkApplicationVersion = 12;
// The source names of the fields, by id (0 is no field).
// clang-format off
inline constexpr const char* kLpkHeaderNames[kLpkHeaderFieldCount + 1] = {
    "",
    "PackageVersion", "CodePages", "NativeName", "EnglishName", "Locales", "Encoding",
    "SecondEncoding", "Direction", "Translator", "TranslatorContact", "ApplicationName",
    "ApplicationVersion", "Reserved13", "Reserved14"};
// clang-format on
inline constexpr bool IsLpkNumberField(uint8_t id) {
    return id == kLpkPackageVersion || id == kLpkApplicationVersion;
}

// Errors past this count are not listed; the last line says so.
inline constexpr uint32_t kMaxLptErrors = 100;

// The errors of one source file, each kept with its line and given out as
// "<file>:<line>: <message>", in line order.
class CLptErrors {
public:
    explicit CLptErrors(std::string fileName)
        : _fileName(std::move(fileName)) {}

    void Add(uint32_t line, const std::string& message);
    bool empty() const noexcept { return _errors.empty(); }
    // True once the cap is reached: further errors are dropped.
    bool IsFull() const noexcept { return _errors.size() > kMaxLptErrors; }
    std::vector<std::string> Lines() const;

private:
    struct ENTRY {
        uint32_t line;
        std::string message;
    };
    std::string _fileName;
    std::vector<ENTRY> _errors;
};

// A text value in UTF-16 and the line its value starts on.
struct LPT_TEXT {
    wstringEx text;
    uint32_t line = 0;
};

struct LPT_HEADER_FIELD {
    uint32_t line = 0;   // 0: absent
    uint32_t number = 0; // fields 1 and 12
    wstringEx text;      // the others
    bool IsPresent() const noexcept { return line != 0; }
};

struct LPT_RECORD {
    uint32_t id = 0;
    uint32_t line = 0; // of its [record N]
    LPT_TEXT key;      // line 0: absent
    // Item 0 first, as written.
    std::vector<LPT_TEXT> labels;
    std::vector<LPT_TEXT> descriptions;
    std::vector<LPT_TEXT> helpTexts;
    std::vector<LPT_TEXT> wildcards;
    LPT_TEXT extra; // line 0: absent
};

struct LPT_SOURCE {
    LPT_HEADER_FIELD header[kLpkHeaderFieldCount + 1]; // by field id; [0] unused
    std::vector<LPT_RECORD> records;                   // in source order
    uint32_t lineCount = 0;
};

// Parses the bytes of a source file. Errors go to errors; what was read is returned either
// way, so a later pass can report its own errors too.
LPT_SOURCE ParseLptSource(std::string_view text, CLptErrors& errors);

// The UTF-8 form of a text, for messages.
std::string LptUtf8(const wstringEx& text);

} // namespace Dunmere::Tools
