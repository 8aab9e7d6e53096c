/*
 * Maps encoding names to Windows code pages and back through one map built from the constant row
 * list, whose comparator ignores case. BuildCharsetTable turns each row into a CHARSET_RECORD
 * keyed by its name. GetCharsetTable builds that map on first use, and both lookups here read it.
 * EncToCP reads a "CP" name as a number and otherwise looks the name up, throwing when it is
 * absent. CPToEnc scans the map for the code page and falls back to "CP" and the number. Any name
 * CPToEnc takes from the table leads back to the same code page through EncToCP, because names are
 * distinct ignoring case.
 */
#include "runtime/charset.h"

#include "runtime/exceptions.h"
#include "runtime/lock.h"
#include "runtime/textconv.h"

namespace Dunmere {

namespace {

// One row of the constant list. The name becomes the map key and the other three fields become the
// CHARSET_RECORD stored under it. Several rows share a code page (20127, 950 and 1200 among them),
// so the mapping from names to code pages is many-to-one.
struct CHARSET_ROW {
    const char* name;
    int32_t codePage;
    const char* description;
    // 1 on the Arabic and Hebrew rows and 0 on all others; it is copied into the record unchanged.
    uint8_t flag;
};

// In the order they are inserted; no two names are equal ignoring case.
constexpr CHARSET_ROW kRows[] = {
    // ASCII
    {"C", 20127, "English - C Default", 0},
    {"ASCII", 437, "English - ASCII (DOS OEM)", 0},
    {"US-ASCII", 20127, "English - US-ASCII", 0},
    {"ANSI_x3.4-1968", 20127, "English - ANSI_X3.4-1968", 0},
    {"ISO-646", 20127, "English - ISO-646", 0},
    // ISO 8859
    {"ISO-8859-1", 28591, "Latin 1 (West European) - ISO-8859-1", 0},
    {"ISO-8859-2", 28592, "Latin 2 (East European) - ISO-8859-2", 0},
    {"ISO-8859-3", 28593, "Latin 3 (South European) - ISO-8859-3", 0},
    {"ISO-8859-4", 28594, "Latin 4 (North European) - ISO-8859-4", 0},
    {"ISO-8859-5", 28595, "Cyrillic - ISO-8859-5", 0},
    {"ISO-8859-7", 28597, "Greek - ISO-8859-7", 0},
    {"ISO-8859-9", 28599, "Latin 5 (Turkish) - ISO-8859-9", 0},
    {"ISO-8859-10", 28594, "Latin 6 (Nordic) - ISO-8859-10", 0},
    {"ISO-8859-13", 28603, "Latin 7 (Baltic Rim) - ISO-8859-13", 0},
    {"ISO-8859-14", 28591, "Latin 8 (Celtic) - ISO-8859-14", 0},
    {"ISO-8859-15", 28605, "Latin 9 (West European + Euro) - ISO-8859-15", 0},
    // KOI8
    {"KOI8", 20866, "Russian - KOI8-R", 0},
    {"KOI8-R", 20866, "Russian - KOI8-R", 0},
    {"KOI8-U", 21866, "Ukrainian - KOI8-U", 0},
    // Windows ANSI
    {"ANSI-CentralEuropean", 1250, "Central European - ANSI", 0},
    {"ANSI-Cyrillic", 1251, "Cyrillic - ANSI", 0},
    {"ANSI-LatinI", 1252, "Latin I - ANSI", 0},
    {"ANSI-Greek", 1253, "Greek - ANSI", 0},
    {"ANSI-Turkish", 1254, "Turkish - ANSI", 0},
    {"ANSI-Baltic", 1257, "Baltic - ANSI", 0},
    // Macintosh
    {"MacRoman", 10000, "Roman - MAC", 0},
    {"MacCentralEurope", 10029, "Central European - MAC", 0},
    {"MacIceland", 10079, "Icelandic - MAC", 0},
    {"MacCroatian", 10082, "Croatian - MAC", 0},
    {"MacRomania", 10010, "Romanian - MAC", 0},
    {"MacCyrillic", 10007, "Cyrillic - MAC", 0},
    {"MacUkraine", 10017, "Ukrainian - MAC", 0},
    {"MacGreek", 10006, "Greek - MAC", 0},
    {"MacTurkish", 10081, "Turkish - MAC", 0},
    {"MacLatinII", 10029, "Latin II - MAC", 0},
    // OEM (DOS)
    {"OEM-MultilingualLatinI", 850, "Multilingual Latin I - OEM", 0},
    {"OEM-LatinI", 850, "Latin I - OEM", 0},
    {"OEM-MultlingualLatinI+EuroSymbol", 858, "Multlingual Latin I + Euro symbol - OEM", 0},
    {"OEM-Russian", 866, "Russian - OEM", 0},
    {"OEM-Greek", 737, "Greek (formerly 437G) - OEM", 0},
    {"OEM-Baltic", 775, "Baltic - OEM", 0},
    {"OEM-LatinII", 852, "Latin II - OEM", 0},
    {"OEM-Cyrillic", 855, "Cyrillic - OEM", 0},
    {"OEM-Turkish", 857, "Turkish - OEM", 0},
    {"OEM-Portuguese", 860, "Portuguese - OEM", 0},
    {"OEM-Icelandic", 861, "Icelandic - OEM", 0},
    {"OEM-CanadianFrench", 863, "Canadian French - OEM", 0},
    {"OEM-Nordic", 865, "Nordic - OEM", 0},
    {"OEM-ModernGreek", 869, "Modern Greek - OEM", 0},
    // Armenian
    {"ARMSCII-8", 1254, "Armenian - ARMSCII", 0},
    // IA5 and T.61
    {"IA5", 20105, "Western European - IA5", 0},
    {"IA5-German", 20106, "German - IA5", 0},
    {"IA5-Swedish", 20107, "Swedish - IA5", 0},
    {"IA5-Norwegian", 20108, "Norwegian - IA5", 0},
    {"T.61", 20261, "Teletex - T.61", 0},
    // EBCDIC
    {"EBCDIC", 37, "US-Canada - EBCDIC", 0},
    {"EBCDIC-International", 500, "International - EBCDIC", 0},
    {"EBCDIC-LatinII", 870, "Multilingual Latin II - EBCDIC", 0},
    {"EBCDIC-Greek", 875, "Modern Greek - EBCDIC", 0},
    {"EBCDIC-Greek-423", 20423, "Greek - EBCDIC", 0},
    {"EBCDIC-Turkish", 1026, "Turkish (Latin 5) - EBCDIC", 0},
    {"EBCDIC-Turkish-905", 20905, "Turkish - EBCDIC", 0},
    {"EBCDIC-LatinI", 1047, "Latin 1 (Open System) - EBCDIC", 0},
    {"EBCDIC-LatinI-924", 20924, "Latin 1 (Open System + Euro) - EBCDIC", 0},
    {"EBCDIC-Euro", 1140, "US-Canada + Euro - EBCDIC", 0},
    {"EBCDIC-Germany", 1141, "Germany + Euro - EBCDIC", 0},
    {"EBCDIC-Denmark-Norway", 1142, "Denmark-Norway + Euro - EBCDIC", 0},
    {"EBCDIC-Finland-Sweden", 1143, "Finland-Sweden + Euro - EBCDIC", 0},
    {"EBCDIC-Italy", 1144, "Italy + Euro - EBCDIC", 0},
    {"EBCDIC-Spain", 1145, "Latin America-Spain + Euro - EBCDIC", 0},
    {"EBCDIC-UK", 1146, "United Kingdom + Euro - EBCDIC", 0},
    {"EBCDIC-France", 1147, "France + Euro - EBCDIC", 0},
    {"EBCDIC-France-297", 20297, "France - EBCDIC", 0},
    {"EBCDIC-International-Euro", 1148, "International + Euro - EBCDIC", 0},
    {"EBCDIC-Icelandic", 1149, "Icelandic + Euro - EBCDIC", 0},
    {"EBCDIC-Icelandic-871", 20871, "Icelandic - EBCDIC", 0},
    {"EBCDIC-Germany-273", 20273, "Germany - EBCDIC", 0},
    {"EBCDIC-Denmark-Norway-277", 20277, "Denmark-Norway - EBCDIC", 0},
    {"EBCDIC-Finland-Sweden-278", 20278, "Finland-Sweden - EBCDIC", 0},
    {"EBCDIC-Italy-280", 20280, "Italy - EBCDIC", 0},
    {"EBCDIC-Spain-284", 20284, "Latin America-Spain - EBCDIC", 0},
    {"EBCDIC-UK-285", 20285, "United Kingdom - EBCDIC", 0},
    {"EBCDIC-Russian", 20880, "Cyrillic Russian - EBCDIC", 0},
    {"EBCDIC-Serbian-Bulgarian", 21025, "Cyrillic Serbian-Bulgarian - EBCDIC", 0},
    // Arabic and Hebrew
    {"ISO-8859-6", 28596, "Arabic - ISO-8859-6", 1},
    {"ISO-8859-8", 28598, "Hebrew (Visual) - ISO-8859-8", 1},
    {"ISO-8859-8-i", 38598, "Hebrew (Logical) - ISO-8859-8-I", 1},
    {"ANSI-Hebrew", 1255, "Hebrew - ANSI", 1},
    {"ANSI-Arabic", 1256, "Arabic - ANSI", 1},
    {"OEM-Hebrew", 862, "Hebrew - OEM", 1},
    {"OEM-Arabic", 864, "Arabic - OEM", 1},
    {"MacHebrew", 10005, "Hebrew - MAC", 1},
    {"MacArabic", 10004, "Arabic - MAC", 1},
    {"EBCDIC-Arabic", 20420, "Arabic - EBCDIC", 1},
    {"EBCDIC-Hebrew", 20424, "Hebrew - EBCDIC", 1},
    // Simplified Chinese
    {"EUC-CN", 51936, "Simplified Chinese - EUC-CN", 0},
    {"GBK", 936, "Simplified Chinese - GBK", 0},
    {"GB2312", 20936, "Simplified Chinese - GB2312", 0},
    {"GB18030", 54936, "Simplified Chinese - GB18030", 0},
    {"HZ", 52936, "Simplified Chinese - HZ", 0},
    {"ISO-2022-CN", 50227, "Simplified Chinese - ISO-2022-CN", 0},
    {"ISO-2022-CN-EXT", 50227, "Simplified Chinese - ISO-2022-CN-EXT", 0},
    {"MacChineseSimp", 10008, "Simplified Chinese - MAC", 0},
    {"EBCDIC-ChineseSimp", 50936, "Simplified Chinese - EBCDIC", 0},
    {"EBCDIC-ChineseSimp-50935", 50935, "Simplified Chinese (Extended) - EBCDIC", 0},
    // Traditional Chinese
    {"EUC-TW", 51950, "Traditional Chinese - EUC-TW", 0},
    {"BIG5", 950, "Traditional Chinese - BIG5", 0},
    {"BIG5-HKSCS", 950, "Traditional Chinese - BIG5-HKSCS", 0},
    {"BIG5-HKSCS:1999", 950, "Traditional Chinese - BIG5-HKSCS:1999", 0},
    {"BIG5-HKSCS:2001", 950, "Traditional Chinese - BIG5-HKSCS:2001", 0},
    {"BIG5-HKSCS:2004", 950, "Traditional Chinese - BIG5-HKSCS:2004", 0},
    {"MacChineseTrad", 10002, "Traditional Chinese - MAC", 0},
    {"CNS-Taiwan", 20000, "Traditional Chinese - CNS", 0},
    {"TCA-Taiwan", 20001, "Traditional Chinese - TCA", 0},
    {"Eten-Taiwan", 20002, "Traditional Chinese - Eten", 0},
    {"IBM-Taiwan", 20003, "Traditional Chinese - IBM5550", 0},
    {"TeleText-Taiwan", 20004, "Traditional Chinese - TeleText", 0},
    {"Wang-Taiwan", 20005, "Traditional Chinese - Wang", 0},
    {"ISO-2022-TW", 50229, "Traditional Chinese - ISO-2022-TW", 0},
    {"EBCDIC-ChineseTrad", 50937, "Traditional Chinese - EBCDIC", 0},
    // Korean
    {"EUC-KR", 51949, "Korean - EUC-KR", 0},
    {"ISO-2022-KR", 50225, "Korean - ISO-2022-KR", 0},
    {"JOHAB", 1361, "Korean - Johab", 0},
    {"UHC", 949, "Korean - Unified Hangeul Code", 0},
    {"KSC", 949, "Korean - Unified Hangeul Code", 0},
    {"MacKorean", 10003, "Korean - MAC", 0},
    {"Wansung-Korean", 20949, "Korean - Wansung", 0},
    {"EBCDIC-Korean", 20833, "Korean (Extended Wansung) - EBCDIC", 0},
    // Japanese
    {"EUC-JP", 51932, "Japanese - EUC-JP", 0},
    {"EUC-JP-2", 20932, "Japanese - EUC-JP (JIS 0208-1990 and 0212-1990)", 0},
    {"SHIFT_JIS", 932, "Japanese - SHIFT-JIS", 0},
    {"ISO-2022-JP", 50220, "Japanese - ISO-2022-JP", 0},
    {"ISO-2022-JP-1", 50221, "Japanese - ISO-2022-JP-1", 0},
    {"ISO-2022-JP-2", 50222, "Japanese - ISO-2022-JP-2", 0},
    {"MacJapanese", 10001, "Japanese - MAC", 0},
    {"EBCDIC-Japanese", 20290, "Japanese Katakana (Extended) - EBCDIC", 0},
    {"EBCDIC-Japanese-50930", 50930, "Japanese (Katakana) - EBCDIC", 0},
    {"EBCDIC-Japanese-50931", 50931, "Japanese (US-Canada) - EBCDIC", 0},
    {"EBCDIC-Japanese-50939", 50939, "Japanese (Latin) - EBCDIC", 0},
    // Vietnamese
    {"VISCII", 1258, "Vietnamese - VISCII", 0},
    {"TCVN", 1258, "Vietnamese - TCVN", 0},
    // Thai
    {"TIS-620", 874, "Thai - TIS-620", 0},
    {"ANSI-Thai", 874, "Thai - ANSI", 0},
    {"ISO-8859-11", 874, "Thai - ISO-8859-11", 0},
    {"MacThai", 10021, "Thai - MAC", 0},
    {"EBCDIC-Thai", 20838, "Thai - EBCDIC", 0},
    // Indic (ISCII)
    {"ISCII-DE", 57002, "Devanagari - ISCII", 0},
    {"ISCII-BE", 57003, "Bengali - ISCII", 0},
    {"ISCII-TA", 57004, "Tamil - ISCII", 0},
    {"ISCII-TE", 57005, "Telugu - ISCII", 0},
    {"ISCII-AS", 57006, "Assamese - ISCII", 0},
    {"ISCII-OR", 57007, "Oriya - ISCII", 0},
    {"ISCII-KA", 57008, "Kannada - ISCII", 0},
    {"ISCII-MA", 57009, "Malayalam - ISCII", 0},
    {"ISCII-GU", 57010, "Gujarati - ISCII", 0},
    {"ISCII-PA", 57011, "Punjabi - ISCII", 0},
    // Unicode
    {"UTF-7", 65000, "Unicode - UTF-7", 0},
    {"UTF-8", 65001, "Unicode - UTF-8", 0},
    {"UTF-16LE", 1200, "Unicode - UTF-16 (little endian)", 0},
    {"UTF-16BE", 1201, "Unicode - UTF-16 (big endian)", 0},
    {"UCS-2LE", 1200, "Unicode - UCS-2 (little endian)", 0},
    {"UCS-2BE", 1201, "Unicode - UCS-2 (big endian)", 0},
    {"UTF-32LE", 12000, "Unicode - UTF-32 (little endian)", 0},
    {"UTF-32BE", 12001, "Unicode - UTF-32 (big endian)", 0},
    {"UCS-4LE", 12000, "Unicode - UCS-4 (little endian)", 0},
    {"UCS-4BE", 12001, "Unicode - UCS-4 (big endian)", 0},
    {"UTF-16", 1200, "Unicode - UTF-16", 0},
    {"UCS-2", 1200, "Unicode - UCS-2 (BMP of ISO 10646)", 0},
    {"UTF-32", 12000, "Unicode - UTF-32", 0},
    {"UCS-4", 12000, "Unicode - UCS-4 (ISO 10646)", 0},
};

// Produces the map from kRows. Because the comparator orders by CompareNoCase, the map iterates in
// folded name order, not row order. For example, "ANSI_x3.4-1968" comes before "C", "ISO-646" and
// "US-ASCII", though it is listed after "C" and "US-ASCII".
CCharsetTable BuildCharsetTable() {
    CCharsetTable table;
    // insert_or_assign replaces an entry whose key compares equal. A row whose name matched an
    // earlier one ignoring case would therefore overwrite that earlier record, which is why the
    // row list keeps its names distinct ignoring case.
    for (const auto& row : kRows)
        table.insert_or_assign(stringEx::FromLiteral(row.name),
                               CHARSET_RECORD{row.codePage, stringEx::FromLiteral(row.description), row.flag});
    return table;
}

} // namespace

// Returns the one shared table. The lambda builds the map and moves it into a heap object, and
// GetLazyObject calls it only when a table is first needed, so the rows become strings on first
// use rather than at startup.
const CCharsetTable& GetCharsetTable() {
    return GetLazyObject([] { return new CCharsetTable(BuildCharsetTable()); });
}

// Searches linearly over the whole map, so among the names sharing a code page, the result is the
// first in case-insensitive order. For 20127 that is "ANSI_x3.4-1968". For 1200 it is "UCS-2",
// since "UCS" sorts before "UTF" and a prefix sorts before "UCS-2LE". For 950 it is "BIG5", ahead
// of its longer variants.
stringEx CPToEnc(int32_t codePage) {
    for (const auto& [name, record] : GetCharsetTable())
        if (record.codePage == codePage) return name;
    // A code page that no row names, such as 1234, is formatted in decimal by the wide string,
    // narrowed and prefixed, giving "CP1234". That is the form the "CP" branch of EncToCP reads.
    wstringEx number;
    number.AppendInt(codePage);
    return "CP" + ToNarrow(number);
}

int32_t TTextConv::EncToCP(const stringEx& encoding) {
    // The "CP" test comes before the table and ignores case, so "cp1252" and "CP1252" both give
    // 1252 without a lookup. No row name starts with these two letters, so no table entry is
    // hidden by this branch. The number is read in base 10 from index 2 to the end.
    if (encoding.StartsWithNoCase("CP"_sx)) return encoding.ToInt(2, npos, 10);
    const CCharsetTable& table = GetCharsetTable();
    // find uses the same case-insensitive comparator as the map's ordering, so "utf-8", "Utf-8"
    // and "UTF-8" all reach the same row and yield 65001.
    auto it = table.find(encoding);
    if (it != table.end()) return it->second.codePage;
    // An unknown name is an error, not a default code page. The exception carries code 1 and a
    // message that ends with the name as the caller gave it, appended in its narrow form.
    wstringEx message(u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
                      u"  corresponding mapping doesn't exist\n"
                      u"  encoding name = ");
    throw tconvExp(1, message.AppendNarrow(encoding));
}

} // namespace Dunmere
