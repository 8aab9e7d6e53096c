// What the player is told when a switch cannot write the game folder: the folder or file and
// the system's reason, read from the library's failure, and the box's text in the current
// language pack, which names the path and says why in the player's words.
#pragma once

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include <cstdint>

namespace Dunmere {

// A folder or a file that could not be written, and why.
struct WRITE_FAILURE {
    wstringEx path;
    uint32_t error = 0; // the system's error number; 0 when the failure reported none
    // A switch whose files would not fit: the bytes it needs and those its disk has (error is
    // then ENOSPC); 0 for any other failure.
    uint64_t needed = 0;
    uint64_t room = 0;
    // A switch whose files and folders would take more file entries than its disk has left:
    // the entries it needs and those left (error is then ENOSPC); 0 for any other failure.
    uint64_t neededEntries = 0;
    uint64_t roomEntries = 0;
    bool operator==(const WRITE_FAILURE&) const = default;
};

// The path a failure of the writing names (the switch's "file" or "folder" detail, else the
// source of a move that failed, else fallback) and the innermost system error it reports.
WRITE_FAILURE ReadWriteFailure(const dunmereExp& failure, const wstringEx& fallback);

// The language key of the reason for a system error: "why.readonly", "why.denied",
// "why.locked", "why.full", "why.other" or, for 0, "why.unknown". A failure that tells the room
// it needed has "why.noroom", one that tells the file entries it needed "why.noentries".
stringEx WriteFailureReasonKey(uint32_t error);

// The message of the box of key ("msg.nowrite", "msg.writefailed"): the pack's description
// with the path and the reason in its two "%s"; a translation that holds other directives
// gets the caption, the path and the reason, a paragraph each. "why.other" is followed by the
// system's text of the error and its number; "why.noroom" gets the room needed and the room
// there is in its two "%s" (the sizes alone when it holds other directives), "why.noentries"
// the entries needed and those left, the same way.
wstringEx WriteFailureText(const stringEx& key, const WRITE_FAILURE& failure);

// The parts of such a message, for the boxes of other failures: the box of key with the path
// and the reason, and the reason "why.other" with the system's text of error and its number.
wstringEx FailureBoxText(const stringEx& key, const wstringEx& path, const wstringEx& reason);
wstringEx SystemReasonText(uint32_t error);

} // namespace Dunmere
