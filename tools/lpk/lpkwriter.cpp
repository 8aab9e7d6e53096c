/*
 * Turns a parsed source into the bytes of a language pack and can write them to a file.
 * BuildLangPack serializes the header fields and each record into plain byte strings, using
 * CPackEncoder to put every text into the pack's encoding. It then compresses header and body
 * separately with StoredPart and puts the two bytes LK and the two compressed sizes in front of
 * them. Errors from every stage go to the same CLptErrors as the parser's, and while any error is
 * in the list the result is empty and CompileLangPackFile writes nothing. PutU32 stores every
 * integer least significant byte first.
 */
#include "tools/lpk/lpkwriter.h"

#include "wxml/langpack.h"

#include "system/replacefile.h"
#include "system/stream.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"

#include <lz4.h>

#include <algorithm>
#include <string>

namespace Dunmere::Tools {

namespace {

// Record field tags. Each tagged field is one tag byte followed by a length-prefixed value.
constexpr uint8_t kTagKey = 1;
constexpr uint8_t kTagLabels = 2;
constexpr uint8_t kTagDescriptions = 3;
constexpr uint8_t kTagHelpTexts = 4;
constexpr uint8_t kTagWildcards = 5;
constexpr uint8_t kTagExtra = 6;

void PutU32(byteEx& out, uint32_t v) {
    // 0x08801804 is stored as 04 18 80 08.
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.append(bytes, 4);
}
void PutBytes(byteEx& out, const byteEx& bytes) {
    out.append(bytes);
}
// A length-prefixed value: u32 n, then the n bytes.
void PutValue(byteEx& out, const byteEx& bytes) {
    PutU32(out, bytes.size());
    PutBytes(out, bytes);
}
// A list value: the chunks {bytes; u32 length}, the last item first.
byteEx ListValue(const std::vector<byteEx>& items) {
    byteEx out;
    // Items "ab" and "c" become 'c' 01 00 00 00 'a' 'b' 02 00 00 00. Each length follows its
    // bytes, so walking back from the end meets item 0 first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        PutBytes(out, *it);
        PutU32(out, it->size());
    }
    return out;
}

// The one line a pass reports a whole-file problem on: the last one.
uint32_t LastLine(const LPT_SOURCE& source) {
    return std::max<uint32_t>(source.lineCount, 1);
}

// The texts of a source in the pack's encoding, each checked to decode back unchanged.
class CPackEncoder {
public:
    CPackEncoder(const LPT_SOURCE& source, CLptErrors& errors);

    // The text's bytes in the pack's encoding; what names it in the error reported otherwise.
    byteEx Encode(const LPT_TEXT& text, const std::string& what);
    // A header text's bytes: Encoding and CodePages as the ASCII the reader chose by.
    byteEx HeaderText(uint8_t id);

private:
    stringEx _AsciiField(uint8_t id);

    const LPT_SOURCE& _source;
    CLptErrors& _errors;
    CTextConvHandle _conv;
    stringEx _codePages, _encoding;
    std::string _encodingName;
};

CPackEncoder::CPackEncoder(const LPT_SOURCE& source, CLptErrors& errors)
    : _source(source)
    , _errors(errors) {
    // The converter comes from the pack's own choice, made on a pack holding these two fields.
    CLangPack probe;
    // A field holding a non-ASCII unit comes back empty after its error, so the converter is then
    // chosen as if that field were empty.
    probe.CodePages = _codePages = _AsciiField(kLpkCodePages);
    probe.Encoding = _encoding = _AsciiField(kLpkEncoding);
    // Kept in UTF-8 only for messages.
    _encodingName = LptUtf8(source.header[kLpkEncoding].text);
    _conv = probe.GainBestLpkToWConv();
}

stringEx CPackEncoder::_AsciiField(uint8_t id) {
    const LPT_HEADER_FIELD& field = _source.header[id];
    stringEx out;
    for (char16_t unit : field.text) {
        // One unit past 0x7F reports the field once and empties all of it rather than keeping a
        // part.
        if (unit >= 0x80) {
            _errors.Add(field.line, std::string(kLpkHeaderNames[id]) +
                                        " must be ASCII: the reader chooses the encoding by its "
                                        "bytes");
            return {};
        }
        out.push_back(char(unit));
    }
    return out;
}

byteEx CPackEncoder::Encode(const LPT_TEXT& text, const std::string& what) {
    stringEx bytes;
    bool kept = false;
    try {
        // A text counts as storable only if decoding its encoded bytes gives back the same UTF-16,
        // and a conversion that throws counts as not storable. The bytes are returned either way,
        // since BuildLangPack stops on any error.
        bytes = _conv->EncodeFromWide(text.text);
        kept = _conv->DecodeToWide(bytes) == text.text;
    } catch (const tconvExp&) {
        kept = false;
    }
    if (!kept)
        _errors.Add(text.line,
                    what + " cannot be stored in the pack's encoding \"" + _encodingName + "\"");
    return bytes.AsBytes();
}

byteEx CPackEncoder::HeaderText(uint8_t id) {
    // These two are stored as the ASCII the converter was chosen from, without passing through the
    // converter.
    if (id == kLpkCodePages) return _codePages.AsBytes();
    if (id == kLpkEncoding) return _encoding.AsBytes();
    const LPT_HEADER_FIELD& field = _source.header[id];
    return Encode({field.text, field.line}, kLpkHeaderNames[id]);
}

byteEx PlainHeader(const LPT_SOURCE& source, CPackEncoder& encoder) {
    byteEx out;
    for (uint8_t id = 1; id <= kLpkHeaderFieldCount; ++id) {
        const LPT_HEADER_FIELD& field = source.header[id];
        if (!field.IsPresent()) continue;
        out.append(&id, 1);
        if (IsLpkNumberField(id))
            PutU32(out, field.number);
        else
            PutValue(out, encoder.HeaderText(id));
    }
    return out;
}

byteEx PlainRecord(const LPT_RECORD& r, CPackEncoder& encoder) {
    // Messages name the record by its key when it has one, otherwise by its id, as in label 0 of
    // key "x".
    const std::string of = r.key.line != 0 ? " of key \"" + LptUtf8(r.key.text) + "\""
                                           : " of record " + std::to_string(r.id);
    byteEx out;
    PutU32(out, r.id);
    auto field = [&](uint8_t tag, const byteEx& value) {
        out.append(&tag, 1);
        PutValue(out, value);
    };
    auto list = [&](uint8_t tag, const std::vector<LPT_TEXT>& texts, const char* name) {
        // An empty list writes no field at all.
        if (texts.empty()) return;
        std::vector<byteEx> items;
        for (size_t i = 0; i < texts.size(); ++i)
            items.push_back(encoder.Encode(texts[i], name + (" " + std::to_string(i)) + of));
        field(tag, ListValue(items));
    };
    // A record without a key gets no tag 1, but the parser has then already reported an error, so
    // no pack results.
    if (r.key.line != 0)
        field(kTagKey, encoder.Encode(r.key, "key \"" + LptUtf8(r.key.text) + "\""));
    list(kTagLabels, r.labels, "label");
    list(kTagDescriptions, r.descriptions, "description");
    list(kTagHelpTexts, r.helpTexts, "help");
    list(kTagWildcards, r.wildcards, "wildcard");
    if (r.extra.line != 0) field(kTagExtra, encoder.Encode(r.extra, "extra" + of));
    return out;
}

// One part of the pack: the plain bytes as one raw LZ4 block, then their size.
byteEx StoredPart(const byteEx& plain, const char* part, uint32_t line, CLptErrors& errors) {
    byteEx out;
    // LZ4 takes at most LZ4_MAX_INPUT_SIZE bytes in one call, the same limit ReadSource applies to
    // the whole file.
    if (plain.size() > uint32_t(LZ4_MAX_INPUT_SIZE)) {
        errors.Add(line, std::string("the pack's ") + part + " is too large for one LZ4 block");
        return out;
    }
    // The compressor writes at most bound bytes into out's reserved space, and LZ4_compressBound
    // makes that enough for any input of this size. The extra 4 bytes leave room for the trailing
    // size.
    const int bound = LZ4_compressBound(int(plain.size()));
    out.reserve(uint32_t(bound) + 4);
    const int n =
        LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                             reinterpret_cast<char*>(out.writable()), int(plain.size()), bound);
    // LZ4_compress_default returns 0 when it fails.
    if (n <= 0) {
        errors.Add(line, std::string("the pack's ") + part + " could not be compressed");
        return byteEx();
    }
    out.set_size(uint32_t(n));
    PutU32(out, plain.size());
    return out;
}

// The source file's bytes, or false when it is larger than any pack could be (one part is one
// LZ4 block).
bool ReadSource(const wstringEx& path, std::string& text) {
    CSysFile file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    int64_t size = file.GetSize();
    if (size > int64_t(LZ4_MAX_INPUT_SIZE)) return false;
    text.assign(size_t(size), '\0');
    // The text is cut to the count ReadFully returns, in case fewer bytes arrive than the reported
    // size.
    text.resize(ReadFully(file, text.data(), uint32_t(size)));
    return true;
}

} // namespace

byteEx BuildLangPack(const LPT_SOURCE& source, CLptErrors& errors) {
    CPackEncoder encoder(source, errors);
    byteEx header = PlainHeader(source, encoder);
    byteEx body;
    // Each record is length-prefixed in the body, so the body is empty only when there are no
    // records.
    for (const LPT_RECORD& r : source.records) {
        byteEx record = PlainRecord(r, encoder);
        PutValue(body, record);
    }
    const uint32_t last = LastLine(source);
    // Checked after every text has been encoded, so all encoding errors are reported as well.
    if (header.empty())
        errors.Add(last, "the header holds no field: a pack with an empty header cannot be read");
    if (body.empty())
        errors.Add(last, "the source holds no record: a pack without records cannot be read");
    // Also covers the parser's errors, so a source with any error yields no pack even though every
    // text was still checked.
    if (!errors.empty()) return {};
    byteEx headerPart = StoredPart(header, "header", last, errors);
    byteEx bodyPart = StoredPart(body, "body", last, errors);
    if (!errors.empty()) return {};
    byteEx pack;
    // The layout is "LK", the u32 header part size, the u32 body part size, the header part, then
    // the body part.
    pack.append(reinterpret_cast<const uint8_t*>("LK"), 2);
    PutU32(pack, headerPart.size());
    PutU32(pack, bodyPart.size());
    PutBytes(pack, headerPart);
    PutBytes(pack, bodyPart);
    return pack;
}

byteEx CompileLangPack(std::string_view sourceText, CLptErrors& errors) {
    return BuildLangPack(ParseLptSource(sourceText, errors), errors);
}

bool CompileLangPackFile(const wstringEx& sourcePath, const wstringEx& outPath,
                         CLptErrors& errors) {
    std::string text;
    byteEx pack;
    if (!ReadSource(sourcePath, text))
        errors.Add(1, "the source is too large for a pack");
    else
        pack = CompileLangPack(text, errors);
    // Nothing is written while any error is in the list.
    if (!errors.empty()) return false;
    CReplaceFile out(outPath);
    out.GetFile().Write(pack.data(), pack.size());
    out.Commit(true);
    return true;
}

} // namespace Dunmere::Tools
