// Copy-on-write element buffers.
//
// basic_buffer is the one template under every text and byte value of the
// library: a data pointer, a pointer to a separately allocated reference count,
// a size and a capacity. Copies share the block; the first change through one
// holder gives it a private block. A buffer can also be a view over memory it
// does not own (a literal, a range of another buffer): a view holds no count
// and is never written through.
//
// The concrete instances (wstringEx, stringEx, byteEx) are in
// runtime/strings.h; this file holds what they have in common.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <type_traits>

namespace Dunmere {

// "Not found" as a result, "up to the end" as a length.
inline constexpr uint32_t npos = 0xFFFFFFFF;

// An element block could not be allocated or resized. The buffer that asked
// for it is left exactly as it was.
class CAllocFailure : public std::bad_alloc {
public:
    explicit CAllocFailure(const char* text) noexcept : _text(text) {}
    const char* what() const noexcept override { return _text; }

private:
    const char* _text;
};

namespace IMPL {

using TRefCount = std::atomic<int32_t>;

// Element blocks live on the C heap; failures throw CAllocFailure.
void* BlockAlloc(size_t bytes);
void* BlockRealloc(void* block, size_t bytes);
void BlockFree(void* block) noexcept;

// For tests: the n-th block allocation or resize from now on fails (0 turns
// the hook off). Counts are per process.
void FailBlockAllocAfter(uint32_t n) noexcept;

// How an instance stores its elements.
template <class Unit, bool Terminated, uint32_t ViewCapacity, uint32_t GrowMask>
struct TBufferTraits {
    using unit = Unit;
    static constexpr bool terminated = Terminated;
    static constexpr uint32_t viewCapacity = ViewCapacity;
    static constexpr uint32_t growMask = GrowMask;
};

} // namespace IMPL

// D is the concrete instance (so editing operations return it), Tr its traits.
template <class D, class Tr>
class basic_buffer {
    using T = typename Tr::unit;
    static constexpr uint32_t kTerm = Tr::terminated ? 1 : 0;

public:
    using value_type = T;

    // --- lifetime and sharing -------------------------------------------------

    basic_buffer() noexcept = default;
    basic_buffer(const basic_buffer& other) noexcept { _shareAll(other); }
    basic_buffer(basic_buffer&& other) noexcept { _steal(other); }
    ~basic_buffer() { _release(); }

    basic_buffer& operator=(const basic_buffer& other) noexcept {
        _shareAll(other);
        return *this;
    }
    basic_buffer& operator=(basic_buffer&& other) noexcept {
        if (this != &other) {
            _release();
            _steal(other);
        }
        return *this;
    }

    // The clamped range of src: shared when it is the whole of src (for bytes:
    // any prefix), copied otherwise.
    basic_buffer(const D& src, uint32_t spos, uint32_t k = npos) { assign(src, spos, k); }
    // An owned copy of exactly k elements (strings: plus the terminator).
    basic_buffer(const T* p, uint32_t k) { _copyIn(p, k); }
    // An owned copy of a 0-terminated text.
    basic_buffer(const T* text)
        requires Tr::terminated
    {
        _copyIn(text, _length(text));
    }

    // A view of n elements at p; no copy, no reference.
    static D MakeView(const T* p, uint32_t n) noexcept {
        D r;
        r._setView(p, n);
        return r;
    }
    // A view of a 0-terminated literal: how constant texts become values
    // without allocation.
    static D FromLiteral(const T* text) noexcept
        requires Tr::terminated
    {
        return MakeView(text, _length(text));
    }
    // Turns this buffer into a view of (p, n), dropping the block it held.
    D& attach(const T* p, uint32_t n) noexcept {
        _release();
        _setView(p, n);
        return _self();
    }
    // A view of the clamped range [pos, pos + n); valid while this buffer lives
    // unchanged.
    D subview(uint32_t pos, uint32_t n = npos) const noexcept {
        pos = _clampPos(pos);
        return MakeView(_data + pos, _clamp(n, _size - pos));
    }
    // A view becomes the sole owner of a copy (strings: terminated); other
    // states are left alone. Call it before keeping a view.
    D& detach() {
        if (!_isView()) return _self();
        if (_size == 0) {
            _setEmpty();
            return _self();
        }
        _moveToNewBlock(_size + kTerm, _size);
        _terminate();
        return _self();
    }

    // --- state ------------------------------------------------------------------

    uint32_t size() const noexcept { return _size; }
    uint32_t capacity() const noexcept { return _capacity; }
    bool empty() const noexcept { return _size == 0; }
    bool IsView() const noexcept { return _isView(); }
    // The only holder of a block of its own: it may write in place.
    bool IsSoleOwner() const noexcept {
        return _count && _count->load(std::memory_order_acquire) == 1;
    }
    // Elements as stored; a string view or a reinterpreted block need not be
    // terminated here (use c_str()).
    const T* data() const noexcept { return _data; }
    const T* begin() const noexcept { return _data; }
    const T* end() const noexcept { return _data + _size; }
    T operator[](uint32_t i) const noexcept { return _data[i]; }

    // A terminated text. Makes the block private and writes the terminator
    // first when the block does not already carry one (views and blocks shared
    // with a byte buffer).
    const T* c_str()
        requires Tr::terminated
    {
        static constexpr T kEmpty[1] = {0};
        if (!_data) return kEmpty;
        if (!_count) return detach()._data ? _data : kEmpty;
        if (_capacity > _size) {
            if (!_mustCopy()) {
                _data[_size] = 0;
                return _data;
            }
            if (_data[_size] == 0) return _data;
        }
        _grow(_size + 1);
        _data[_size] = 0;
        return _data;
    }

    // The elements for writing, made private first; null when empty. Pair with
    // reserve() and set_size() to fill a buffer in place.
    T* writable() {
        if (!_data) return nullptr;
        if (_mustCopy()) {
            _grow(_size + kTerm);
            _terminate();
        }
        return _data;
    }
    // Declares the first n elements of a private block as the content.
    D& set_size(uint32_t n) noexcept {
        _size = n;
        _terminate();
        return _self();
    }

    // --- capacity -------------------------------------------------------------

    // Room for exactly n elements (strings: the caller counts the terminator),
    // keeping the content.
    D& reserve(uint32_t n) {
        if (_mustCopy())
            _moveToNewBlock(std::max(n, _size + kTerm), _size);
        else if (_capacity < n)
            _resize(n);
        _terminate();
        return _self();
    }

    // --- searching and comparing ----------------------------------------------

    // First index >= pos where the k elements at s occur.
    uint32_t find(const T* s, uint32_t pos, uint32_t k) const noexcept {
        if (k == 0) return pos <= _size ? pos : npos;
        if (pos >= _size || k > _size - pos) return npos;
        return _result(_sv().find(_su(s), pos, k));
    }
    uint32_t find(const D& s, uint32_t pos = 0) const noexcept {
        return find(s._data, pos, s._size);
    }
    // First index >= pos holding c.
    uint32_t find(T c, uint32_t pos = 0) const noexcept {
        if (pos >= _size) return npos;
        return _result(_sv().find(static_cast<SU>(c), pos));
    }
    // Last index <= min(pos, size - k) where the k elements at s occur.
    uint32_t rfind(const T* s, uint32_t pos, uint32_t k) const noexcept {
        if (k > _size) return npos;
        return _result(_sv().rfind(_su(s), pos, k));
    }
    uint32_t rfind(const D& s, uint32_t pos = npos) const noexcept {
        return rfind(s._data, pos, s._size);
    }
    uint32_t find_first_of(const T* set, uint32_t pos, uint32_t k) const noexcept {
        if (k == 0 || pos >= _size) return npos;
        return _result(_sv().find_first_of(_su(set), pos, k));
    }
    uint32_t find_first_of(const D& set, uint32_t pos = 0) const noexcept {
        return find_first_of(set._data, pos, set._size);
    }
    uint32_t find_last_of(const T* set, uint32_t pos, uint32_t k) const noexcept {
        if (k == 0 || _size == 0) return npos;
        return _result(_sv().find_last_of(_su(set), pos, k));
    }
    uint32_t find_last_of(const D& set, uint32_t pos = npos) const noexcept {
        return find_last_of(set._data, pos, set._size);
    }

    // Compares the clamped k1 elements at pos with the k2 elements at s, as
    // unsigned values; only the sign of the result means anything.
    int compare(uint32_t pos, uint32_t k1, const T* s, uint32_t k2) const noexcept {
        pos = _clampPos(pos);
        k1 = _clamp(k1, _size - pos);
        const T* a = _data + pos;
        if (a != s) {
            int c = _compareUnits(a, s, std::min(k1, k2));
            if (c != 0) return c;
        }
        return k1 < k2 ? -1 : (k1 > k2 ? 1 : 0);
    }
    int compare(const D& other) const noexcept { return compare(0, npos, other._data, other._size); }

    friend bool operator==(const D& a, const D& b) noexcept { return a.compare(b) == 0; }

    // --- editing --------------------------------------------------------------

    // Size 0. A sole owner keeps its block; a shared block or a string view is
    // let go; a byte view stays a view, as truncating writes nothing.
    D& clear() noexcept {
        if (_isView() && !Tr::terminated) {
            _size = 0;
            return _self();
        }
        return reset();
    }
    // Like clear(), but only a sole owner keeps anything.
    D& reset() noexcept {
        if (_mustCopy()) {
            _release();
            _setEmpty();
        } else {
            _size = 0;
            _terminate();
        }
        return _self();
    }

    // Removes the clamped k elements at pos.
    D& erase(uint32_t pos, uint32_t k = npos) {
        pos = _clampPos(pos);
        k = _clamp(k, _size - pos);
        if (k == 0) return _self();
        if (!Tr::terminated && pos + k == _size) {
            _size = pos; // a byte buffer just forgets its tail, shared or not
            return _self();
        }
        _grow(_size - k + kTerm);
        _move(pos, pos + k, _size - pos - k);
        return _setOwnedSize(_size - k);
    }

    // Appends k elements read at p. A pointer into this buffer's own content
    // appends that part of it, clamped to the end of the content.
    D& append(const T* p, uint32_t k) {
        uint32_t size = _size;
        if (_owns(p)) [[unlikely]]
            return _appendOwn(uint32_t(p - _data), k);
        if (k == 0) return _self();
        _grow(size + k + kTerm);
        T* d = _data;
        std::memcpy(d + size, p, size_t(k) * sizeof(T));
        _size = size + k;
        if constexpr (Tr::terminated) d[size + k] = 0;
        return _self();
    }
    D& append(const D& src, uint32_t spos, uint32_t k = npos) {
        spos = src._clampPos(spos);
        return append(src._data + spos, _clamp(k, src._size - spos));
    }
    D& append(const D& src) { return append(src._data, src._size); }
    D& append(const T* text)
        requires Tr::terminated
    {
        return append(text, _length(text));
    }
    D& push_back(T c) {
        uint32_t size = _size;
        _grow(size + 1 + kTerm);
        T* d = _data;
        d[size] = c;
        _size = size + 1;
        if constexpr (Tr::terminated) d[size + 1] = 0;
        return _self();
    }
    D& operator+=(T c) { return push_back(c); }
    D& operator+=(const D& src) { return append(src); }

    // Inserts the clamped k elements of src from spos at pos; src may be this
    // buffer, read as it was before the insertion.
    D& insert(uint32_t pos, const D& src, uint32_t spos = 0, uint32_t k = npos) {
        pos = _clampPos(pos);
        spos = src._clampPos(spos);
        k = _clamp(k, src._size - spos);
        const T* p = src._data + spos;
        if (k == 0) return _self();
        bool own = _owns(p);
        uint32_t off = own ? uint32_t(p - _data) : 0;
        _grow(_size + k + kTerm);
        _move(pos + k, pos, _size - pos);
        if (!own) {
            std::memcpy(_data + pos, p, size_t(k) * sizeof(T));
        } else {
            // The part of the source in front of pos stayed; the rest moved by k.
            uint32_t front = off < pos ? std::min(k, pos - off) : 0;
            _copy(pos, off, front);
            _copy(pos + front, std::max(off, pos) + k, k - front);
        }
        return _setOwnedSize(_size + k);
    }

    // Replaces the clamped k1 elements at pos by the clamped k2 elements of src
    // from spos, always as if the source had been copied out first.
    D& replace(uint32_t pos, uint32_t k1, const D& src, uint32_t spos = 0, uint32_t k2 = npos) {
        spos = src._clampPos(spos);
        return _replace(pos, k1, src._data + spos, _clamp(k2, src._size - spos));
    }
    // The same from a pointer; a pointer into the own content is clamped to it.
    D& replace(uint32_t pos, uint32_t k1, const T* p, uint32_t k2) {
        if (_owns(p)) k2 = _clamp(k2, _size - uint32_t(p - _data));
        return _replace(pos, k1, p, k2);
    }

    // The buffer becomes the clamped range of src: shared when it is the whole
    // of src (for bytes: any prefix), copied otherwise.
    D& assign(const D& src, uint32_t spos, uint32_t k = npos) {
        spos = src._clampPos(spos);
        k = _clamp(k, src._size - spos);
        if (spos == 0 && (!Tr::terminated || k == src._size)) {
            _share(src);
            _size = k;
            _capacity = src._capacity;
            return _self();
        }
        if (&src == &_self()) return _keepOwnRange(spos, k);
        return _copyIn(src._data + spos, k);
    }
    // The buffer becomes the k elements at p; a pointer into the own content
    // keeps that part of it, clamped to the end of the content.
    D& assign(const T* p, uint32_t k) {
        if (_owns(p)) {
            uint32_t off = uint32_t(p - _data);
            return _keepOwnRange(off, _clamp(k, _size - off));
        }
        return _copyIn(p, k);
    }
    D& assign(const T* text)
        requires Tr::terminated
    {
        return assign(text, _length(text));
    }

    // A new buffer of the clamped range: shared when it is the whole text (for
    // bytes: any prefix), copied otherwise.
    D substr(uint32_t pos, uint32_t k = npos) const { return D(_self(), pos, k); }

    // Concatenation reserves the exact final size once.
    friend D operator+(const D& a, const D& b)
        requires Tr::terminated
    {
        return _concat(a._data, a._size, b._data, b._size);
    }
    friend D operator+(const D& a, const T* b)
        requires Tr::terminated
    {
        return _concat(a._data, a._size, b, _length(b));
    }
    friend D operator+(const T* a, const D& b)
        requires Tr::terminated
    {
        return _concat(a, _length(a), b._data, b._size);
    }

protected:
    template <class, class>
    friend class basic_buffer;

    // A buffer of another instance sharing this block as it is; views stay
    // views.
    template <class To>
    To _reinterpretAs(uint32_t size, uint32_t capacity) const noexcept {
        To r;
        r._adopt(_data, _count, size, capacity);
        return r;
    }

    // Room for n elements keeping the content (strings: the caller counts the
    // terminator), growing by about half. The common case (our own block,
    // room left) stays inline.
    void _grow(uint32_t n) {
        if (_capacity >= n && _count && _count->load(std::memory_order_acquire) == 1) return;
        _growSlow(n);
    }

private:
    // Search units: bytes are searched as char, whose traits the library has.
    using SU = std::conditional_t<sizeof(T) == 1, char, T>;

    D& _self() noexcept { return static_cast<D&>(*this); }
    const D& _self() const noexcept { return static_cast<const D&>(*this); }

    static uint32_t _clamp(uint32_t k, uint32_t avail) noexcept { return k < avail ? k : avail; }
    uint32_t _clampPos(uint32_t pos) const noexcept { return pos < _size ? pos : _size; }
    static uint32_t _length(const T* text) noexcept {
        return text ? uint32_t(std::char_traits<SU>::length(_su(text))) : 0;
    }
    static const SU* _su(const T* p) noexcept { return reinterpret_cast<const SU*>(p); }
    std::basic_string_view<SU> _sv() const noexcept { return {_su(_data), _size}; }
    static uint32_t _result(size_t r) noexcept { return r == std::basic_string_view<SU>::npos ? npos : uint32_t(r); }

    static int _compareUnits(const T* a, const T* b, uint32_t n) noexcept {
        if constexpr (sizeof(T) == 1) {
            int c = n ? std::memcmp(a, b, n) : 0;
            return (c > 0) - (c < 0);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
            return 0;
        }
    }

    bool _isView() const noexcept { return _data && !_count; }
    // A view or a block someone else holds too: writing needs a new block. A
    // count of 1 can only be raised by its holder, so no lock is needed here.
    bool _mustCopy() const noexcept {
        return _count ? _count->load(std::memory_order_acquire) != 1 : _data != nullptr;
    }
    bool _owns(const T* p) const noexcept {
        std::less<const T*> lt;
        return _data && !lt(p, _data) && lt(p, _data + _size);
    }

    void _setEmpty() noexcept {
        _data = nullptr;
        _count = nullptr;
        _size = _capacity = 0;
    }
    void _setView(const T* p, uint32_t n) noexcept {
        _data = const_cast<T*>(p); // a view is never written through
        _count = nullptr;
        _size = n;
        _capacity = p ? Tr::viewCapacity : 0;
    }
    void _terminate() noexcept {
        if constexpr (Tr::terminated)
            if (_count && _capacity > _size) _data[_size] = 0;
    }

    void _release() noexcept {
        if (_count && _count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete _count;
            IMPL::BlockFree(_data);
        }
        _data = nullptr;
        _count = nullptr;
    }
    // Points at other's block; size and capacity are the caller's business.
    void _share(const basic_buffer& other) noexcept {
        if (_data == other._data && _count == other._count) return;
        if (other._count) other._count->fetch_add(1, std::memory_order_relaxed);
        _release();
        _data = other._data;
        _count = other._count;
    }
    void _shareAll(const basic_buffer& other) noexcept {
        _share(other);
        _size = other._size;
        _capacity = other._capacity;
    }
    template <class U>
    void _adopt(U* data, IMPL::TRefCount* count, uint32_t size, uint32_t capacity) noexcept {
        if (count) count->fetch_add(1, std::memory_order_relaxed);
        _data = reinterpret_cast<T*>(data);
        _count = count;
        _size = size;
        _capacity = capacity;
    }
    void _steal(basic_buffer& other) noexcept {
        _data = other._data;
        _count = other._count;
        _size = other._size;
        _capacity = other._capacity;
        other._setEmpty();
    }

    // A new private block of c elements holding the first keep elements.
    void _moveToNewBlock(uint32_t c, uint32_t keep) {
        T* block = static_cast<T*>(IMPL::BlockAlloc(size_t(c) * sizeof(T)));
        IMPL::TRefCount* count;
        try {
            count = new IMPL::TRefCount(1);
        } catch (...) {
            IMPL::BlockFree(block);
            throw;
        }
        if (keep) std::memcpy(block, _data, size_t(keep) * sizeof(T));
        _release();
        _data = block;
        _count = count;
        _capacity = c;
    }
    // Resizes a block of our own (or makes the first one) to c elements.
    void _resize(uint32_t c) {
        T* block = static_cast<T*>(IMPL::BlockRealloc(_data, size_t(c) * sizeof(T)));
        if (!_count) {
            try {
                _count = new IMPL::TRefCount(1);
            } catch (...) {
                IMPL::BlockFree(block);
                _data = nullptr;
                throw;
            }
        }
        _data = block;
        _capacity = c;
    }
    [[gnu::noinline]] void _growSlow(uint32_t n) {
        if (_mustCopy()) {
            _moveToNewBlock(std::max(n, _size) | Tr::growMask, _size);
        } else if (_capacity < n) {
            uint64_t c = uint64_t(_capacity / 2) + (n | Tr::growMask);
            _resize(uint32_t(std::min<uint64_t>(c, UINT32_MAX)));
        }
    }
    // The new size of a block _grow made private and large enough.
    D& _setOwnedSize(uint32_t n) noexcept {
        _size = n;
        if constexpr (Tr::terminated) _data[n] = 0;
        return _self();
    }
    // Room for n elements whose content is about to be overwritten.
    void _prepare(uint32_t n) {
        if (_mustCopy()) {
            if (n == 0) {
                _release();
                _capacity = 0;
            } else {
                _moveToNewBlock(n, 0);
            }
        } else if (_capacity < n) {
            T* block = static_cast<T*>(IMPL::BlockAlloc(size_t(n) * sizeof(T)));
            if (!_count) {
                try {
                    _count = new IMPL::TRefCount(1);
                } catch (...) {
                    IMPL::BlockFree(block);
                    throw;
                }
            }
            IMPL::BlockFree(_data);
            _data = block;
            _capacity = n;
        }
    }

    void _move(uint32_t to, uint32_t from, uint32_t n) noexcept {
        if (n) std::memmove(_data + to, _data + from, size_t(n) * sizeof(T));
    }
    void _copy(uint32_t to, uint32_t from, uint32_t n) noexcept {
        if (n) std::memcpy(_data + to, _data + from, size_t(n) * sizeof(T));
    }

    // Becomes an owned copy of k elements at p (which may lie in a view of
    // this very block, hence the overlapping move).
    D& _copyIn(const T* p, uint32_t k) {
        _prepare(k + kTerm);
        if (k) std::memmove(_data, p, size_t(k) * sizeof(T));
        _size = k;
        _terminate();
        return _self();
    }
    D& _appendOwn(uint32_t off, uint32_t k) {
        k = _clamp(k, _size - off);
        if (k == 0) return _self();
        _grow(_size + k + kTerm);
        _copy(_size, off, k);
        return _setOwnedSize(_size + k);
    }
    D& _keepOwnRange(uint32_t off, uint32_t k) {
        erase(off + k);
        return erase(0, off);
    }

    D& _replace(uint32_t pos, uint32_t k1, const T* p, uint32_t k2) {
        pos = _clampPos(pos);
        k1 = _clamp(k1, _size - pos);
        if (k1 == 0 && k2 == 0) return _self();
        bool own = _owns(p);
        uint32_t off = own ? uint32_t(p - _data) : 0;
        uint32_t tail = _size - pos - k1, newSize = _size - k1 + k2;
        _grow(newSize + kTerm);
        if (!own) {
            _move(pos + k2, pos + k1, tail);
            if (k2) std::memcpy(_data + pos, p, size_t(k2) * sizeof(T));
        } else if (k2 <= k1) {
            // Nothing has moved yet: copy the source in, then close the gap.
            _move(pos, off, k2);
            _move(pos + k2, pos + k1, tail);
        } else {
            // Open the gap; the source before the old tail stayed, the rest
            // of it moved with the tail.
            uint32_t gapEnd = pos + k1;
            _move(pos + k2, gapEnd, tail);
            uint32_t front = off < gapEnd ? std::min(k2, gapEnd - off) : 0;
            _move(pos, off, front);
            _copy(pos + front, std::max(off, gapEnd) + (k2 - k1), k2 - front);
        }
        return _setOwnedSize(newSize);
    }

    static D _concat(const T* a, uint32_t na, const T* b, uint32_t nb) {
        D r;
        r.reserve(na + nb + 1);
        r.append(a, na);
        r.append(b, nb);
        return r;
    }

    T* _data = nullptr;
    IMPL::TRefCount* _count = nullptr;
    uint32_t _size = 0;
    uint32_t _capacity = 0;
};

} // namespace Dunmere
