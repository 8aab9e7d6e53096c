// e2e_settings <file> <name>=<value>...: writes text values into the root key of the settings
// file (created when missing), as the program itself writes them; <name>@<type> writes a
// value of that type number instead (app/tests/typed_values.h), as a hand could have.
// e2e_settings <file> <name>: prints that text value (UTF-8); exit code 1 when there is none,
// 3 when it is no text.
//
// The start-up tests prepare a user's settings with it and read back what the program saved.
#include "app/tests/typed_values.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/textconv.h"

#include <cstdio>
#include <string>

namespace {

Dunmere::wstringEx Wide(const std::string& text) {
    return Dunmere::Utf8toWC(Dunmere::stringEx(text.c_str()));
}

} // namespace

int main(int argc, char** argv) {
    using namespace Dunmere;
    if (argc < 3) {
        std::fprintf(stderr, "usage: e2e_settings <file> <name>=<value>... | <file> <name>\n");
        return 2;
    }
    try {
        CFakeRegistry settings;
        settings.Open(Wide(argv[1]), 0);
        const std::string first = argv[2];
        if (argc == 3 && first.find('=') == std::string::npos) {
            if (!settings.IsValueExist(Wide(first))) return 1;
            wstringEx text;
            settings.ReadValue(Wide(first), text, false);
            std::printf("%s\n", WCtoUtf8(text).c_str());
            return 0;
        }
        for (int i = 2; i < argc; ++i) {
            const std::string pair = argv[i];
            const size_t at = pair.find('@');
            if (at != std::string::npos && pair.find('=') == std::string::npos) {
                const uint32_t type = uint32_t(std::stoul(pair.substr(at + 1)));
                settings.WriteRawValue(Wide(pair.substr(0, at)), Testing::SampleValue(type), type);
                continue;
            }
            const size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "e2e_settings: \"%s\" is no <name>=<value>\n", argv[i]);
                return 2;
            }
            settings.WriteValue(Wide(pair.substr(0, equals)), Wide(pair.substr(equals + 1)), false);
        }
        settings.Save(Wide(argv[1]), 0);
        return 0;
    } catch (const dunmereExp& e) {
        std::fprintf(stderr, "e2e_settings: %s\n", WCtoUtf8(e.GetMessage()).c_str());
        return 3;
    }
}
