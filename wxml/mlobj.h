// The language part of every multi-language widget, and the process-wide registry of the live
// ones through which one call relabels every window, menu and tray icon after the user picks
// another language pack.
//
// A widget class derives from its toolkit class first and from CMLObj second, so its part is
// registered once the toolkit object exists and unregistered before it is destroyed.
#pragma once

#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

class CMLObj {
public:
    // Registers the part, unbound (record id 0).
    CMLObj();
    // Unregisters the part.
    virtual ~CMLObj();
    CMLObj(const CMLObj&) = delete;
    CMLObj& operator=(const CMLObj&) = delete;

    // Applies the bound record's texts to the widget.
    virtual void UpdateMLText() = 0;
    // Binds the key's record in the current pack (a key the pack lacks gets a record whose
    // only label is the key itself), then relabels.
    virtual void SetMLKey(const stringEx& key);
    // Binds a record id, then relabels.
    virtual void SetMLId(uint32_t id);

    // Item index of the bound record's Labels, Descriptions or HelpTexts in UTF-16; empty when
    // unbound or when the pack lacks the record or the item.
    wstringEx GetMLText(uint32_t index = 0) const;
    wstringEx GetMLDesc(uint32_t index = 0) const;
    wstringEx GetMLHelpText(uint32_t index = 0) const;

    uint32_t GetMLId() const noexcept { return _id; }
    // The key the part was bound by; empty when it was bound by id or not at all.
    const stringEx& GetMLKey() const noexcept { return _key; }

protected:
    // Binding without relabelling, for widgets that relabel later or never.
    void _BindKey(const stringEx& key);
    void _BindId(uint32_t id);

private:
    friend void UpdateAllMLObj();
    // A part bound by key takes the key's id in the current pack again: an id the previous
    // pack made up for a key it lacked means nothing to the next one.
    void _Rebind();

    uint32_t _id = 0;
    stringEx _key;
};

// Relabels every live multi-language object. The relabel operations neither create nor destroy
// such objects.
void UpdateAllMLObj();
// How many multi-language objects are alive.
size_t GetLiveMLObjCount();

} // namespace Dunmere
