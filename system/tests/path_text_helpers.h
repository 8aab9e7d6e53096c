// Native paths and the library's texts side by side, for the tests of modules that take paths
// from the system and give them back.
#pragma once

#include "runtime/strings.h"
#include "runtime/tests/text_helpers.h"

#include "platform/filename.h"

#include "system/dir.h"

#include <filesystem>
#include <string>

namespace Dunmere::Testing {

// A text as UTF-8, for failure messages.
inline std::string N(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

// A native path as the library's text, and as a standard one for assertions.
inline wstringEx W(const std::filesystem::path& path) {
    return IMPL::FromNativePath(path.string());
}
inline std::u16string U(const std::filesystem::path& path) {
    return Text(W(path));
}

} // namespace Dunmere::Testing
