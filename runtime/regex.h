// Regular-expression search over the library's strings: FindRegEx finds the n-th match of a
// pattern from a start index and reports where the match and each of its subexpressions lie.
//
// The syntax is Tcl's (basic, extended, and advanced behind the "***:" director, with the
// embedded options "(?...)"); the matching is done by Tcl's engine over UTF-16 units, so
// every position reported is a unit index. Each thread keeps its last compiled pattern (one
// per string width), so applying one pattern to many texts compiles it once per thread.
// Narrow text is widened byte by byte (sign extension) and searched by the same engine.
#pragma once

#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

// What to search for and how. Passed by value; out must point at a list to fill.
template <class S>
struct REGEX_ARGS {
    // Emptied by every call; receives {position, length} of the match, then one pair per
    // subexpression of the pattern.
    CFieldList* out = nullptr;
    S pattern;
    uint32_t occurrence = 0; // 0: the first match
    uint32_t start = 0;      // the unit index where the search begins
    bool icase = false;
    // A line feed is matched neither by "." nor by complemented brackets, and ^ and $ match
    // next to line feeds.
    bool newline = false;
    bool extended = false; // extended syntax; basic syntax otherwise
    bool notbol = false;   // the start of the text is not the beginning of a line
    bool noteol = false;   // the end of the text is not the end of a line
    // Rewrite the escapes \d, \w, \s and friends into bracket expressions before compiling
    // (never for a pattern that starts with "***").
    bool translate = false;
    // Decide from the unit before start whether the first search begins a line, as the later
    // searches for further occurrences always do.
    bool contextBOL = false;
};

// True when match number occurrence + 1 was found; args.out then holds its pairs. A
// subexpression that took no part in the match gives {t - 1, 0}, t being the index where
// that search began. A start at or past the end never matches; a pattern the engine
// rejects gives false. An empty pattern frees the calling thread's cached pattern of this
// width and gives false.
bool FindRegEx(const wstringEx& text, REGEX_ARGS<wstringEx> args);
bool FindRegEx(const stringEx& text, REGEX_ARGS<stringEx> args);

// Frees everything the calling thread holds for searching (both widths and the engine's own
// per-thread state). Threads run it when they end; a later search starts afresh.
void ReleaseThreadRegEx();

// One row of an escape table: the escape followed by key becomes replacement. A table ends
// with a row whose key is empty.
template <class S>
struct ESCAPE_ROW {
    S replacement;
    S key;
};

// Rewrites every escape unit esc followed by a key of table (the first row whose key
// follows, in table order); the inserted text is not scanned again. A doubled esc is kept
// doubled (keepDoubled) or becomes one; an esc before no key, or at the very end, is removed
// (removeLone) or kept.
template <class S>
void TranslateEscapes(S& text, typename S::value_type esc, const ESCAPE_ROW<S>* table,
                      bool removeLone, bool keepDoubled);

namespace IMPL {
// For tests: how many patterns the calling thread has compiled so far (both widths).
uint64_t GetThreadRegExCompileCount() noexcept;
} // namespace IMPL

} // namespace Dunmere
