// CCmdLine, the command line as a list of arguments with the switches in it recognised: an
// argument that starts with one of the caller's prefix characters ("-", "/") is a switch whose
// name runs up to the first of the caller's separator characters (":", "=") and whose value is
// the rest. It is built from an argument vector the system has already split, or from one
// command-line text that it splits itself (quotes, backslash escapes and, when asked,
// environment references).
#pragma once

#include "runtime/strings.h"

#include <cstdint>
#include <vector>

namespace Dunmere {

// One argument. Copying it shares the three texts.
struct CCmdOption {
    wstringEx raw;   // the argument as written, after unquoting and escapes
    wstringEx name;  // the switch name; empty for a plain argument
    wstringEx value; // the switch value; empty when the switch has none
};

class CCmdLine {
public:
    // prefixes and separators are sets of characters, one unit each; the first leadingPlain
    // arguments are never switches (1 when the first argument is the program).
    // From count arguments of args, each a 0-terminated UTF-16 text.
    CCmdLine(uint32_t count, const char16_t* const* args, const wstringEx& prefixes,
             const wstringEx& separators, uint32_t leadingPlain);
    // From one command-line text, split by Tokenize.
    CCmdLine(const wstringEx& text, bool expand, const wstringEx& prefixes,
             const wstringEx& separators, uint32_t leadingPlain);
    CCmdLine(const CCmdLine&) = delete;
    CCmdLine& operator=(const CCmdLine&) = delete;

    // The options become copies of the count arguments, then ParseOptions; false for no
    // arguments.
    bool SetArgs(uint32_t count, const char16_t* const* args);
    // The options become the arguments of text, then ParseOptions; false when there are none.
    // Blanks (NUL, TAB, LF, VT, CR, space) part arguments; double and single quotes group,
    // and parts written without blanks between them join into one argument; a backslash
    // before a blank, a quote or a backslash escapes it and stays before anything else
    // (inside single quotes only before a single quote or a backslash). With expand set,
    // %NAME% references in unquoted and double-quoted parts are replaced by the variables'
    // values; single-quoted parts are never expanded. Empty arguments ("" or '') are dropped.
    bool Tokenize(const wstringEx& text, bool expand);
    // Fills in the name and value of every option; false when there are no options.
    bool ParseOptions();

    // The index of the n-th (0 first) switch called name, ignoring case, or -1. The leading
    // plain arguments are never matched; an empty name matches nothing.
    int32_t FindOption(const wstringEx& name, uint32_t n = 0) const;
    // The value of that switch; empty when there is none.
    wstringEx GetOptionValue(const wstringEx& name, uint32_t n = 0) const;
    // The first argument as written (the program, for a process command line); empty when
    // there are no arguments.
    wstringEx GetFirstArg() const;

    const std::vector<CCmdOption>& Options() const noexcept { return _options; }
    // The number of arguments the last ParseOptions recognised as switches.
    uint32_t SwitchCount() const noexcept { return _switchCount; }

private:
    // Members are released in reverse order: separators, prefixes, then the options.
    std::vector<CCmdOption> _options;
    wstringEx _prefixes;
    wstringEx _separators;
    uint32_t _switchCount = 0;
    uint32_t _leadingPlain;
};

} // namespace Dunmere
