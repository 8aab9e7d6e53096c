/*
 * Exercises the counted buffers behind wstringEx, stringEx and byteEx through their public members
 * only. Copies share one block until a writer unshares it, and views over literals or foreign
 * memory become owned blocks before any write. Self-referencing edits must act as if the source
 * had been copied first. Capacities are checked to exact figures, so a change to the growth rule
 * or to the terminator slot shows up at once. Allocation failure is forced through
 * IMPL::FailBlockAllocAfter and must leave every holder's block and text as they were, while Text
 * and Bytes from the helpers turn buffers into comparable standard strings.
 */
#include "runtime/strings.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Dunmere;
using namespace Dunmere::Testing;

namespace {



// Every owned string must carry its terminator at index size.
template <class S>
void ExpectTerminated(const S& s) {
    // ASSERT rather than EXPECT, so that a null block ends the check before the index read below
    // dereferences it.
    ASSERT_NE(s.data(), nullptr);
    EXPECT_EQ(s.data()[s.size()], 0);
}

// Makes the next block allocation (or resize) fail for the life of the guard.
struct FailNextAlloc {
    // The count 1 arms the failure for the next allocation or resize. The destructor puts 0 back,
    // so the injection ends with the guard's scope, also when the armed call throws.
    FailNextAlloc() { IMPL::FailBlockAllocAfter(1); }
    ~FailNextAlloc() { IMPL::FailBlockAllocAfter(0); }
};

// Kept in read-only memory: a write through any view of it crashes the test.
const char16_t kLiteral[] = u"abc";
const char kNarrowLiteral[] = "abc";

} // namespace

// The copy first shares the block (equal data pointers), and the append must give b a block of its
// own. Afterwards each holder is alone on its block, so b's release of the shared block was
// counted.
TEST(BufferSharing, CopyIsIsolatedFromTheOriginal) {
    wstringEx a(u"hello");
    wstringEx b = a;
    EXPECT_EQ(a.data(), b.data());
    b.append(u" world");
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(Text(a), u"hello");
    EXPECT_EQ(Text(b), u"hello world");
    ExpectTerminated(a);
    ExpectTerminated(b);

    // the original is left the only holder of the old block
    EXPECT_TRUE(a.IsSoleOwner());
    EXPECT_TRUE(b.IsSoleOwner());
}

// Each writer runs on a copy that shares the original's block. A writer that changed the block in
// place would show up as a changed text or a lost terminator in the original.
TEST(BufferSharing, EveryWriterUnsharesFirst) {
    const std::vector<std::pair<const char*, std::function<void(wstringEx&)>>> writers = {
        {"append", [](wstringEx& s) { s.append(u"x"); }},
        {"push_back", [](wstringEx& s) { s.push_back(u'x'); }},
        {"erase", [](wstringEx& s) { s.erase(0, 1); }},
        {"insert", [](wstringEx& s) { s.insert(1, wstringEx(u"x")); }},
        {"replace", [](wstringEx& s) { s.replace(0, 1, wstringEx(u"xy")); }},
        {"assign part", [](wstringEx& s) { s.assign(wstringEx(u"xyz"), 1, 1); }},
        {"clear", [](wstringEx& s) { s.clear(); }},
        {"reset", [](wstringEx& s) { s.reset(); }},
        {"reserve", [](wstringEx& s) { s.reserve(100); }},
        {"writable", [](wstringEx& s) { s.writable()[0] = u'x'; }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        // A fresh original for each writer, so that damage from one writer cannot hide or cause a
        // failure in the next.
        wstringEx original(u"abcd");
        wstringEx copy = original;
        write(copy);
        EXPECT_EQ(Text(original), u"abcd");
        ExpectTerminated(original);
    }
}

// Four threads copy one block and copy the copy, while on a third of the iterations a thread
// appends. That forces an unshare while other threads still add and drop holders of the same
// block. The share count must survive these races, so the shared text is intact after all threads
// join.
TEST(BufferSharing, ParallelCopiesOfOneBlock) {
    const wstringEx shared(u"shared text that every thread copies");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 2000; ++i) {
                wstringEx mine = shared;
                wstringEx again = mine;
                // Threads 0 and 3 have the same t % 3, so two threads write on the same iterations
                // while the others only copy.
                if (i % 3 == t % 3) mine.push_back(u'x');
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(Text(shared), u"shared text that every thread copies");
}

// Only a substr of the whole text shares the block; substr(1) gets a copy that starts at 'b' and
// carries its own terminator.
TEST(BufferSharing, SubstrOfTheWholeShares) {
    wstringEx s(u"abcdef");
    EXPECT_EQ(s.substr(0).data(), s.data());
    wstringEx part = s.substr(1);
    EXPECT_NE(part.data(), s.data());
    EXPECT_EQ(Text(part), u"bcdef");
    ExpectTerminated(part);
}

// A byte prefix from offset 0 shares the block and even reports the source's capacity, since bytes
// keep no terminator after the prefix. Appending to the prefix must therefore copy, or "xy" would
// overwrite the "45" of src.
TEST(BufferSharing, BytePrefixesShareTheBlock) {
    byteEx src = Bytes("0123456789");
    byteEx prefix(src, 0, 4);
    EXPECT_EQ(prefix.data(), src.data());
    EXPECT_EQ(prefix.size(), 4u);
    EXPECT_EQ(prefix.capacity(), src.capacity());

    prefix.append(Bytes("xy"));
    EXPECT_NE(prefix.data(), src.data());
    EXPECT_EQ(Text(prefix), "0123xy");
    EXPECT_EQ(Text(src), "0123456789");

    // other shares src's block again. When src grows, other must still read only its own four
    // bytes, "0123".
    byteEx other(src, 0, 4);
    src.append(Bytes("!"));
    EXPECT_EQ(Text(src), "0123456789!");
    EXPECT_EQ(Text(other), "0123");

    // a byte prefix of a part is copied
    byteEx middle(src, 2, 3);
    EXPECT_NE(middle.data(), src.data());
    EXPECT_EQ(Text(middle), "234");
}

// Erasing to the end of a shared byte block only shortens this holder's size, so both holders keep
// one block. A wide string must then write a terminator at index 4, which on a shared block would
// cut w's text there, so it unshares instead.
TEST(BufferSharing, ByteEraseToTheEndTouchesNoBlock) {
    byteEx src = Bytes("0123456789");
    byteEx copy = src;
    copy.erase(4);
    EXPECT_EQ(copy.data(), src.data());
    EXPECT_EQ(Text(copy), "0123");
    EXPECT_EQ(Text(src), "0123456789");

    // a string erase of a shared block unshares it
    wstringEx w(u"0123456789");
    wstringEx wcopy = w;
    wcopy.erase(4);
    EXPECT_NE(wcopy.data(), w.data());
    ExpectTerminated(wcopy);
}

// Edits whose source lies in the buffer itself: the result is always that of
// a source copied out before the call, for a sole owner and for a shared block.
TEST(BufferSelfEdits, ActAsIfTheSourceWereCopiedFirst) {
    struct Case {
        const char* name;
        std::u16string text;
        std::function<void(wstringEx&)> edit;
        std::u16string expected;
    };
    // "insert straddling" worked through: s[1..4] is "bcde", and inserting it at 3 gives "abc" +
    // "bcde" + "def" = "abcbcdedef". The source range crosses the insertion point, so moving units
    // in place before reading them would copy moved data. In the clamped pointer cases a count
    // running past the own text stops at its end, e.g. 10 units from index 4 of six give "ef".
    const std::vector<Case> cases = {
        {"assign ptr inside", u"abcdef", [](wstringEx& s) { s.assign(s.data() + 2, 3); }, u"cde"},
        {"assign ptr clamped", u"abcdef", [](wstringEx& s) { s.assign(s.data() + 4, 10); }, u"ef"},
        {"assign own range", u"abcdef", [](wstringEx& s) { s.assign(s, 1, 3); }, u"bcd"},
        {"assign own prefix", u"abcdef", [](wstringEx& s) { s.assign(s, 0, 2); }, u"ab"},
        {"append ptr clamped", u"abc", [](wstringEx& s) { s.append(s.data() + 1, 2); }, u"abcbc"},
        {"append ptr past end", u"abc", [](wstringEx& s) { s.append(s.data() + 1, 9); }, u"abcbc"},
        {"append itself", u"abc", [](wstringEx& s) { s.append(s); }, u"abcabc"},
        {"append own part", u"abcd", [](wstringEx& s) { s.append(s, 2); }, u"abcdcd"},
        {"insert itself middle", u"abcd", [](wstringEx& s) { s.insert(2, s, 0, npos); }, u"ababcdcd"},
        {"insert itself front", u"abcd", [](wstringEx& s) { s.insert(0, s); }, u"abcdabcd"},
        {"insert tail at front", u"abcd", [](wstringEx& s) { s.insert(0, s, 2); }, u"cdabcd"},
        {"insert head at end", u"abcd", [](wstringEx& s) { s.insert(4, s, 0, 2); }, u"abcdab"},
        {"insert straddling", u"abcdef", [](wstringEx& s) { s.insert(3, s, 1, 4); }, u"abcbcdedef"},
        {"replace grow straddle", u"abcd", [](wstringEx& s) { s.replace(1, 2, s, 0, npos); }, u"aabcdd"},
        {"replace shrink", u"abcd", [](wstringEx& s) { s.replace(1, 3, s, 0, 2); }, u"aab"},
        {"replace by later part", u"abcd", [](wstringEx& s) { s.replace(0, 1, s, 1, 2); }, u"bcbcd"},
        {"replace by tail", u"abcdef", [](wstringEx& s) { s.replace(0, 2, s, 3); }, u"defcdef"},
        {"replace whole by tail", u"abcd", [](wstringEx& s) { s.replace(0, npos, s, 2); }, u"cd"},
        {"replace at end", u"abcd", [](wstringEx& s) { s.replace(3, 1, s); }, u"abcabcd"},
        {"replace nothing", u"abcd", [](wstringEx& s) { s.replace(2, 0, s); }, u"ababcdcd"},
        {"replace inside itself", u"abcdef", [](wstringEx& s) { s.replace(1, 4, s, 2, 2); }, u"acdf"},
        {"replace overlap grow", u"abcdef", [](wstringEx& s) { s.replace(2, 1, s, 1, 4); },
         u"abbcdedef"},
    };
    for (const auto& c : cases) {
        // Each case runs once on a sole owner, which edits its own block, and once with keep
        // holding a second share, which forces the unshare path. keep must come out with the
        // original text.
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " (shared)" : " (sole owner)"));
            wstringEx s(c.text.data(), uint32_t(c.text.size()));
            wstringEx keep;
            if (shared) keep = s;
            c.edit(s);
            EXPECT_EQ(Text(s), c.expected);
            ExpectTerminated(s);
            if (shared) {
                EXPECT_EQ(Text(keep), c.text);
            }
        }
    }
}

TEST(BufferSelfEdits, BytePointerReplaceInsideOwnBytes) {
    byteEx b = Bytes("abcdef");
    b.replace(0, 1, b.data() + 3, 10); // clamped to the end of the own bytes
    EXPECT_EQ(Text(b), "defbcdef");
    byteEx c = Bytes("abcdef");
    // A replace of zero units is a pure insertion at 1.
    c.replace(1, 0, reinterpret_cast<const uint8_t*>("XY"), 2);
    EXPECT_EQ(Text(c), "aXYbcdef");
}

// npos, or a count running past the end, stops at the end of the text. A start past the end (3 on
// a one-unit text) erases nothing, throws nothing and leaves the block where it was.
TEST(BufferEdits, EraseClampsAndTerminates) {
    wstringEx s(u"abc");
    s.erase(1, npos);
    EXPECT_EQ(Text(s), u"a");
    ExpectTerminated(s);
    const char16_t* block = s.data();
    s.erase(3, 5); // past the end: nothing
    s.erase(1, 5);
    EXPECT_EQ(Text(s), u"a");
    EXPECT_EQ(s.data(), block);

    stringEx n("abcdef");
    n.erase(1, 2);
    EXPECT_EQ(Text(n), "adef");
    ExpectTerminated(n);
}

// The same edits act by holder state. reset matches clear for a sole owner, which keeps its block.
// The byte view that clear leaves as an empty view is dropped entirely by reset.
TEST(BufferEdits, ClearAndResetPerState) {
    // sole owner keeps its block
    wstringEx owner(u"abc");
    const char16_t* block = owner.data();
    owner.clear();
    EXPECT_EQ(owner.data(), block);
    EXPECT_EQ(owner.size(), 0u);
    EXPECT_EQ(owner.data()[0], 0);

    // a shared block is let go
    wstringEx a(u"abc"), b = a;
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(Text(a), u"abc");

    // views: a string view becomes empty, a byte view stays a view for clear
    wstringEx view = wstringEx::FromLiteral(kLiteral);
    view.clear();
    EXPECT_EQ(view.data(), nullptr);
    const uint8_t raw[] = {1, 2, 3};
    byteEx bview = byteEx::MakeView(raw, 3);
    bview.clear();
    EXPECT_TRUE(bview.IsView());
    EXPECT_EQ(bview.size(), 0u);
    bview.reset();
    EXPECT_EQ(bview.data(), nullptr);

    wstringEx r(u"abc");
    const char16_t* rblock = r.data();
    r.reset();
    EXPECT_EQ(r.data(), rblock);
    wstringEx r2 = r;
    r2.reset();
    EXPECT_EQ(r2.data(), nullptr);
}

// Assigning from 0 to the end shares the source block. A part is copied into a block of exactly
// its length plus the terminator, unless the target is a sole owner already large enough. A byte
// part from offset 0 shares like a byte prefix.
TEST(BufferEdits, AssignSharesWholeSourcesAndCopiesParts) {
    wstringEx src(u"abcdef");
    wstringEx whole;
    whole.assign(src, 0);
    EXPECT_EQ(whole.data(), src.data());
    EXPECT_EQ(whole.capacity(), src.capacity());

    wstringEx part;
    part.assign(src, 0, 3);
    EXPECT_NE(part.data(), src.data());
    EXPECT_EQ(part.capacity(), 4u); // exactly k + 1
    EXPECT_EQ(Text(part), u"abc");

    // a sole owner that is large enough keeps its block
    wstringEx big;
    big.reserve(100);
    const char16_t* block = big.data();
    big.assign(src, 2, 2);
    EXPECT_EQ(big.data(), block);
    EXPECT_EQ(Text(big), u"cd");
    ExpectTerminated(big);

    byteEx bytes = Bytes("0123456789");
    byteEx bpart;
    bpart.assign(bytes, 0, 3);
    EXPECT_EQ(bpart.data(), bytes.data());
    EXPECT_EQ(bpart.size(), 3u);
    EXPECT_EQ(bpart.capacity(), bytes.capacity());
}

// The lambda takes the buffer by value and records each new capacity until steps distinct ones are
// seen. The string figures follow old / 2 + (needed | 15), where needed counts the terminator:
// from 15, needing 16 gives 7 + 31 = 38, then 19 + (39 | 15) = 66. The byte figures fit the same
// rule with 31 in place of 15 and no terminator: from 31, needing 32 gives 15 + 63 = 78.
TEST(BufferCapacity, GrowthSequences) {
    auto growth = [](auto buffer, auto unit, uint32_t steps) {
        std::vector<uint32_t> seen;
        while (seen.size() < steps) {
            buffer.push_back(unit);
            if (seen.empty() || seen.back() != buffer.capacity()) seen.push_back(buffer.capacity());
        }
        return seen;
    };
    EXPECT_EQ(growth(wstringEx(), u'x', 6), (std::vector<uint32_t>{15, 38, 66, 112, 183, 282}));
    EXPECT_EQ(growth(byteEx(), uint8_t(7), 5), (std::vector<uint32_t>{31, 78, 134, 226, 368}));

    // the step is taken exactly when the terminator no longer fits
    wstringEx s;
    // 14 units plus the terminator exactly fill the first block of 15.
    for (int i = 0; i < 14; ++i) s.push_back(u'x');
    EXPECT_EQ(s.capacity(), 15u);
    s.push_back(u'x');
    EXPECT_EQ(s.capacity(), 38u);
}

// Exact-size constructions get size + 1: "abc" gives 4, the two-unit "ab" gives 3, and the sums of
// five and three units give 6 and 4. A literal view reports a fixed large figure rather than its
// size, and its first write copies it to an owned block.
TEST(BufferCapacity, ExactSizes) {
    wstringEx abc(u"abc");
    EXPECT_EQ(abc.capacity(), 4u);
    abc.push_back(u'd');
    EXPECT_EQ(abc.capacity(), 17u); // 4 / 2 + (5 | 15)

    wstringEx view = wstringEx::FromLiteral(kLiteral);
    EXPECT_EQ(view.capacity(), 0x7FFFFFFEu);
    view.push_back(u'd');
    EXPECT_EQ(view.capacity(), 15u); // max(5, 3) | 15
    EXPECT_FALSE(view.IsView());

    EXPECT_EQ(stringEx::FromLiteral("abc").capacity(), 0xFFFFFFFEu);
    EXPECT_EQ(wstringEx(u"abc", 2).capacity(), 3u);

    wstringEx sum = wstringEx(u"ab") + u"cde";
    EXPECT_EQ(sum.capacity(), 6u);
    EXPECT_EQ(Text(sum), u"abcde");
    stringEx nsum = "x" + stringEx("yz");
    EXPECT_EQ(nsum.capacity(), 4u);
    EXPECT_EQ(Text(nsum), "xyz");

    // reserve of a shared block: exactly max(n, size + 1)
    wstringEx a(u"abcdef"), b = a;
    // A request below the size still yields size + 1, here 6 + 1 = 7, on a fresh block of its own.
    b.reserve(3);
    EXPECT_EQ(b.capacity(), 7u);
    EXPECT_NE(b.data(), a.data());
    b.reserve(40);
    EXPECT_EQ(b.capacity(), 40u);
    ExpectTerminated(b);
}

// Detaching a string view copies to exactly size + 1 units (3 gives 4), and a byte view copies to
// exactly its size (3 gives 3). An empty view detaches to no block at all, and an owner is left on
// its own block.
TEST(BufferViews, DetachCopiesExactly) {
    wstringEx view = wstringEx::FromLiteral(kLiteral);
    view.detach();
    EXPECT_FALSE(view.IsView());
    EXPECT_EQ(view.capacity(), 4u);
    ExpectTerminated(view);

    wstringEx empty = wstringEx::MakeView(kLiteral, 0);
    empty.detach();
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 0u);

    wstringEx owner(u"abc");
    const char16_t* block = owner.data();
    owner.detach();
    EXPECT_EQ(owner.data(), block);

    const uint8_t raw[] = {1, 2, 3};
    byteEx bview = byteEx::MakeView(raw, 3);
    bview.detach();
    EXPECT_EQ(bview.capacity(), 3u);
    EXPECT_NE(bview.data(), raw);
}

TEST(BufferViews, LiteralsAreNeverWritten) {
    // kLiteral sits in read-only memory: any write through the view would crash
    const std::vector<std::pair<const char*, std::function<void(wstringEx&)>>> edits = {
        {"append", [](wstringEx& s) { s.append(u"d"); }},
        {"erase", [](wstringEx& s) { s.erase(1, 1); }},
        {"erase to end", [](wstringEx& s) { s.erase(1); }},
        {"insert", [](wstringEx& s) { s.insert(0, wstringEx(u"z")); }},
        {"replace", [](wstringEx& s) { s.replace(0, 1, wstringEx(u"z")); }},
        {"reserve", [](wstringEx& s) { s.reserve(2); }},
        {"c_str", [](wstringEx& s) { s.c_str(); }},
        {"writable", [](wstringEx& s) { s.writable()[0] = u'z'; }},
        {"clear", [](wstringEx& s) { s.clear(); }},
    };
    // Every edit, even the read-only c_str and clear, must leave s off the literal, while the copy
    // made before it stays a view still reading "abc".
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        wstringEx s = wstringEx::FromLiteral(kLiteral);
        wstringEx copy = s; // a copy of a view is a second view
        EXPECT_TRUE(copy.IsView());
        edit(s);
        EXPECT_FALSE(s.IsView());
        EXPECT_EQ(Text(copy), u"abc");
        // clear leaves s with no block, so the terminator is checked only where a block exists.
        if (s.data()) ExpectTerminated(s);
    }
    EXPECT_EQ(std::u16string(kLiteral), u"abc");

    // The narrow view copies the literal before push_back writes 'd', so kNarrowLiteral still
    // reads "abc".
    stringEx n = stringEx::FromLiteral(kNarrowLiteral);
    n.push_back('d');
    EXPECT_EQ(Text(n), "abcd");
    EXPECT_EQ(std::string(kNarrowLiteral), "abc");
}

// A subview points into its holder's block without copying, and its count is clamped to the end
// ("ef" from 4 with 100). c_str on it hands out a terminated copy, so no 0 lands on the holder's
// 'f'. attach turns an owner into a view of foreign units.
TEST(BufferViews, SubviewsAndAttach) {
    wstringEx s(u"abcdef");
    wstringEx v = s.subview(2, 3);
    EXPECT_TRUE(v.IsView());
    EXPECT_EQ(v.data(), s.data() + 2);
    EXPECT_EQ(Text(v), u"cde");
    EXPECT_EQ(Text(s.subview(4, 100)), u"ef");
    EXPECT_EQ(std::u16string(v.c_str()), u"cde"); // terminated through a copy
    EXPECT_EQ(Text(s), u"abcdef");

    stringEx n("hello world");
    EXPECT_EQ(Text(n.subview(n.data() + 6)), "world");
    EXPECT_EQ(Text(n.subview(n.data() + 1, n.data() + 4)), "ell");

    wstringEx owner(u"xyz");
    owner.attach(kLiteral, 2);
    EXPECT_TRUE(owner.IsView());
    EXPECT_EQ(Text(owner), u"ab");
}

// For an empty needle (k = 0), find returns the start while it is at most size and npos past it,
// and rfind returns size. An empty set of units never matches in find_first_of or find_last_of.
TEST(BufferSearch, FindFamily) {
    wstringEx s(u"abcabc");
    const char16_t* bc = u"bc";
    struct Case {
        const char* name;
        uint32_t got, want;
    };
    const Case cases[] = {
        {"find", s.find(bc, 0, 2), 1},
        {"find from", s.find(bc, 2, 2), 4},
        {"find none", s.find(u"bd", 0, 2), npos},
        {"find k=0 inside", s.find(bc, 3, 0), 3},
        {"find k=0 at size", s.find(bc, 6, 0), 6},
        {"find k=0 past", s.find(bc, 7, 0), npos},
        {"find at size", s.find(bc, 6, 1), npos},
        {"find k too long", s.find(u"abcabcx", 0, 7), npos},
        {"find unit", s.find(u'c', 3), 5},
        {"find unit past", s.find(u'c', 6), npos},
        {"rfind", s.rfind(bc, npos, 2), 4},
        {"rfind bounded", s.rfind(bc, 3, 2), 1},
        {"rfind k=0", s.rfind(bc, npos, 0), 6},
        {"rfind too long", s.rfind(u"abcabcab", npos, 8), npos},
        {"first_of", s.find_first_of(u"cx", 0, 2), 2},
        {"first_of from", s.find_first_of(u"cx", 3, 2), 5},
        {"first_of empty set", s.find_first_of(u"c", 0, 0), npos},
        {"first_of past", s.find_first_of(u"a", 6, 1), npos},
        {"last_of", s.find_last_of(u"ab", npos, 2), 4},
        {"last_of bounded", s.find_last_of(u"ab", 2, 2), 1},
        {"last_of empty set", s.find_last_of(u"a", npos, 0), npos},
        {"last_of empty text", wstringEx().find_last_of(u"a", npos, 1), npos},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

    // Bytes compare as plain bytes: the 0x80 inside the needle matches at offset 2.
    byteEx b = Bytes("xx\x80yy\x80");
    EXPECT_EQ(b.find(reinterpret_cast<const uint8_t*>("\x80y"), 0, 2), 2u);
    stringEx n("a;b;c");
    EXPECT_EQ(n.find_first_of(";", 2, 1), 3u);
}

TEST(BufferSearch, CompareSigns) {
    // Folds each compare result to -1, 0 or 1, since only the sign is checked.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(wstringEx(u"abc").compare(wstringEx(u"abcd"))), -1);
    EXPECT_EQ(sign(wstringEx(u"abd").compare(wstringEx(u"abcd"))), 1);
    EXPECT_EQ(wstringEx().compare(wstringEx()), 0);
    // units compare unsigned: U+FF80 sorts after 'a'
    EXPECT_EQ(sign(wstringEx(u"\xFF80").compare(wstringEx(u"a"))), 1);
    // narrow bytes compare unsigned too
    EXPECT_EQ(sign(stringEx("\x80").compare(stringEx("a"))), 1);
    // same start address: lengths only
    wstringEx s(u"abcdef");
    EXPECT_EQ(sign(s.compare(0, 3, s.data(), 6)), -1);
    EXPECT_EQ(s.compare(1, 2, s.data() + 1, 2), 0);
    EXPECT_TRUE(wstringEx(u"xy") == wstringEx::FromLiteral(u"xy"));
}

// AsWide reads the five bytes as two whole units, dropping the odd byte, and reports capacity in
// units (capacity / 2). AsBytes doubles both figures, and neither call moves the data pointer.
TEST(BufferReinterpret, SharesTheBlockWithoutCopying) {
    byteEx five = Bytes("abcde");
    wstringEx wide = five.AsWide();
    EXPECT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide.capacity(), five.capacity() / 2);
    EXPECT_EQ(static_cast<const void*>(wide.data()), static_cast<const void*>(five.data()));

    wstringEx ab(u"ab");
    byteEx bytes = ab.AsBytes();
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes.capacity(), ab.capacity() * 2);

    stringEx narrow("xyz");
    EXPECT_EQ(narrow.AsBytes().size(), 3u);

    // views stay views
    byteEx view = wstringEx::FromLiteral(kLiteral).AsBytes();
    EXPECT_TRUE(view.IsView());
    // The byte form of the wide view reports twice the wide view's figure, 2 × 0x7FFFFFFE.
    EXPECT_EQ(view.capacity(), 0xFFFFFFFCu);
}

// A terminated view of bytes must never place its 0 in the byte block. "hello" fills all five
// bytes, so there is no slot, and for the prefix the slot would be the longer holder's 'd'. Both
// get a terminated copy elsewhere.
TEST(BufferReinterpret, TerminatedAccessNeverWritesIntoTheBytes) {
    // a byte block filled to its capacity: no room for a terminator
    byteEx full = Bytes("hello");
    ASSERT_EQ(full.capacity(), 5u);
    stringEx text = full.AsNarrow();
    EXPECT_EQ(std::string(text.c_str()), "hello");
    EXPECT_NE(static_cast<const void*>(text.data()), static_cast<const void*>(full.data()));
    EXPECT_EQ(Text(full), "hello");

    // a prefix whose next byte is data of the longer holder
    byteEx longer = Bytes("abcdef");
    byteEx prefix(longer, 0, 3);
    stringEx part = prefix.AsNarrow();
    EXPECT_EQ(std::string(part.c_str()), "abc");
    EXPECT_EQ(Text(longer), "abcdef");

    // UTF-16 from bytes gets its terminator the same way
    byteEx units;
    units.append(wstringEx(u"hi").AsBytes());
    wstringEx hi = units.AsWide();
    EXPECT_EQ(std::u16string(hi.c_str()), u"hi");
}

// The forced failure hits while b unshares, so b must still share a's block with its text
// unchanged. The same append then succeeds once the guard has gone.
TEST(BufferAllocFailure, SharedHoldersStayIntact) {
    wstringEx a(u"abc");
    wstringEx b = a;
    try {
        FailNextAlloc fail;
        b.append(u"d");
        FAIL() << "no failure";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "basic_buffer::__alloc - failed allocating memory");
    }
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(Text(a), u"abc");
    EXPECT_EQ(Text(b), u"abc");
    b.append(u"d"); // works once memory is back
    EXPECT_EQ(Text(b), u"abcd");
    EXPECT_EQ(Text(a), u"abc");
}

// A failed resize leaves the sole owner on its old block with capacity 4 and its terminator in
// place. A failed detach leaves the view still a view of the literal.
TEST(BufferAllocFailure, ResizeFailureKeepsTheBlock) {
    wstringEx s(u"abc");
    const char16_t* block = s.data();
    try {
        FailNextAlloc fail;
        s.append(u"defgh");
        FAIL() << "no failure";
    } catch (const CAllocFailure& e) {
        EXPECT_STREQ(e.what(), "basic_buffer::__realloc - failed reallocating memory");
    }
    EXPECT_EQ(s.data(), block);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(Text(s), u"abc");
    ExpectTerminated(s);

    wstringEx view = wstringEx::FromLiteral(kLiteral);
    EXPECT_THROW(
        {
            FailNextAlloc fail;
            view.detach();
        },
        std::bad_alloc);
    EXPECT_TRUE(view.IsView());
    EXPECT_EQ(Text(view), u"abc");
}
