/*
 * Keeps a set of pointers to every live CMLObj, filled by its constructor and emptied by its
 * destructor, which UpdateAllMLObj walks to rebind and relabel each one. The three text getters
 * share one helper that reads the bound id from the current pack.
 */
#include "wxml/mlobj.h"

#include "wxml/langpack.h"

#include <unordered_set>

namespace Dunmere {

namespace {

// Pointers only: the registry owns nothing.
std::unordered_set<CMLObj*>& _Registry() {
    static std::unordered_set<CMLObj*> registry;
    return registry;
}

// Built while static objects are made, before any window exists.
[[maybe_unused]] const bool g_registryBuilt = (_Registry(), true);

using TGetText = const stringEx& (CLangPack::*)(uint32_t, uint32_t) const;

// The three getters pass the CLangPack member they need as a member pointer; without a pack the
// text is empty.
wstringEx _Text(uint32_t id, uint32_t index, TGetText get) {
    CLangPackHandle pack = GetLangPack();
    return pack.Get() ? LpkToWC(((*pack).*get)(id, index)) : wstringEx();
}

} // namespace

CMLObj::CMLObj() {
    _Registry().insert(this);
}

CMLObj::~CMLObj() {
    _Registry().erase(this);
}

void CMLObj::SetMLKey(const stringEx& key) {
    _BindKey(key);
    UpdateMLText();
}

void CMLObj::SetMLId(uint32_t id) {
    _BindId(id);
    UpdateMLText();
}

void CMLObj::_BindKey(const stringEx& key) {
    _key = key;
    CLangPackHandle pack = GetLangPack();
    // Without a pack the id becomes 0, but the key is kept, so _Rebind can bind it again later.
    _id = pack.Get() ? pack->GainRecordId(key, true) : 0;
}

void CMLObj::_BindId(uint32_t id) {
    // Clearing the key stops _Rebind from replacing this id with a key's.
    _key.clear();
    _id = id;
}

void CMLObj::_Rebind() {
    if (!_key.empty()) _BindKey(_key);
}

wstringEx CMLObj::GetMLText(uint32_t index) const {
    return _Text(_id, index, &CLangPack::GetLabel);
}

wstringEx CMLObj::GetMLDesc(uint32_t index) const {
    return _Text(_id, index, &CLangPack::GetDescription);
}

wstringEx CMLObj::GetMLHelpText(uint32_t index) const {
    return _Text(_id, index, &CLangPack::GetHelpText);
}

void UpdateAllMLObj() {
    for (CMLObj* obj : _Registry()) {
        obj->_Rebind();
        obj->UpdateMLText();
    }
}

size_t GetLiveMLObjCount() {
    return _Registry().size();
}

} // namespace Dunmere
