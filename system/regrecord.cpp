#include "system/regrecord.h"

#include "system/fakereg.h"
#include "system/isxf.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace Dunmere {

// The in-memory forms store numbers and UTF-16 units as the machine holds them.
static_assert(std::endian::native == std::endian::little, "the in-memory forms are little-endian");

namespace {

constexpr uint8_t kMark[2] = {0x46, 0x52}; // "FR"

// How many records the calling thread is reading or writing inside each other right now.
thread_local uint32_t tParseNesting = 0;
thread_local uint32_t tCompileNesting = 0;

// Whether repeated subkey names are refused, and the names of the keys being read inside
// each other meanwhile, from the outermost record's subkey down, for the message.
thread_local bool tRefuseRepeated = false;
thread_local std::vector<const wstringEx*> tParseNames;

// The key being read is the subkey name of the one around it.
class CParseName {
public:
    explicit CParseName(const wstringEx& name)
        : _kept(tRefuseRepeated) {
        if (_kept) tParseNames.push_back(&name);
    }
    ~CParseName() {
        if (_kept) tParseNames.pop_back();
    }
    CParseName(const CParseName&) = delete;
    CParseName& operator=(const CParseName&) = delete;

private:
    bool _kept;
};

[[noreturn]] void ThrowRepeatedSubkey(const wstringEx& first, const wstringEx& other) {
    wstringEx key;
    for (const wstringEx* name : tParseNames) {
        if (!key.empty()) key.push_back(u'\\');
        key += *name;
    }
    CExpMessage message(u"RegParseSubkeys - two subkeys of the same name");
    message.Detail(u"  key   = ", key.empty() ? u"\\"_wx : key)
        .Detail(u"  name  = ", first)
        .Detail(u"  other = ", other);
    throw regExp(3, message.Text());
}

class CNesting {
public:
    explicit CNesting(uint32_t& depth) noexcept
        : _depth(depth) {
        ++_depth;
    }
    ~CNesting() { --_depth; }
    CNesting(const CNesting&) = delete;
    CNesting& operator=(const CNesting&) = delete;

private:
    uint32_t& _depth;
};

// A number as the in-memory data of its type.
template <class T>
byteEx StoreLE(const T& value) {
    return byteEx(reinterpret_cast<const uint8_t*>(&value), uint32_t(sizeof(T)));
}

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

[[noreturn]] void ThrowInvalidTag() {
    throw regExp(3, u"RegParse - invalid tag"_wx);
}

// The two mark bytes: straight from the buffer, or from a stream that may deliver them in
// pieces.
bool ReadMark(CByteExReader& in, uint8_t (&mark)[2]) {
    return in.Read(mark, 2) == 2;
}
bool ReadMark(TDataSource& in, uint8_t (&mark)[2]) {
    uint32_t got = 0;
    while (got < 2) {
        uint32_t k = in.Read(mark + got, 2 - got);
        if (k == 0) return false;
        got += k;
    }
    return true;
}

// --- values ----------------------------------------------------------------------------------

// text is scratch space the caller keeps across values.
template <class In>
byteEx ReadPayload(CISXFReader<In>& reader, uint32_t type, stringEx& text) {
    switch (type) {
    case T_STRING:
    case T_EXP_STR: {
        reader.GetString(text);
        wstringEx wide;
        AssignUtf8toWC(wide, text);
        return wide.AsBytes();
    }
    case T_BLOB:
        return reader.GetBlob();
    case T_DWORD:
        return StoreLE(uint32_t(reader.GetInt32()));
    case T_QWORD:
        return StoreLE(uint64_t(reader.GetInt64()));
    case T_STR_SET:
        return StrSetFromUtf8(reader.GetBlob());
    case T_FLOAT8:
        return StoreLE(std::bit_cast<uint64_t>(reader.GetDouble()));
    case T_BOOL:
        return StoreLE(uint8_t(reader.GetBool() ? 1 : 0));
    default: // T_NONE
        return byteEx();
    }
}

// text is scratch space the caller keeps across values.
template <class Out>
void WritePayload(CISXFWriter<Out>& writer, const FR_VALUE& value, stringEx& text) {
    const byteEx& data = value.data;
    switch (value.type) {
    case T_STRING:
    case T_EXP_STR:
        AssignWCtoUtf8(text, data.AsWide());
        writer.PutString(text);
        break;
    case T_BLOB:
        writer.PutBlob(data);
        break;
    case T_DWORD:
        writer.PutInt32(int32_t(RegDataNumber<uint32_t>(data)));
        break;
    case T_QWORD: {
        int64_t number = int64_t(RegDataNumber<uint64_t>(data));
        writer.PutInt64(number);
        break;
    }
    case T_STR_SET:
        writer.PutBlob(StrSetToUtf8(data));
        break;
    case T_FLOAT8: {
        double number = std::bit_cast<double>(RegDataNumber<uint64_t>(data));
        writer.PutDouble(number);
        break;
    }
    case T_BOOL:
        writer.PutBool(RegDataNumber<uint8_t>(data) != 0);
        break;
    default: // T_NONE
        break;
    }
}

template <class In>
int64_t ParseValues(In& in, int64_t bound, FR_KEY_NODE& key) {
    CISXFReader<In> reader(bound, in);
    uint32_t count = reader.GetSize();
    key.timeStamp = reader.GetInt64();
    stringEx text;
    // Every value takes at least three bytes, so a damaged count ends at the bound.
    for (uint32_t i = 0; i < count; ++i) {
        reader.GetString(text);
        wstringEx name;
        AssignUtf8toWC(name, text);
        uint32_t type = reader.GetSmallEnum();
        if (type > kLastRegType)
            throw regExp(3, wstringEx(u"RegParseValues - invalid type : ").AppendUInt(type));
        FR_VALUE value{type, ReadPayload(reader, type, text)};
        // A record holds its values in table order, so each one usually belongs at the end.
        size_t before = key.values.size();
        auto entry = key.values.try_emplace(key.values.end(), std::move(name), std::move(value));
        // the name keeps the case it came with first; try_emplace left value alone
        if (key.values.size() == before) entry->second = std::move(value);
    }
    return reader.GetBound();
}

template <class Out>
int64_t CompileValues(Out& out, FR_KEY_NODE& key, int64_t bound) {
    CISXFWriter<Out> writer(bound, out);
    writer.PutSize(uint32_t(key.values.size()));
    writer.PutInt64(key.timeStamp);
    stringEx text;
    for (const auto& [name, value] : key.values) {
        AssignWCtoUtf8(text, name);
        writer.PutString(text);
        writer.PutSmallEnum(uint8_t(value.type));
        if (value.type > kLastRegType)
            throw regExp(3,
                         wstringEx(u"RegCompileValues - invalid type : ").AppendUInt(value.type));
        WritePayload(writer, value, text);
    }
    return writer.GetBound();
}

// --- subkeys ---------------------------------------------------------------------------------

template <class In>
int64_t ParseSubkeys(In& in, int64_t bound, FR_KEY_NODE& key) {
    CISXFReader<In> reader(bound, in);
    uint32_t count = reader.GetSize();
    if (count > 0 && tParseNesting >= kMaxRecordNesting)
        throw regExp(3, u"RegParseSubkeys - record nested too deeply"_wx);
    stringEx text;
    byteEx record; // a stream's subkey records, one after the other
    for (uint32_t i = 0; i < count; ++i) {
        reader.GetString(text);
        wstringEx name;
        AssignUtf8toWC(name, text);
        if (tRefuseRepeated) {
            auto found = key.subkeys.find(name);
            if (found != key.subkeys.end()) ThrowRepeatedSubkey(found->first, name);
        }
        CParseName parsed(name);
        auto insert = [&](const CFakeRegistry& subkey) {
            // A name met before keeps its first key; this one goes with the local handle.
            key.subkeys.try_emplace(key.subkeys.end(), std::move(name), subkey);
        };
        if constexpr (std::is_same_v<In, CByteExReader>) {
            // Read where it lies in the buffer; bytes after its end within the blob are skipped.
            uint32_t n = reader.GetBlobLength();
            uint32_t start = in.GetPos();
            CFakeRegistry subkey(in, n);
            in.SetPos(start + n);
            insert(subkey);
        } else {
            reader.GetBlob(record);
            CFakeRegistry subkey(record);
            insert(subkey);
        }
    }
    return reader.GetBound();
}

template <class Out>
int64_t CompileSubkeys(Out& out, FR_KEY_NODE& key, int64_t bound) {
    // Deeper trees would make records that no parser here reads back.
    if (!key.subkeys.empty() && tCompileNesting >= kMaxRecordNesting)
        throw regExp(3, u"RegCompileSubkeys - key nested too deeply"_wx);
    CISXFWriter<Out> writer(bound, out);
    writer.PutSize(uint32_t(key.subkeys.size()));
    stringEx text;
    byteEx record; // reused: each subkey's record is compiled into the room the last one left
    for (auto& [name, subkey] : key.subkeys) {
        AssignWCtoUtf8(text, name);
        writer.PutString(text);
        subkey.Save(record);
        writer.PutBlob(record);
    }
    return writer.GetBound();
}

// --- whole records ---------------------------------------------------------------------------

template <class In>
void Parse(In& in, int64_t bound, FR_KEY_NODE& key) {
    if (bound < 2) ThrowInvalidTag();
    CNesting nesting(tParseNesting);
    try {
        uint8_t mark[2];
        if (!ReadMark(in, mark) || mark[0] != kMark[0] || mark[1] != kMark[1]) ThrowInvalidTag();
        int64_t left = RegParseValues(in, bound - 2, key);
        RegParseSubkeys(in, left, key);
    } catch (const ioExp& e) {
        CExpMessage message(u"RegParse - io failed when trying parsing fake registry"_wx);
        throw regExp(4, message.Wrap(e).Text());
    }
}

template <class Out>
void Compile(Out& out, FR_KEY_NODE& key, int64_t bound) {
    CNesting nesting(tCompileNesting);
    try {
        out.Write(kMark, 2);
        int64_t left = RegCompileValues(out, key, bound);
        RegCompileSubkeys(out, key, left);
    } catch (const ioExp& e) {
        wstringEx head(u"RegCompile - io failed when trying compile fake registry@ ");
        throw regExp(5, head + e.GetMessage());
    }
}

} // namespace

const char16_t* RegTypeName(uint32_t type) {
    static constexpr const char16_t* kNames[] = {u"none",       u"string", u"expandable string",
                                                 u"blob",       u"dword",  u"qword",
                                                 u"string set", u"float8", u"bool"};
    return type <= kLastRegType ? kNames[type] : u"unknown";
}

// --- packed lists of texts -------------------------------------------------------------------

byteEx PackStrSet(const std::vector<wstringEx>& texts) {
    byteEx packed;
    if (texts.empty()) return packed;
    CByteExWriter out(packed);
    out.Put32(uint32_t(texts.size()));
    for (const wstringEx& text : texts) {
        out.Put32(text.size());
        out.Write(text.data(), text.size() * 2);
    }
    return packed;
}

std::vector<wstringEx> UnpackStrSet(const byteEx& packed) {
    std::vector<wstringEx> texts;
    const uint8_t* p = packed.data();
    uint32_t size = packed.size();
    if (size < 4) return texts;
    uint32_t count = Load32(p);
    uint32_t pos = 4;
    // Each text takes four bytes at least: a damaged count cannot make a large reservation.
    texts.reserve(std::min(count, (size - pos) / 4));
    for (uint32_t i = 0; i < count && size - pos >= 4; ++i) {
        uint32_t length = Load32(p + pos);
        pos += 4;
        uint32_t units = std::min(length, (size - pos) / 2);
        // Copied through a byte buffer: the units need not be aligned in the packed data.
        texts.push_back(byteEx(p + pos, units * 2).AsWide());
        pos += units * 2;
    }
    return texts;
}

byteEx StrSetToUtf8(const byteEx& packed) {
    byteEx blob;
    for (const wstringEx& text : UnpackStrSet(packed)) {
        stringEx utf8 = WCtoUtf8(text);
        blob.append(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
        blob.push_back(0);
    }
    return blob;
}

byteEx StrSetFromUtf8(const byteEx& blob) {
    std::vector<wstringEx> texts;
    const char* p = reinterpret_cast<const char*>(blob.data());
    uint32_t size = blob.size(), start = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (p[i] != 0) continue;
        texts.push_back(Utf8toWC(stringEx(p + start, i - start)));
        start = i + 1;
    }
    if (start < size) texts.push_back(Utf8toWC(stringEx(p + start, size - start)));
    return PackStrSet(texts);
}

// --- the two forms of each operation ---------------------------------------------------------

void RegParse(CByteExReader& in, int64_t bound, FR_KEY_NODE& key) {
    Parse(in, std::min<int64_t>(bound, in.Left()), key);
}
void RegParse(TDataSource& in, int64_t bound, FR_KEY_NODE& key) {
    Parse(in, bound, key);
}
int64_t RegParseValues(CByteExReader& in, int64_t bound, FR_KEY_NODE& key) {
    return ParseValues(in, bound, key);
}
int64_t RegParseValues(TDataSource& in, int64_t bound, FR_KEY_NODE& key) {
    return ParseValues(in, bound, key);
}
int64_t RegParseSubkeys(CByteExReader& in, int64_t bound, FR_KEY_NODE& key) {
    return ParseSubkeys(in, bound, key);
}
int64_t RegParseSubkeys(TDataSource& in, int64_t bound, FR_KEY_NODE& key) {
    return ParseSubkeys(in, bound, key);
}

void RegCompile(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound) {
    Compile(out, key, bound);
}
void RegCompile(TDataSink& out, FR_KEY_NODE& key, int64_t bound) {
    Compile(out, key, bound);
}
int64_t RegCompileValues(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound) {
    return CompileValues(out, key, bound);
}
int64_t RegCompileValues(TDataSink& out, FR_KEY_NODE& key, int64_t bound) {
    return CompileValues(out, key, bound);
}
int64_t RegCompileSubkeys(CByteExWriter& out, FR_KEY_NODE& key, int64_t bound) {
    return CompileSubkeys(out, key, bound);
}
int64_t RegCompileSubkeys(TDataSink& out, FR_KEY_NODE& key, int64_t bound) {
    return CompileSubkeys(out, key, bound);
}

CRefuseRepeatedSubkeys::CRefuseRepeatedSubkeys() noexcept
    : _outer(std::exchange(tRefuseRepeated, true)) {}

CRefuseRepeatedSubkeys::~CRefuseRepeatedSubkeys() {
    tRefuseRepeated = _outer;
}

} // namespace Dunmere
