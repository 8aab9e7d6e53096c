// The library's exception family, and the builder every raising site uses for its message.
//
// Each module raises its own class of the tree below, with a small code chosen per raising
// site and a multi-line message in one layout:
//
//   Class::Method - what failed          the head (a free function gives its bare name)
//     a key     = value                  detail lines; the site pads the keys of one
//     other key = value                  message so that every " = " lines up
//   @ Lower::Method - what failed below  a caught lower message, unchanged
//
// Lines are joined by line feeds; the last line has none. The family does not derive from
// std::exception: catching dunmereExp catches every library failure and never bad_alloc.
#pragma once

#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

// The root of the family; never raised itself.
class dunmereExp {
public:
    // Keeps a share of message (a view is copied, as the exception may outlive it).
    dunmereExp(int32_t code, const wstringEx& message);
    virtual ~dunmereExp();

    // A shared copy of the whole message: what a wrapping site puts after "@ ".
    wstringEx GetMessage() const { return _message; }
    // The raising site's code; it means something only together with the class.
    int32_t GetCode() const noexcept { return _code; }

private:
    wstringEx _message;
    int32_t _code;
};

// The system's text for an error number, empty when the system has none. The last error is
// left as it was.
wstringEx GetSysErrorText(uint32_t error);

// The two detail keys under which a raising site reports a failed system call: the error
// number, then its text.
struct SYS_ERROR_KEYS {
    const char16_t* number;
    const char16_t* text;
};
// Creating, closing, raising and resetting synchronisation objects, thread-local slots,
// thread creation and priority, run-time library loading.
inline constexpr SYS_ERROR_KEYS kSysErrorCodeKeys{u"  sys error code = ", u"  sys error desc = "};
// Waiting on and releasing synchronisation objects.
inline constexpr SYS_ERROR_KEYS kSystemErrorKeys{u"  system error = ", u"  error desc   = "};

// Builds a message in the layout above:
//   throw semExp(5, CExpMessage(u"CSem::V - failed V a semaphore")
//                       .SysError(kSystemErrorKeys, error).Text());
// Keys are passed whole: two blanks, the padded key and " = ".
class CExpMessage {
public:
    explicit CExpMessage(const wstringEx& head);

    CExpMessage& Detail(const char16_t* key, const wstringEx& value);
    CExpMessage& Detail(const char16_t* key, int32_t value);  // decimal
    CExpMessage& Detail(const char16_t* key, uint32_t value); // unsigned decimal
    // The error number of a failed call and the system's text for it.
    CExpMessage& SysError(const SYS_ERROR_KEYS& keys, uint32_t error);
    // A caught lower failure's message after "@ " on a line of its own; a catch-all site
    // passes its fixed text in its place.
    CExpMessage& Wrap(const dunmereExp& lower);
    CExpMessage& Wrap(const wstringEx& lower);

    const wstringEx& Text() const noexcept { return _text; }

private:
    wstringEx& _NewLine(const char16_t* start);

    wstringEx _text;
};

// --- reading a message back -------------------------------------------------------------------
// For a caller that tells the user what failed: the layout above read back, never a text
// that a translation or another site could change.

// The value of the first detail line whose key is name, its padding ignored ("file" finds
// "  file        = /a/b"); the outermost site's comes first. Empty when there is none.
wstringEx FindDetail(const wstringEx& message, const wstringEx& name);
// The error number of the last failed system call that message reports, which is the
// innermost: the last pair of a number and the system's text for it on the next line, as
// SysError writes them under any keys. 0 when there is none.
uint32_t FindSysError(const wstringEx& message);

// --- the class tree ---------------------------------------------------------------------------
// Inner classes exist so that callers can catch a whole group; utilExp, ioExp, fileExp,
// filebasedvvolExp, syncExp, syssrvExp, auxExp and cryptoExp are never raised themselves.

class utilExp : public dunmereExp {
public:
    using dunmereExp::dunmereExp;
};

class ioExp : public utilExp {
public:
    using utilExp::utilExp;
};

class isxfExp : public ioExp { // typed binary encoding
public:
    using ioExp::ioExp;
};

class fileExp : public ioExp {
public:
    using ioExp::ioExp;
};

class fmppExp : public fileExp { // file mappings
public:
    using fileExp::fileExp;
};

class sysfileExp : public fileExp { // system files
public:
    using fileExp::fileExp;
};

class vfileExp : public fileExp { // virtual files
public:
    using fileExp::fileExp;
};

class dirExp : public ioExp { // directories and drives
public:
    using ioExp::ioExp;
};

// Virtual volumes. A volume failure that wraps another library failure keeps that failure's
// code as its cause code (0 when it wraps none).
class vvolExp : public ioExp {
public:
    vvolExp(int32_t code, const wstringEx& message, int32_t causeCode = 0);

    int32_t GetCauseCode() const noexcept { return _causeCode; }

private:
    int32_t _causeCode;
};

class filebasedvvolExp : public vvolExp { // volumes stored in one file
public:
    filebasedvvolExp(int32_t code, const wstringEx& message)
        : vvolExp(code, message) {}

protected:
    filebasedvvolExp(int32_t code, const wstringEx& message, int32_t causeCode)
        : vvolExp(code, message, causeCode) {}
};

class syncExp : public utilExp {
public:
    using utilExp::utilExp;
};

class semExp : public syncExp { // semaphores, also the recursive lock's
public:
    using syncExp::syncExp;
};

class eventExp : public syncExp {
public:
    using syncExp::syncExp;
};

class syssrvExp : public utilExp {
public:
    using utilExp::utilExp;
};

class tlsExp : public syssrvExp { // thread-local slots
public:
    using syssrvExp::syssrvExp;
};

class regExp : public syssrvExp { // the registry and the settings tree
public:
    using syssrvExp::syssrvExp;
};

class tconvExp : public syssrvExp { // text conversion
public:
    using syssrvExp::syssrvExp;
};

class ostxtconvExp : public tconvExp { // the system code-page converter
public:
    using tconvExp::tconvExp;
};

class libiconvExp : public tconvExp {
public:
    using tconvExp::tconvExp;
};

class libicuExp : public tconvExp {
public:
    using tconvExp::tconvExp;
};

class threadExp : public syssrvExp {
public:
    using syssrvExp::syssrvExp;
};

class procExp : public syssrvExp { // processes
public:
    using syssrvExp::syssrvExp;
};

class dlllExp : public syssrvExp { // run-time library loading
public:
    using syssrvExp::syssrvExp;
};

class auxExp : public utilExp {
public:
    using utilExp::utilExp;
};

class lpkExp : public auxExp { // language packs
public:
    using auxExp::auxExp;
};

namespace Crypto {

class crvfileExp : public vfileExp { // block-stored volume files
public:
    using vfileExp::vfileExp;
};

class crvvolExp : public filebasedvvolExp { // the "CV" volume
public:
    crvvolExp(int32_t code, const wstringEx& message, int32_t causeCode = 0)
        : filebasedvvolExp(code, message, causeCode) {}
};

// The crypto wrappers' group, outside utilExp.
class cryptoExp : public dunmereExp {
public:
    using dunmereExp::dunmereExp;
};

class crhashExp : public cryptoExp {
public:
    using cryptoExp::cryptoExp;
};

class crsymmExp : public cryptoExp { // ciphers
public:
    using cryptoExp::cryptoExp;
};

class crcompExp : public cryptoExp { // compression
public:
    using cryptoExp::cryptoExp;
};

} // namespace Crypto

} // namespace Dunmere
