// Counted sharing of one object or system handle: the value and a separately
// allocated count, changed atomically. The last holder to let go destroys the
// object (or closes the handle) after clearing its own fields.
//
// The converter handles and system-file handles of the library are built on
// this; Traits says what "invalid" is and how the value is destroyed.
#pragma once

#include "runtime/buffer.h"

#include <exception>
#include <utility>

namespace Dunmere {

// Traits for an object owned through a pointer and deleted by the last holder.
template <class T>
struct TDeleteTraits {
    using value_type = T*;
    static constexpr T* Invalid() noexcept { return nullptr; }
    static void Destroy(T* p) { delete p; }
};

template <class Traits>
class TSharedHandle {
public:
    using value_type = typename Traits::value_type;

    TSharedHandle() noexcept = default;
    // Takes over v; the count is allocated here.
    explicit TSharedHandle(value_type v) : _value(v) {
        try {
            _count = new IMPL::TRefCount(1);
        } catch (...) {
            Traits::Destroy(v);
            throw;
        }
    }
    TSharedHandle(const TSharedHandle& other) noexcept : _count(other._count), _value(other._value) {
        if (_count) _count->fetch_add(1, std::memory_order_relaxed);
    }
    TSharedHandle(TSharedHandle&& other) noexcept
        : _count(std::exchange(other._count, nullptr))
        , _value(std::exchange(other._value, Traits::Invalid())) {}
    // Destroying the last holder may throw what the destruction throws, but
    // only when no other exception is already unwinding.
    ~TSharedHandle() noexcept(false) { Release(); }

    TSharedHandle& operator=(const TSharedHandle& other) {
        TSharedHandle copy(other);
        Swap(copy);
        return *this; // copy releases our old reference
    }
    TSharedHandle& operator=(TSharedHandle&& other) {
        TSharedHandle moved(std::move(other));
        Swap(moved);
        return *this;
    }

    // Drops this holder's reference; the holder is empty afterwards.
    void Release() {
        IMPL::TRefCount* count = std::exchange(_count, nullptr);
        value_type value = std::exchange(_value, Traits::Invalid());
        if (!count || count->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        delete count;
        if (std::uncaught_exceptions() == 0) {
            Traits::Destroy(value);
            return;
        }
        try {
            Traits::Destroy(value);
        } catch (...) {
            // another exception is already on its way
        }
    }

    void Swap(TSharedHandle& other) noexcept {
        std::swap(_count, other._count);
        std::swap(_value, other._value);
    }

    value_type Get() const noexcept { return _value; }
    bool IsValid() const noexcept { return _count != nullptr; }
    // Holders of the value, for tests and diagnostics; 0 when empty.
    int32_t UseCount() const noexcept { return _count ? _count->load(std::memory_order_relaxed) : 0; }

private:
    IMPL::TRefCount* _count = nullptr;
    value_type _value = Traits::Invalid();
};

} // namespace Dunmere
