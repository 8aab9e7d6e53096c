// The settings tree: CFakeRegistry, a counted handle to a tree of keys, each holding named
// typed values and named subkeys, kept in memory and loaded from or saved to "FR" key records
// (system/regrecord.h) in files or byte buffers. Also the walks over a tree: subkey
// enumeration with a cursor, key information, and wildcard searches.
//
// Copying a handle shares the tree; the tree lives until its last counted handle goes. A tree
// opened from a file (or saved to one at offset 0) remembers that file, and when anything in
// it changed, its last handle writes it back. Names compare without regard to case and keep
// the letter case they were first stored with. Key paths separate names with "\"; leading,
// trailing and doubled separators are ignored.
//
// Every handle and every key carries a recursive lock; any thread may use any handle. Locks
// are always taken from the root downwards, handle before key.
//
// Failures raise regExp: 1 empty handle, 3 key path too deep, 4 file not opened, 5 file not
// saved, 8 subkey not empty, 11 value missing or of another type (reads), 19 value or subkey
// missing (lookups), and the record errors 3, 4 and 5 of system/regrecord.h.
#pragma once

#include "system/regrecord.h"

#include "runtime/lock.h"
#include "runtime/strings.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Dunmere {

class CSysFile;

// A summary of one key.
struct FR_KEY_INFO {
    uint32_t subkeys;
    uint32_t maxSubkeyName; // in UTF-16 units; 0 without subkeys
    uint32_t values;
    uint32_t maxValueName; // in UTF-16 units
    uint32_t maxValueData; // in bytes
    int64_t timeStamp;     // the key's CTimeStamp value
};

// Where an enumeration of a key's subkeys stands between two CFakeRegistry::EnumSubkey calls.
// It keeps the last name delivered, so subkeys may come and go between calls: the next call
// continues with the first name after it. Copies share the position. Idle (holding nothing)
// before the first call and after the call that found no more.
class FR_ENUM_CURSOR {
public:
    bool IsIdle() const noexcept { return _last == nullptr; }

private:
    friend class CFakeRegistry;
    std::shared_ptr<wstringEx> _last;
};

class CFakeRegistry {
public:
    // --- construction and lifetime -----------------------------------------------------------

    // A new empty tree.
    CFakeRegistry();
    // Shares other's tree; a copy of an empty handle is empty.
    CFakeRegistry(const CFakeRegistry& other);
    // The tree held in a record (Load).
    explicit CFakeRegistry(const byteEx& record);
    // The tree held in the n bytes at in's position, read where they lie (a record nested in
    // another one's buffer); in is left where the record ended.
    CFakeRegistry(CByteExReader& in, uint32_t n);
    // Drops the tree held before, without saving it even when this was its last handle, and
    // shares other's.
    CFakeRegistry& operator=(const CFakeRegistry& other);
    // _Release(true). A failure to save passes on only when no other exception is unwinding;
    // the tree is freed either way.
    ~CFakeRegistry() noexcept(false);

    // A handle borrowing the process-wide empty tree, for places that have no tree to give.
    // Writing through a copy first gives that copy a tree of its own.
    static const CFakeRegistry& GetEmptyTree();

    // --- values ------------------------------------------------------------------------------

    // False for an empty handle.
    bool IsValueExist(const wstringEx& name) const;
    uint32_t GetValueType(const wstringEx& name) const;
    // The data (sharing its block) and type of the value.
    void ReadRawValue(const wstringEx& name, byteEx& data, uint32_t& type) const;
    // ReadRawValue in the key ObtainSubkey (path) gives.
    void ReadRawValueAt(const wstringEx& path, const wstringEx& name, byteEx& data,
                        uint32_t& type) const;
    // A T_STRING or T_EXP_STR text, a T_EXP_STR expanded when expand is set. On a type
    // mismatch text holds the data read as text.
    void ReadValue(const wstringEx& name, wstringEx& text, bool expand) const;
    // A T_BLOB; emptied on a type mismatch.
    void ReadValue(const wstringEx& name, byteEx& data) const;
    // A T_DWORD or T_QWORD; untouched on a type mismatch.
    void ReadValue(const wstringEx& name, uint32_t& value) const;
    void ReadValue(const wstringEx& name, uint64_t& value) const;
    // ReadValue when the value exists, else the default (expanded when expandDefault and
    // expand are both set). An empty handle gives the default.
    void ReadValueDef(const wstringEx& name, wstringEx& text, const wstringEx& def,
                      bool expandDefault, bool expand) const;
    void ReadValueDef(const wstringEx& name, uint64_t& value, const uint64_t& def) const;

    // Inserts or replaces the value; neither the type nor the data's size is checked.
    void WriteRawValue(const wstringEx& name, const byteEx& data, uint32_t type);
    void WriteRawValue(const wstringEx& name, const void* data, uint32_t length, uint32_t type);
    // The text as T_EXP_STR when expandable, else T_STRING.
    void WriteValue(const wstringEx& name, const wstringEx& text, bool expandable);
    void WriteValue(const wstringEx& name, const uint32_t& value); // T_DWORD
    void WriteValue(const wstringEx& name, const uint64_t& value); // T_QWORD
    // A T_BLOB in the key GainSubkey (path) gives; an empty path writes into this key.
    void WriteSubkeyValue(const wstringEx& path, const wstringEx& name, const byteEx& data);
    uint32_t GetValueCount() const;
    // Removes every value and subkey; time stamp and remembered file stay.
    void Clear();

    // --- subkeys -----------------------------------------------------------------------------

    uint32_t GetSubkeyCount() const;
    // Every component of the path exists; true for a path without components, false for an
    // empty handle.
    bool IsSubkeyExist(const wstringEx& path) const;
    // A handle sharing the existing subkey; a copy of this handle for a path without
    // components.
    CFakeRegistry ObtainSubkey(const wstringEx& path) const;
    void ObtainSubkey(const wstringEx& path, CFakeRegistry& subkey) const;
    // The same, creating every missing key on the way. A path of kMaxRecordNesting names or
    // more (a key no record could hold below a root) raises regExp 3 and creates nothing.
    CFakeRegistry GainSubkey(const wstringEx& path);
    // Removes the path's last component from its parent (a key with values or subkeys only
    // when recursive); nothing for a path that does not exist. The empty path empties the
    // tree when this is its only handle, else gives this handle alone a new empty tree.
    void RemoveSubkey(const wstringEx& path, bool recursive);

    // --- change tracking and storage ---------------------------------------------------------

    // The key's changed flag; when recursive, also any subkey's.
    bool HasChanged(bool recursive) const;
    // A new tree, then the record in the buffer (an empty buffer: an empty tree).
    void Load(const byteEx& record);
    // A new tree read from the file's record at offset (negative: that many bytes before the
    // end). A missing file (and its folder) is created empty. At offset 0 the tree remembers
    // the file.
    void Open(const wstringEx& path, int64_t offset);
    // The same from a file already open for reading, which at offset 0 is the one remembered:
    // what the caller found of the file is what is read.
    void Open(CSysFile& file, int64_t offset);
    // Open (the application-data folder + fileName, 0).
    void OpenInAppData(const wstringEx& fileName);
    // Writes the tree's record to the file, replacing it whole only once the new content is
    // complete: the old file stays as it was on any failure. A positive offset places the
    // record there in the new file. At offset 0 the tree remembers the file. The new file
    // keeps the old one's permissions (and its owner and group where the process may set
    // them); a symbolic link stays a link, the file at the end of its chain is replaced, and a
    // link that leads to no file fails as opening it does. Temporary files that earlier saves
    // of this file left when they were killed go first (CReplaceFile::RemoveLeftoversOf).
    void Save(const wstringEx& path, int32_t offset);
    // The tree's record in out; the tree then remembers no file.
    void Save(byteEx& out);
    // Save (remembered file, 0) when there is one and anything below this key changed.
    void SaveIfChanged();

    // --- walks (enumeration, information, search) --------------------------------------------

    void QueryInfo(FR_KEY_INFO& info) const;
    // QueryInfo of the key ObtainSubkey (path) gives.
    void QueryInfoAt(const wstringEx& path, FR_KEY_INFO& info) const;
    // The next subkey name (never an empty one); false with an empty name at the end, after
    // which the cursor starts again.
    bool EnumSubkey(FR_ENUM_CURSOR& cursor, wstringEx& name) const;
    // Appends prefix + name for each matching subkey, depth first when recursive (a key before
    // its subkeys). "?" stands for one unit, "*" for any run; an empty name never matches.
    // Always true.
    bool FindSubkeysWildCard(std::vector<wstringEx>& list, const wstringEx& pattern, bool recursive,
                             bool noCase, const wstringEx& prefix) const;
    // Appends {prefix, name} for each matching value of the type (-1: any), a key's own
    // values before its subkeys'. Always true.
    bool FindValuesWildCard(std::vector<std::pair<wstringEx, wstringEx>>& list,
                            const wstringEx& pattern, int32_t type, bool recursive, bool noCase,
                            const wstringEx& prefix) const;

    // --- internals ---------------------------------------------------------------------------

    // Drops the reference; the holder that drops the last one saves (when save: SaveIfChanged)
    // and frees the tree. The handle is empty afterwards, also when saving failed.
    void _Release(bool save);
    // A new empty tree in place of the one held (dropped without saving).
    void _NewTree();

private:
    // Most operations hold the locks only briefly: they spin this often before sleeping.
    static constexpr uint32_t _kSpin = 1400;

    struct BORROW {};
    CFakeRegistry(FR_KEY_NODE* node, BORROW) noexcept;

    void _CheckValid(const char16_t* head) const;
    // A new tree, then the record in the n bytes at in's position (none for n = 0).
    void _Load(CByteExReader& in, uint32_t n);
    // The record of the open file at offset (as Open tells) into the current tree; path is the
    // file's name, remembered at offset 0 and told by failures.
    void _Read(CSysFile& file, const wstringEx& path, int64_t offset);
    // Gives a handle that borrows the shared empty tree a tree of its own, so that nothing is
    // ever added to the shared one.
    void _OwnTreeIfBorrowing();
    // Frees a node nobody holds any more, releasing its subkeys first.
    static void _FreeNode(FR_KEY_NODE* node, std::atomic<int32_t>* count);

    FR_KEY_NODE* _node = nullptr;
    std::atomic<int32_t>* _count = nullptr; // null when empty or borrowing
    mutable CRecursiveLock _lock;
};

// A value: its type and its data in the type's in-memory form.
struct FR_VALUE {
    uint32_t type = T_NONE;
    byteEx data;
};

// Orders names by their case-insensitive comparison, so names that differ in case only are one.
struct CNoCaseLess {
    bool operator()(const wstringEx& a, const wstringEx& b) const noexcept {
        return a.CompareNoCase(b) < 0;
    }
};

using FR_VALUE_TABLE = std::map<wstringEx, FR_VALUE, CNoCaseLess>;
// The handles in it are emptied (released) before an entry is erased or the table destroyed,
// so the table never runs a destructor that could raise.
using FR_SUBKEY_TABLE = std::map<wstringEx, CFakeRegistry, CNoCaseLess>;

// One key of a tree.
struct FR_KEY_NODE {
    FR_VALUE_TABLE values;
    FR_SUBKEY_TABLE subkeys;
    int64_t timeStamp = 0; // set only by parsing; written back unchanged
    wstringEx file;        // the remembered file's full path; empty for none
    bool changed = false;
    int64_t compileBound = 1073741824; // bytes a compiled record may take after its mark
    CRecursiveLock lock;
};

} // namespace Dunmere
