// The read-only walks over a settings tree: key information, subkey enumeration and the
// wildcard searches.
#include "system/fakereg.h"

#include "runtime/exceptions.h"

#include <algorithm>

namespace Dunmere {

void CFakeRegistry::QueryInfo(FR_KEY_INFO& info) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::QueryInfo - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    info = FR_KEY_INFO{};
    info.subkeys = uint32_t(_node->subkeys.size());
    for (const auto& entry : _node->subkeys)
        info.maxSubkeyName = std::max(info.maxSubkeyName, entry.first.size());
    info.values = uint32_t(_node->values.size());
    for (const auto& [name, value] : _node->values) {
        info.maxValueName = std::max(info.maxValueName, name.size());
        info.maxValueData = std::max(info.maxValueData, value.data.size());
    }
    info.timeStamp = _node->timeStamp;
}

void CFakeRegistry::QueryInfoAt(const wstringEx& path, FR_KEY_INFO& info) const {
    ObtainSubkey(path).QueryInfo(info);
}

bool CFakeRegistry::EnumSubkey(FR_ENUM_CURSOR& cursor, wstringEx& name) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::EnumSubkey - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    const FR_SUBKEY_TABLE& subkeys = _node->subkeys;
    // Looked up by the last name delivered, so removals and insertions between calls are
    // seen and no removed entry is ever reached.
    auto entry = cursor._last ? subkeys.upper_bound(*cursor._last) : subkeys.begin();
    while (entry != subkeys.end() && entry->first.empty())
        ++entry;
    if (entry == subkeys.end()) {
        cursor._last.reset();
        name.clear();
        return false;
    }
    name = entry->first;
    if (cursor._last)
        *cursor._last = name;
    else
        cursor._last = std::make_shared<wstringEx>(name);
    return true;
}

bool CFakeRegistry::FindSubkeysWildCard(std::vector<wstringEx>& list, const wstringEx& pattern,
                                        bool recursive, bool noCase,
                                        const wstringEx& prefix) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::FindSubkeysWildCard - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    for (const auto& [name, subkey] : _node->subkeys) {
        if (name.Match(pattern, 0, u'?', u'*', noCase)) list.push_back(prefix + name);
        if (recursive)
            subkey.FindSubkeysWildCard(list, pattern, true, noCase, prefix + name + u"\\");
    }
    return true;
}

bool CFakeRegistry::FindValuesWildCard(std::vector<std::pair<wstringEx, wstringEx>>& list,
                                       const wstringEx& pattern, int32_t type, bool recursive,
                                       bool noCase, const wstringEx& prefix) const {
    CLockGuard guard(_lock, _kSpin);
    _CheckValid(u"CFakeRegistry::FindValuesWildCard - invalid object");
    CLockGuard nodeGuard(_node->lock, _kSpin);
    wstringEx keyPath = prefix;
    keyPath.detach(); // the list outlives the caller's text
    for (const auto& [name, value] : _node->values)
        if ((type == -1 || uint32_t(type) == value.type) &&
            name.Match(pattern, 0, u'?', u'*', noCase))
            list.emplace_back(keyPath, name);
    if (recursive)
        for (const auto& [name, subkey] : _node->subkeys)
            subkey.FindValuesWildCard(list, pattern, type, true, noCase, keyPath + name + u"\\");
    return true;
}

} // namespace Dunmere
