#include "runtime/cmdline.h"

#include "runtime/sysinfo.h"

#include <utility>

namespace Dunmere {

namespace {

bool IsBlank(char16_t c) noexcept {
    return c == 0 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
}

// The splitter of one command-line text: the text not yet added to the argument (segment, so
// that expansion sees each unquoted or double-quoted stretch whole), the argument so far, and
// whether the last unit was an escaping backslash.
class CSplitter {
public:
    CSplitter(std::vector<CCmdOption>& options, bool expand) noexcept
        : _options(options)
        , _expand(expand) {}

    void Feed(char16_t c) {
        switch (_state) {
        case EState::Between:
            return _between(c);
        case EState::Unquoted:
            return _unquoted(c);
        case EState::Double:
            return _double(c);
        case EState::Single:
            return _single(c);
        }
    }

    // A pending escape at the end is dropped.
    void Finish() {
        if (_state == EState::Between) return;
        if (_state == EState::Single)
            _keepSegment();
        else
            _flushSegment();
        _endArgument();
    }

private:
    enum class EState { Between, Unquoted, Double, Single };

    void _between(char16_t c) {
        _segment.clear();
        _raw.clear();
        _escaped = false;
        if (IsBlank(c)) return;
        if (c == u'"') {
            _state = EState::Double;
        } else if (c == u'\'') {
            _state = EState::Single;
        } else {
            if (c == u'\\')
                _escaped = true;
            else
                _segment.push_back(c);
            _state = EState::Unquoted;
        }
    }

    void _unquoted(char16_t c) {
        if (_escape(c, IsBlank(c) || c == u'"' || c == u'\'')) return;
        if (IsBlank(c)) {
            _flushSegment();
            _endArgument();
            _state = EState::Between;
        } else if (c == u'"') {
            _state = EState::Double;
        } else if (c == u'\'') {
            _flushSegment();
            _state = EState::Single;
        } else {
            _segment.push_back(c);
        }
    }

    void _double(char16_t c) {
        if (_escape(c, c == u'"')) return;
        if (c == u'"')
            _state = EState::Unquoted;
        else
            _segment.push_back(c);
    }

    void _single(char16_t c) {
        if (_escape(c, c == u'\'')) return;
        if (c == u'\'') {
            _keepSegment();
            _state = EState::Unquoted;
        } else {
            _segment.push_back(c);
        }
    }

    // The backslash rules of the three states inside an argument: true when c was taken as an
    // escaping backslash or as the unit after one. A backslash escapes another backslash and
    // the units the state names special; before any other unit it stays.
    bool _escape(char16_t c, bool special) {
        if (_escaped) {
            if (!special && c != u'\\') _segment.push_back(u'\\');
            _segment.push_back(c);
            _escaped = false;
            return true;
        }
        if (c != u'\\') return false;
        _escaped = true;
        return true;
    }

    void _flushSegment() {
        if (_segment.empty()) return;
        if (_expand) _segment = ExpandSysEnvStrings(_segment);
        _keepSegment();
    }

    // The segment added as it is (single-quoted text is never expanded).
    void _keepSegment() {
        _raw.append(_segment);
        _segment.clear();
    }

    void _endArgument() {
        if (_raw.empty()) return;
        _options.push_back(CCmdOption{std::move(_raw), wstringEx(), wstringEx()});
        _raw.clear();
    }

    std::vector<CCmdOption>& _options;
    const bool _expand;
    EState _state = EState::Between;
    bool _escaped = false;
    wstringEx _segment;
    wstringEx _raw;
};

} // namespace

CCmdLine::CCmdLine(uint32_t count, const char16_t* const* args, const wstringEx& prefixes,
                   const wstringEx& separators, uint32_t leadingPlain)
    : _prefixes(prefixes)
    , _separators(separators)
    , _leadingPlain(leadingPlain) {
    SetArgs(count, args);
}

CCmdLine::CCmdLine(const wstringEx& text, bool expand, const wstringEx& prefixes,
                   const wstringEx& separators, uint32_t leadingPlain)
    : _prefixes(prefixes)
    , _separators(separators)
    , _leadingPlain(leadingPlain) {
    Tokenize(text, expand);
}

bool CCmdLine::SetArgs(uint32_t count, const char16_t* const* args) {
    _options.clear();
    _options.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        _options.push_back(CCmdOption{wstringEx(args[i]), wstringEx(), wstringEx()});
    return ParseOptions();
}

bool CCmdLine::Tokenize(const wstringEx& text, bool expand) {
    _options.clear();
    CSplitter splitter(_options, expand);
    for (char16_t c : text)
        splitter.Feed(c);
    splitter.Finish();
    return ParseOptions();
}

bool CCmdLine::ParseOptions() {
    _switchCount = 0;
    if (_options.empty()) return false;
    for (uint32_t i = 0; i < _options.size(); ++i) {
        CCmdOption& option = _options[i];
        option.name.clear();
        option.value.clear();
        if (i < _leadingPlain || _prefixes.empty()) continue;
        const wstringEx& raw = option.raw;
        // A prefix alone stays a plain argument.
        if (raw.size() < 2 || !_prefixes.ContainsChar(raw[0])) continue;
        uint32_t separator = raw.find_first_of(_separators, 1);
        if (separator == npos) {
            option.name = raw.substr(1);
        } else {
            option.name = raw.substr(1, separator - 1);
            option.value = raw.substr(separator + 1); // empty after a trailing separator
        }
        ++_switchCount;
    }
    return true;
}

int32_t CCmdLine::FindOption(const wstringEx& name, uint32_t n) const {
    if (name.empty()) return -1;
    for (uint32_t i = _leadingPlain; i < _options.size(); ++i) {
        if (_options[i].name.EqualsNoCase(name) && n-- == 0) return int32_t(i);
    }
    return -1;
}

wstringEx CCmdLine::GetOptionValue(const wstringEx& name, uint32_t n) const {
    int32_t i = FindOption(name, n);
    return i < 0 ? wstringEx() : _options[uint32_t(i)].value;
}

wstringEx CCmdLine::GetFirstArg() const {
    return _options.empty() ? wstringEx() : _options.front().raw;
}

} // namespace Dunmere
