/*
 * Round-trips UTF-16 text through wxString and back, lone and reversed surrogates included, and
 * checks that a valid surrogate pair becomes one wx character of its code point while a lone
 * surrogate stays one unit.
 */
#include "runtime/wxbridge.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

using namespace Dunmere;
using namespace Dunmere::Testing;

TEST(WxBridge, PairsJoinAndSplit) {
    const std::u16string cases[] = {
        u"plain",
        u"smile \xD83D\xDE00!",
        u"lone \xD800 high",
        u"lone \xDC00 low",
        u"\xDE00\xD83D", // reversed pair: two lone surrogates
        u"\xFFFF\x0001",
    };
    for (const auto& text : cases) {
        wstringEx w(text.data(), uint32_t(text.size()));
        wxString wx = ToWxString(w);
        EXPECT_EQ(Text(FromWxString(wx)), text);
    }
    wxString smile = ToWxString(u"a\xD83D\xDE00"_wx);
    ASSERT_EQ(smile.length(), 2u);
    EXPECT_EQ(smile[1].GetValue(), 0x1F600u);
    EXPECT_EQ(ToWxString(u"\xD800x"_wx)[0].GetValue(), 0xD800u);

    EXPECT_TRUE(ToWxString(wstringEx()).empty());
    EXPECT_TRUE(FromWxString(wxString()).empty());
    wstringEx back = FromWxString(wxString(L"\U0001F600z"));
    EXPECT_EQ(Text(back), u"\xD83D\xDE00z");
    // The unit just past the size must be a zero terminator, so the text can be passed on as a C
    // string.
    EXPECT_EQ(back.data()[back.size()], 0);
}
