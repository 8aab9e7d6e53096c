// CFileMapping: a file seen as memory. A mapping holds the file open by itself; its views
// (CFileMapping::CView) are ranges of the file mapped into the process, shared by their copies
// and unmapped by the last one.
//
// Failures raise fmppExp with these codes: 26 mapping not created, 27 view not mapped,
// 28 view not unmapped, 29 mapping not closed, 31 file name not found.
#pragma once

#include "runtime/shared_handle.h"
#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

// View accesses (the argument a mapping is created with is the access its views will use).
inline constexpr uint32_t kFileMapCopy = 0x1;  // writable, the changes private to the view
inline constexpr uint32_t kFileMapWrite = 0x2; // implies reading
inline constexpr uint32_t kFileMapRead = 0x4;
inline constexpr uint32_t kFileMapExecute = 0x20;
inline constexpr uint32_t kFileMapAllAccess = 0xF001F;

class CFileMapping {
public:
    // A range of the file mapped into memory; copies share it.
    class CView {
    public:
        CView() noexcept = default;
        // Maps count bytes of the file from offset (a multiple of the page size; a count of 0
        // maps up to the end of the file) with access, at base when base is not null. fmppExp 27.
        CView(int mapping, const int64_t& offset, uint32_t count, uint32_t access, void* base);
        // Unmaps when this was the last copy; a failure is raised only when no other
        // exception is unwinding.
        ~CView() noexcept(false);

        void* GetBase() const noexcept { return _view.Get().base; }
        uint32_t GetSize() const noexcept { return _view.Get().size; }

        // Drops this copy; the last one unmaps the view. fmppExp 28.
        void _Release();

    private:
        struct VIEW {
            void* base;
            uint32_t size;
        };
        struct TViewTraits {
            using value_type = VIEW;
            static constexpr VIEW Invalid() noexcept { return VIEW{nullptr, 0}; }
            static void Destroy(VIEW view);
        };
        TSharedHandle<TViewTraits> _view;
    };

    // A mapping of the file of that descriptor with the page protection viewAccess needs; a
    // maximum size of 0 is the file's size, a larger one than the file's grows a writable file.
    // Names are not shared between processes here, so name is not used. fmppExp 26.
    CFileMapping(int file, const int64_t& maximumSize, uint32_t viewAccess, const char16_t* name);
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;
    // fmppExp 29, raised only when no other exception is unwinding.
    ~CFileMapping() noexcept(false);

    CView MapView(const int64_t& offset, uint32_t count, uint32_t access, void* base) const;
    // The full path of the mapped file. fmppExp 31.
    wstringEx GetFileName() const;

private:
    int _handle;
};

// The shared holder of a mapping; the last one deletes it.
using CFileMappingHandle = TSharedHandle<TDeleteTraits<CFileMapping>>;

namespace IMPL {
// The full path the system knows for an open descriptor, raising fmppExp 31 as
// CFileMapping::GetFileName does.
wstringEx GetDescriptorPath(int fd);
} // namespace IMPL

} // namespace Dunmere
