#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

std::u16string Text(const wstringEx& s) {
    return std::u16string(s.data(), s.size());
}

static_assert(!std::is_base_of_v<std::exception, dunmereExp>);
static_assert(std::has_virtual_destructor_v<dunmereExp>);

} // namespace

TEST(ExpMessage, LayoutOfHeadDetailsAndSystemLines) {
    struct CASE {
        CExpMessage message;
        std::u16string expected;
    } cases[] = {
        // a head alone ends without a line feed
        {CExpMessage(u"TThread::Create - the thread was already created"_wx),
         u"TThread::Create - the thread was already created"},
        // a value on the head line is part of the head
        {CExpMessage(wstringEx(u"TThread::Resume - invalid state : ").AppendInt(4)),
         u"TThread::Resume - invalid state : 4"},
        // the site's own lines come before the system lines; the last line has no line feed
        {CExpMessage(u"CTlsSlot::SetValue - error set TLS Slot"_wx)
             .Detail(u"  slot's index   = ", 4294967295u)
             .SysError(kSysErrorCodeKeys, ENOENT),
         u"CTlsSlot::SetValue - error set TLS Slot\n"
         u"  slot's index   = 4294967295\n"
         u"  sys error code = 2\n"
         u"  sys error desc = No such file or directory"},
        {CExpMessage(u"CSem::P - failed P a semaphore"_wx).SysError(kSystemErrorKeys, EINVAL),
         u"CSem::P - failed P a semaphore\n"
         u"  system error = 22\n"
         u"  error desc   = Invalid argument"},
        // signed values, text values, and a number the system has no text for
        {CExpMessage(u"Probe - failed"_wx)
             .Detail(u"  delta = ", -17)
             .Detail(u"  path  = ", u"/a/b.txt"_wx)
             .SysError(kSysErrorCodeKeys, 99999),
         u"Probe - failed\n"
         u"  delta = -17\n"
         u"  path  = /a/b.txt\n"
         u"  sys error code = 99999\n"
         u"  sys error desc = "},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Text(c.message.Text()), c.expected);
}

TEST(ExpMessage, DoubleWrapPutsEveryLowerMessageAfterAnAtSign) {
    semExp inner(4, CExpMessage(u"CSem::P - failed P a semaphore"_wx)
                        .SysError(kSystemErrorKeys, EINVAL)
                        .Text());
    eventExp middle(9, CExpMessage(u"CQueue::Pop - failed waiting"_wx)
                           .Detail(u"  queue = ", u"log"_wx)
                           .Wrap(inner)
                           .Text());
    threadExp outer(1, CExpMessage(u"TThread::Run - failed"_wx).Wrap(middle).Text());
    EXPECT_EQ(Text(outer.GetMessage()), u"TThread::Run - failed\n"
                                        u"@ CQueue::Pop - failed waiting\n"
                                        u"  queue = log\n"
                                        u"@ CSem::P - failed P a semaphore\n"
                                        u"  system error = 22\n"
                                        u"  error desc   = Invalid argument");
    // a catch-all site wraps its fixed text the same way
    EXPECT_EQ(Text(CExpMessage(u"Run - failed"_wx).Wrap(u"unknown system error"_wx).Text()),
              u"Run - failed\n@ unknown system error");
}

// A message read back: the outermost detail of a name, the innermost system error, whatever
// keys the sites padded them with.
TEST(ExpMessageReadBack, DetailsByNameAndTheInnermostSystemError) {
    const wstringEx inner = CExpMessage(u"CSysFile::Write - error write file"_wx)
                                .Detail(u"  file name = ", u"/g/a.tmp-1-2"_wx)
                                .SysError(kSysErrorCodeKeys, ENOSPC)
                                .Text();
    const wstringEx middle = CExpMessage(u"CDir::TransferFile - error move file"_wx)
                                 .Detail(u"  from                = ", u"/g/b"_wx)
                                 .Detail(u"  overwrite exists    = ", u"false"_wx)
                                 .SysError(kSystemErrorKeys, EPERM)
                                 .Wrap(inner)
                                 .Text();
    const wstringEx outer = CExpMessage(u"WriteRelease - failed writing a file"_wx)
                                .Detail(u"  file        = ", u"/g/a = b"_wx)
                                .Detail(u"  count       = ", 7u)
                                .Wrap(middle)
                                .Text();
    const struct {
        const wstringEx* message;
        const char16_t* name;
        const char16_t* value;
    } details[] = {
        {&outer, u"file", u"/g/a = b"}, // the outermost, its value as it stands
        {&outer, u"from", u"/g/b"},     // from a lower message
        {&outer, u"file name", u"/g/a.tmp-1-2"},
        {&outer, u"count", u"7"},
        {&outer, u"fil", u""},                                  // a name is matched whole
        {&outer, u"WriteRelease - failed writing a file", u""}, // the head is no detail
        {&inner, u"from", u""},
    };
    for (const auto& d : details)
        EXPECT_EQ(Text(FindDetail(*d.message, wstringEx::FromLiteral(d.name))),
                  std::u16string(d.value))
            << std::string(d.name, d.name + std::char_traits<char16_t>::length(d.name));

    EXPECT_EQ(FindSysError(outer), uint32_t(ENOSPC)) << "the innermost";
    EXPECT_EQ(FindSysError(middle), uint32_t(ENOSPC));
    EXPECT_EQ(
        FindSysError(CExpMessage(u"Move - failed"_wx).SysError(kSystemErrorKeys, EPERM).Text()),
        uint32_t(EPERM));
    // No system error: none at all, a number without the system's text after it, a text of
    // another number.
    EXPECT_EQ(
        FindSysError(CExpMessage(u"Read - volume damaged"_wx).Detail(u"  block = ", 28u).Text()),
        0u);
    EXPECT_EQ(FindSysError(CExpMessage(u"Read - failed"_wx)
                               .Detail(u"  size = ", 28u)
                               .Detail(u"  name = ", u"x"_wx)
                               .Text()),
              0u);
    EXPECT_EQ(FindSysError(CExpMessage(u"Read - failed"_wx)
                               .Detail(u"  error = ", 28u)
                               .Detail(u"  desc  = ", GetSysErrorText(EPERM))
                               .Text()),
              0u);
}

TEST(SysErrorText, KnownAndUnknownNumbersLeaveTheLastErrorAlone) {
    errno = EPERM;
    EXPECT_EQ(Text(GetSysErrorText(ENOENT)), u"No such file or directory");
    EXPECT_EQ(errno, EPERM);
    for (uint32_t unknown : {99999u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        errno = EPIPE;
        EXPECT_TRUE(GetSysErrorText(unknown).empty()) << unknown;
        EXPECT_EQ(errno, EPIPE);
    }
}

namespace {

template <class E>
void Raise() {
    throw E(7, u"m"_wx);
}

void RaiseAllocFailure() {
    throw CAllocFailure("basic_buffer::__alloc - failed allocating memory");
}

template <class G>
bool Catches(void (*raise)()) {
    try {
        raise();
    } catch (const G&) {
        return true;
    } catch (...) {
    }
    return false;
}

// The groups that catch what raise throws, outermost first.
std::string Groups(void (*raise)()) {
    std::string r;
    auto add = [&](bool caught, const char* name) {
        if (caught) r += (r.empty() ? "" : " ") + std::string(name);
    };
    add(Catches<dunmereExp>(raise), "dunmere");
    add(Catches<utilExp>(raise), "util");
    add(Catches<ioExp>(raise), "io");
    add(Catches<fileExp>(raise), "file");
    add(Catches<vfileExp>(raise), "vfile");
    add(Catches<vvolExp>(raise), "vvol");
    add(Catches<filebasedvvolExp>(raise), "filebasedvvol");
    add(Catches<syncExp>(raise), "sync");
    add(Catches<syssrvExp>(raise), "syssrv");
    add(Catches<tconvExp>(raise), "tconv");
    add(Catches<auxExp>(raise), "aux");
    add(Catches<cryptoExp>(raise), "crypto");
    return r;
}

} // namespace

TEST(ExceptionTree, EachClassIsCaughtByItsGroups) {
    struct CASE {
        const char* name;
        void (*raise)();
        const char* groups;
    } cases[] = {
        {"isxfExp", Raise<isxfExp>, "dunmere util io"},
        {"fmppExp", Raise<fmppExp>, "dunmere util io file"},
        {"sysfileExp", Raise<sysfileExp>, "dunmere util io file"},
        {"vfileExp", Raise<vfileExp>, "dunmere util io file vfile"},
        {"crvfileExp", Raise<crvfileExp>, "dunmere util io file vfile"},
        {"dirExp", Raise<dirExp>, "dunmere util io"},
        {"vvolExp", Raise<vvolExp>, "dunmere util io vvol"},
        {"filebasedvvolExp", Raise<filebasedvvolExp>, "dunmere util io vvol filebasedvvol"},
        {"crvvolExp", Raise<crvvolExp>, "dunmere util io vvol filebasedvvol"},
        {"semExp", Raise<semExp>, "dunmere util sync"},
        {"eventExp", Raise<eventExp>, "dunmere util sync"},
        {"tlsExp", Raise<tlsExp>, "dunmere util syssrv"},
        {"regExp", Raise<regExp>, "dunmere util syssrv"},
        {"tconvExp", Raise<tconvExp>, "dunmere util syssrv tconv"},
        {"ostxtconvExp", Raise<ostxtconvExp>, "dunmere util syssrv tconv"},
        {"libiconvExp", Raise<libiconvExp>, "dunmere util syssrv tconv"},
        {"libicuExp", Raise<libicuExp>, "dunmere util syssrv tconv"},
        {"threadExp", Raise<threadExp>, "dunmere util syssrv"},
        {"procExp", Raise<procExp>, "dunmere util syssrv"},
        {"dlllExp", Raise<dlllExp>, "dunmere util syssrv"},
        {"lpkExp", Raise<lpkExp>, "dunmere util aux"},
        {"crhashExp", Raise<crhashExp>, "dunmere crypto"},
        {"crsymmExp", Raise<crsymmExp>, "dunmere crypto"},
        {"crcompExp", Raise<crcompExp>, "dunmere crypto"},
        {"bad_alloc", RaiseAllocFailure, ""},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Groups(c.raise), c.groups) << c.name;
}

TEST(ExceptionTree, VolumeBranchCarriesTheCauseCode) {
    try {
        throw crvvolExp(4, u"CCrVVol::Load - failed"_wx, 13);
    } catch (const vvolExp& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(e.GetCauseCode(), 13);
    }
    EXPECT_EQ(vvolExp(2, u"x"_wx).GetCauseCode(), 0);
    EXPECT_EQ(filebasedvvolExp(2, u"x"_wx).GetCauseCode(), 0);
}

TEST(ExceptionTree, CopiesKeepMessageCodeAndClass) {
    auto original = std::make_unique<crvvolExp>(
        17, CExpMessage(u"CCrVVol::Query - failed"_wx).Detail(u"  id = ", 3).Text(), 21);
    crvvolExp copy = *original;
    EXPECT_EQ(copy.GetMessage().data(), original->GetMessage().data()); // one shared block
    original.reset();
    EXPECT_EQ(Text(copy.GetMessage()), u"CCrVVol::Query - failed\n  id = 3");
    EXPECT_EQ(copy.GetCode(), 17);
    EXPECT_EQ(copy.GetCauseCode(), 21);
}

TEST(ExceptionTree, MessageOutlivesTheViewItWasMadeOf) {
    wstringEx text(u"CDir::Make - failed\n  path = /tmp/x");
    lpkExp e(2, text.subview(0, 19));
    text.writable()[0] = u'X'; // the sole owner writes in place
    text = wstringEx();
    EXPECT_EQ(Text(e.GetMessage()), u"CDir::Make - failed");
}
