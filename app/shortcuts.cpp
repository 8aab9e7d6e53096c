#include "app/shortcuts.h"

#include "system/dir.h"
#include "system/process.h"

#include "platform/filename.h"
#include "platform/shelllink.h"

#include <string>

namespace Dunmere {

namespace {

constexpr char16_t kLinkExtension[] = u".lnk";
// Quiet, switch and run, exit; the release follows.
constexpr char16_t kReleaseArguments[] = u"/q /x /snr ";
constexpr char16_t kReleaseSwitch[] = u"/v:";
constexpr char kMenuCategory[] = "Game";

std::string ToNative(const wstringEx& text) {
    return Platform::EncodeFileName(std::u16string_view(text.data(), text.size()));
}

void AppendBackslashes(wstringEx& out, uint32_t count) {
    for (; count > 0; --count)
        out += u'\\';
}

} // namespace

std::vector<SHORTCUT> ListShortcuts(const std::vector<wstringEx>& releases,
                                    const wstringEx& gameLabel, const wstringEx& appLabel) {
    const wstringEx extension = wstringEx::FromLiteral(kLinkExtension);
    std::vector<SHORTCUT> shortcuts;
    for (const wstringEx& release : releases) {
        const wstringEx arguments = wstringEx::FromLiteral(kReleaseArguments) +
                                    QuoteArgument(wstringEx::FromLiteral(kReleaseSwitch) + release);
        shortcuts.push_back({MakeFileName(gameLabel + u" " + release) + extension, arguments});
    }
    shortcuts.push_back({MakeFileName(appLabel) + extension, wstringEx()});
    return shortcuts;
}

wstringEx MakeFileName(const wstringEx& text) {
    wstringEx name;
    bool onlyDots = true;
    for (char16_t c : text) {
        name += c == u'/' || c == u'\\' || c == 0 ? u'_' : c;
        onlyDots = onlyDots && c == u'.';
    }
    if (!onlyDots) return name;
    // "." and ".." are folders, an empty name is none.
    wstringEx blanks = u"_"_wx;
    while (blanks.size() < name.size())
        blanks += u'_';
    return blanks;
}

wstringEx QuoteArgument(const wstringEx& arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\""_wx) == npos) return arg;
    wstringEx out = u"\""_wx;
    uint32_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote, where each needs its own escape.
        AppendBackslashes(out, c == u'"' ? 2 * backslashes + 1 : backslashes);
        backslashes = 0;
        out += c;
    }
    AppendBackslashes(out, 2 * backslashes); // the closing quote follows
    out += u'"';
    return out;
}

bool CreateShellLink(const wstringEx& linkPath, const wstringEx& target, const wstringEx& arguments,
                     const wstringEx& description) {
    // The program switches a game: menus file its shortcuts with the games.
    Platform::SHELL_LINK link{ToNative(target), {}, ToNative(description), {kMenuCategory}};
    // The splitter reads a whole command line: an empty program name comes first.
    std::vector<wstringEx> args = IMPL::SplitCommandLine(u"\"\" "_wx + arguments);
    for (size_t i = 1; i < args.size(); ++i)
        link.args.push_back(ToNative(args[i]));
    return Platform::SaveShellLink(IMPL::ResolveNativePath(linkPath).c_str(), link);
}

} // namespace Dunmere
