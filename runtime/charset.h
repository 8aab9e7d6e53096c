// The charset table: the one map between encoding names (what libiconv, ICU,
// language packs and HTML pages use) and Windows code pages (what the system
// converter uses). Names compare without regard to case; the table is built
// on first use and never changes.
#pragma once

#include "runtime/strings.h"

#include <map>

namespace Dunmere {

struct CHARSET_RECORD {
    int32_t codePage;
    stringEx description; // "Simplified Chinese - GBK"
    uint8_t flag;         // 1 for right-to-left scripts
};

namespace IMPL {
// Narrow names in the order of CompareNoCase: folded bytes as signed values,
// a prefix first.
struct TNoCaseLess {
    bool operator()(const stringEx& a, const stringEx& b) const noexcept { return a.CompareNoCase(b) < 0; }
};
} // namespace IMPL

using CCharsetTable = std::map<stringEx, CHARSET_RECORD, IMPL::TNoCaseLess>;

const CCharsetTable& GetCharsetTable();

// The first name in table order that has the code page, else "CP" and the
// number; never fails.
stringEx CPToEnc(int32_t codePage);

} // namespace Dunmere
