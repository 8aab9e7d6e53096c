// Owning converters and missing code pages, for the converter tests.
#pragma once

#include "runtime/osconv.h"
#include "runtime/textconv.h"

#include "platform/codepage.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace Dunmere::Testing {

struct ConvDeleter {
    void operator()(TTextConv* conv) const { DeleteTextConv(conv); }
};
using ConvPtr = std::unique_ptr<TTextConv, ConvDeleter>;

// The code page of a system converter; -1 for any other kind.
inline int32_t CodePageOf(TTextConv* conv) {
    auto* os = dynamic_cast<COSTextConv*>(conv);
    return os ? os->GetCodePage() : -1;
}

// Code pages that count as not installed while the object lives.
class CMissing {
public:
    CMissing(std::initializer_list<uint32_t> pages) : _pages(pages) {
        for (uint32_t cp : _pages) Platform::SetCodePageMissingForTests(cp, true);
    }
    ~CMissing() {
        for (uint32_t cp : _pages) Platform::SetCodePageMissingForTests(cp, false);
    }

private:
    std::vector<uint32_t> _pages;
};

} // namespace Dunmere::Testing
