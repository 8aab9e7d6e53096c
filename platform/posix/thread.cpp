#include "platform/thread.h"
#include "platform/syserror.h"

#include <cerrno>
#include <type_traits>

#include <pthread.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// gettid is a system call; the id is asked on every lock acquisition, so each thread keeps
// its own. A forked child's thread has a new id: the child handler forgets the old one.
thread_local uint32_t t_threadId = 0;

void ForgetThreadId() {
    t_threadId = 0;
}

bool Failed(int error) noexcept {
    SetLastError(uint32_t(error));
    return false;
}

static_assert(std::is_same_v<pthread_key_t, unsigned int> && sizeof(pthread_key_t) == 4);

} // namespace

uint32_t GetCurrentThreadId() noexcept {
    if (t_threadId == 0) {
        [[maybe_unused]] static const int registered =
            pthread_atfork(nullptr, nullptr, &ForgetThreadId);
        t_threadId = uint32_t(gettid());
    }
    return t_threadId;
}

bool CreateTlsKey(uint32_t& key) noexcept {
    if (IMPL::FailThisCall()) return false;
    pthread_key_t k;
    if (int r = pthread_key_create(&k, nullptr)) return Failed(r);
    key = k;
    return true;
}

bool GetTlsValue(uint32_t key, void*& value) noexcept {
    if (IMPL::FailThisCall()) return false;
    value = pthread_getspecific(key);
    return true;
}

bool SetTlsValue(uint32_t key, void* value) noexcept {
    if (IMPL::FailThisCall()) return false;
    if (int r = pthread_setspecific(key, value)) return Failed(r);
    return true;
}

bool DeleteTlsKey(uint32_t key) noexcept {
    int injected = IMPL::FailThisCall() ? int(GetLastError()) : 0;
    int r = pthread_key_delete(key);
    if (injected) return Failed(injected);
    return r ? Failed(r) : true;
}

} // namespace Dunmere::Platform
