/*
 * Checks the shared charset table and the two lookups built on it. TTextConv::EncToCP turns an
 * encoding name into a code page, and CPToEnc turns a code page back into a name. The table test
 * pins the row count, the number of distinct code pages and the sum of the flags, so adding or
 * removing a row means updating those numbers here.
 */
#include "runtime/charset.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <set>

using namespace Dunmere;
using namespace Dunmere::Testing;

TEST(CharsetTable, HoldsEveryRowOnce) {
    const CCharsetTable& table = GetCharsetTable();
    // The 170 rows map onto only 144 distinct code pages, so several names share one page.
    EXPECT_EQ(table.size(), 170u);
    std::set<int32_t> pages;
    int rightToLeft = 0;
    for (const auto& [name, record] : table) {
        pages.insert(record.codePage);
        // The flags of all rows sum to 11, which is checked after the loop.
        rightToLeft += record.flag;
        EXPECT_FALSE(record.description.empty()) << Text(name);
    }
    EXPECT_EQ(pages.size(), 144u);
    EXPECT_EQ(rightToLeft, 11);
    // Two calls give the same object, so the table is built once and shared rather than rebuilt
    // per call.
    EXPECT_EQ(&table, &GetCharsetTable());
    EXPECT_EQ(Text(table.at("OEM-MultlingualLatinI+EuroSymbol"_sx).description),
              "Multlingual Latin I + Euro symbol - OEM");
}

TEST(CharsetTable, NamesToCodePages) {
    struct Case {
        const char* name;
        int32_t codePage;
    };
    // Matching ignores case. A "cp" prefix is read as a number even for pages that have no row:
    // "Cp 42" gives 42, "CP" and "CPx" give 0, and "CP-1" gives -1.
    const Case cases[] = {
        {"utf-8", 65001}, {"Utf-8", 65001},  {"UTF-8", 65001},       {"cp65001", 65001},
        {"CP936", 936},   {"cp1252", 1252},  {"Cp 42", 42},          {"CP", 0},
        {"CPx", 0},       {"CP-1", -1},      {"ISO-8859-10", 28594}, {"gbk", 936},
        {"shift_jis", 932}, {"armscii-8", 1254}, {"iso-8859-8-I", 38598},
    };
    for (const auto& c : cases) EXPECT_EQ(TTextConv::EncToCP(stringEx(c.name)), c.codePage) << c.name;
}

TEST(CharsetTable, UnknownNamesRaise) {
    // A name with no row throws tconvExp with code 1 and a message ending in the name as given.
    // This covers the empty name and "UTF8" without its hyphen, and returning without a throw
    // counts as a failure.
    for (const char* name : {"UTF8", "", "no such charset"}) {
        try {
            TTextConv::EncToCP(stringEx(name));
            ADD_FAILURE() << name;
        } catch (const tconvExp& e) {
            EXPECT_EQ(e.GetCode(), 1);
            EXPECT_EQ(Text(e.GetMessage()),
                      u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
                      u"  corresponding mapping doesn't exist\n"
                      u"  encoding name = " +
                          std::u16string(name, name + strlen(name)));
        }
    }
}

TEST(CharsetTable, CodePagesToTheFirstNameInOrder) {
    struct Case {
        int32_t codePage;
        const char* name;
    };
    // A page with several names gives the first one in table order. A page with no row falls back
    // to "CP" plus the decimal number, so 0 gives "CP0" and -5 gives "CP-5".
    const Case cases[] = {
        {850, "OEM-LatinI"},      {874, "ANSI-Thai"},         {949, "KSC"},
        {950, "BIG5"},            {1200, "UCS-2"},            {1201, "UCS-2BE"},
        {1254, "ANSI-Turkish"},   {1258, "TCVN"},             {10029, "MacCentralEurope"},
        {12000, "UCS-4"},         {12001, "UCS-4BE"},         {20127, "ANSI_x3.4-1968"},
        {20866, "KOI8"},          {28591, "ISO-8859-1"},      {28594, "ISO-8859-10"},
        {50227, "ISO-2022-CN"},   {936, "GBK"},               {20936, "GB2312"},
        {54936, "GB18030"},       {65001, "UTF-8"},           {1252, "ANSI-LatinI"},
        {0, "CP0"},               {28600, "CP28600"},         {-5, "CP-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(CPToEnc(c.codePage)), c.name) << c.codePage;
}
