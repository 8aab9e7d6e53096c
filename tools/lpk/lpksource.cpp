/*
 * Turns the bytes of a language-pack source into an LPT_SOURCE and collects every error it can
 * find in one pass. Run splits the text into lines and hands each to _Line, which sends it to
 * _Section, _Field or a string continuation. Each line is read by a CLineCursor, and any problem
 * is thrown as a CLineError, caught for that line alone and recorded through _Failed, so parsing
 * resumes on the next line. Sections, records and fields that cannot be kept are read into scratch
 * or discard storage, so their own errors still surface. _EndRecord runs whenever a record ends,
 * at the next section or after the last line, for the checks that need the whole record.
 */
#include "tools/lpk/lpksource.h"

#include "wxml/lpkformat.h"

#include "platform/utf8.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

namespace Dunmere::Tools {

// --- the error list -------------------------------------------------------------------------

void CLptErrors::Add(uint32_t line, const std::string& message) {
    // The call that finds kMaxLptErrors entries already stored adds the note instead of its
    // message. After that the list is full and every later call returns here, so it holds at most
    // kMaxLptErrors messages plus the note.
    if (IsFull()) return;
    _errors.push_back({line, _errors.size() < kMaxLptErrors
                                 ? message
                                 : "too many errors; the rest are not listed"});
}

std::vector<std::string> CLptErrors::Lines() const {
    // Only the real messages are sorted. The stable sort keeps errors of one line in the order
    // they were added, and the note is appended after them whatever line it was raised on.
    std::vector<ENTRY> sorted(_errors.begin(),
                              _errors.begin() + std::min<size_t>(_errors.size(), kMaxLptErrors));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ENTRY& a, const ENTRY& b) { return a.line < b.line; });
    if (IsFull()) sorted.push_back(_errors.back()); // the note stays last
    std::vector<std::string> lines;
    for (const ENTRY& e : sorted)
        lines.push_back(_fileName + ":" + std::to_string(e.line) + ": " + e.message);
    return lines;
}

std::string LptUtf8(const wstringEx& text) {
    std::string out;
    Platform::AppendUtf16ToUtf8(text.data(), text.size(), out);
    return out;
}

namespace {

// What ends the parse of one line; the message is reported for that line.
struct CLineError {
    std::string message;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsValueChar(char c) {
    return !IsBlank(c) && c != '#';
}
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Well-formed UTF-8 throughout; the decoder turns each ill-formed sequence into U+FFFD, so a
// U+FFFD that was not spelled as its own three bytes marks one.
bool IsUtf8(std::string_view line) {
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        const char* start = p;
        // DecodeUtf8 moves p past the bytes it consumed, which is what ends the loop and makes
        // start..p the exact sequence to compare.
        if (Platform::DecodeUtf8(p, end) == Platform::kReplacementChar &&
            std::string_view(start, size_t(p - start)) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::string Hex4(uint32_t unit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += kDigits[(unit >> shift) & 15];
    return text;
}

// Reverses the dotted form that ParseNumber accepts, taking 5, 5, 11 and 11 bits from the top, so
// 0x08801804 reads as 1.2.3.4.
std::string VersionText(uint32_t v) {
    return std::to_string(v >> 27) + "." + std::to_string((v >> 22) & 0x1F) + "." +
           std::to_string((v >> 11) & 0x7FF) + "." + std::to_string(v & 0x7FF);
}

// Only ASCII digits pass, so signs, blanks and an empty string fail. from_chars also fails on
// overflow, which makes 4294967296 return false rather than a wrapped value.
bool ParseDecimal(std::string_view digits, uint32_t& value) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && p == digits.data() + digits.size();
}

// A number value: decimal, 0x hex or a dotted version a.b.c.d.
uint32_t ParseNumber(std::string_view token) {
    const std::string quoted = "'" + std::string(token) + "'";
    uint32_t value = 0;
    // Any dot selects the version form, so 1.2 and 0x1.2 get version errors, not number errors.
    if (token.find('.') != std::string_view::npos) {
        static constexpr uint32_t kShift[4] = {27, 22, 11, 0};
        static constexpr uint32_t kMax[4] = {31, 31, 2047, 2047};
        std::string_view rest = token;
        for (int i = 0; i < 4; ++i) {
            size_t dot = i < 3 ? rest.find('.') : rest.size();
            uint32_t part = 0;
            if (dot == std::string_view::npos || !ParseDecimal(rest.substr(0, dot), part))
                throw CLineError{"bad version " + quoted + ": a dotted version has four parts"};
            if (part > kMax[i])
                throw CLineError{"version " + quoted +
                                 " does not fit: major and minor go to 31, the others to 2047"};
            value |= part << kShift[i];
            rest = i < 3 ? rest.substr(dot + 1) : std::string_view();
        }
        return value;
    }
    // Only a lowercase 0x prefix selects hex. 0X, or 0x followed by no digits or by non-hex
    // digits, falls through to the bad-number error at the end.
    if (token.substr(0, 2) == "0x") {
        std::string_view digits = token.substr(2);
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
            auto [p, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            if (error == std::errc() && p == digits.data() + digits.size()) return value;
            throw CLineError{"number " + quoted + " does not fit in 32 bits"};
        }
    } else if (ParseDecimal(token, value)) {
        return value;
    } else if (!token.empty() && std::all_of(token.begin(), token.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
        // ParseDecimal failed although every character is a digit, so the only cause left is
        // overflow.
        throw CLineError{"number " + quoted + " does not fit in 32 bits"};
    }
    throw CLineError{"bad number " + quoted + ": write it in decimal, as 0x hex or as a.b.c.d"};
}

// Reads one line from left to right; every method that finds the line wrong raises
// CLineError.
class CLineCursor {
public:
    explicit CLineCursor(std::string_view line)
        : _s(line) {}

    bool AtEnd() const { return _p == _s.size(); }
    // Peek must only be called when AtEnd is false; each caller in this file checks AtEnd first.
    char Peek() const { return _s[_p]; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Peek()))
            ++_p;
    }
    bool Take(char c) {
        if (AtEnd() || Peek() != c) return false;
        ++_p;
        return true;
    }
    template <class Pred>
    std::string_view TakeWhile(Pred pred) {
        size_t start = _p;
        while (!AtEnd() && pred(Peek()))
            ++_p;
        // The returned view aliases the line's bytes rather than copying them.
        return _s.substr(start, _p - start);
    }
    // After a complete value only blanks and a comment may follow.
    void ExpectEnd() {
        SkipBlanks();
        if (!AtEnd() && Peek() != '#')
            throw CLineError{"unexpected text after the value: '" + std::string(_s.substr(_p)) +
                             "'"};
    }
    // The quoted string at the cursor, its escapes resolved, appended to out.
    void ReadString(wstringEx& out);

private:
    char16_t _Escape();

    std::string_view _s;
    size_t _p = 0;
};

// Expects the cursor on the opening quote, which each caller has already seen with Peek. On return
// the cursor is just past the closing quote. On an error, the units read so far have already been
// appended to out.
void CLineCursor::ReadString(wstringEx& out) {
    ++_p;              // the opening quote
    char16_t high = 0; // a high surrogate waiting for its low half
    auto lone = [](char16_t unit) {
        return CLineError{"lone surrogate " + Hex4(unit) +
                          ": a character past U+FFFF is written as a pair of \\u escapes"};
    };
    for (;;) {
        if (AtEnd()) throw CLineError{"unterminated string: the closing '\"' is missing"};
        char c = Peek();
        if (c == '\\') {
            bool unicode = _p + 1 < _s.size() && _s[_p + 1] == 'u';
            char16_t unit = _Escape();
            bool isHigh = unicode && unit >= 0xD800 && unit <= 0xDBFF;
            bool isLow = unicode && unit >= 0xDC00 && unit <= 0xDFFF;
            if (high != 0 && !isLow) throw lone(high);
            if (high == 0 && isLow) throw lone(unit);
            if (isHigh) {
                high = unit;
                continue;
            }
            // A completed pair is appended as two UTF-16 units, high first; any other escape is
            // appended as one unit.
            if (high != 0) out.push_back(high);
            out.push_back(unit);
            high = 0;
            continue;
        }
        if (high != 0) throw lone(high);
        if (c == '"') {
            ++_p;
            return;
        }
        if (uint8_t(c) < 0x20 || c == 0x7F)
            throw CLineError{"control character " + Hex4(uint8_t(c)).replace(0, 2, "U+") +
                             " in a string: write it as an escape"};
        // Anything else is one UTF-8 character. DecodeUtf8 advances p past it, and EncodeUtf16
        // fills one unit, or two for a character past U+FFFF, and returns the count that append
        // uses. An ill-formed sequence is stored as U+FFFD after Run has already reported the
        // line.
        const char* p = _s.data() + _p;
        char32_t ch = Platform::DecodeUtf8(p, _s.data() + _s.size());
        _p = size_t(p - _s.data());
        char16_t units[2];
        out.append(units, Platform::EncodeUtf16(ch, units));
    }
}

char16_t CLineCursor::_Escape() {
    ++_p; // the backslash
    // A backslash as the last byte of the line is reported as a missing closing quote.
    if (AtEnd()) throw CLineError{"unterminated string: the closing '\"' is missing"};
    char e = _s[_p++];
    switch (e) {
    case '\\':
        return u'\\';
    case '"':
        return u'"';
    case 'n':
        return u'\n';
    case 'r':
        return u'\r';
    case 't':
        return u'\t';
    case 'u': {
        std::string_view digits = _s.substr(_p, 4);
        if (digits.size() < 4 || !std::all_of(digits.begin(), digits.end(), IsHexDigit))
            throw CLineError{"bad escape '\\u" + std::string(digits) +
                             "': \\u wants four hex digits"};
        _p += 4;
        uint32_t unit = 0;
        // The result is not checked because four validated hex digits always give a value from 0
        // to 0xFFFF.
        std::from_chars(digits.data(), digits.data() + 4, unit, 16);
        return char16_t(unit);
    }
    default: {
        // the whole character after the backslash, however many bytes it takes
        const char* p = _s.data() + _p - 1;
        Platform::DecodeUtf8(p, _s.data() + _s.size());
        std::string shown(_s.data() + _p - 1, p);
        throw CLineError{"bad escape '\\" + shown +
                         "': the escapes are \\\\ \\\" \\n \\r \\t "
                         "and \\uXXXX"};
    }
    }
}

// Holds all parse state for one Run. ParseLptSource builds a fresh parser for each call, so the id
// and key maps start empty every time.
class CLptParser {
public:
    explicit CLptParser(CLptErrors& errors)
        : _errors(errors) {}

    LPT_SOURCE Run(std::string_view text);

private:
    // Ignored marks the lines after a bad section line; their fields are read but neither kept nor
    // reported.
    enum class ESection { None, Header, Record, Ignored };

    // Where a field's value goes and what is wrong with it, if anything. A field that is
    // refused still has its value read (into the discard slots), so that its own errors and
    // its continuation lines are handled as usual.
    struct SLOT {
        wstringEx* text = nullptr;
        uint32_t* number = nullptr;
        std::string problem;
    };

    void _Failed(const std::string& message);
    void _Line(std::string_view line);
    void _Section(CLineCursor& c);
    void _Field(CLineCursor& c);
    SLOT _Slot(const std::string& name);
    SLOT _HeaderSlot(const std::string& name);
    SLOT _RecordSlot(const std::string& name);
    SLOT _Refused(std::string problem);
    void _EndRecord();

    CLptErrors& _errors;
    LPT_SOURCE _source;
    uint32_t _line = 0;
    ESection _section = ESection::None;
    LPT_HEADER_FIELD* _header = nullptr; // the source's header, or a scratch one
    LPT_RECORD* _record = nullptr;       // the source's last record, or the scratch one
    // True only while _record points into _source.records; _Failed and _EndRecord act only on such
    // a record.
    bool _recordIsReal = false;
    bool _recordFailed = false; // a line of the record had an error
    bool _keyFailed = false;    // and that line was the key's
    // The line of the first [header], or 0 until one is seen.
    uint32_t _headerLine = 0;
    wstringEx* _continued = nullptr; // the string value a text line appends to
    // Maps each record id to the line of its first [record N], for the duplicate-id message.
    std::map<uint32_t, uint32_t> _idLines;
    struct KEY_USE {
        uint32_t id, line;
    };
    // Maps each key text to the record and line that first used it, so a duplicate can name the
    // first use.
    std::map<std::u16string, KEY_USE> _keys;
    // Sized like LPT_SOURCE::header, so a repeated [header] is indexed by field id in the same
    // way.
    LPT_HEADER_FIELD _scratchHeader[kLpkHeaderFieldCount + 1];
    LPT_RECORD _scratchRecord;
    // Receives refused values; the string also collects the continuation lines of a refused string
    // value.
    wstringEx _discard;
    uint32_t _discardNumber = 0;
};

LPT_SOURCE CLptParser::Run(std::string_view text) {
    size_t pos = 0;
    // Reading stops as soon as the error list is full, so _line and lineCount then count only the
    // lines actually read.
    while (pos < text.size() && !_errors.IsFull()) {
        // find returns npos for a last line without a newline, and min turns that into the end of
        // the text. A final newline does not start an extra empty line: "a\nb\n" is two lines, and
        // so is "a\nb".
        size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++_line;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (_line == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        if (!IsUtf8(line)) _Failed("the line is not valid UTF-8"); // read on, as U+FFFD
        // A CLineError ends only this line's parse. The current section and _continued carry over
        // to the next line.
        try {
            _Line(line);
        } catch (const CLineError& e) {
            _Failed(e.message);
        }
    }
    // Closes the last record so its key checks run even when no section follows it.
    _EndRecord();
    _source.lineCount = _line;
    return std::move(_source);
}

// A record whose lines had errors is not also told that its key is missing or empty: the
// failing line may be the key's own.
void CLptParser::_Failed(const std::string& message) {
    _errors.Add(_line, message);
    // Errors outside a kept record only go to the list; the header and refused records are never
    // marked.
    if (_section != ESection::Record || !_recordIsReal) return;
    _recordFailed = true;
    // key.line is set when the key field is claimed, before its value is read. An error on the
    // key's own line therefore sets _keyFailed, but a failed continuation line of the key does
    // not.
    if (_record->key.line == _line) _keyFailed = true;
}

void CLptParser::_Line(std::string_view line) {
    CLineCursor c(line);
    c.SkipBlanks();
    // Blank and comment lines return before _continued is reset, so they may sit between a string
    // value and its continuation lines.
    if (c.AtEnd() || c.Peek() == '#') return;
    if (c.Peek() == '"') {
        if (!_continued)
            throw CLineError{"a text line continues a string value, and none comes before it"};
        c.ReadString(*_continued);
        c.ExpectEnd();
        return;
    }
    // Reset before any new slot is taken, since _RecordSlot's push_back or _Section's emplace_back
    // may move the string _continued points to. This also means a number field can never be
    // continued.
    _continued = nullptr;
    if (c.Peek() == '[')
        _Section(c);
    else
        _Field(c);
}

void CLptParser::_Section(CLineCursor& c) {
    // The previous record is closed before anything on this line can fail, so its checks run even
    // when this section line is bad.
    _EndRecord();
    c.Take('[');
    c.SkipBlanks();
    std::string name(c.TakeWhile(IsNameChar));
    c.SkipBlanks();
    std::string id;
    if (name == "record") {
        // The id stops at ']' or a blank, so '[record 5 x]' leaves x before the bracket and
        // becomes a bad section line.
        id = c.TakeWhile([](char ch) { return IsValueChar(ch) && ch != ']'; });
        c.SkipBlanks();
    }
    // An unknown name or a missing bracket makes every line up to the next section part of an
    // ignored section, so its fields do not each add an error.
    if (!c.Take(']') || (name != "header" && name != "record")) {
        _section = ESection::Ignored;
        throw CLineError{"bad section line: the sections are [header] and [record N]"};
    }
    c.ExpectEnd();
    if (name == "header") {
        // A repeated [header] is read into a cleared scratch header. Its own duplicates and
        // version are still checked, while the first header's values stay as they were.
        if (_headerLine != 0) {
            _section = ESection::Header;
            std::fill(std::begin(_scratchHeader), std::end(_scratchHeader), LPT_HEADER_FIELD{});
            _header = _scratchHeader;
            throw CLineError{"[header] given twice (first on line " + std::to_string(_headerLine) +
                             ")"};
        }
        _headerLine = _line;
        _section = ESection::Header;
        _header = _source.header;
        return;
    }
    // A record that cannot be kept is still read, into the scratch record.
    _section = ESection::Record;
    _scratchRecord = LPT_RECORD{};
    _record = &_scratchRecord;
    _recordIsReal = false;
    _recordFailed = false;
    _keyFailed = false;
    uint32_t value = 0;
    // Each failure below leaves _record on the scratch record with _recordIsReal false. The
    // record's fields are still checked but not kept, and _EndRecord skips it. '[record]' gives an
    // empty id, while '[record 007]' is accepted as 7.
    if (!ParseDecimal(id, value))
        throw CLineError{"bad record id '" + id + "': a decimal number 1 to 4294967295"};
    if (value == 0) throw CLineError{"record id 0 is not allowed"};
    auto [it, isNew] = _idLines.emplace(value, _line);
    if (!isNew)
        throw CLineError{"record id " + id + " used twice (first on line " +
                         std::to_string(it->second) + ")"};
    // The pointer into records stays valid because records grows only here, after _EndRecord has
    // finished with the previous record.
    _record = &_source.records.emplace_back();
    _record->id = value;
    _record->line = _line;
    _recordIsReal = true;
}

// The slot is claimed before the value is read, so a field whose value fails still counts as
// given, and a later repeat reports it as given twice.
void CLptParser::_Field(CLineCursor& c) {
    std::string name(c.TakeWhile(IsNameChar));
    if (name.empty())
        throw CLineError{"expected a line 'name = value', a [section], a text or a comment"};
    c.SkipBlanks();
    if (!c.Take('=')) throw CLineError{"expected '=' after '" + name + "'"};
    c.SkipBlanks();
    if (c.AtEnd() || c.Peek() == '#') throw CLineError{"'" + name + "' has no value"};
    SLOT slot = _Slot(name);
    if (c.Peek() == '"') {
        // A string given to a number field is read into the discard string, so its continuation
        // lines are absorbed too before the wrong-kind error.
        _continued = slot.text ? slot.text : &_discard;
        c.ReadString(*_continued);
        c.ExpectEnd();
        // Syntax errors in the value come first. Only a value that was read cleanly gets the
        // slot's problem or the type error, so each line reports at most one error here.
        if (!slot.problem.empty()) throw CLineError{slot.problem};
        if (!slot.text) throw CLineError{name + " wants a number, not a string"};
        return;
    }
    // The token stops at a blank or '#', so '5 # five' parses 5 and leaves the comment for
    // ExpectEnd.
    uint32_t value = ParseNumber(c.TakeWhile(IsValueChar));
    c.ExpectEnd();
    if (!slot.problem.empty()) throw CLineError{slot.problem};
    if (!slot.number) throw CLineError{name + " wants a quoted string"};
    *slot.number = value;
    // The value is already stored when this fails. Comparing against the header slot's address
    // limits the check to PackageVersion, in the real or the scratch header. The check passes only
    // if no bit under kLpkMajorMinorMask differs from LPK_ENGINE_VERSION.
    if (_section == ESection::Header && slot.number == &_header[kLpkPackageVersion].number &&
        ((value ^ LPK_ENGINE_VERSION) & kLpkMajorMinorMask) != 0)
        throw CLineError{
            "PackageVersion " + VersionText(value) + " is not compatible with the pack engine " +
            VersionText(LPK_ENGINE_VERSION) + ": the major and minor numbers must be equal"};
}

CLptParser::SLOT CLptParser::_Slot(const std::string& name) {
    // Fields before any section are refused with a problem. Fields in an ignored section are
    // refused with none, so their values are read and dropped quietly.
    switch (_section) {
    case ESection::None:
        return _Refused("'" + name + "' outside a section: [header] or [record N] comes first");
    case ESection::Header:
        return _HeaderSlot(name);
    case ESection::Record:
        return _RecordSlot(name);
    case ESection::Ignored:
        break;
    }
    return _Refused({}); // an unknown section's fields add no errors of their own
}

CLptParser::SLOT CLptParser::_Refused(std::string problem) {
    // Both discard targets are returned, so a refused value of either kind is read without a type
    // error before the problem is raised. The string is cleared so one refused field's
    // continuations do not pile onto the last one's.
    _discard.clear();
    return {&_discard, &_discardNumber, std::move(problem)};
}

CLptParser::SLOT CLptParser::_HeaderSlot(const std::string& name) {
    // Names are matched case-sensitively. Starting at 1 skips the empty name at id 0.
    for (uint8_t id = 1; id <= kLpkHeaderFieldCount; ++id) {
        if (name != kLpkHeaderNames[id]) continue;
        LPT_HEADER_FIELD& field = _header[id];
        if (field.IsPresent())
            return _Refused(name + " given twice (first on line " + std::to_string(field.line) +
                            ")");
        field.line = _line;
        // A number field gets only a number target and every other field only a text target, so a
        // value of the wrong kind gets the type error in _Field.
        if (IsLpkNumberField(id)) return {nullptr, &field.number, {}};
        return {&field.text, nullptr, {}};
    }
    return _Refused("unknown header field '" + name + "'");
}

CLptParser::SLOT CLptParser::_RecordSlot(const std::string& name) {
    LPT_RECORD& r = *_record;
    // For key and extra the first line wins; a repeat is refused and its value discarded.
    auto once = [&](LPT_TEXT& text) -> SLOT {
        if (text.line != 0)
            return _Refused(name + " given twice in this record (first on line " +
                            std::to_string(text.line) + ")");
        text.line = _line;
        return {&text.text, nullptr, {}};
    };
    // Each occurrence appends a new item carrying its own line, so items keep their source order.
    auto item = [&](std::vector<LPT_TEXT>& list) -> SLOT {
        list.push_back(LPT_TEXT{{}, _line});
        return {&list.back().text, nullptr, {}};
    };
    if (name == "key") return once(r.key);
    if (name == "extra") return once(r.extra);
    if (name == "label") return item(r.labels);
    if (name == "description") return item(r.descriptions);
    if (name == "help") return item(r.helpTexts);
    if (name == "wildcard") return item(r.wildcards);
    return _Refused("unknown record field '" + name + "'");
}

// The checks a record can only have once all its lines are read.
void CLptParser::_EndRecord() {
    bool real = _section == ESection::Record && _recordIsReal;
    _section = ESection::None;
    if (!real) return;
    const LPT_RECORD& r = *_record;
    const std::string id = std::to_string(r.id);
    // A missing key is reported on the [record N] line, and an empty one, as in key = "", on the
    // key's line.
    if (r.key.line == 0 || r.key.text.empty()) {
        if (_recordFailed) return;
        if (r.key.line == 0) return _errors.Add(r.line, "record " + id + " has no key");
        return _errors.Add(r.key.line, "record " + id + " has an empty key");
    }
    // A key whose own line failed may hold partial text, so it is kept out of the uniqueness map.
    if (_keyFailed) return;
    std::u16string key(r.key.text.data(), r.key.text.size());
    // Keys are compared as exact UTF-16 text across the whole file. The first record to use a key
    // keeps it, and later uses are reported against it.
    auto [it, isNew] = _keys.emplace(key, KEY_USE{r.id, r.key.line});
    if (!isNew)
        _errors.Add(r.key.line, "key \"" + LptUtf8(r.key.text) + "\" used twice (first in record " +
                                    std::to_string(it->second.id) + " on line " +
                                    std::to_string(it->second.line) + ")");
}

} // namespace

LPT_SOURCE ParseLptSource(std::string_view text, CLptErrors& errors) {
    return CLptParser(errors).Run(text);
}

} // namespace Dunmere::Tools
