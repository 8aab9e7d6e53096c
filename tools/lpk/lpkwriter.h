// The second half of the language-pack compiler kovrane-lpk: the texts of a parsed source
// (tools/lpk/lpksource.h) encoded into the pack's own encoding and laid out as a ".lpk" file.
//
// The encoding is the one the reader decodes with (CLangPack::GainBestLpkToWConv): UTF-8 for
// an Encoding of "UTF-8" in any case, else the converter of the first code page of CodePages
// with Encoding. Every text, of the header or of a record, must come back unchanged from
// encoding and decoding again; one that does not is an error naming its field or key and its
// line, never a silent "?". Encoding and CodePages themselves must be ASCII, since the reader
// chooses the encoding by their bytes.
//
// Layout: "LK", u32 H, u32 B, then the header part and the body part, each one raw LZ4 block
// followed by the u32 size of its plain bytes. The plain header holds the fields present in
// the source, in id order: {u8 id; u32 value} for ids 1 and 12, {u8 id; u32 n; n bytes} for the
// texts. The plain body holds one entry {u32 L; record of L bytes} per record, in source
// order; a record is its u32 id, then its fields {u8 tag; u32 n; n bytes} in tag order: 1 key,
// 2 labels, 3 descriptions, 4 help texts, 5 wildcards (the lists only when they have items),
// 6 extra (when given). A list is its items' chunks {bytes; u32 length}, the last item
// first, so that item 0 is the last chunk.
//
// A pack needs a header field and a record: an empty part is one the reader refuses.
#pragma once

#include "tools/lpk/lpksource.h"

#include "runtime/strings.h"

#include <string_view>

namespace Dunmere::Tools {

// The pack of a parsed source; an empty buffer when errors holds any error, this pass's own
// (texts the encoding does not keep, empty parts) and the parser's alike.
byteEx BuildLangPack(const LPT_SOURCE& source, CLptErrors& errors);

// A source's text to its pack: parsed, then built, every error of both passes reported.
byteEx CompileLangPack(std::string_view sourceText, CLptErrors& errors);

// Compiles the source file into the file out, written through a replacing file
// (system/replacefile.h): nothing is written when the source has errors, and false is
// returned. Failures of the files raise what the file raises (sysfileExp, dirExp).
bool CompileLangPackFile(const wstringEx& sourcePath, const wstringEx& outPath, CLptErrors& errors);

} // namespace Dunmere::Tools
