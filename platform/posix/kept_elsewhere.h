// Which file systems the system keeps only as another program or machine shows them, for the
// POSIX implementations of the folder and file-system services.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace Dunmere::Platform {

// The file system of fd is kept by another program or machine (FUSE, network and cluster file
// systems): the system sees only the changes it makes itself there, and what it flushes of the
// file system as a whole need not reach that program's or server's disk. True also when the
// system cannot tell.
inline bool IsKeptElsewhere(int fd) {
    constexpr uint32_t kVboxSharedFolder = 0x786f4256;
    constexpr uint32_t kElsewhere[] = {
        FUSE_SUPER_MAGIC, NFS_SUPER_MAGIC,   SMB_SUPER_MAGIC,  CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
        V9FS_MAGIC,       CEPH_SUPER_MAGIC,  AFS_SUPER_MAGIC,  AFS_FS_MAGIC,     CODA_SUPER_MAGIC,
        NCP_SUPER_MAGIC,  OCFS2_SUPER_MAGIC, kVboxSharedFolder};
    struct statfs st;
    if (fstatfs(fd, &st) != 0) return true;
    const uint32_t type = uint32_t(st.f_type); // an int on some systems, a long on others
    return std::find(std::begin(kElsewhere), std::end(kElsewhere), type) != std::end(kElsewhere);
}

} // namespace Dunmere::Platform
