// CReplaceFile: a new file written beside its target under a temporary name, which takes the
// target's place only once it is complete. Until the commit the old content stays whole, and a
// writer that fails (or is never committed) leaves no half-written file under either name.
//
// The temporary file is "<target>.tmp-<process id>-<serial>" in the target's own folder, so
// the final rename never crosses file systems. It is created new, never opened through an
// existing entry, so nothing planted under that name can redirect the writes. The rename
// replaces the target's entry itself: a target that is a symbolic link becomes the new file
// and the file it pointed to is left alone. Names resolve without regard to case
// (system/dir.h), so a target "StarCraft.exe" beside an existing "starcraft.exe" replaces
// that entry.
//
// A writer that is killed leaves its temporary file behind. RemoveLeftoversOf and
// RemoveLeftoversIn clear such files away before the next write there; they take only names of
// exactly that form, of the names the caller writes, whose process no longer runs: no living
// writer loses its file, and a file of that form that someone else made stays.
//
// Failures raise what the failing step raises: sysfileExp 4 (temporary file not created) and 6
// (not closed) of system/sysfile.h, dirExp 16 (rename failed) of system/dir.h.
#pragma once

#include "system/dir.h"
#include "system/sysfile.h"

#include "runtime/strings.h"

#include "platform/file.h"
#include "platform/fs.h"

#include <string>
#include <vector>

namespace Dunmere {

class CReplaceFile {
public:
    // Creates the temporary file beside target, open for writing at offset 0; the target's
    // folder must exist. An empty target names no file and fails as opening it does. sysfileExp
    // 4, naming the target (the temporary name means nothing to whoever asked for the file).
    explicit CReplaceFile(const wstringEx& target);
    // The same for name in folder, held open by its descriptor (platform/folder.h) and resolved
    // to resolved: each step, from the creation to the rename or the removal, goes through the
    // descriptor, so the file lands in that folder whatever has become of its path meanwhile.
    // target is the file's full path, which GetTarget and the failures tell.
    CReplaceFile(int folder, const IMPL::NATIVE_FOLDER& resolved, const wstringEx& name,
                 const wstringEx& target);
    // Unless committed: closes and removes the temporary file. Never raises.
    ~CReplaceFile() noexcept;
    CReplaceFile(const CReplaceFile&) = delete;
    CReplaceFile& operator=(const CReplaceFile&) = delete;

    // The new file: write, seek and flush it here; Commit closes it.
    CSysFile& GetFile() noexcept { return _file; }
    // Closes the new file, which stays beside the target for Flush and Commit: a writer of many
    // files need not hold a descriptor for each. sysfileExp 6.
    void Close();
    // Commits the new file's data to the disk, opening it again once closed. sysfileExp 4, 15.
    void Flush();
    const wstringEx& GetTarget() const noexcept { return _target; }
    const wstringEx& GetTemporaryPath() const noexcept { return _temporary; }

    // Gives the new file the permission bits of the file it replaces (old), and its owner and
    // group where the process may give them away (only a privileged one may); false, with the
    // last error set, when that fails. Before the data, so that it is never readable under
    // wider permissions.
    bool TakeAccessOf(const Platform::PATH_INFO& old);

    // Closes the file and renames it to the target: over an existing entry when replace, else
    // only when no entry of the target's name exists, however it came there meanwhile. After a
    // failure the target is as it was and the temporary file goes with this object. The
    // failure names the target's entry as the disk spells it (the one in the way: it may be
    // of another case than asked). sysfileExp 6, dirExp 16.
    void Commit(bool replace);

    // A name beside path that no other writer uses, in this process or another:
    // path + ".tmp-<process id>-<serial>".
    static wstringEx TemporaryNameFor(const wstringEx& path);

    // Removes the temporary files of target's earlier writers: the regular files
    // "<target>.tmp-<process id>-<serial>" of its folder whose process has ended. Those of this
    // process and of any running process of that id stay. Never raises: what cannot be listed
    // or removed stays for the next time.
    static void RemoveLeftoversOf(const wstringEx& target) noexcept;
    // The same in folder for each of names: "<name>.tmp-<process id>-<serial>", the name
    // matched without regard to case, as the names of the folder resolve.
    static void RemoveLeftoversIn(const wstringEx& folder,
                                  const std::vector<wstringEx>& names) noexcept;
    // The same in the folder held open by folder (platform/folder.h), listed through it.
    static void RemoveLeftoversIn(int folder, const std::vector<wstringEx>& names) noexcept;

private:
    void _Create(const wstringEx& full);
    // What the calls through _held take for the entry native of the folder.
    std::string _Entry(const std::string& native) const;

    wstringEx _target;
    int _held = Platform::kCurrentFolder; // the folder the steps go through
    IMPL::NATIVE_FOLDER _folder; // the target's folder, resolved when the file was created
    wstringEx _name;             // the target's name in it, as spelled
    wstringEx _temporary;
    std::string _temporaryEntry; // the temporary file as the calls take it, once created
    CSysFile _file;
    bool _committed = false;
};

} // namespace Dunmere
