/*
 * Keeps a single global pointer to the installed host; GetKovraneHost asserts one exists, and
 * SetKovraneHost swaps it and returns the previous one.
 */
#include "app/host.h"

#include <cassert>

namespace Dunmere {

namespace {
IKovraneHost* g_host = nullptr; // GUI thread only
}

IKovraneHost& GetKovraneHost() {
    assert(g_host && "no application host installed");
    return *g_host;
}

IKovraneHost* SetKovraneHost(IKovraneHost* host) {
    IKovraneHost* previous = g_host;
    g_host = host;
    return previous;
}

} // namespace Dunmere
