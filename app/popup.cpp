/*
 * Derives the per-scope names that separate instances with different locks (the pop event, the
 * lock file, the drop folder) from a 16-digit hash of the scope. It builds hand-over messages from
 * a command line and parses them back. A message is the header line followed by each switch
 * argument, encoded as a file name and ended by a NUL. CPopupEventThread runs the first instance's
 * wait on the event. It resets the event and calls onRaised on each raise until a stop cancels the
 * wait.
 */
#include "app/popup.h"

#include "system/dir.h"

#include "runtime/cmdline.h"

#include "platform/filename.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace Dunmere {

namespace {

// The first line of every hand-over message; a later layout gets another.
constexpr std::string_view kHandOverHeader("Kovrane-HandOver-1\n");

// The switches a message may carry, in the order it carries them; "p" and "v" with a value,
// "s" and "snr" the switch a message must carry.
struct HANDED_SWITCH {
    const char16_t* name;
    bool hasValue;
    bool isSwitch;
};
// HandOverMessage writes switches in this table's order; ReadHandOverMessage checks only that each
// appears at most once, not their order.
constexpr HANDED_SWITCH kHandedSwitches[] = {
    {u"p", true, false},   {u"v", true, false}, {u"s", false, true},
    {u"snr", false, true}, {u"q", false, false}, {u"x", false, false}};

// FNV-1a: stable across builds, so every build of the program finds the same names.
std::string ScopeDigits(const std::string& scope) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (unsigned char byte : scope) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    }
    std::string digits;
    // Sixteen nibbles, most significant first (shift 60, 56, … 0), give exactly 16 lowercase hex
    // digits.
    for (int shift = 60; shift >= 0; shift -= 4)
        digits += "0123456789abcdef"[(hash >> shift) & 0xF];
    return digits;
}

bool Has(const CCmdLine& cmdLine, const char16_t* name) {
    return cmdLine.FindOption(wstringEx::FromLiteral(name)) >= 0;
}

void AppendArgument(std::string& message, const wstringEx& argument) {
    message += Platform::EncodeFileName(std::u16string_view(argument.data(), argument.size()));
    message += '\0';
}

// The handed switch an argument of a message is, or null; value receives its value.
const HANDED_SWITCH* HandedSwitchOf(const std::u16string& argument, std::u16string& value) {
    for (const HANDED_SWITCH& handed : kHandedSwitches) {
        const std::u16string head = u"/" + std::u16string(handed.name);
        if (!argument.starts_with(head)) continue;
        // A valueless switch matches only the exact argument: "/snr" fails "s" on its length, and
        // the loop then matches it as "snr".
        if (!handed.hasValue && argument.size() == head.size()) return &handed;
        // A valued switch needs ':' right after its name; "/p:" matches with an empty value, while
        // a bare "/p" matches nothing.
        if (handed.hasValue && argument.size() > head.size() && argument[head.size()] == u':') {
            value = argument.substr(head.size() + 1);
            return &handed;
        }
    }
    return nullptr;
}

// A null or relative runtime folder counts as none, so callers fall back to home or the scope
// itself.
bool IsRuntimeFolder(const char* folder) { return folder && folder[0] == '/'; }

} // namespace

stringEx PopEventName(const std::string& scope) {
    const std::string name = std::string(kPopEventName) + "-" + ScopeDigits(scope);
    return stringEx(name.data(), uint32_t(name.size()));
}

INSTANCE_LOCK InstanceLock(const std::string& scope, const char* runtimeFolder) {
    if (IsRuntimeFolder(runtimeFolder))
        return {runtimeFolder, "Kovrane-Instance-" + ScopeDigits(scope)};
    const size_t slash = scope.rfind('/');
    // A scope without '/' gives an empty folder, with the whole scope as the lock's name.
    if (slash == std::string::npos) return {std::string(), scope};
    return {scope.substr(0, slash), scope.substr(slash + 1)};
}

std::string HandOverFolder(const std::string& scope, const char* runtimeFolder,
                           const std::string& home) {
    return (IsRuntimeFolder(runtimeFolder) ? std::string(runtimeFolder) : home) +
           "/Kovrane-HandOver-" + ScopeDigits(scope);
}

std::string HandOverMessage(const CCmdLine& cmdLine) {
    // The empty result tells the caller there is nothing to hand over, only a window to raise.
    if (!Has(cmdLine, u"s") && !Has(cmdLine, u"snr")) return std::string();
    std::string message(kHandOverHeader);
    for (const HANDED_SWITCH& handed : kHandedSwitches) {
        const wstringEx name = wstringEx::FromLiteral(handed.name);
        if (!Has(cmdLine, handed.name)) continue;
        wstringEx argument = u"/"_wx + name;
        if (handed.hasValue) {
            wstringEx value = cmdLine.GetOptionValue(name);
            // The first instance runs in a folder of its own.
            if (name == u"p"_wx && !value.empty()) CDir::ConvToFullPath(value);
            argument.append(u":").append(value);
        }
        AppendArgument(message, argument);
    }
    return message;
}

bool ReadHandOverMessage(const std::string& message, std::vector<wstringEx>& args) {
    args.clear();
    // Because the message must end in NUL, the find below never returns npos for any argument.
    if (!message.starts_with(kHandOverHeader) || !message.ends_with('\0')) return false;
    std::vector<const HANDED_SWITCH*> seen;
    bool switches = false;
    size_t from = kHandOverHeader.size();
    while (from < message.size()) {
        const size_t end = message.find('\0', from);
        const std::u16string argument =
            Platform::DecodeFileName(std::string_view(message).substr(from, end - from));
        std::u16string value;
        const HANDED_SWITCH* handed = HandedSwitchOf(argument, value);
        // An unknown or repeated switch rejects the whole message, leaving args empty.
        if (!handed || std::find(seen.begin(), seen.end(), handed) != seen.end()) {
            args.clear();
            return false;
        }
        seen.push_back(handed);
        switches |= handed->isSwitch;
        args.emplace_back(argument.data(), uint32_t(argument.size()));
        from = end + 1;
    }
    // A message carrying only "/p", "/v", "/q" or "/x" parses but is still refused.
    if (!switches) args.clear();
    return switches;
}

void SignalFirstInstance(const stringEx& eventName) {
    CProcEvent event(false, eventName);
    event.Raise();
}

CPopupEventThread::CPopupEventThread(std::function<void()> onRaised, const stringEx& eventName)
    : _onRaised(std::move(onRaised))
    , _event(false, eventName) {}

CPopupEventThread::~CPopupEventThread() noexcept(false) {
    // Run waits on the event, which goes with this object: the thread must end first.
    try {
        TryStop();
        Wait(kInfinite);
    } catch (...) {
        // While another exception is already unwinding, a failure here is swallowed so that the
        // destructor does not terminate the process.
        if (std::uncaught_exceptions() == 0) throw;
    }
}

bool CPopupEventThread::TryStop() {
    const bool stopping = TThread::TryStop();
    // Wakes Run from its infinite wait so that its loop sees the stop request.
    _event.CancelWaits();
    return stopping;
}

int32_t CPopupEventThread::Run() {
    while (!IsStopRequested()) {
        // A cancelled or failed wait loops back to test for a stop rather than calling onRaised.
        if (!_event.Wait(kInfinite) || IsStopRequested()) continue;
        // Reset comes before the callback, so a raise arriving during onRaised stays set and is
        // answered on the next pass.
        _event.Reset();
        _onRaised();
    }
    return 1;
}

} // namespace Dunmere
