#include "tools/cli/cmdtext.h"

#include "platform/filename.h"

#include <string_view>

namespace Dunmere::Tools {

wstringEx ArgumentPath(const std::string& bytes) {
    std::u16string text = Platform::DecodeFileName(bytes);
    return wstringEx(text.data(), uint32_t(text.size()));
}

std::string NativeText(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

std::string OneLineMessage(const wstringEx& message) {
    std::string text = NativeText(message);
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("@ ", 0) == 0) line.erase(0, 2);
        size_t equals = line.find(" = ");
        if (equals != std::string::npos) {
            size_t keyEnd = line.find_last_not_of(' ', equals);
            line.erase(keyEnd + 1, equals - keyEnd - 1);
        }
        if (line.empty()) continue;
        if (!out.empty()) out += "; ";
        out += line;
    }
    return out;
}

} // namespace Dunmere::Tools
