#include "platform/winregfile.h"

#include "platform/utf8.h"

namespace Dunmere::Platform {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

char16_t FoldUnit(char16_t u) {
    auto in = [u](char16_t from, char16_t to) { return u >= from && u <= to; };
    if (in(u'A', u'Z') || (in(0xC0, 0xDE) && u != 0xD7)) return char16_t(u + 0x20);
    if (u < 0x100) return u;
    // Latin Extended-A pairs its letters upper-then-lower, with the run 0139..0148 and the
    // tail from 0179 shifted by one.
    if (in(0x100, 0x137) || in(0x14A, 0x177)) return char16_t(u | 1);
    if (in(0x139, 0x148) || in(0x179, 0x17E)) return (u & 1) ? char16_t(u + 1) : u;
    if (u == 0x178) return 0xFF;
    if (in(0x391, 0x3AB) && u != 0x3A2) return char16_t(u + 0x20);
    if (u == 0x386) return 0x3AC;
    if (in(0x388, 0x38A)) return char16_t(u + 0x25);
    if (u == 0x38C) return 0x3CC;
    if (in(0x38E, 0x38F)) return char16_t(u + 0x3F);
    if (in(0x400, 0x40F)) return char16_t(u + 0x50);
    if (in(0x410, 0x42F)) return char16_t(u + 0x20);
    if (in(0x460, 0x481) || in(0x48A, 0x4BF)) return char16_t(u | 1);
    if (in(0xFF21, 0xFF3A)) return char16_t(u + 0x20);
    return u;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool Consume(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// Bytes read from a file at a time.
constexpr size_t kReadChunk = 65536;

// The file's lines, without their line ends (LF or CR LF), from a text held whole or read
// piece by piece. A line longer than kMaxRegFileLine is given as cut, its text empty: of such
// a line no more than a chunk is held, however long it is.
class CLineReader {
public:
    explicit CLineReader(std::string_view text)
        : _text(text) {}
    explicit CLineReader(const RegFileReader& read)
        : _read(&read) {}

    bool Next(std::string_view& line, bool& cut) {
        cut = false;
        for (;;) {
            const size_t end = _text.find('\n', _pos);
            if (end != std::string_view::npos || !_More()) {
                if (_pos >= _text.size() && end == std::string_view::npos) {
                    if (!cut) return false;
                    line = {};
                    return true; // a cut line that the file's end closes
                }
                const size_t stop = end == std::string_view::npos ? _text.size() : end;
                line = cut ? std::string_view() : _text.substr(_pos, stop - _pos);
                if (stop - _pos > kMaxRegFileLine) {
                    cut = true;
                    line = {};
                }
                _pos = stop + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                return true;
            }
            if (_text.size() - _pos > kMaxRegFileLine) {
                cut = true; // what came of the line so far is dropped
                _pos = _text.size();
            }
        }
    }
    // The same for callers to which a cut line is no line: it ends what they read.
    bool Next(std::string_view& line) {
        bool cut = false;
        return Next(line, cut) && !cut;
    }

private:
    // Reads the next chunk after what is left of the buffer; false at the file's end.
    bool _More() {
        if (!_read) return false;
        _buffer.erase(0, std::min(_pos, _buffer.size()));
        _pos = 0;
        const size_t had = _buffer.size();
        _buffer.resize(had + kReadChunk);
        const size_t got = (*_read)(_buffer.data() + had, kReadChunk);
        _buffer.resize(had + got);
        _text = _buffer;
        return got > 0;
    }

    std::string_view _text;
    size_t _pos = 0;
    const RegFileReader* _read = nullptr;
    std::string _buffer;
};

// The escape after a backslash at s (the backslash already taken), appended to out.
void ReadEscape(std::string_view& s, std::u16string& out) {
    char c = s.front();
    s.remove_prefix(1);
    switch (c) {
    case 'a': out += u'\a'; return;
    case 'b': out += u'\b'; return;
    case 'e': out += char16_t(0x1B); return;
    case 'f': out += u'\f'; return;
    case 'n': out += u'\n'; return;
    case 'r': out += u'\r'; return;
    case 't': out += u'\t'; return;
    case 'v': out += u'\v'; return;
    case 'x': {
        uint32_t value = 0;
        int digits = 0;
        for (; digits < 4 && !s.empty() && HexDigit(s.front()) >= 0; ++digits) {
            value = value * 16 + uint32_t(HexDigit(s.front()));
            s.remove_prefix(1);
        }
        out += digits ? char16_t(value) : u'x';
        return;
    }
    default:
        break;
    }
    if (IsOctal(c)) {
        uint32_t value = uint32_t(c - '0');
        for (int digits = 1; digits < 3 && !s.empty() && IsOctal(s.front()); ++digits) {
            value = value * 8 + uint32_t(s.front() - '0');
            s.remove_prefix(1);
        }
        out += char16_t(value);
        return;
    }
    // Any other character stands for itself; a character outside ASCII is decoded whole.
    s = std::string_view(s.data() - 1, s.size() + 1);
    const char* p = s.data();
    char16_t units[2];
    out.append(units, EncodeUtf16(DecodeUtf8(p, s.data() + s.size()), units));
    s.remove_prefix(size_t(p - s.data()));
}

// The quoted text at s (the opening delimiter already taken) up to the unescaped close, which
// is taken too; false when the line ends first or the text grows past most units.
bool ReadQuoted(std::string_view& s, char close, std::u16string& out,
                size_t most = std::u16string::npos) {
    while (!s.empty()) {
        if (out.size() > most) return false;
        char c = s.front();
        if (c == close) {
            s.remove_prefix(1);
            return true;
        }
        if (c == '\\') {
            s.remove_prefix(1);
            if (s.empty()) return false;
            ReadEscape(s, out);
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out += char16_t(c);
            s.remove_prefix(1);
            continue;
        }
        const char* p = s.data();
        char16_t units[2];
        out.append(units, EncodeUtf16(DecodeUtf8(p, s.data() + s.size()), units));
        s.remove_prefix(size_t(p - s.data()));
    }
    return false;
}

void AppendUnits(const std::u16string& text, std::vector<uint8_t>& data) {
    data.reserve(data.size() + 2 * (text.size() + 1));
    for (char16_t u : text) {
        data.push_back(uint8_t(u));
        data.push_back(uint8_t(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

// "text" (the opening quote taken) up to the end of the line, as terminated UTF-16LE.
bool ReadStringData(std::string_view s, std::vector<uint8_t>& data) {
    std::u16string text;
    if (!ReadQuoted(s, '"', text, kMaxRegValueSize / 2 - 1) || !TrimLeft(s).empty()) return false;
    AppendUnits(text, data);
    return true;
}

// Up to max hexadecimal digits at s (at least one), as a number.
bool ReadHexNumber(std::string_view& s, int max, uint32_t& value) {
    value = 0;
    int digits = 0;
    for (; digits < max && !s.empty() && HexDigit(s.front()) >= 0; ++digits) {
        value = value * 16 + uint32_t(HexDigit(s.front()));
        s.remove_prefix(1);
    }
    return digits > 0;
}

bool ReadDword(std::string_view s, std::vector<uint8_t>& data) {
    uint32_t value;
    if (!ReadHexNumber(s, 8, value) || !TrimLeft(s).empty()) return false;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(uint8_t(value >> shift));
    return true;
}

// Bytes "aa,bb,..." from s on; a line that ends in "\" goes on with the next one.
bool ReadHexBytes(std::string_view s, CLineReader& lines, std::vector<uint8_t>& data) {
    for (;;) {
        s = TrimLeft(s);
        if (s.empty()) return true;
        if (s.front() == '\\') {
            if (!TrimLeft(s.substr(1)).empty() || !lines.Next(s)) return false;
            continue;
        }
        uint32_t byte;
        if (data.size() == kMaxRegValueSize || !ReadHexNumber(s, 2, byte)) return false;
        data.push_back(uint8_t(byte));
        s = TrimLeft(s);
        if (!s.empty() && s.front() == ',') s.remove_prefix(1);
        else if (!s.empty() && s.front() != '\\') return false;
    }
}

// The data after "=": its type and bytes.
bool ReadValueData(std::string_view s, CLineReader& lines, REG_FILE_VALUE& value) {
    struct STRING_FORM {
        std::string_view tag;
        uint32_t type;
    };
    static constexpr STRING_FORM kStrings[] = {
        {"\"", kRegSz}, {"str:\"", kRegSz}, {"str(2):\"", kRegExpandSz}, {"str(7):\"", kRegMultiSz}};
    for (const STRING_FORM& form : kStrings) {
        if (Consume(s, form.tag)) {
            value.type = form.type;
            return ReadStringData(s, value.data);
        }
    }
    if (Consume(s, "dword:")) {
        value.type = kRegDword;
        return ReadDword(s, value.data);
    }
    if (Consume(s, "hex:")) {
        value.type = kRegBinary;
        return ReadHexBytes(s, lines, value.data);
    }
    if (Consume(s, "hex(")) {
        return ReadHexNumber(s, 8, value.type) && Consume(s, "):") &&
               ReadHexBytes(s, lines, value.data);
    }
    return false;
}

bool ReadValueLine(std::string_view line, CLineReader& lines, REG_FILE_VALUE& value) {
    if (Consume(line, "\"")) {
        if (!ReadQuoted(line, '"', value.name)) return false;
    } else if (!Consume(line, "@")) {
        return false;
    }
    line = TrimLeft(line);
    if (!Consume(line, "=")) return false;
    return ReadValueData(TrimLeft(TrimRight(line)), lines, value);
}

// What a file may still add.
struct PARSE_BUDGET {
    size_t keys;
    size_t values;
};

// The key a "[path] time" line names, added to file; null for a malformed line or one that
// would add more keys than budget allows. Empty parts are passed over, as the file's paths
// are relative to the root whatever their form.
REG_FILE_KEY* ReadKeyLine(std::string_view line, REG_FILE& file, PARSE_BUDGET& budget) {
    std::u16string path;
    line.remove_prefix(1);
    if (!ReadQuoted(line, ']', path)) return nullptr;
    std::vector<std::u16string_view> parts;
    std::u16string_view rest = path;
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (parts.size() > kMaxRegKeyDepth) return nullptr;
    REG_FILE_KEY* key = &file.root;
    for (std::u16string_view part : parts) {
        auto found = key->subkeys.find(FoldRegName(part));
        if (found != key->subkeys.end()) {
            key = found->second.get();
            continue;
        }
        if (budget.keys == 0) return nullptr;
        --budget.keys;
        key = &key->AddSubkey(part);
    }
    return key;
}

} // namespace

std::u16string FoldRegName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& u : folded) u = FoldUnit(u);
    return folded;
}

const REG_FILE_KEY* REG_FILE_KEY::FindSubkey(std::u16string_view name) const {
    auto it = subkeys.find(FoldRegName(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

const REG_FILE_VALUE* REG_FILE_KEY::FindValue(std::u16string_view name) const {
    auto it = values.find(FoldRegName(name));
    return it == values.end() ? nullptr : &it->second;
}

REG_FILE_KEY& REG_FILE_KEY::AddSubkey(std::u16string_view name) {
    std::unique_ptr<REG_FILE_KEY>& slot = subkeys[FoldRegName(name)];
    if (!slot) {
        slot = std::make_unique<REG_FILE_KEY>();
        slot->name = name;
    }
    return *slot;
}

void REG_FILE_KEY::SetValue(REG_FILE_VALUE value) {
    std::u16string folded = FoldRegName(value.name);
    values.insert_or_assign(std::move(folded), std::move(value));
}

bool SplitRegPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    parts.clear();
    while (!path.empty()) {
        size_t cut = path.find(u'\\');
        if (cut == 0 || parts.size() == kMaxRegKeyDepth) return false;
        parts.push_back(path.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return true;
}

namespace {

bool Parse(CLineReader& lines, REG_FILE& file, size_t maxKeys, size_t maxValues) {
    PARSE_BUDGET budget{maxKeys, maxValues};
    std::string_view line;
    if (!lines.Next(line) || TrimRight(line) != kHeader) return false;
    REG_FILE_KEY* key = nullptr;
    bool seenKey = false;
    bool cut = false;
    while (lines.Next(line, cut)) {
        if (cut) continue; // no line of a value the look-ups take is that long
        line = TrimLeft(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '#') {
            // Options after a key line belong to that key; none of them matters here.
            if (!seenKey && TrimRight(line) == "#arch=win64") file.win64 = true;
            else if (!seenKey && TrimRight(line) == "#arch=win32") file.win64 = false;
            continue;
        }
        if (line.front() == '[') {
            seenKey = true;
            key = ReadKeyLine(line, file, budget);
            continue;
        }
        REG_FILE_VALUE value;
        if (!ReadValueLine(line, lines, value) || !key) continue;
        if (!key->FindValue(value.name)) {
            if (budget.values == 0) continue;
            --budget.values;
        }
        key->SetValue(std::move(value));
    }
    return true;
}

} // namespace

bool ParseRegFile(std::string_view text, REG_FILE& file, size_t maxKeys, size_t maxValues) {
    CLineReader lines(text);
    return Parse(lines, file, maxKeys, maxValues);
}

bool ParseRegFile(const RegFileReader& read, REG_FILE& file, size_t maxKeys, size_t maxValues) {
    CLineReader lines(read);
    return Parse(lines, file, maxKeys, maxValues);
}

} // namespace Dunmere::Platform
