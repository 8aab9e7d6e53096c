// Character classes of UTF-16 units, the simple lower-case mapping behind every
// case-insensitive operation on wide text, a counted integer parser with automatic
// base detection, and wildcard matching with caller-chosen wildcard units.
//
// Everything here works on raw pointers and counts, so the string types can build
// on it without this file knowing them.
#pragma once

#include <cstdint>

namespace Dunmere {

// General categories of a UTF-16 unit, as GetCharCategory numbers them.
enum CharCategory : int {
    CHARCAT_CN = 0, // unassigned
    CHARCAT_LU,     // upper-case letter
    CHARCAT_LL,     // lower-case letter
    CHARCAT_LT,     // title-case letter
    CHARCAT_LM,     // modifier letter
    CHARCAT_LO,     // other letter
    CHARCAT_MN,     // non-spacing mark
    CHARCAT_ME,     // enclosing mark
    CHARCAT_MC,     // spacing combining mark
    CHARCAT_ND,     // decimal digit
    CHARCAT_NL,     // letter number
    CHARCAT_NO,     // other number
    CHARCAT_ZS,     // space separator
    CHARCAT_ZL,     // line separator
    CHARCAT_ZP,     // paragraph separator
    CHARCAT_CC,     // control
    CHARCAT_CF,     // format
    CHARCAT_CO,     // private use
    CHARCAT_CS,     // surrogate
    CHARCAT_PC,     // connector punctuation
    CHARCAT_PD,     // dash punctuation
    CHARCAT_PS,     // open punctuation
    CHARCAT_PE,     // close punctuation
    CHARCAT_PI,     // initial quote
    CHARCAT_PF,     // final quote
    CHARCAT_PO,     // other punctuation
    CHARCAT_SM,     // math symbol
    CHARCAT_SC,     // currency symbol
    CHARCAT_SK,     // modifier symbol
    CHARCAT_SO,     // other symbol
};

// The general category (CharCategory, 0..29) of one 16-bit unit; a surrogate unit
// is CHARCAT_CS.
int GetCharCategory(char16_t u);

// Spacing combining marks, the three separators and controls (U+0000, TAB, LF and
// CR included).
bool IsBlankChar(char16_t u);

// All punctuation and symbols (CHARCAT_PC to CHARCAT_SO).
bool IsPunctSymbolChar(char16_t u);

// Ideographs, kana, hangul and the other scripts drawn at double width.
bool IsCjkWideChar(uint32_t codePoint);

// The simple lower-case mapping of a unit; a unit without a lower-case form maps to
// itself.
char16_t ToLowerChar(char16_t u);

// The unit as the case-insensitive comparisons of wide text fold it: A-Z to a-z, other units
// above U+007F by their lower-case mapping. Two texts compare equal without regard to case
// exactly when their folded units are equal.
inline char16_t FoldCaseChar(char16_t u) {
    if (u < 0x80) return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    return ToLowerChar(u);
}

// Flag bits of StrToInteger. The caller gives only STRTOINT_UNSIGNED; the others
// record the parser's progress and are ignored on input.
enum StrToIntegerFlags : int32_t {
    STRTOINT_UNSIGNED = 1, // the result is read as the bits of a uint32_t
    STRTOINT_MINUS = 2,    // a minus sign was read
    STRTOINT_OVERFLOW = 4, // the digits exceeded 32 bits
    STRTOINT_DIGITS = 8,   // at least one digit was read
};

// Parses an integer from the first n units of text: leading blanks, one optional
// sign, then digits of base 2..36, or base -1 to detect it from a "0", "0b", "0x",
// "b" or "x" prefix (otherwise decimal). Sets errno to ERANGE when the value does not
// fit, and returns the nearest limit then; errno is left alone otherwise. When
// consumed is not null it receives the index of the first unit not taken.
int32_t StrToInteger(const char16_t* text, uint32_t n, int32_t base, int32_t flags,
                     uint32_t* consumed);
// The same on bytes; the blanks are 0x00, TAB, LF, VT, CR and the space.
int32_t StrToInteger(const char* text, uint32_t n, int32_t base, int32_t flags, uint32_t* consumed);

// Matches the whole text against the whole pattern, where anyOne stands for any one
// unit and anyRun for any run of units, the empty run included. Text and pattern end
// at their first 0 unit or at their length, whichever comes first.
bool MatchWildCard(const char16_t* text, uint32_t textLen, const char16_t* pattern,
                   uint32_t patternLen, char16_t anyOne, char16_t anyRun);
// The same comparing the lower-case mappings of text and pattern units; the wildcard
// units are recognised as given, unmapped.
bool MatchWildCardNoCase(const char16_t* text, uint32_t textLen, const char16_t* pattern,
                         uint32_t patternLen, char16_t anyOne, char16_t anyRun);

} // namespace Dunmere
