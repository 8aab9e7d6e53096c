#include "runtime/regex.h"

#include "runtime/lock.h"
#include "runtime/sync.h"

#include <tcl.h>

#include <array>
#include <memory>
#include <vector>

namespace Dunmere {

namespace {

// The engine's compile and execute flags.
constexpr int32_t kRegBasic = 0;
constexpr int32_t kRegExtended = 1;
constexpr int32_t kRegICase = 8;
constexpr int32_t kRegNewline = 0300;
constexpr int32_t kRegNotBOL = 1;
constexpr int32_t kRegNotEOL = 2;
static_assert(kRegBasic == TCL_REG_BASIC && kRegExtended == TCL_REG_EXTENDED &&
              kRegICase == TCL_REG_NOCASE && kRegNewline == TCL_REG_NEWLINE &&
              kRegNotBOL == TCL_REG_NOTBOL && kRegNotEOL == TCL_REG_NOTEOL);

// Compilations of this thread, for tests; whether this thread has touched the engine, whose
// per-thread state must then be released with ours.
thread_local uint64_t tCompiles = 0;
thread_local bool tEngineUsed = false;

// Tcl must learn about its surroundings once before anything is compiled; it crashes
// otherwise.
struct CTclEngine {
    CTclEngine() { Tcl_FindExecutable(nullptr); }
};

void EnsureEngine() {
    GetLazyObject([] { return new CTclEngine(); });
}

struct CTclObjRelease {
    void operator()(Tcl_Obj* obj) const noexcept { Tcl_DecrRefCount(obj); }
};
using CTclObjPtr = std::unique_ptr<Tcl_Obj, CTclObjRelease>;

// A Tcl string of exactly these units, so that the engine's offsets are unit indices. A Tcl
// built with 32-bit characters gets one character per unit, which keeps that true.
CTclObjPtr NewTclText(const wstringEx& text) {
    Tcl_Obj* obj;
    if constexpr (sizeof(Tcl_UniChar) == sizeof(char16_t)) {
        obj =
            Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(text.data()), int(text.size()));
    } else {
        std::vector<Tcl_UniChar> units(text.begin(), text.end());
        obj = Tcl_NewUnicodeObj(units.data(), int(units.size()));
    }
    Tcl_IncrRefCount(obj);
    return CTclObjPtr(obj);
}

const wstringEx& Wide(const wstringEx& text) {
    return text;
}
wstringEx Wide(const stringEx& text) {
    return ToWide(text);
}

// The texts of each width, and the slot holding each thread's cache of that width.
template <class S>
struct TWidth;

template <>
struct TWidth<wstringEx> {
    static wstringEx Director() noexcept { return u"***"_wx; }
    static wstringEx OptionPrefix() noexcept { return u"***:(?"_wx; }
    static wstringEx OptionLetters() noexcept { return u"beqcinmpwsxt"_wx; }
    static wstringEx LineOptions() noexcept { return u"nmw"_wx; }
    static CTlsSlot& Slot() {
        return GetLazyObject([] { return new CTlsSlot(); });
    }
    static const ESCAPE_ROW<wstringEx>* Escapes() {
        static const ESCAPE_ROW<wstringEx> rows[] = {
            {u"[[:alpha:]]"_wx, u"a"_wx},
            {u"[[:lower:]]"_wx, u"l"_wx},
            {u"[[:upper:]]"_wx, u"u"_wx},
            {u"[[:space:]]"_wx, u"s"_wx},
            {u"[[:digit:]]"_wx, u"d"_wx},
            {u"[[:xdigit:]]"_wx, u"x"_wx},
            {u"[[:print:]]"_wx, u"p"_wx},
            {u"[0-7]"_wx, u"o"_wx},
            {u"[^0-7]"_wx, u"O"_wx},
            {u"[[:alnum:]_]"_wx, u"w"_wx},
            {u"[^[:alnum:]_]"_wx, u"W"_wx},
            {u"[^[:alpha:]]"_wx, u"A"_wx},
            {u"[^[:lower:]]"_wx, u"L"_wx},
            {u"[^[:upper:]]"_wx, u"U"_wx},
            {u"[^[:space:]]"_wx, u"S"_wx},
            {u"[^[:digit:]]"_wx, u"D"_wx},
            {u"[^[:xdigit:]]"_wx, u"X"_wx},
            {u"[^[:print:]]"_wx, u"P"_wx},
            {u"[^[:alpha:]_]"_wx, u"<"_wx},
            {u"[^[:alnum:]_]"_wx, u">"_wx},
            {u"\r"_wx, u"r"_wx},
            {u"\n"_wx, u"n"_wx},
            {u"\b"_wx, u"b"_wx},
            {u"\t"_wx, u"t"_wx},
            {u"\v"_wx, u"v"_wx},
            {u"\""_wx, u"\""_wx},
            {u"'"_wx, u"'"_wx},
            {wstringEx(), wstringEx()},
        };
        return rows;
    }
};

template <>
struct TWidth<stringEx> {
    static stringEx Director() noexcept { return "***"_sx; }
    static stringEx OptionPrefix() noexcept { return "***:(?"_sx; }
    static stringEx OptionLetters() noexcept { return "beqcinmpwsxt"_sx; }
    static stringEx LineOptions() noexcept { return "nmw"_sx; }
    static CTlsSlot& Slot() {
        return GetLazyObject([] { return new CTlsSlot(); });
    }
    // The same table, in narrow text.
    static const ESCAPE_ROW<stringEx>* Escapes() {
        static const auto rows = [] {
            std::array<ESCAPE_ROW<stringEx>, 28> r;
            const ESCAPE_ROW<wstringEx>* wide = TWidth<wstringEx>::Escapes();
            for (size_t i = 0; i < r.size(); ++i)
                r[i] = {ToNarrow(wide[i].replacement), ToNarrow(wide[i].key)};
            return r;
        }();
        return rows.data();
    }
};

// One thread's last compiled pattern of one width.
template <class S>
struct CRegExCache {
    S pattern; // as the caller gave it, before any rewriting; owned
    int32_t flags = 0;
    CTclObjPtr compiled; // the compiled expression lives in this object's internal form
    Tcl_RegExp re = nullptr;
    bool translate = false;
};

template <class S>
CRegExCache<S>* NewCache(CTlsSlot& slot) {
    EnsureEngine();
    tEngineUsed = true;
    auto cache = std::make_unique<CRegExCache<S>>();
    slot.SetValue(cache.get());
    return cache.release();
}

// Compiles pattern into cache unless it holds it already with these settings. A pattern the
// engine rejects leaves the cache empty, so the next call tries again.
template <class S>
bool Prepare(CRegExCache<S>& cache, const S& pattern, int32_t flags, bool translate) {
    if (cache.pattern == pattern && cache.flags == flags && cache.translate == translate)
        return true;
    cache.pattern.clear();
    cache.compiled.reset();
    cache.re = nullptr;
    S source = pattern;
    source.detach(); // the cache must not follow a view the caller may change
    S kept = source;
    if (translate) TranslateEscapes(source, '\\', TWidth<S>::Escapes(), false, true);
    CTclObjPtr obj = NewTclText(Wide(source));
    ++tCompiles;
    Tcl_RegExp re = Tcl_GetRegExpFromObj(nullptr, obj.get(), flags);
    if (!re) return false;
    cache.pattern = kept;
    cache.flags = flags;
    cache.translate = translate;
    cache.compiled = std::move(obj);
    cache.re = re;
    return true;
}

// Whether a line feed before a search start makes it the beginning of a line. A pattern
// behind the director decides that itself: only its embedded options can turn it on.
template <class S>
bool LineContext(const S& pattern, bool newline, bool director) {
    if (!director) return newline;
    const S prefix = TWidth<S>::OptionPrefix();
    if (!pattern.StartsWith(prefix)) return false;
    uint32_t close = pattern.find(typename S::value_type(')'), prefix.size());
    S options = pattern.subview(prefix.size(), close == npos ? npos : close - prefix.size());
    return !options.empty() && TWidth<S>::OptionLetters().ContainsChar(options[0]) &&
           options.find_first_of(TWidth<S>::LineOptions()) != npos;
}

// The search loop: match after match from args.start until match number occurrence + 1.
template <class S>
bool Search(Tcl_RegExp re, const wstringEx& text, const REGEX_ARGS<S>& args, bool lineContext) {
    CTclObjPtr subject = NewTclText(text);
    const uint32_t size = text.size();
    int eflags = (args.notbol ? kRegNotBOL : 0) | (args.noteol ? kRegNotEOL : 0);
    uint32_t t = args.start, u = 0;
    bool step = false;
    Tcl_RegExpInfo info;
    for (uint32_t i = 0;;) {
        t += u;
        if (step) {
            // An empty match is never found twice: the next search starts past it.
            if (++t >= size) return false;
            step = false;
        }
        if (t > 0 && (args.contextBOL || i > 0)) {
            if (lineContext && text[t - 1] == u'\n')
                eflags &= ~kRegNotBOL;
            else
                eflags |= kRegNotBOL;
        }
        if (Tcl_RegExpExecObj(nullptr, re, subject.get(), int(t), -1, eflags) != 1) return false;
        Tcl_RegExpGetInfo(re, &info);
        u = uint32_t(info.matches[0].end);
        step = info.matches[0].end == info.matches[0].start;
        if (++i > args.occurrence) break;
    }
    // Every subexpression was asked for, so each one has its record. One that took no part
    // has the offsets -1 and -1.
    args.out->reserve(size_t(info.nsubs) + 1);
    for (int k = 0; k <= info.nsubs; ++k) {
        const Tcl_RegExpIndices& m = info.matches[k];
        args.out->push_back({t + uint32_t(m.start), uint32_t(m.end - m.start)});
    }
    return true;
}

template <class S>
bool Find(const S& text, const REGEX_ARGS<S>& args) {
    args.out->clear();
    CTlsSlot& slot = TWidth<S>::Slot();
    auto* cache = static_cast<CRegExCache<S>*>(slot.GetValue());
    if (args.pattern.empty()) {
        if (cache) {
            slot.SetValue(nullptr);
            delete cache;
        }
        return false;
    }
    if (args.start >= text.size()) return false;
    if (!cache) cache = NewCache<S>(slot);
    const bool director = args.pattern.StartsWith(TWidth<S>::Director());
    const int32_t flags = (args.extended ? kRegExtended : kRegBasic) |
                          (args.icase ? kRegICase : 0) | (args.newline ? kRegNewline : 0);
    if (!Prepare(*cache, args.pattern, flags, args.translate && !director)) return false;
    return Search(cache->re, Wide(text), args, LineContext(args.pattern, args.newline, director));
}

template <class S>
const ESCAPE_ROW<S>* FindKey(const S& text, uint32_t pos, const ESCAPE_ROW<S>* table) {
    for (; !table->key.empty(); ++table) {
        const S& key = table->key;
        if (text.compare(pos, key.size(), key.data(), key.size()) == 0) return table;
    }
    return nullptr;
}

} // namespace

bool FindRegEx(const wstringEx& text, REGEX_ARGS<wstringEx> args) {
    return Find(text, args);
}

bool FindRegEx(const stringEx& text, REGEX_ARGS<stringEx> args) {
    return Find(text, args);
}

void ReleaseThreadRegEx() {
    CFieldList unused;
    REGEX_ARGS<stringEx> narrow;
    narrow.out = &unused;
    FindRegEx(stringEx(), narrow);
    REGEX_ARGS<wstringEx> wide;
    wide.out = &unused;
    FindRegEx(wstringEx(), wide);
    if (tEngineUsed) {
        // The engine keeps compiled expressions of its own per thread.
        tEngineUsed = false;
        Tcl_FinalizeThread();
    }
}

template <class S>
void TranslateEscapes(S& text, typename S::value_type esc, const ESCAPE_ROW<S>* table,
                      bool removeLone, bool keepDoubled) {
    for (uint32_t c = 0;;) {
        c = text.find(esc, c);
        if (c == npos) return;
        if (c + 1 == text.size()) {
            if (removeLone) text.erase(c, 1);
            return;
        }
        if (text[c + 1] == esc) {
            if (keepDoubled)
                c += 2;
            else
                text.erase(c++, 1);
            if (c >= text.size()) return;
            continue;
        }
        if (const ESCAPE_ROW<S>* row = FindKey(text, c + 1, table)) {
            text.replace(c, 1 + row->key.size(), row->replacement);
            c += row->replacement.size();
        } else if (removeLone) {
            text.erase(c, 1);
        } else {
            ++c;
        }
    }
}

template void TranslateEscapes(wstringEx&, char16_t, const ESCAPE_ROW<wstringEx>*, bool, bool);
template void TranslateEscapes(stringEx&, char, const ESCAPE_ROW<stringEx>*, bool, bool);

namespace IMPL {
uint64_t GetThreadRegExCompileCount() noexcept {
    return tCompiles;
}
} // namespace IMPL

} // namespace Dunmere
