// Character classes, lower-case mapping, integer parsing and wildcard matching.
#include "runtime/charclass.h"

#include <cerrno>
#include <tcl.h>
#include <unicode/uchar.h>

namespace Dunmere {
namespace {

constexpr uint32_t UNIT_COUNT = 0x10000;

// ICU numbers the categories up to the surrogates as we do, then orders the
// punctuation and symbols Pd Ps Pe Pc Po Sm Sc Sk So Pi Pf.
constexpr uint8_t CATEGORY_FROM_ICU[U_CHAR_CATEGORY_COUNT] = {
    CHARCAT_CN, CHARCAT_LU, CHARCAT_LL, CHARCAT_LT, CHARCAT_LM, CHARCAT_LO, CHARCAT_MN, CHARCAT_ME,
    CHARCAT_MC, CHARCAT_ND, CHARCAT_NL, CHARCAT_NO, CHARCAT_ZS, CHARCAT_ZL, CHARCAT_ZP, CHARCAT_CC,
    CHARCAT_CF, CHARCAT_CO, CHARCAT_CS, CHARCAT_PD, CHARCAT_PS, CHARCAT_PE, CHARCAT_PC, CHARCAT_PO,
    CHARCAT_SM, CHARCAT_SC, CHARCAT_SK, CHARCAT_SO, CHARCAT_PI, CHARCAT_PF,
};

// Line breaking asks for the class of every unit, and the case-insensitive string
// operations map every unit; a once-built table answers with one load where ICU and Tcl
// would each take a call into the library and a multi-level lookup. The builders stay out
// of line so that the lookups inline down to the guard test and the load.
struct CategoryTable {
    uint8_t category[UNIT_COUNT];

    [[gnu::noinline, gnu::cold]] CategoryTable() {
        for (uint32_t u = 0; u < UNIT_COUNT; ++u) {
            const int icu = u_charType(static_cast<UChar32>(u));
            category[u] = icu >= 0 && icu < U_CHAR_CATEGORY_COUNT ? CATEGORY_FROM_ICU[icu]
                                                                  : uint8_t{CHARCAT_CN};
        }
        // These two keep their classes of older Unicode data: line breaking treats a soft
        // hyphen as a dash and a zero width space as a space.
        category[0x00AD] = CHARCAT_PD; // soft hyphen
        category[0x200B] = CHARCAT_ZS; // zero width space
    }
};

struct LowerTable {
    char16_t lower[UNIT_COUNT];

    [[gnu::noinline, gnu::cold]] LowerTable() {
        for (uint32_t u = 0; u < UNIT_COUNT; ++u) {
            const int l = Tcl_UniCharToLower(static_cast<int>(u));
            // A mapping out of the 16-bit range could not stand in one unit.
            lower[u] = l >= 0 && l < static_cast<int>(UNIT_COUNT) ? static_cast<char16_t>(l)
                                                                  : static_cast<char16_t>(u);
        }
    }
};

const CategoryTable& Categories() {
    static const CategoryTable table;
    return table;
}

const LowerTable& Lowers() {
    static const LowerTable table;
    return table;
}

// ---- integer parsing ----

uint32_t UnitCode(char16_t u) {
    return u;
}
uint32_t UnitCode(char c) {
    return static_cast<unsigned char>(c);
}

bool IsParseBlank(char16_t u) {
    return IsBlankChar(u);
}
bool IsParseBlank(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\v':
    case '\r':
    case ' ':
        return true;
    default:
        return false;
    }
}

uint32_t AsciiLower(uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// 36 for a unit that is a digit in no base.
uint32_t DigitValue(uint32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 36;
}

// Reads the base from a prefix at text[i] (i < n) and steps over the prefix.
template <class Unit>
int32_t DetectBase(const Unit* text, uint32_t n, uint32_t& i) {
    const uint32_t first = AsciiLower(UnitCode(text[i]));
    if (first == '0') {
        const uint32_t next = i + 1 < n ? AsciiLower(UnitCode(text[i + 1])) : 0;
        if (next == 'b' || next == 'x') {
            i += 2;
            return next == 'b' ? 2 : 16;
        }
        i += 1;
        return 8;
    }
    if (first == 'b' || first == 'x') {
        i += 1;
        return first == 'b' ? 2 : 16;
    }
    return 10;
}

int32_t IntegerResult(uint32_t value, int32_t flags) {
    if (!(flags & STRTOINT_DIGITS)) return 0;
    const bool minus = flags & STRTOINT_MINUS;
    const bool isUnsigned = flags & STRTOINT_UNSIGNED;
    if ((flags & STRTOINT_OVERFLOW) || (minus && value > 0x80000000u) ||
        (!minus && !isUnsigned && value > 0x7FFFFFFFu)) {
        errno = ERANGE;
        return static_cast<int32_t>(minus ? 0x80000000u : isUnsigned ? 0xFFFFFFFFu : 0x7FFFFFFFu);
    }
    return static_cast<int32_t>(minus ? 0u - value : value);
}

template <class Unit>
int32_t ParseInteger(const Unit* text, uint32_t n, int32_t base, int32_t flags,
                     uint32_t* consumed) {
    if (consumed) *consumed = 0;
    flags &= STRTOINT_UNSIGNED;
    uint32_t i = 0;
    while (i < n && IsParseBlank(text[i]))
        ++i;
    if (i == n) return 0;
    if (text[i] == Unit('-') || text[i] == Unit('+')) {
        if (text[i] == Unit('-')) flags |= STRTOINT_MINUS;
        if (++i == n) return 0;
    }
    if (base == -1) {
        base = DetectBase(text, n, i);
        if (i == n) return 0;
    } else if (base < 2 || base > 36) {
        return 0;
    }

    const uint32_t ubase = static_cast<uint32_t>(base);
    const uint32_t limit = 0xFFFFFFFFu / ubase;
    const uint32_t lastDigit = 0xFFFFFFFFu % ubase;
    uint32_t value = 0;
    for (; i < n; ++i) {
        const uint32_t digit = DigitValue(UnitCode(text[i]));
        if (digit >= ubase) break;
        flags |= STRTOINT_DIGITS;
        if (value > limit || (value == limit && digit > lastDigit)) {
            flags |= STRTOINT_OVERFLOW;
            break;
        }
        value = value * ubase + digit;
    }
    if (consumed) *consumed = i;
    return IntegerResult(value, flags);
}

// ---- wildcard matching ----

uint32_t TextLength(const char16_t* s, uint32_t n) {
    uint32_t len = 0;
    while (len < n && s[len] != 0)
        ++len;
    return len;
}

struct SameUnit {
    char16_t operator()(char16_t u) const { return u; }
};

struct LowerUnit {
    const char16_t* lower;
    char16_t operator()(char16_t u) const { return lower[u]; }
};

// Greedy matching with one backtracking point: on a mismatch, the last run wildcard
// takes one more text unit and matching resumes after it. One point is enough because a
// later run wildcard can absorb whatever an earlier one would have.
template <class Map>
bool Match(const char16_t* text, uint32_t textLen, const char16_t* pattern, uint32_t patternLen,
           char16_t anyOne, char16_t anyRun, Map map) {
    textLen = TextLength(text, textLen);
    patternLen = TextLength(pattern, patternLen);
    uint32_t t = 0;
    uint32_t p = 0;
    bool remembered = false;
    uint32_t textAtRun = 0;
    uint32_t patternAfterRun = 0;
    for (;;) {
        while (p < patternLen && pattern[p] == anyRun) {
            patternAfterRun = ++p;
            textAtRun = t;
            remembered = true;
        }
        if (t == textLen) return p == patternLen;
        if (p < patternLen && (pattern[p] == anyOne || map(text[t]) == map(pattern[p]))) {
            ++t;
            ++p;
            continue;
        }
        if (!remembered) return false;
        t = ++textAtRun;
        p = patternAfterRun;
    }
}

} // namespace

int GetCharCategory(char16_t u) {
    return Categories().category[u];
}

bool IsBlankChar(char16_t u) {
    const int c = GetCharCategory(u);
    return c == CHARCAT_MC || (c >= CHARCAT_ZS && c <= CHARCAT_CC);
}

bool IsPunctSymbolChar(char16_t u) {
    return GetCharCategory(u) >= CHARCAT_PC;
}

bool IsCjkWideChar(uint32_t codePoint) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range WIDE[] = {
        {0x2E80, 0xA4CF}, {0xAC00, 0xD7AF},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F}, {0x20000, 0x2A6DF}, {0x2F800, 0x2FA1F},
    };
    for (const Range& r : WIDE)
        if (codePoint >= r.first && codePoint <= r.last) return true;
    return false;
}

char16_t ToLowerChar(char16_t u) {
    return Lowers().lower[u];
}

int32_t StrToInteger(const char16_t* text, uint32_t n, int32_t base, int32_t flags,
                     uint32_t* consumed) {
    return ParseInteger(text, n, base, flags, consumed);
}

int32_t StrToInteger(const char* text, uint32_t n, int32_t base, int32_t flags,
                     uint32_t* consumed) {
    return ParseInteger(text, n, base, flags, consumed);
}

bool MatchWildCard(const char16_t* text, uint32_t textLen, const char16_t* pattern,
                   uint32_t patternLen, char16_t anyOne, char16_t anyRun) {
    return Match(text, textLen, pattern, patternLen, anyOne, anyRun, SameUnit{});
}

bool MatchWildCardNoCase(const char16_t* text, uint32_t textLen, const char16_t* pattern,
                         uint32_t patternLen, char16_t anyOne, char16_t anyRun) {
    return Match(text, textLen, pattern, patternLen, anyOne, anyRun, LowerUnit{Lowers().lower});
}

} // namespace Dunmere
