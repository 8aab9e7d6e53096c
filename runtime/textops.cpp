// Text operations of wstringEx and stringEx: case-insensitive searching and
// comparing, numbers as text, formatting, replacing, fields and trimming.
#include "runtime/charclass.h"
#include "runtime/format.h"
#include "runtime/strings.h"

namespace Dunmere {

namespace {

// --- case folding ------------------------------------------------------------

// Narrow text folds A-Z only, whatever locale the toolkit sets later.
inline char FoldNarrow(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Folds one unit at a time through FoldCaseChar, so each half of a surrogate pair folds on its
// own.
inline char16_t FoldWide(char16_t u) { return FoldCaseChar(u); }

// Folded comparison over the shorter length, then by length. Narrow bytes
// compare as signed chars, wide units as unsigned values.
template <class S, class Fold>
int CompareFolded(const S& a, const S& b, Fold fold) {
    // When both start at the same address, the common prefix is the same text, so only the lengths
    // decide.
    if (a.data() != b.data()) {
        uint32_t n = std::min(a.size(), b.size());
        for (uint32_t i = 0; i < n; ++i) {
            auto x = fold(a[i]), y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    // Example: "abc" against "ABCD" folds equal over 3 units, then the shorter string sorts first
    // and -1 is returned.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// a must hold at least b.size() units; every caller checks the lengths first.
template <class S, class Fold>
bool EqualFolded(const typename S::value_type* a, const S& b, Fold fold) {
    for (uint32_t i = 0; i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

template <class S>
bool StartsWithExactly(const S& text, const S& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix.data(), prefix.size()) == 0;
}

template <class S>
bool InSet(typename S::value_type c, const S& set) {
    // Linear search of set; an empty set matches nothing.
    return set.find(c, 0) != npos;
}

// --- arguments that may alias the string being edited -------------------------

// A copy of arg that stays valid while self changes: a shared copy, except for
// a view into self's own block, which is copied out.
template <class S>
S Stable(const S& arg, const S& self) {
    S copy(arg);
    const auto* b = self.data();
    std::less<const typename S::value_type*> lt;
    // A view that starts anywhere in self's block, up to its capacity, would see self's edits or
    // lose its block to a reallocation. std::less orders even pointers into different blocks.
    if (arg.IsView() && self.IsSoleOwner() && !lt(arg.data(), b) && lt(arg.data(), b + self.capacity()))
        copy.detach();
    return copy;
}

// --- numbers -------------------------------------------------------------------

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the digits of v backwards from end; returns where they start.
template <class U, class C>
C* UnsignedDigits(U v, uint32_t base, C* end) {
    // do-while, so zero still writes the single digit "0".
    do {
        *--end = C(kDigits[v % base]);
        v /= base;
    } while (v != 0);
    return end;
}

// A negative value is divided as it is, so the most negative one needs no
// special case; only base 10 shows the sign.
template <class I, class C>
C* SignedDigits(I v, uint32_t base, C* end) {
    if (v >= 0) return UnsignedDigits(std::make_unsigned_t<I>(v), base, end);
    I b = I(base);
    do {
        *--end = C(kDigits[-(v % b)]);
        v /= b;
    } while (v != 0);
    if (base == 10) *--end = C('-');
    return end;
}

template <class S, class V>
S& AppendNumber(S& s, V value, int32_t base) {
    using C = typename S::value_type;
    // A base outside 2..36 appends a single "0" instead of failing.
    if (base < 2 || base > 36) return s.push_back(C('0'));
    // 72 units hold the longest case: 64 binary digits of a 64-bit value plus a sign.
    C buf[72];
    C* end = buf + sizeof buf / sizeof buf[0];
    C* first;
    if constexpr (std::is_signed_v<V>)
        first = SignedDigits(value, uint32_t(base), end);
    else
        first = UnsignedDigits(value, uint32_t(base), end);
    return s.append(first, uint32_t(end - first));
}

// --- formatting ----------------------------------------------------------------

// Formats behind `keep` units of out's block, which reserve() sized first.
template <class S>
int32_t FormatBehind(S& out, uint32_t keep, uint32_t limit, const typename S::value_type* format,
                     va_list args) {
    // Formats from a copy, so args stays valid for the caller's va_end; callers treat a count of
    // zero or less as no text.
    va_list copy;
    va_copy(copy, args);
    int32_t n = FormatText(out.writable() + keep, limit, format, copy);
    va_end(copy);
    return n;
}

// Arguments may point into the string's own text. A block we alone hold is
// therefore not written while they are read; any other block (shared, viewed)
// stays alive with its other holders, so formatting goes straight into a new one.
template <class S>
S& FormatInto(S& s, uint32_t limit, const typename S::value_type* format, va_list args) {
    if (s.IsSoleOwner()) {
        S tmp;
        // limit + 1 units leave room for the terminator after at most limit units of text.
        tmp.reserve(limit + 1);
        int32_t n = FormatBehind(tmp, 0, limit, format, args);
        if (n <= 0) return s.clear();
        tmp.set_size(uint32_t(n));
        // If s is already large enough, the text is copied into its block; otherwise s takes over
        // tmp's block.
        if (s.capacity() >= limit + 1) return s.assign(tmp.data(), tmp.size());
        return s = std::move(tmp);
    }
    s.reserve(limit + 1);
    int32_t n = FormatBehind(s, 0, limit, format, args);
    // A count of zero or less leaves s empty.
    return n <= 0 ? s.clear() : s.set_size(uint32_t(n));
}

// --- replacing -----------------------------------------------------------------

// Replaces bytes of set from pos: single bytes, or whole runs when runs is set.
uint32_t ReplaceFromSet(stringEx& s, const stringEx& setArg, const stringEx& withArg, uint32_t pos,
                        bool all, bool runs) {
    // A pos at or past the end, or an empty set, replaces nothing and returns 0.
    if (pos >= s.size() || setArg.empty()) return 0;
    stringEx set = Stable(setArg, s), with = Stable(withArg, s);
    uint32_t count = 0;
    // The search resumes after the inserted text, so with is never searched again. Example: s
    // "a--b-c", set "-", with "+", runs on: "--" then "-" are replaced, giving "a+b+c" and a count
    // of 2. Without runs the result is "a++b+c" and the count is 3.
    for (uint32_t i = s.find_first_of(set, pos); i != npos; i = s.find_first_of(set, i)) {
        uint32_t n = 1;
        if (runs)
            while (i + n < s.size() && InSet(s[i + n], set)) ++n;
        s.replace(i, n, with);
        ++count;
        i += with.size();
        if (!all) break;
    }
    return count;
}

// --- fields ----------------------------------------------------------------------

// Locates field number index of text cut at sep; false when there is none.
template <class S>
bool LocateField(const S& text, const typename S::value_type* sep, uint32_t sepSize, int32_t index,
                 uint32_t& pos, uint32_t& len) {
    // A negative index, or an empty separator with index 0, yields the whole text as the field;
    // only a positive index with an empty separator finds nothing.
    if (index < 0 || sepSize == 0) {
        pos = 0;
        len = text.size();
        return index <= 0;
    }
    uint32_t start = 0, found = 0;
    // Each separator found ends field number found, and the text after the last separator is the
    // field whose number equals the separator count. Example: "a,b,c" with "," and index 2 leaves
    // the loop with found 2 and start 4, giving "c".
    for (uint32_t q; (q = text.find(sep, start, sepSize)) != npos; start = q + sepSize, ++found) {
        if (found == uint32_t(index)) {
            pos = start;
            len = q - start;
            return true;
        }
    }
    // An index beyond the separator count has no field.
    if (found != uint32_t(index)) return false;
    pos = start;
    len = text.size() - start;
    return true;
}

// Returns a subview, or an empty string when the field is absent; FieldCopy differs only by taking
// substr.
template <class S>
S FieldView(const S& text, const typename S::value_type* sep, uint32_t sepSize, int32_t index) {
    uint32_t pos, len;
    return LocateField(text, sep, sepSize, index, pos, len) ? text.subview(pos, len) : S();
}

template <class S>
S FieldCopy(const S& text, const typename S::value_type* sep, uint32_t sepSize, int32_t index) {
    uint32_t pos, len;
    return LocateField(text, sep, sepSize, index, pos, len) ? text.substr(pos, len) : S();
}

// The view of the text between left delimiter number index and the next right one.
template <class S>
S BetweenOf(const S& text, const S& left, const S& right, int32_t index) {
    // An empty delimiter or a negative index gives an empty result.
    if (left.empty() || right.empty() || index < 0) return S();
    uint32_t l = text.find(left, 0);
    // Each further left delimiter is searched from the end of the previous one. Example: "[a][b]"
    // with "[", "]" and index 1 finds the second "[" at 3, so from is 4; "]" at 5 gives "b".
    for (int32_t i = 0; i < index && l != npos; ++i) l = text.find(left, l + left.size());
    if (l == npos) return S();
    uint32_t from = l + left.size();
    uint32_t r = text.find(right, from);
    return r == npos ? S() : text.subview(from, r - from);
}

// Records each field as a start and a length in fields, not as copies.
template <class S>
bool SplitInto(const S& text, CFieldList& fields, const S& sep) {
    fields.clear();
    uint32_t p = 0;
    if (!sep.empty()) {
        for (uint32_t q; (q = text.find(sep, p)) != npos;) {
            fields.push_back({p, q - p});
            p = q + sep.size();
            // A separator at the very end stops the loop with p at the end, so an empty last field
            // is recorded. Example: "a,b," with "," gives {0,1}, {2,1} and {4,0}.
            if (p >= text.size()) {
                p = text.size();
                break;
            }
        }
    }
    fields.push_back({p, text.size() - p});
    // True only when at least one separator was found; an empty separator always gives one
    // whole-text field and false.
    return fields.size() >= 2;
}

inline bool IsNarrowBlank(char c) {
    // The blanks are NUL, tab, line feed, vertical tab, carriage return and space; form feed is
    // not among them.
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0D || c == 0x20;
}

// Sign extension: byte 0xE9 becomes unit 0xFFE9, and AppendWide's low-byte cut turns it back into
// 0xE9, so bytes survive the round trip.
inline char16_t Widen(char c) { return char16_t(int16_t(static_cast<signed char>(c))); }

template <class S>
int32_t ParseRange(const S& s, uint32_t pos, uint32_t k, int32_t base, int32_t flags,
                   uint32_t* consumed) {
    // A pos at or past the end returns 0 and leaves consumed untouched.
    if (pos >= s.size()) return 0;
    // At most k units from pos, clipped to the end of the text, are parsed; consumed becomes the
    // absolute index after the last unit used.
    uint32_t n = std::min(k, s.size() - pos), used = 0;
    int32_t v = StrToInteger(s.data() + pos, n, base, flags, &used);
    if (consumed) *consumed = pos + used;
    return v;
}

} // namespace

// --- byteEx ------------------------------------------------------------------------

bool byteEx::Split(CFieldList& fields, const byteEx& separator) const {
    return SplitInto(*this, fields, separator);
}

// --- stringEx ----------------------------------------------------------------------

bool stringEx::ContainsChar(char c, uint32_t pos) const noexcept { return find(c, pos) != npos; }

uint32_t stringEx::FindNoCase(const stringEx& s, uint32_t pos) const noexcept {
    // An empty needle matches at pos itself when pos is within the text or at its end, and
    // otherwise gives npos.
    if (s.empty()) return pos <= size() ? pos : npos;
    if (pos >= size() || s.size() > size() - pos) return npos;
    char first = FoldNarrow(s[0]);
    // The folded first byte filters starts cheaply before the full compare; last is the final
    // start at which s still fits.
    for (uint32_t i = pos, last = size() - s.size(); i <= last; ++i) {
        if (FoldNarrow(data()[i]) == first && EqualFolded(data() + i, s, FoldNarrow)) return i;
    }
    return npos;
}

int stringEx::CompareNoCase(const stringEx& other) const noexcept {
    // Compared as signed chars, bytes of 0x80 and above sort before ASCII.
    return CompareFolded(*this, other, [](char c) { return static_cast<signed char>(FoldNarrow(c)); });
}

bool stringEx::StartsWith(const stringEx& prefix) const noexcept {
    return StartsWithExactly(*this, prefix);
}

bool stringEx::StartsWithNoCase(const stringEx& prefix) const noexcept {
    return prefix.size() <= size() && EqualFolded(data(), prefix, FoldNarrow);
}

bool stringEx::StartsWithAnyOf(const stringEx& set) const noexcept {
    return !empty() && InSet(data()[0], set);
}

int32_t stringEx::ToInt(uint32_t pos, uint32_t k, int32_t base, uint32_t* consumed) const noexcept {
    return ParseRange(*this, pos, k, base, 0, consumed);
}

uint32_t stringEx::ToUInt(uint32_t pos, uint32_t k, int32_t base, uint32_t* consumed) const noexcept {
    // STRTOINT_UNSIGNED asks StrToInteger for an unsigned parse; its int32_t result is cast back
    // to uint32_t.
    return uint32_t(ParseRange(*this, pos, k, base, STRTOINT_UNSIGNED, consumed));
}

uint32_t stringEx::ReplaceCharsOf(const stringEx& set, const stringEx& with, uint32_t pos, bool all) {
    return ReplaceFromSet(*this, set, with, pos, all, false);
}

uint32_t stringEx::ReplaceAnyOf(const stringEx& set, const stringEx& with, uint32_t pos, bool all) {
    return ReplaceFromSet(*this, set, with, pos, all, true);
}

stringEx& stringEx::Format(uint32_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(*this, limit, format, args);
    va_end(args);
    return *this;
}

stringEx& stringEx::AppendUInt(uint32_t value, int32_t base) { return AppendNumber(*this, value, base); }

// Each unit is cut to its low byte, so units above 0xFF lose their high byte; _grow makes room for
// the new bytes and the terminator.
stringEx& stringEx::AppendWide(const wstringEx& text) {
    if (text.empty()) return *this;
    uint32_t at = size();
    _grow(at + text.size() + 1);
    char* out = writable();
    for (uint32_t i = 0; i < text.size(); ++i) out[at + i] = char(text[i] & 0xFF);
    return set_size(at + text.size());
}

stringEx stringEx::GetField(const stringEx& separator, int32_t index) const {
    return FieldCopy(*this, separator.data(), separator.size(), index);
}

stringEx stringEx::Between(const stringEx& left, const stringEx& right, int32_t index) const {
    // detach gives the result its own text, while BetweenView returns the view itself.
    return BetweenOf(*this, left, right, index).detach();
}

stringEx stringEx::BetweenView(const stringEx& left, const stringEx& right, int32_t index) const noexcept {
    return BetweenOf(*this, left, right, index);
}

bool stringEx::Split(CFieldList& fields, const stringEx& separator) const {
    return SplitInto(*this, fields, separator);
}

stringEx stringEx::TrimBlanksLeft() const noexcept {
    uint32_t i = 0;
    while (i < size() && IsNarrowBlank(data()[i])) ++i;
    // Text made only of blanks gives an empty string rather than an empty view.
    return i == size() ? stringEx() : subview(i);
}

stringEx stringEx::TrimBlanksRight() const noexcept {
    uint32_t n = size();
    while (n > 0 && IsNarrowBlank(data()[n - 1])) --n;
    return n == 0 ? stringEx() : subview(0, n);
}

// Trims the right side first, then the left, on subviews, so no text is written.
stringEx stringEx::TrimBlanks() const noexcept { return TrimBlanksRight().TrimBlanksLeft(); }

// --- wstringEx ---------------------------------------------------------------------

bool wstringEx::ContainsChar(char16_t c, uint32_t pos) const noexcept { return find(c, pos) != npos; }

int wstringEx::CompareNoCase(const wstringEx& other) const noexcept {
    return CompareFolded(*this, other, FoldWide);
}

bool wstringEx::StartsWith(const wstringEx& prefix) const noexcept {
    return StartsWithExactly(*this, prefix);
}

bool wstringEx::StartsWithNoCase(const wstringEx& prefix) const noexcept {
    return prefix.size() <= size() && EqualFolded(data(), prefix, FoldWide);
}

bool wstringEx::EndsWith(const wstringEx& suffix) const noexcept {
    return suffix.size() <= size() &&
           compare(size() - suffix.size(), npos, suffix.data(), suffix.size()) == 0;
}

bool wstringEx::EndsWithNoCase(const wstringEx& suffix) const noexcept {
    return suffix.size() <= size() && EqualFolded(data() + size() - suffix.size(), suffix, FoldWide);
}

bool wstringEx::StartsWithAnyOf(const wstringEx& set) const noexcept {
    return !empty() && InSet(data()[0], set);
}

bool wstringEx::EndsWithAnyOf(const wstringEx& set) const noexcept {
    return !empty() && InSet(data()[size() - 1], set);
}

int32_t wstringEx::ToInt(uint32_t pos, uint32_t k, int32_t base, uint32_t* consumed) const noexcept {
    return ParseRange(*this, pos, k, base, 0, consumed);
}

uint32_t wstringEx::ToUInt(uint32_t pos, uint32_t k, int32_t base, uint32_t* consumed) const noexcept {
    return uint32_t(ParseRange(*this, pos, k, base, STRTOINT_UNSIGNED, consumed));
}

bool wstringEx::Match(const wstringEx& pattern, uint32_t pos, char16_t anyOne, char16_t anyRun,
                      bool noCase) const noexcept {
    // A pos at or past the end returns false without consulting the pattern.
    if (pos >= size()) return false;
    // Both matchers take the same arguments; noCase only chooses which one is called.
    auto match = noCase ? MatchWildCardNoCase : MatchWildCard;
    return match(data() + pos, size() - pos, pattern.data(), pattern.size(), anyOne, anyRun);
}

wstringEx& wstringEx::TrimLeft(char16_t c) {
    uint32_t n = 0;
    while (n < size() && data()[n] == c) ++n;
    return erase(0, n);
}

wstringEx& wstringEx::TrimRight(char16_t c) {
    uint32_t n = size();
    while (n > 0 && data()[n - 1] == c) --n;
    // Erasing from n drops the trailing run of c.
    return erase(n);
}

uint32_t wstringEx::Replace(const wstringEx& whatArg, const wstringEx& withArg, uint32_t pos, bool all) {
    if (pos >= size() || whatArg.empty()) return 0;
    // The Stable copies keep what and with intact when they view this string's own block, which
    // replace rewrites.
    wstringEx what = Stable(whatArg, *this), with = Stable(withArg, *this);
    uint32_t count = 0;
    // The search resumes after the inserted text, so a with that contains what does not loop.
    // Example: "aXa" with "a" replaced by "aa" and all set gives "aaXa", then a match at 3 gives
    // "aaXaa", with a count of 2.
    for (uint32_t i = find(what, pos); i != npos; i = find(what, i)) {
        replace(i, what.size(), with);
        ++count;
        i += with.size();
        if (!all) break;
    }
    return count;
}

wstringEx& wstringEx::Format(uint32_t limit, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(*this, limit, format, args);
    va_end(args);
    return *this;
}

wstringEx& wstringEx::Format(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    // Without a limit, at most 256 units are formatted.
    FormatInto(*this, 256, format, args);
    va_end(args);
    return *this;
}

wstringEx& wstringEx::FormatV(uint32_t limit, const char16_t* format, va_list args) {
    return FormatInto(*this, limit, format, args);
}

wstringEx& wstringEx::AppendFormat(uint32_t limit, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t at = size();
    if (IsSoleOwner()) {
        // our own text may be an argument: format aside, then append
        wstringEx tmp;
        tmp.reserve(limit + 1);
        int32_t n = FormatBehind(tmp, 0, limit, format, args);
        if (n > 0) {
            reserve(at + limit + 1);
            append(tmp.data(), uint32_t(n));
        }
    } else {
        // Formatting behind the at units already there writes only past the existing text; a
        // failed format leaves the size at at.
        reserve(at + limit + 1);
        int32_t n = FormatBehind(*this, at, limit, format, args);
        set_size(n > 0 ? at + uint32_t(n) : at);
    }
    va_end(args);
    return *this;
}

wstringEx& wstringEx::AppendInt(int32_t value, int32_t base) { return AppendNumber(*this, value, base); }
wstringEx& wstringEx::AppendUInt(uint32_t value, int32_t base) { return AppendNumber(*this, value, base); }
wstringEx& wstringEx::AppendInt64(int64_t value, int32_t base) { return AppendNumber(*this, value, base); }
wstringEx& wstringEx::AppendUInt64(uint64_t value, int32_t base) { return AppendNumber(*this, value, base); }

wstringEx& wstringEx::AssignUInt64(uint64_t value, int32_t base) {
    clear();
    return AppendUInt64(value, base);
}

wstringEx& wstringEx::AppendNarrow(const char* text) {
    // A null pointer appends nothing; otherwise strlen bounds the view.
    if (!text) return *this;
    return AppendNarrow(stringEx::MakeView(text, uint32_t(strlen(text))));
}

wstringEx& wstringEx::AppendNarrow(const stringEx& text) {
    if (text.empty()) return *this;
    uint32_t at = size();
    // _grow makes room for the widened bytes and the terminator before the raw writes through
    // writable().
    _grow(at + text.size() + 1);
    char16_t* out = writable();
    for (uint32_t i = 0; i < text.size(); ++i) out[at + i] = Widen(text[i]);
    return set_size(at + text.size());
}

wstringEx& wstringEx::AppendNarrow(const std::string& text) {
    return AppendNarrow(stringEx::MakeView(text.data(), uint32_t(text.size())));
}

wstringEx& wstringEx::AppendBytes(const byteEx& bytes) {
    // Bytes take the narrow path, so each byte is sign-extended into one unit.
    return AppendNarrow(bytes.AsNarrow());
}

wstringEx& wstringEx::ExpandRefs(const wstringEx& startArg, const wstringEx& endArg,
                                 IStrMatchCmd<wstringEx>& cmd, bool keepDoubled) {
    if (startArg.empty() || endArg.empty()) return *this;
    wstringEx start = Stable(startArg, *this), end = Stable(endArg, *this);
    // Only start's first unit is searched for, and doubling is judged on that unit alone, whatever
    // start's length.
    const char16_t s = start[0];
    for (uint32_t i = 0; i < size();) {
        i = find(s, i);
        if (i == npos) break;
        if (i == size() - 1) {
            erase(i, 1); // a lone start unit at the very end
            break;
        }
        // A doubled first unit is an escape: both units are kept with keepDoubled, otherwise one
        // is cut, and either way the scan moves past it. Example: with start "${", end "}" and cmd
        // giving "7" for x, "a$$b${x}" becomes "a$b7".
        if (data()[i + 1] == s) {
            if (keepDoubled) {
                i += 2;
            } else {
                erase(i, 1);
                i += 1;
            }
            continue;
        }
        // With too little text left for start and end, or a first unit not followed by the rest of
        // start, the scan steps one unit on.
        if (size() - i < start.size() + end.size() || compare(i, start.size(), start.data(), start.size()) != 0) {
            i += 1;
            continue;
        }
        uint32_t nameAt = i + start.size();
        uint32_t e = find(end, nameAt);
        // A start with no end after it ends the scan and leaves the rest of the text as it is.
        if (e == npos) break;
        wstringEx out;
        int32_t r = cmd.OnMatch(substr(nameAt, e - nameAt), out);
        // OnMatch's result picks the step: 0 keeps the reference and continues after it, 1
        // replaces it with out and continues after out, and any other value stops.
        if (r == 0) {
            i = e + end.size();
        } else if (r == 1) {
            replace(i, e + end.size() - i, out);
            i += out.size();
        } else {
            break;
        }
    }
    return *this;
}

wstringEx wstringEx::GetField(const wstringEx& separator, int32_t index) const {
    return FieldCopy(*this, separator.data(), separator.size(), index);
}

wstringEx wstringEx::GetField(char16_t separator, int32_t index) const {
    // A one-unit separator is passed as a pointer to the local unit, with size 1.
    return FieldCopy(*this, &separator, 1, index);
}

wstringEx wstringEx::GetFieldView(const wstringEx& separator, int32_t index) const noexcept {
    return FieldView(*this, separator.data(), separator.size(), index);
}

wstringEx wstringEx::GetFieldView(char16_t separator, int32_t index) const noexcept {
    return FieldView(*this, &separator, 1, index);
}

wstringEx wstringEx::BetweenView(const wstringEx& left, const wstringEx& right, int32_t index) const noexcept {
    return BetweenOf(*this, left, right, index);
}

bool wstringEx::Split(CFieldList& fields, const wstringEx& separator) const {
    return SplitInto(*this, fields, separator);
}

// --- free functions -------------------------------------------------------------

stringEx ToNarrow(const wstringEx& text) {
    stringEx r;
    return r.AppendWide(text);
}

wstringEx ToWide(const stringEx& text) {
    wstringEx r;
    // Reserves for the widened text and its terminator up front.
    if (!text.empty()) r.reserve(text.size() + 1);
    return r.AppendNarrow(text);
}

wstringEx ToHex(const byteEx& bytes, const wstringEx& separator, bool upper) {
    static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
    const char* digits = upper ? kUpper : kLower;
    wstringEx r;
    if (bytes.empty()) return r;
    // Reserves room for two digits and a separator per byte, plus one spare; the trailing
    // separator is erased at the end. Example: bytes 0x0A and 0xFF with ":" and upper give
    // "0A:FF".
    r.reserve((bytes.size() + 1) * (separator.size() + 2));
    for (uint8_t b : bytes) {
        r.push_back(char16_t(digits[b >> 4]));
        r.push_back(char16_t(digits[b & 15]));
        r.append(separator);
    }
    return r.erase(r.size() - separator.size());
}

wstringEx FormatVersion(uint32_t v) {
    wstringEx r;
    r.reserve(24);
    r.AppendUInt(v >> 27).push_back(u'.');
    r.AppendUInt((v >> 22) & 31).push_back(u'.');
    r.AppendUInt((v >> 11) & 2047).push_back(u'.');
    uint32_t last = v & 2047;
    // Only one zero is added, so 42 shows as "042" and 5 as "05".
    if (last < 1000) r.push_back(u'0');
    return r.AppendUInt(last);
}

wstringEx FormatUInt64(uint64_t value, int32_t base) {
    wstringEx r;
    return r.AppendUInt64(value, base);
}

} // namespace Dunmere
