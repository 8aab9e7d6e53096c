/*
 * Keeps a tree of keys, each node holding a table of values and a table of subkey handles, and
 * reads and writes it as a binary record in a file or a byte buffer. Handles share a node through
 * an atomic count. Each handle's _lock guards its node pointer and count, and the node's lock
 * guards its tables; the two are taken in that order. Writes mark the node changed. When the last
 * handle of a tree that remembers its file goes, _Release saves the tree through a new file that
 * replaces the old one. A handle with a node but no count borrows it and gets a fresh tree before
 * its first write.
 */
#include "system/fakereg.h"

#include "system/dir.h"
#include "system/replacefile.h"
#include "system/stream.h"
#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/syserror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace Dunmere {

namespace {

// Files are read through buffers of at most this size.
constexpr uint32_t kFileBuffer = 8192;

// The system lines of a failed attempt to give the new file the old one's access.
constexpr SYS_ERROR_KEYS kAccessErrorKeys{u"  sys error  = ", u"  error desc = "};

// --- key paths -------------------------------------------------------------------------------

// The first name of path and the text after the "\" that ends it; false when path has no name
// (empty, or separators only). The views point into path.
bool SplitFirst(const wstringEx& path, wstringEx& first, wstringEx& rest) {
    // Leading separators are skipped: "\A\B" gives first "A" and rest "B", "A" gives an empty
    // rest, and "\\" gives false.
    uint32_t size = path.size(), start = 0;
    while (start < size && path[start] == u'\\')
        ++start;
    if (start == size) return false;
    uint32_t end = path.find(u'\\', start);
    if (end == npos) end = size;
    first = path.subview(start, end - start);
    rest = end < size ? path.subview(end + 1) : wstringEx();
    return true;
}

// How many names path holds.
uint32_t CountNames(const wstringEx& path) {
    // Counts the starts of runs of non-separators: "\a\\b\" holds 2.
    uint32_t count = 0;
    bool inName = false;
    for (char16_t c : path) {
        if (c != u'\\' && !inName) ++count;
        inName = c != u'\\';
    }
    return count;
}

// Without its outer separators, path split at its last "\": the parent path (empty when there
// is none) and the leaf. The views point into path.
void SplitLast(const wstringEx& path, wstringEx& parent, wstringEx& leaf) {
    // Outer separators are ignored: "\a\b\c\" gives parent "a\b" and leaf "c", and "c" gives an
    // empty parent.
    uint32_t begin = 0, end = path.size();
    while (begin < end && path[begin] == u'\\')
        ++begin;
    while (end > begin && path[end - 1] == u'\\')
        --end;
    uint32_t cut = end;
    while (cut > begin && path[cut - 1] != u'\\')
        --cut;
    if (cut == begin) {
        parent = wstringEx();
        leaf = path.subview(begin, end - begin);
    } else {
        parent = path.subview(begin, cut - 1 - begin);
        leaf = path.subview(cut, end - cut);
    }
}

// A name to keep in a table: a view of the caller's text becomes a copy of its own.
wstringEx Kept(const wstringEx& text) {
    wstringEx kept = text;
    kept.detach();
    return kept;
}

// --- values ----------------------------------------------------------------------------------

// The value called name; regExp code with head and the name when there is none.
const FR_VALUE& FindValue(const FR_KEY_NODE& node, const wstringEx& name, int32_t code,
                          const char16_t* head) {
    auto entry = node.values.find(name);
    if (entry == node.values.end()) {
        CExpMessage message{wstringEx::FromLiteral(head)};
        throw regExp(code, message.Detail(u"  value name = ", name).Text());
    }
    return entry->second;
}

// The value a typed read asks for.
const FR_VALUE& FindInternal(const FR_KEY_NODE& node, const wstringEx& name) {
    return FindValue(node, name, 11,
                     u"CFakeRegistry::__ReadInternalValue - failed found specified value");
}

[[noreturn]] void ThrowMismatch(const wstringEx& name, const char16_t* expected, uint32_t type) {
    wstringEx found;
    // found reads as the type's number followed by its name in parentheses.
    found.AppendUInt(type).append(u" (").append(RegTypeName(type)).append(u")");
    CExpMessage message(u"CFakeRegistry::ReadValue - value type missmatch"_wx);
    message.Detail(u"  value name   = ", name)
        .Detail(u"  expect type  = ", wstringEx::FromLiteral(expected))
        .Detail(u"  value's type = ", found);
    throw regExp(11, message.Text());
}

// --- subkey tables ---------------------------------------------------------------------------

// Releases every handle of the table, then empties it; the first failure passes on once all
// are released, unless another exception is unwinding.
void ReleaseAll(FR_SUBKEY_TABLE& table) {
    // Each subkey handle is released with save set, so a subkey that loses its last handle writes
    // its remembered file if changed; one failure does not stop the others.
    std::exception_ptr failure;
    for (auto& entry : table) {
        try {
            entry.second._Release(true);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    table.clear();
    // Rethrowing while another exception unwinds would end the program, so the failure is dropped
    // then.
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

void Erase(FR_SUBKEY_TABLE& table, FR_SUBKEY_TABLE::iterator entry) {
    std::exception_ptr failure;
    try {
        // The entry is erased even when releasing its handle failed.
        entry->second._Release(true);
    } catch (...) {
        failure = std::current_exception();
    }
    table.erase(entry);
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

// --- files -----------------------------------------------------------------------------------

void CreateFolderOf(const wstringEx& path) {
    // An empty path needs no folder; otherwise the folder part, "./" for a bare name, is created
    // with its parents.
    if (path.empty()) return;
    wstringEx folder = path;
    CDir::GetPathDir(folder);
    if (!CDir::IsDirExist(folder)) CDir::MakeDir(folder, true);
}

constexpr char16_t kFolderFailure[] = u"CFakeRegistry::Open - unable to create the path folder";
constexpr char16_t kOpenFailure[] = u"CFakeRegistry::Open - failed open file";

regExp FileFailure(int32_t code, const char16_t* head, const wstringEx& path,
                   const dunmereExp& lower) {
    CExpMessage message{wstringEx::FromLiteral(head)};
    // The lower exception's text is wrapped under the file name.
    return regExp(code, message.Detail(u"  file name = ", path).Wrap(lower).Text());
}

// The file a save of path replaces: path itself, or the file at the end of the chain of
// symbolic links path names, so that a link stays a link.
struct REPLACED_FILE {
    wstringEx path;
    bool exists = false;
    Platform::PATH_INFO old; // when it exists: its permissions and owner
};

// A link that leads to no file fails as opening it would, before anything is created.
REPLACED_FILE FindReplacedFile(const wstringEx& path) {
    REPLACED_FILE replaced;
    replaced.path = path;
    // An empty path is returned unchanged, as not existing.
    if (path.empty()) return replaced;
    wstringEx full = path;
    CDir::ConvToFullPath(full);
    std::string native = IMPL::ResolveNativePath(full), target;
    // A failure to follow the links throws before any file is written.
    if (!Platform::FollowLinks(native.c_str(), target))
        throw OpenFailure(full, Platform::GetLastError());
    // Only a followed link changes the path, so the save writes the link's target.
    if (target != native) replaced.path = IMPL::FromNativePath(target);
    // A folder at the target counts as no file, so no access is copied from it.
    replaced.exists = Platform::GetPathInfo(target.c_str(), replaced.old) && !replaced.old.isDir;
    return replaced;
}

regExp AccessFailure(const wstringEx& path) {
    CExpMessage message(u"CFakeRegistry::Save - failed set file access");
    message.Detail(u"  file name  = ", path).SysError(kAccessErrorKeys, Platform::GetLastError());
    return regExp(5, message.Text());
}

// Writes record at offset of a new file that then replaces path; the old file stays whole
// until the new one is complete and committed.
void WriteReplacing(const wstringEx& path, int32_t offset, const byteEx& record) {
    const char16_t* kPathFailure = u"CFakeRegistry::Save - failed manipulate file path";
    const char16_t* kFileFailure = u"CFakeRegistry::Save - failed open file";
    try {
        CreateFolderOf(path);
    } catch (const dirExp& e) {
        throw FileFailure(5, kPathFailure, path, e);
    }
    try {
        REPLACED_FILE replaced = FindReplacedFile(path);
        CReplaceFile::RemoveLeftoversOf(replaced.path); // of saves that were cut short
        CReplaceFile out(replaced.path);
        CSysFile& file = out.GetFile();
        // The new file gets the old one's permissions and owner before anything is written.
        if (replaced.exists && !out.TakeAccessOf(replaced.old)) throw AccessFailure(path);
        // A positive offset counts from the start and a negative one from the end; zero writes at
        // the start.
        if (offset > 0) file.SeekBegin(offset);
        if (offset < 0) file.SeekEnd(offset);
        file.Write(record.data(), record.size());
        file.Flush();
        out.Commit(true);
    } catch (const dirExp& e) {
        throw FileFailure(5, kPathFailure, path, e);
    } catch (const fileExp& e) {
        throw FileFailure(5, kFileFailure, path, e);
    }
}

} // namespace

// --- construction and lifetime ---------------------------------------------------------------

CFakeRegistry::CFakeRegistry() {
    // The node stays owned by unique_ptr until the count is allocated, so a failed allocation of
    // the count frees it.
    std::unique_ptr<FR_KEY_NODE> node(new FR_KEY_NODE);
    _count = new std::atomic<int32_t>(1);
    _node = node.release();
}

// A borrowed node has no count, so _Release never frees or saves it.
CFakeRegistry::CFakeRegistry(FR_KEY_NODE* node, BORROW) noexcept
    : _node(node) {}

CFakeRegistry::CFakeRegistry(const CFakeRegistry& other) {
    // Only other's lock is held while its pointers are read; the copy of a borrowing handle also
    // borrows, with a null count.
    CLockGuard guard(other._lock, _kSpin);
    _node = other._node;
    _count = other._count;
    if (_count) _count->fetch_add(1, std::memory_order_relaxed);
}

CFakeRegistry::CFakeRegistry(const byteEx& record) {
    CByteExReader in(record);
    try {
        _Load(in, record.size());
    } catch (...) {
        _Release(false); // no object comes into being, so its partial tree goes
        throw;
    }
}

CFakeRegistry::CFakeRegistry(CByteExReader& in, uint32_t n) {
    try {
        _Load(in, n);
    } catch (...) {
        _Release(false);
        throw;
    }
}

CFakeRegistry& CFakeRegistry::operator=(const CFakeRegistry& other) {
    if (this == &other) return *this;
    // The two locks are never held together, so two threads assigning two handles to each
    // other cannot wait on each other.
    CFakeRegistry taken(other);
    {
        CLockGuard guard(_lock, _kSpin);
        // When both already share the node there is nothing to swap; taken's extra reference is
        // dropped below.
        if (taken._node != _node) {
            std::swap(_node, taken._node);
            std::swap(_count, taken._count);
        }
    }
    // Released outside this handle's lock with save false, so the tree this handle held is freed,
    // if this was its last handle, without being written.
    taken._Release(false);
    return *this;
}

// May throw: a failed save of the last handle's tree passes on unless an exception is already
// unwinding.
CFakeRegistry::~CFakeRegistry() noexcept(false) {
    _Release(true);
}

const CFakeRegistry& CFakeRegistry::GetEmptyTree() {
    // A static node borrowed by a handle with no count: it is never freed, and every copy that
    // writes gets a tree of its own.
    static FR_KEY_NODE node;
    static const CFakeRegistry handle(&node, BORROW{});
    return handle;
}

void CFakeRegistry::_Release(bool save) {
    CLockGuard guard(_lock, _kSpin);
    FR_KEY_NODE* node = _node;
    std::atomic<int32_t>* count = _count;
    if (!node) return;
    // A borrowed tree is never saved or freed; it may already be gone at exit.
    bool last = count && count->fetch_sub(1, std::memory_order_acq_rel) == 1;
    // Not the last reference, or a borrowed node: the handle only lets go of the node.
    if (!last) {
        _node = nullptr;
        _count = nullptr;
        return;
    }
    // The count is 0: no other handle reaches the node, so saving it now is safe.
    std::exception_ptr failure;
    // Saving runs while _node still points at the tree, since SaveIfChanged reads the tree through
    // this handle.
    if (save) {
        try {
            SaveIfChanged();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The handle is cleared before the free, so a throw from the free leaves it empty.
    _node = nullptr;
    _count = nullptr;
    try {
        _FreeNode(node, count);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // A failed save wins over a failed free; neither is rethrown while another exception unwinds.
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

void CFakeRegistry::_FreeNode(FR_KEY_NODE* node, std::atomic<int32_t>* count) {
    delete count;
    std::exception_ptr failure;
    try {
        // Subkey handles are released, each possibly saving, before the node is deleted; the node
        // goes even if one of them throws.
        ReleaseAll(node->subkeys);
    } catch (...) {
        failure = std::current_exception();
    }
    delete node;
    if (failure) std::rethrow_exception(failure);
}

void CFakeRegistry::_NewTree() {
    // A fresh empty tree is swapped in under the lock, and the old one leaves in fresh.
    CFakeRegistry fresh;
    {
        CLockGuard guard(_lock, _kSpin);
        std::swap(_node, fresh._node);
        std::swap(_count, fresh._count);
    }
    // Released without saving, so if this was the old tree's last handle its unsaved changes are
    // dropped.
    fresh._Release(false);
}

void CFakeRegistry::_CheckValid(const char16_t* head) const {
    // Code 1 means the handle holds no node.
    if (!_node) throw regExp(1, wstringEx::FromLiteral(head));
}

void CFakeRegistry::_OwnTreeIfBorrowing() {
    // The borrowed node is not copied: the handle gets a new empty tree in its place.
    if (_node && !_count) _NewTree();
}

// --- values ----------------------------------------------------------------------------------

bool CFakeRegistry::IsValueExist(const wstringEx& name) const {
    CLockGuard guard(_lock, _kSpin);
    // An invalid handle has no values, so this is false rather than an error.
    if (!_node) return false;
    CLockGuard nodeGuard(_node->lock, _kSpin);
    return _node->values.count(name) != 0;
}

uint32_t CFakeRegistry::GetValueType(const wstringEx& name) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::GetValueType - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    return FindValue(*_node, name, 19,
                     u"CFakeRegistry::GetValueType - failed found specified value")
        .type;
}

void CFakeRegistry::ReadRawValue(const wstringEx& name, byteEx& data, uint32_t& type) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::ReadRawValue - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    const FR_VALUE& value =
        FindValue(*_node, name, 11, u"CFakeRegistry::ReadRawValue - failed found specified value");
    data = value.data;
    type = value.type;
}

void CFakeRegistry::ReadRawValueAt(const wstringEx& path, const wstringEx& name, byteEx& data,
                                   uint32_t& type) const {
    ObtainSubkey(path).ReadRawValue(name, data, type);
}

void CFakeRegistry::ReadValue(const wstringEx& name, wstringEx& text, bool expand) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::ReadValue - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    const FR_VALUE& value = FindInternal(*_node, name);
    uint32_t type = value.type;
    // text is assigned before the type check, so a mismatch leaves it holding the value's bytes
    // read as text.
    text = value.data.AsWide();
    if (type != T_STRING && type != T_EXP_STR) ThrowMismatch(name, u"T_STRING or T_EXP_STR", type);
    // Only T_EXP_STR values are expanded, and only when expand is set.
    if (type == T_EXP_STR && expand) text = ExpandSysEnvStrings(text);
}

void CFakeRegistry::ReadValue(const wstringEx& name, byteEx& data) const {
    CLockGuard guard(_lock, _kSpin);
    uint32_t type = T_NONE;
    ReadRawValue(name, data, type);
    if (type != T_BLOB) {
        // A mismatch leaves data empty before the throw.
        data.clear();
        ThrowMismatch(name, u"T_BLOB", type);
    }
}

void CFakeRegistry::ReadValue(const wstringEx& name, uint32_t& value) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::ReadValue - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    const FR_VALUE& found = FindInternal(*_node, name);
    if (found.type != T_DWORD) ThrowMismatch(name, u"T_DWORD", found.type);
    value = RegDataNumber<uint32_t>(found.data);
}

void CFakeRegistry::ReadValue(const wstringEx& name, uint64_t& value) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::ReadValue - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    const FR_VALUE& found = FindInternal(*_node, name);
    if (found.type != T_QWORD) ThrowMismatch(name, u"T_QWORD", found.type);
    value = RegDataNumber<uint64_t>(found.data);
}

void CFakeRegistry::ReadValueDef(const wstringEx& name, wstringEx& text, const wstringEx& def,
                                 bool expandDefault, bool expand) const {
    CLockGuard guard(_lock, _kSpin);
    // A missing value or an invalid handle gives the default; a present value of another type
    // still throws 11 from ReadValue.
    if (IsValueExist(name)) {
        ReadValue(name, text, expand);
        return;
    }
    text = expandDefault && expand ? ExpandSysEnvStrings(def) : def;
}

void CFakeRegistry::ReadValueDef(const wstringEx& name, uint64_t& value,
                                 const uint64_t& def) const {
    CLockGuard guard(_lock, _kSpin);
    // Here too, a present value of another type throws 11 rather than falling back to def.
    if (IsValueExist(name))
        ReadValue(name, value);
    else
        value = def;
}

void CFakeRegistry::WriteRawValue(const wstringEx& name, const byteEx& data, uint32_t type) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::WriteRawValue - invalid object");
    // A borrowing handle gets a tree of its own first, so the borrowed node is not written.
    _OwnTreeIfBorrowing();
    FR_VALUE value{type, data};
    // detach gives the stored bytes their own copy, apart from the caller's buffer.
    value.data.detach();
    CLockGuard nodeGuard(_node->lock, _kSpin);
    FR_VALUE_TABLE& values = _node->values;
    auto entry = values.find(name);
    if (entry == values.end())
        values.emplace(Kept(name), value);
    else
        entry->second = value; // the name keeps the case it was first stored with
    _node->changed = true;
}

void CFakeRegistry::WriteRawValue(const wstringEx& name, const void* data, uint32_t length,
                                  uint32_t type) {
    WriteRawValue(name, byteEx(static_cast<const uint8_t*>(data), length), type);
}

void CFakeRegistry::WriteValue(const wstringEx& name, const wstringEx& text, bool expandable) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::WriteValue - invalid object");
    // The text's bytes are stored; expandable selects T_EXP_STR so that ReadValue can expand it
    // later.
    WriteRawValue(name, text.AsBytes(), expandable ? T_EXP_STR : T_STRING);
}

void CFakeRegistry::WriteValue(const wstringEx& name, const uint32_t& value) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::WriteValue - invalid object");
    // The number's 4 bytes are stored as they lie in memory; the 64-bit form below stores 8.
    WriteRawValue(name, &value, 4, T_DWORD);
}

void CFakeRegistry::WriteValue(const wstringEx& name, const uint64_t& value) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::WriteValue - invalid object");
    WriteRawValue(name, &value, 8, T_QWORD);
}

void CFakeRegistry::WriteSubkeyValue(const wstringEx& path, const wstringEx& name,
                                     const byteEx& data) {
    CLockGuard guard(_lock, _kSpin);
    wstringEx first, rest;
    // Without a name in the path, this handle itself is written (a copy of it would get a tree
    // of its own if it borrows the empty one).
    if (!SplitFirst(path, first, rest))
        WriteRawValue(name, data, T_BLOB);
    else
        GainSubkey(path).WriteRawValue(name, data, T_BLOB);
}

uint32_t CFakeRegistry::GetValueCount() const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::GetValueCount - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    return uint32_t(_node->values.size());
}

void CFakeRegistry::Clear() {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::Clear - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    // Clearing a key that is already empty does not mark it changed.
    if (_node->values.empty() && _node->subkeys.empty()) return;
    _node->changed = true;
    _node->values.clear();
    // Subkeys are released with save set, so those losing their last handle write their files if
    // changed.
    ReleaseAll(_node->subkeys);
}

// --- subkeys ---------------------------------------------------------------------------------

uint32_t CFakeRegistry::GetSubkeyCount() const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::GetSubkeyCount - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    return uint32_t(_node->subkeys.size());
}

bool CFakeRegistry::IsSubkeyExist(const wstringEx& path) const {
    CLockGuard guard(_lock, _kSpin);
    if (!_node) return false;
    wstringEx first, rest;
    // An empty path, or separators only, names this key itself, which exists.
    if (!SplitFirst(path, first, rest)) return true;
    CLockGuard nodeGuard(_node->lock, _kSpin);
    auto entry = _node->subkeys.find(first);
    // Each level checks the next name in its own subkey handle, under that handle's locks.
    return entry != _node->subkeys.end() && entry->second.IsSubkeyExist(rest);
}

CFakeRegistry CFakeRegistry::ObtainSubkey(const wstringEx& path) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::ObtainSubkey - invalid object");
    wstringEx first, rest;
    // An empty path gives a copy of this handle that shares its node.
    if (!SplitFirst(path, first, rest)) return *this;
    CLockGuard nodeGuard(_node->lock, _kSpin);
    auto entry = _node->subkeys.find(first);
    if (entry == _node->subkeys.end()) {
        CExpMessage message(u"CFakeRegistry::ObtainSubkey - can not find specified subkey"_wx);
        message.Detail(u"  next subkey = ", first).Detail(u"  full path   = ", path);
        throw regExp(19, message.Text());
    }
    // Deeper names are looked up in the subkey; nothing is created on the way.
    if (!rest.empty()) return entry->second.ObtainSubkey(rest);
    return entry->second;
}

void CFakeRegistry::ObtainSubkey(const wstringEx& path, CFakeRegistry& subkey) const {
    subkey = ObtainSubkey(path);
}

CFakeRegistry CFakeRegistry::GainSubkey(const wstringEx& path) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::GainSubkey - invalid object");
    // Below a root, a deeper key could be neither saved nor read back, and every walk over the
    // tree would recurse that deep.
    if (CountNames(path) >= kMaxRecordNesting) {
        // "\a\b" counts 2; a path with kMaxRecordNesting names or more is refused before anything
        // is created.
        CExpMessage message(u"CFakeRegistry::GainSubkey - key path nested too deeply"_wx);
        throw regExp(3, message.Detail(u"  full path = ", path).Text());
    }
    wstringEx first, rest;
    // An empty path returns this handle unchanged, still borrowing if it did.
    if (!SplitFirst(path, first, rest)) return *this;
    _OwnTreeIfBorrowing();
    CLockGuard nodeGuard(_node->lock, _kSpin);
    FR_SUBKEY_TABLE& subkeys = _node->subkeys;
    auto entry = subkeys.find(first);
    if (entry == subkeys.end()) {
        // A missing name gets a new, empty key with a tree of its own.
        entry = subkeys.emplace(Kept(first), CFakeRegistry()).first;
        _node->changed = true; // the new key itself starts unchanged
    }
    if (!rest.empty()) return entry->second.GainSubkey(rest);
    return entry->second;
}

void CFakeRegistry::RemoveSubkey(const wstringEx& path, bool recursive) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::RemoveSubkey - invalid object");
    if (!IsSubkeyExist(path)) return;
    if (!recursive) {
        // The key exists, as just checked, so GainSubkey only reaches it here.
        CFakeRegistry key = GainSubkey(path);
        if (key.GetSubkeyCount() > 0 || key.GetValueCount() > 0) {
            CExpMessage message(
                u"CFakeRegistry::RemoveSubkey - failed remove subkey, trying to removing a not "
                u"empty subkey with out recursive"_wx);
            throw regExp(8, message.Detail(u"  subkey name = ", path).Text());
        }
    }
    wstringEx parent, leaf;
    // "\A\B" splits into parent "A" and leaf "B"; A then removes "B", so the walk goes one name at
    // a time.
    SplitLast(path, parent, leaf);
    if (!parent.empty()) {
        GainSubkey(parent).RemoveSubkey(leaf, recursive);
    } else if (!leaf.empty()) {
        CLockGuard nodeGuard(_node->lock, _kSpin);
        auto entry = _node->subkeys.find(leaf);
        if (entry == _node->subkeys.end()) return;
        _node->changed = true;
        // Erase releases the subkey's handle with save set before the entry goes.
        Erase(_node->subkeys, entry);
    } else if (_count && _count->load(std::memory_order_acquire) == 1) {
        // An empty path names this handle's own tree: its sole holder empties it, and otherwise
        // the handle leaves the tree to the others.
        Clear();
    } else {
        _NewTree(); // the other handles keep the tree
    }
}

// --- change tracking and storage -------------------------------------------------------------

bool CFakeRegistry::HasChanged(bool recursive) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::HasChanged - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    // Only this node's flag unless recursive; then each subkey's flag is checked through its own
    // handle.
    if (_node->changed) return true;
    if (recursive)
        for (const auto& entry : _node->subkeys)
            if (entry.second.HasChanged(true)) return true;
    return false;
}

void CFakeRegistry::Load(const byteEx& record) {
    CByteExReader in(record);
    _Load(in, record.size());
}

void CFakeRegistry::_Load(CByteExReader& in, uint32_t n) {
    CLockGuard guard(_lock, _kSpin);
    // The old tree is released unsaved before parsing, and a record of length 0 leaves the new
    // tree empty.
    _NewTree();
    if (n == 0) return;
    CLockGuard nodeGuard(_node->lock, _kSpin);
    RegParse(in, n, *_node);
}

void CFakeRegistry::Open(const wstringEx& path, int64_t offset) {
    CLockGuard guard(_lock, _kSpin);
    _NewTree();
    CSysFile file;
    try {
        CreateFolderOf(path);
        // The folder is made first, so a file in a new folder can be opened.
        file.Open(path, GENERIC_READ, OPEN_ALWAYS, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, 0);
    } catch (const dirExp& e) {
        throw FileFailure(4, kFolderFailure, path, e);
    } catch (const ioExp& e) {
        throw FileFailure(4, kOpenFailure, path, e);
    }
    _Read(file, path, offset);
}

void CFakeRegistry::Open(CSysFile& file, int64_t offset) {
    CLockGuard guard(_lock, _kSpin);
    // The file is already open; its name stands for the path, which _Read remembers only when
    // offset is 0.
    _NewTree();
    _Read(file, file.GetFileName(), offset);
}

void CFakeRegistry::_Read(CSysFile& file, const wstringEx& path, int64_t offset) {
    CLockGuard nodeGuard(_node->lock, _kSpin);
    try {
        // Offset 0 reads the whole file and remembers its full path, so a later SaveIfChanged
        // writes there; other offsets read an embedded record and remember no file.
        if (offset == 0) {
            wstringEx full = path;
            CDir::ConvToFullPath(full);
            _node->file = full;
        } else if (offset > 0) {
            file.SeekBegin(offset);
        } else {
            file.SeekEnd(offset); // the record ends -offset bytes before the end
        }
        // The bytes to parse: with a size of 1000, offset 200 gives 800 and offset -300 gives 300,
        // and offset 0 gives the whole size.
        int64_t bound = offset < 0 ? -offset : file.GetSize() - offset;
        // Nothing to read leaves the new tree empty.
        if (bound <= 0) return;
        // The buffer is never larger than the record: min(bound, 8192) bytes.
        CBufferedSeekableSource<CSysFile> source(file,
                                                 uint32_t(std::min<int64_t>(bound, kFileBuffer)));
        RegParse(source, bound, *_node);
    } catch (const dirExp& e) {
        throw FileFailure(4, kFolderFailure, path, e);
    } catch (const ioExp& e) {
        throw FileFailure(4, kOpenFailure, path, e);
    }
}

void CFakeRegistry::OpenInAppData(const wstringEx& fileName) {
    // A file name under the application data folder, remembered as the file to save to.
    Open(CDir::GetAppDataDir() + fileName, 0);
}

void CFakeRegistry::Save(const wstringEx& path, int32_t offset) {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::Save - invalid object");
    _OwnTreeIfBorrowing(); // the shared empty tree never remembers a file
    CLockGuard nodeGuard(_node->lock, _kSpin);
    // Taken before compiling, which clears the flags of the subkeys it reaches.
    bool changed = HasChanged(true);
    try {
        wstringEx full;
        // Only a whole-file save to a path remembers that path; an offset or an empty path leaves
        // full empty, so the tree then remembers no file.
        if (offset == 0 && !path.empty()) {
            full = path;
            CDir::ConvToFullPath(full);
        }
        byteEx record;
        CByteExWriter out(record);
        RegCompile(out, *_node, _node->compileBound);
        WriteReplacing(path, offset, record);
        _node->changed = false;
        // From here on, SaveIfChanged writes to this path.
        _node->file = full;
    } catch (const dirExp& e) {
        if (changed) _node->changed = true;
        throw FileFailure(5, u"CFakeRegistry::Save - failed manipulate file path", path, e);
    } catch (...) {
        // Compiling cleared the flags of the subkeys it reached: the tree must still count as
        // changed, or the change would never be written.
        if (changed) _node->changed = true;
        throw;
    }
}

void CFakeRegistry::Save(byteEx& out) {
    CLockGuard guard(_lock, _kSpin);
    // Cleared first, so an invalid handle leaves out empty.
    out.clear();
    _CheckValid(u"CFakeRegistry::Save - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    CByteExWriter writer(out);
    RegCompile(writer, *_node, _node->compileBound);
    // Written only when they differ: the shared empty tree is read by every thread.
    if (_node->changed) _node->changed = false;
    // A tree saved to bytes forgets its file, so SaveIfChanged no longer writes it.
    if (!_node->file.empty()) _node->file.clear();
}

void CFakeRegistry::SaveIfChanged() {
    CLockGuard guard(_lock, _kSpin);
    // An empty or borrowing handle has nothing of its own to save.
    if (!_node || !_count) return;
    CLockGuard nodeGuard(_node->lock, _kSpin);
    // Without a remembered file, or with nothing changed anywhere below, nothing is written.
    if (_node->file.empty() || !HasChanged(true)) return;
    // A copy, because Save assigns _node->file while it runs and its path argument must not change
    // under it.
    wstringEx file = _node->file;
    Save(file, 0);
}

} // namespace Dunmere
