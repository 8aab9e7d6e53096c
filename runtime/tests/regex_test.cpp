#include "runtime/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;

namespace {

using Args = REGEX_ARGS<wstringEx>;

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}
std::string Text(const stringEx& s) {
    return std::string(s.data(), s.size());
}

// The pairs of a search, or nothing when it found no match.
template <class S>
std::optional<CFieldList> Search(const S& text, REGEX_ARGS<S> args) {
    CFieldList out{{7, 7}}; // must be emptied whatever the result
    args.out = &out;
    bool found = FindRegEx(text, args);
    if (!found) {
        EXPECT_TRUE(out.empty());
        return std::nullopt;
    }
    return out;
}

// One pair expected, or no match.
void ExpectMatch(const std::optional<CFieldList>& r, const std::optional<FIELD_POS>& match) {
    if (!match) {
        EXPECT_FALSE(r);
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, CFieldList{*match});
}

Args Pattern(const char16_t* pattern, bool extended = true) {
    Args a;
    a.pattern = wstringEx::FromLiteral(pattern);
    a.extended = extended;
    return a;
}

// Every test starts and ends with a thread that holds nothing.
class RegExTest : public testing::Test {
protected:
    void SetUp() override { ReleaseThreadRegEx(); }
    void TearDown() override { ReleaseThreadRegEx(); }

    // Compilations by this thread since the last call.
    uint64_t Compiled() {
        uint64_t now = IMPL::GetThreadRegExCompileCount(), d = now - _seen;
        _seen = now;
        return d;
    }

private:
    uint64_t _seen = IMPL::GetThreadRegExCompileCount();
};

struct OCCURRENCE_CASE {
    const char16_t* pattern;
    const char16_t* text;
    uint32_t start;
    uint32_t occurrence;
    std::optional<FIELD_POS> match;
};

TEST_F(RegExTest, FindsTheNthMatchCountingEmptyMatchesOnce) {
    const OCCURRENCE_CASE cases[] = {
        {u"a", u"banana", 0, 0, FIELD_POS{1, 1}},
        {u"a", u"banana", 0, 2, FIELD_POS{5, 1}},
        {u"a", u"banana", 0, 3, std::nullopt},
        {u"a", u"banana", 2, 0, FIELD_POS{3, 1}},
        {u"an", u"banana", 0, 1, FIELD_POS{3, 2}},
        // An empty match moves the next search on by one unit.
        {u"x*", u"abc", 0, 0, FIELD_POS{0, 0}},
        {u"x*", u"abc", 0, 1, FIELD_POS{1, 0}},
        {u"x*", u"abc", 0, 2, FIELD_POS{2, 0}},
        {u"x*", u"abc", 0, 3, std::nullopt},
        {u"a*", u"baa", 0, 1, FIELD_POS{1, 2}},
        // An empty match away from the search start is not found a second time.
        {u"$", u"abc", 0, 0, FIELD_POS{3, 0}},
        {u"$", u"abc", 0, 1, std::nullopt},
        {u"b*$", u"abcbb", 0, 0, FIELD_POS{3, 2}},
        {u"c*$", u"abca", 1, 0, FIELD_POS{4, 0}},
        {u"c*$", u"abca", 1, 1, std::nullopt},
        // A start at the end never matches, not even a pattern that matches nothing.
        {u"x*", u"abc", 3, 0, std::nullopt},
        {u"x*", u"", 0, 0, std::nullopt},
        {u"a", u"banana", 9, 0, std::nullopt},
    };
    for (const OCCURRENCE_CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Args a = Pattern(c.pattern);
        a.start = c.start;
        a.occurrence = c.occurrence;
        ExpectMatch(Search(wstringEx::FromLiteral(c.text), a), c.match);
    }
}

TEST_F(RegExTest, ReportsEverySubexpressionAndMarksThoseThatTookNoPart) {
    std::optional<CFieldList> r = Search(u"b"_wx, Pattern(u"(a)|(b)"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{0, 1}, {0xFFFFFFFF, 0}, {0, 1}}));

    // The position of a group that took no part is one before the search start.
    Args a = Pattern(u"(a)|(b)");
    a.start = 2;
    r = Search(u"xxb"_wx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{2, 1}, {1, 0}, {2, 1}}));

    // Later occurrences report positions in the whole text.
    a = Pattern(u"(.)(x)?");
    a.occurrence = 2;
    r = Search(u"abc"_wx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{2, 1}, {2, 1}, {1, 0}}));
}

TEST_F(RegExTest, ReportsGroupsBeyondTheNinth) {
    // The same twelve groups matched at two places: a group whose record was not filled in
    // by the second search would still show the first one's position.
    Args a = Pattern(u"([a-l])([a-l])([a-l])([a-l])([a-l])([a-l])([a-l])([a-l])([a-l])([a-l])"
                     u"([a-l])([a-l])");
    ASSERT_TRUE(Search(u"abcdefghijkl"_wx, a));
    std::optional<CFieldList> r = Search(u"---abcdefghijkl"_wx, a);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 13u);
    EXPECT_EQ((*r)[0], (FIELD_POS{3, 12}));
    for (uint32_t k = 1; k <= 12; ++k)
        EXPECT_EQ((*r)[k], (FIELD_POS{k + 2, 1})) << "group " << k;
}

TEST_F(RegExTest, CompileAndExecuteFlags) {
    struct CASE {
        const char16_t* pattern;
        const char16_t* text;
        bool extended, icase, newline, noteol;
        std::optional<FIELD_POS> match;
    } cases[] = {
        {u"A", u"banana", true, true, false, false, FIELD_POS{1, 1}},
        {u"A", u"banana", true, false, false, false, std::nullopt},
        // Basic syntax: + is an ordinary character, intervals are escaped.
        {u"a+", u"aa+", false, false, false, false, FIELD_POS{1, 2}},
        {u"a\\{2\\}", u"baa", false, false, false, false, FIELD_POS{1, 2}},
        {u"a+", u"baa", true, false, false, false, FIELD_POS{1, 2}},
        // Newline-sensitive: the dot stops at a line feed, $ matches before it.
        {u"a.b", u"a\nb", true, false, false, false, FIELD_POS{0, 3}},
        {u"a.b", u"a\nb", true, false, true, false, std::nullopt},
        {u"a$", u"xa\nb", true, false, true, false, FIELD_POS{1, 1}},
        {u"a$", u"xa", true, false, false, true, std::nullopt},
        {u"a$", u"xa", true, false, false, false, FIELD_POS{1, 1}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Args a = Pattern(c.pattern, c.extended);
        a.icase = c.icase;
        a.newline = c.newline;
        a.noteol = c.noteol;
        ExpectMatch(Search(wstringEx::FromLiteral(c.text), a), c.match);
    }
}

TEST_F(RegExTest, TranslatesEscapesUnlessThePatternHasTheDirector) {
    struct CASE {
        const char16_t* pattern;
        bool translate;
        const char16_t* text;
        std::optional<FIELD_POS> match;
    } cases[] = {
        {u"\\d+", true, u"abc123", FIELD_POS{3, 3}},
        {u"\\D\\d", true, u"12a3", FIELD_POS{2, 2}},
        {u"\\w+", true, u"..a_1.", FIELD_POS{2, 3}},
        {u"\\s", true, u"a\tb", FIELD_POS{1, 1}},
        {u"\\t", true, u"a\tb", FIELD_POS{1, 1}},
        // Escapes the table knows, unlike the engine's own meaning: \a is a letter here...
        {u"\\a", true, u"1x", FIELD_POS{1, 1}},
        // ...while behind the director the pattern is the engine's: \a is the alert
        // character, \d still a digit.
        {u"***:\\a", true, u"1x", std::nullopt},
        {u"***:\\a", true, u"1\ax", FIELD_POS{1, 1}},
        {u"***:\\d+", true, u"abc123", FIELD_POS{3, 3}},
        {u"***:\\A", true, u"1x", FIELD_POS{0, 0}},
        {u"\\A", true, u"x1", FIELD_POS{1, 1}},
        // The literal director: nothing is special after it.
        {u"***=a.c", false, u"abc a.c", FIELD_POS{4, 3}},
        // A doubled backslash stays doubled: one literal backslash.
        {u"\\\\d", true, u"d\\d", FIELD_POS{1, 2}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Args a = Pattern(c.pattern);
        a.translate = c.translate;
        ExpectMatch(Search(wstringEx::FromLiteral(c.text), a), c.match);
    }
}

TEST_F(RegExTest, ARejectedPatternGivesFalseAndIsTriedAgain) {
    EXPECT_FALSE(Search(u"abc"_wx, Pattern(u"(a")));
    EXPECT_EQ(Compiled(), 1u);
    EXPECT_FALSE(Search(u"abc"_wx, Pattern(u"(a")));
    EXPECT_EQ(Compiled(), 1u);
    EXPECT_FALSE(Search(u"abc"_wx, Pattern(u"***x")));
    std::optional<CFieldList> r = Search(u"abc"_wx, Pattern(u"(b)"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{1, 1}, {1, 1}}));
}

struct BOL_CASE {
    const char16_t* pattern;
    const char16_t* text;
    uint32_t start, occurrence;
    bool newline, contextBOL, notbol;
    std::optional<FIELD_POS> match;
};

TEST_F(RegExTest, BeginningOfLineFollowsTheUnitBeforeTheSearch) {
    const BOL_CASE cases[] = {
        // A first search from the middle: with contextBOL, only a line feed before it
        // makes it a beginning of line.
        {u"^b", u"ab\nb", 3, 0, true, true, false, FIELD_POS{3, 1}},
        {u"^b", u"abxb", 3, 0, true, true, false, std::nullopt},
        {u"^b", u"ab\nb", 3, 0, false, true, false, std::nullopt},
        // Without contextBOL the search start is a beginning of line unless notbol says not.
        {u"^b", u"abxb", 3, 0, true, false, false, FIELD_POS{3, 1}},
        {u"^b", u"abxb", 3, 0, true, false, true, std::nullopt},
        // Later occurrences always look at the unit before their search start.
        {u"^a\n|^b", u"a\nb", 0, 1, true, false, false, FIELD_POS{2, 1}},
        {u"^b", u"bb", 0, 1, false, false, false, std::nullopt},
        {u"^b", u"b\nb", 0, 1, true, false, false, FIELD_POS{2, 1}},
        // Behind the director only the embedded options n, m or w make lines.
        {u"***:(?n)^a\n|^b", u"a\nb", 0, 1, false, false, false, FIELD_POS{2, 1}},
        {u"***:(?m)^b", u"ab\nb", 3, 0, false, true, false, FIELD_POS{3, 1}},
        {u"***:(?s)^b", u"ab\nb", 3, 0, true, true, false, std::nullopt},
        {u"***:(?i)^B", u"ab\nb", 3, 0, false, true, false, std::nullopt},
    };
    for (const BOL_CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Args a = Pattern(c.pattern);
        a.start = c.start;
        a.occurrence = c.occurrence;
        a.newline = c.newline;
        a.contextBOL = c.contextBOL;
        a.notbol = c.notbol;
        ExpectMatch(Search(wstringEx::FromLiteral(c.text), a), c.match);
    }
}

TEST_F(RegExTest, PositionsAreUtf16Units) {
    std::optional<CFieldList> r = Search(u"x\U0001F600\U0001F600y"_wx, Pattern(u"(\U0001F600)+y"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{1, 5}, {3, 2}}));
    // A lone surrogate is a unit like any other.
    const char16_t text[] = {u'a', 0xD800, u'b', 0}, pattern[] = {0xD800, u'.', 0};
    r = Search(wstringEx::FromLiteral(text), Pattern(pattern));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{1, 2}}));
}

TEST_F(RegExTest, CompilesOnlyWhenPatternOrFlagsChange) {
    Args a = Pattern(u"a");
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
    // The same settings on other texts and from other starts: no compilation.
    a.start = 2;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    ASSERT_TRUE(Search(u"data"_wx, a));
    a.occurrence = 1;
    a.contextBOL = true;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    // An equal pattern in another buffer is the same pattern.
    a.pattern = wstringEx(u"a");
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 0u);

    a.icase = true;
    ASSERT_TRUE(Search(u"bAnana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
    a.icase = false;
    a.newline = true;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
    a.translate = true;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
    a.pattern = u"n"_wx;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
    // The director turns translate off, so the translate flag alone changes nothing then.
    a.pattern = u"***:a"_wx;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    a.translate = false;
    ASSERT_TRUE(Search(u"banana"_wx, a));
    EXPECT_EQ(Compiled(), 1u);
}

TEST_F(RegExTest, KeepsItsOwnCopyOfAPatternGivenAsAView) {
    char16_t pattern[] = u"a";
    Args a;
    a.pattern = wstringEx::MakeView(pattern, 1);
    std::optional<CFieldList> r = Search(u"banana"_wx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{1, 1}}));
    pattern[0] = u'n';
    r = Search(u"banana"_wx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{2, 1}}));
    EXPECT_EQ(Compiled(), 2u);
}

TEST_F(RegExTest, AnEmptyPatternFreesTheThreadsCache) {
    ASSERT_TRUE(Search(u"banana"_wx, Pattern(u"a")));
    EXPECT_EQ(Compiled(), 1u);
    EXPECT_FALSE(Search(u"banana"_wx, Pattern(u"")));
    EXPECT_FALSE(Search(u""_wx, Pattern(u""))); // nothing left to free
    ASSERT_TRUE(Search(u"banana"_wx, Pattern(u"a")));
    EXPECT_EQ(Compiled(), 1u);
}

TEST_F(RegExTest, NarrowTextIsWidenedByteByByte) {
    REGEX_ARGS<stringEx> a;
    a.extended = true;
    a.pattern = "\xE9+"_sx;
    std::optional<CFieldList> r = Search("caf\xE9\xE9!"_sx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{3, 2}}));
    // A byte above 0x7F is its own unit, not part of a UTF-8 sequence.
    a.pattern = "^...\xC3$"_sx;
    EXPECT_TRUE(Search("caf\xC3"_sx, a));
    a.pattern = "(\\d+)"_sx;
    a.translate = true;
    a.occurrence = 1;
    r = Search("a1b22c"_sx, a);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (CFieldList{{3, 2}, {3, 2}}));
}

TEST_F(RegExTest, EachWidthHasItsOwnCache) {
    REGEX_ARGS<stringEx> narrow;
    narrow.pattern = "a"_sx;
    ASSERT_TRUE(Search("banana"_sx, narrow));
    ASSERT_TRUE(Search(u"banana"_wx, Pattern(u"a")));
    EXPECT_EQ(Compiled(), 2u);
    // Emptying the wide cache leaves the narrow one.
    EXPECT_FALSE(Search(u"x"_wx, Pattern(u"")));
    ASSERT_TRUE(Search("banana"_sx, narrow));
    EXPECT_EQ(Compiled(), 0u);
    // The thread clean-up empties both.
    ReleaseThreadRegEx();
    ASSERT_TRUE(Search("banana"_sx, narrow));
    ASSERT_TRUE(Search(u"banana"_wx, Pattern(u"a")));
    EXPECT_EQ(Compiled(), 2u);
}

TEST_F(RegExTest, ThreadsSearchIndependently) {
    constexpr int kThreads = 4, kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([n, &failures] {
            uint64_t before = IMPL::GetThreadRegExCompileCount();
            // Each thread its own pattern: a digit n, found at the n-th place of its text.
            char16_t pattern[] = u"(0)";
            pattern[1] = char16_t(u'0' + n);
            wstringEx text(u"xxxxxxxx");
            text.replace(uint32_t(n), 1, wstringEx::MakeView(pattern + 1, 1));
            for (int i = 0; i < kRounds; ++i) {
                CFieldList out;
                Args a;
                a.out = &out;
                a.extended = true;
                a.pattern = wstringEx(pattern);
                bool ok =
                    FindRegEx(text, a) && out == CFieldList{{uint32_t(n), 1}, {uint32_t(n), 1}};
                if (!ok) failures.fetch_add(1);
            }
            if (IMPL::GetThreadRegExCompileCount() - before != 1) failures.fetch_add(1000);
            ReleaseThreadRegEx();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- the rewriting step on its own ---------------------------------------------------------

struct ESCAPE_CASE {
    const char16_t* text;
    bool removeLone, keepDoubled;
    const char16_t* result;
};

TEST(TranslateEscapesTest, RewritesKeysAndTreatsTheRestAsAsked) {
    const ESCAPE_ROW<wstringEx> table[] = {
        {u"<D>"_wx, u"d"_wx},
        {u"<QQ>"_wx, u"qq"_wx}, // rows are tried in order: the longer key first here
        {u"<Q>"_wx, u"q"_wx},
        {u"\\d"_wx, u"e"_wx}, // what is inserted is not looked at again
        {wstringEx(), wstringEx()},
    };
    const ESCAPE_CASE cases[] = {
        {u"a\\db", false, true, u"a<D>b"},     {u"\\d\\d", false, true, u"<D><D>"},
        {u"\\qq\\q", false, true, u"<QQ><Q>"}, {u"\\e", false, true, u"\\d"},
        {u"\\\\d", false, true, u"\\\\d"},     {u"\\\\d", false, false, u"\\d"},
        {u"\\\\\\d", false, false, u"\\<D>"},  {u"\\\\", false, false, u"\\"},
        {u"a\\z", false, true, u"a\\z"},       {u"a\\z", true, true, u"az"},
        {u"a\\", false, true, u"a\\"},         {u"a\\", true, true, u"a"},
        {u"plain", true, false, u"plain"},     {u"", true, false, u""},
    };
    for (const ESCAPE_CASE& c : cases) {
        wstringEx text = wstringEx::FromLiteral(c.text);
        TranslateEscapes(text, u'\\', table, c.removeLone, c.keepDoubled);
        EXPECT_EQ(Text(text), std::u16string(c.result)) << "case " << (&c - cases);
    }
}

TEST(TranslateEscapesTest, NarrowTextWorksTheSame) {
    const ESCAPE_ROW<stringEx> table[] = {{"<D>"_sx, "d"_sx}, {stringEx(), stringEx()}};
    stringEx text("x\\d\\\\d\\");
    TranslateEscapes(text, '\\', table, true, false);
    EXPECT_EQ(Text(text), "x<D>\\d");
}

} // namespace
