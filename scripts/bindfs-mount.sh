#!/usr/bin/env bash
# Shows a folder again through a FUSE mount (bindfs), as a game folder on a Windows partition
# (ntfs-3g) is reached, for the tests of what such file systems refuse or never report; and
# takes the mount down again.
#   bindfs-mount.sh mount <folder> <mount point>   both made when missing; exit 77, saying
#                                                  why, where it cannot mount
#   bindfs-mount.sh unmount <mount point>          waits for the mount's last user first
# Only root mounts here: others are told so and skip.
set -uo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}

case ${1-} in
mount)
    (($# == 3)) || { echo "usage: $0 mount <folder> <mount point>" >&2; exit 2; }
    [[ $(id -u) -eq 0 ]] || skip "a FUSE mount (bindfs) needs root"
    command -v bindfs >/dev/null || skip "bindfs is not installed"
    [[ -c /dev/fuse ]] || skip "/dev/fuse is missing"
    mkdir -p "$2" "$3" || exit 1
    bindfs "$2" "$3" 2>&1 || skip "bindfs could not mount $2 on $3"
    # bindfs returns once the mount is made; a slow machine is given time all the same.
    for ((i = 0; i < 100; i++)); do
        mountpoint -q "$3" && exit 0
        sleep 0.1
    done
    echo "bindfs returned but $3 is no mount point"
    exit 1
    ;;
unmount)
    (($# == 2)) || { echo "usage: $0 unmount <mount point>" >&2; exit 2; }
    mountpoint -q "$2" || exit 0
    for ((i = 0; i < 100; i++)); do
        fusermount -u -q "$2" 2>/dev/null && exit 0
        sleep 0.1 # busy: a file still open there
    done
    fusermount -u -z "$2" # detached, gone once its last user is
    ;;
*)
    echo "usage: $0 mount <folder> <mount point> | unmount <mount point>" >&2
    exit 2
    ;;
esac
