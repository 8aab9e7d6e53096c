#include "platform/sync.h"
#include "platform/syserror.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dunmere::Platform {

namespace {

// What the waiters of one object share: in this process's memory, or at the start of a
// shared-memory object for a named event.
struct SHARED_STATE {
    pthread_mutex_t mutex;
    pthread_cond_t cond; // on CLOCK_MONOTONIC, so that setting the clock moves no deadline
    int32_t count;       // a semaphore's count; 1 for a raised event, 0 for a clear one
};

enum class EKind { Semaphore, Event, NamedEvent };

} // namespace

struct SYNC_OBJECT {
    SYNC_OBJECT(EKind k, int32_t m)
    noexcept
        : kind(k)
        , maximum(m) {}

    EKind kind;
    int32_t maximum;               // semaphores
    SHARED_STATE* state = nullptr; // &local, or the mapping of a named event
    SHARED_STATE local;
    bool cancelled = false;        // CancelWaits was called; under the state's mutex
    int fd = -1;      // named events: the shared-memory object, with our shared flock on it
    std::string name; // named events: to remove the object after its last holder
};

namespace {

bool Failed(int error) noexcept {
    SetLastError(uint32_t(error));
    return false;
}

// --- the shared state ----------------------------------------------------------------------

int InitState(SHARED_STATE& s, bool shared, int32_t count) noexcept {
    pthread_mutexattr_t ma;
    pthread_condattr_t ca;
    int r = pthread_mutexattr_init(&ma);
    if (r) return r;
    // A process that dies holding the mutex of a named event must not block the others.
    if (shared) r = pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    if (shared && !r) r = pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    if (!r) r = pthread_mutex_init(&s.mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    if (r) return r;
    r = pthread_condattr_init(&ca);
    if (!r) {
        r = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
        if (shared && !r) r = pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
        if (!r) r = pthread_cond_init(&s.cond, &ca);
        pthread_condattr_destroy(&ca);
    }
    if (r) {
        pthread_mutex_destroy(&s.mutex);
        return r;
    }
    s.count = count;
    return 0;
}

int DestroyState(SHARED_STATE& s) noexcept {
    int r = pthread_cond_destroy(&s.cond);
    int m = pthread_mutex_destroy(&s.mutex);
    return r ? r : m;
}

// The count is one word, so the state a dead holder left behind is still sound.
int Recover(SHARED_STATE& s, int r) noexcept {
    return r == EOWNERDEAD ? pthread_mutex_consistent(&s.mutex) : r;
}

int LockState(SHARED_STATE& s) noexcept {
    return Recover(s, pthread_mutex_lock(&s.mutex));
}

timespec DeadlineAfter(uint32_t ms) noexcept {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += time_t(ms / 1000);
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

enum class EWake { None, One, All };

// Changes the count under the mutex and wakes waiters while still holding it, so that a woken
// waiter may destroy the object as soon as it returns.
template <class Change>
bool Update(SYNC_OBJECT* o, EWake wake, Change change) noexcept {
    if (IMPL::FailThisCall()) return false;
    SHARED_STATE& s = *o->state;
    if (int r = LockState(s)) return Failed(r);
    int r = change(s.count);
    if (!r && wake == EWake::One) r = pthread_cond_signal(&s.cond);
    if (!r && wake == EWake::All) r = pthread_cond_broadcast(&s.cond);
    pthread_mutex_unlock(&s.mutex);
    return r ? Failed(r) : true;
}

SYNC_OBJECT* MakeLocal(EKind kind, int32_t count, int32_t maximum) noexcept {
    if (IMPL::FailThisCall()) return nullptr;
    SYNC_OBJECT* o = new (std::nothrow) SYNC_OBJECT(kind, maximum);
    if (!o) {
        Failed(ENOMEM);
        return nullptr;
    }
    if (int r = InitState(o->local, false, count)) {
        delete o;
        Failed(r);
        return nullptr;
    }
    o->state = &o->local;
    return o;
}

// --- named events ----------------------------------------------------------------------------
//
// One shared-memory object per user and name, mode 0600, holding a SHARED_STATE. Every holder
// keeps a shared flock on it; an opener that can take the flock exclusively is alone and makes
// the state afresh, and the last closer removes the object, so an event lives exactly as long as
// somebody holds it, even when holders die without closing. Openers and closers of one object
// take turns through an open-file-description lock on its first byte (these do not interact
// with flock), which also makes the exclusive-to-shared change of the first holder safe.

// Bytes outside [A-Za-z0-9._-] are written as %XX, so the name is one file name that no caller
// can steer (no "/", never "." or ".."), and different names stay different.
std::string SharedObjectName(const char* name) {
    char head[48];
    std::snprintf(head, sizeof head, "/dunmere-event-%u-", unsigned(geteuid()));
    std::string r = head;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        if (keep) {
            r += char(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            r += code;
        }
    }
    return r;
}

int SetTurnLock(int fd, short type) noexcept {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    while (fcntl(fd, F_OFD_SETLKW, &l) < 0)
        if (errno != EINTR) return errno;
    return 0;
}

void* MapState(int fd) noexcept {
    void* p = mmap(nullptr, sizeof(SHARED_STATE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Join's answer when the object was removed by its last closer between our shm_open and our
// turn: open again.
constexpr int kRemoved = -1;

// Makes the state afresh while nobody else holds the object (our exclusive flock proves it).
int MakeFresh(int fd, bool raised, SHARED_STATE*& state) noexcept {
    if (fchmod(fd, 0600) < 0 || ftruncate(fd, sizeof(SHARED_STATE)) < 0) return errno;
    if (flock(fd, LOCK_SH | LOCK_NB) < 0) return errno;
    void* p = MapState(fd);
    if (!p) return errno;
    std::memset(p, 0, sizeof(SHARED_STATE));
    if (int r = InitState(*static_cast<SHARED_STATE*>(p), true, raised ? 1 : 0)) {
        munmap(p, sizeof(SHARED_STATE));
        return r;
    }
    state = static_cast<SHARED_STATE*>(p);
    return 0;
}

// With our turn taken: joins the object as a holder.
int Join(int fd, bool raised, SHARED_STATE*& state) noexcept {
    struct stat st;
    if (fstat(fd, &st) < 0) return errno;
    if (st.st_nlink == 0) return kRemoved;
    // Somebody else's object under our name is never used.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return MakeFresh(fd, raised, state);
    if (errno != EWOULDBLOCK) return errno;
    if (size_t(st.st_size) < sizeof(SHARED_STATE)) return EINVAL;
    if (flock(fd, LOCK_SH | LOCK_NB) < 0) return errno;
    void* p = MapState(fd);
    if (!p) return errno;
    state = static_cast<SHARED_STATE*>(p);
    return 0;
}

int OpenShared(SYNC_OBJECT& o, bool raised) noexcept {
    for (;;) {
        int fd = shm_open(o.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        int r = SetTurnLock(fd, F_WRLCK);
        if (!r) r = Join(fd, raised, o.state);
        if (!r) {
            r = SetTurnLock(fd, F_UNLCK);
            if (!r) {
                o.fd = fd;
                return 0;
            }
            munmap(o.state, sizeof(SHARED_STATE));
            o.state = nullptr;
        }
        close(fd); // drops our locks
        if (r != kRemoved) return r;
    }
}

int CloseShared(SYNC_OBJECT& o) noexcept {
    int r = SetTurnLock(o.fd, F_WRLCK);
    // A failed change to exclusive drops our shared flock, which is fine as we are leaving.
    if (!r && flock(o.fd, LOCK_EX | LOCK_NB) == 0 && shm_unlink(o.name.c_str()) < 0) r = errno;
    if (munmap(o.state, sizeof(SHARED_STATE)) < 0 && !r) r = errno;
    if (close(o.fd) < 0 && !r) r = errno;
    return r;
}

} // namespace

// --- public operations ---------------------------------------------------------------------

SYNC_OBJECT* MakeSemaphore(int32_t initial, int32_t maximum) noexcept {
    if (initial < 0 || maximum <= 0 || initial > maximum) {
        Failed(EINVAL);
        return nullptr;
    }
    return MakeLocal(EKind::Semaphore, initial, maximum);
}

bool ReleaseSemaphore(SYNC_OBJECT* semaphore, int32_t count) noexcept {
    if (count <= 0) return Failed(EINVAL);
    int32_t maximum = semaphore->maximum;
    return Update(semaphore, count == 1 ? EWake::One : EWake::All, [&](int32_t& c) {
        if (count > maximum - c) return EOVERFLOW;
        c += count;
        return 0;
    });
}

SYNC_OBJECT* MakeEvent(bool raised) noexcept {
    return MakeLocal(EKind::Event, raised ? 1 : 0, 1);
}

SYNC_OBJECT* OpenNamedEvent(const char* name, bool raised) noexcept {
    if (IMPL::FailThisCall()) return nullptr;
    SYNC_OBJECT* o = new (std::nothrow) SYNC_OBJECT(EKind::NamedEvent, 1);
    int r = o ? 0 : ENOMEM;
    if (o) {
        try {
            o->name = SharedObjectName(name);
            // shm_open would say EINVAL; the caller's name is what is wrong
            r = o->name.size() - 1 >= NAME_MAX ? ENAMETOOLONG : OpenShared(*o, raised);
        } catch (const std::bad_alloc&) {
            r = ENOMEM;
        }
    }
    if (!r) return o;
    delete o;
    Failed(r);
    return nullptr;
}

bool SetEvent(SYNC_OBJECT* event) noexcept {
    return Update(event, EWake::All, [](int32_t& c) {
        c = 1;
        return 0;
    });
}

bool ResetEvent(SYNC_OBJECT* event) noexcept {
    return Update(event, EWake::None, [](int32_t& c) {
        c = 0;
        return 0;
    });
}

EWaitResult WaitFor(SYNC_OBJECT* object, uint32_t timeout) noexcept {
    if (IMPL::FailThisCall()) return EWaitResult::Failed;
    SHARED_STATE& s = *object->state;
    timespec deadline = timeout == kInfinite ? timespec{} : DeadlineAfter(timeout);
    int r = LockState(s);
    if (r) {
        Failed(r);
        return EWaitResult::Failed;
    }
    while (s.count == 0 && !object->cancelled && r == 0) {
        r = timeout == kInfinite ? pthread_cond_wait(&s.cond, &s.mutex)
                                 : pthread_cond_timedwait(&s.cond, &s.mutex, &deadline);
        r = Recover(s, r);
    }
    if (r == 0 && s.count == 0) r = ETIMEDOUT; // cancelled
    if (r == ETIMEDOUT && s.count != 0) r = 0;
    if (r == 0 && object->kind == EKind::Semaphore) --s.count;
    pthread_mutex_unlock(&s.mutex);
    if (r == 0) return EWaitResult::Signaled;
    if (r == ETIMEDOUT) return EWaitResult::TimedOut;
    Failed(r);
    return EWaitResult::Failed;
}

bool CancelWaits(SYNC_OBJECT* object) noexcept {
    if (IMPL::FailThisCall()) return false;
    SHARED_STATE& s = *object->state;
    if (int r = LockState(s)) return Failed(r);
    object->cancelled = true;
    // Wakes every waiter of the object; those of other handles find nothing changed and wait on.
    int r = pthread_cond_broadcast(&s.cond);
    pthread_mutex_unlock(&s.mutex);
    return r ? Failed(r) : true;
}

bool CloseSyncObject(SYNC_OBJECT* object) noexcept {
    int injected = IMPL::FailThisCall() ? int(GetLastError()) : 0;
    int r = object->kind == EKind::NamedEvent ? CloseShared(*object) : DestroyState(object->local);
    delete object;
    if (injected) return Failed(injected);
    return r ? Failed(r) : true;
}

} // namespace Dunmere::Platform
