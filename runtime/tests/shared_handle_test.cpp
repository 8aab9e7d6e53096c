#include "runtime/shared_handle.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Dunmere;

namespace {

int g_closed = 0;
int g_lastClosed = 0;

// A handle value whose close can be told to fail.
struct TFakeHandleTraits {
    using value_type = int;
    static constexpr int Invalid() noexcept { return -1; }
    static void Destroy(int h) {
        ++g_closed;
        g_lastClosed = h;
        if (h == 13) throw std::runtime_error("close failed");
    }
};
using CFakeHandle = TSharedHandle<TFakeHandleTraits>;

} // namespace

TEST(SharedHandle, LastHolderClosesOnce) {
    g_closed = 0;
    {
        CFakeHandle a(7);
        CFakeHandle b = a;
        CFakeHandle c;
        c = b;
        EXPECT_EQ(a.UseCount(), 3);
        b.Release();
        EXPECT_FALSE(b.IsValid());
        EXPECT_EQ(b.Get(), -1);
        a = CFakeHandle(); // assigning empty drops a reference
        EXPECT_EQ(g_closed, 0);
        EXPECT_EQ(c.Get(), 7);
    }
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(g_lastClosed, 7);
}

TEST(SharedHandle, DeletesOwnedObjects) {
    struct Probe {
        bool* gone;
        ~Probe() { *gone = true; }
    };
    bool gone = false;
    {
        TSharedHandle<TDeleteTraits<Probe>> h(new Probe{&gone});
        auto copy = h;
        h.Release();
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(SharedHandle, CloseFailureReachesTheCallerUnlessUnwinding) {
    CFakeHandle h(13);
    EXPECT_THROW(h.Release(), std::runtime_error);
    EXPECT_FALSE(h.IsValid());

    g_closed = 0;
    try {
        CFakeHandle failing(13);
        throw std::logic_error("first");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "first"); // the close failure was swallowed
    }
    EXPECT_EQ(g_closed, 1);
}
