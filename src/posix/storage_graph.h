// What a file is on POSIX systems, and the storage it stands on, as the
// system reports it:
// - a regular file or a folder is known by its device and inode, and
//   stands on the disk of its file system when that is a block device;
// - a disk (block device) is known by the device it is (st_rdev), and
//   stands on what sysfs says it is made of (/sys/dev/block/MAJOR:MINOR):
//   a partition on its disk, a device-mapper or md device on the devices
//   in its slaves/, and a loop device on the file it shows (asked of the
//   device itself), which stands on its own file system in turn;
// - a file system whose device is not a block device stands on nothing
//   when /proc/self/mountinfo says it lives in memory (tmpfs and the
//   like), and otherwise on storage the system does not name (FUSE, an
//   overlay, btrfs, a network file system), which any disk may hold.
// Where sysfs cannot say what a disk is made of, the file cannot be
// identified and the caller refuses.
#ifndef DIRSPLIT_POSIX_STORAGE_GRAPH_H_
#define DIRSPLIT_POSIX_STORAGE_GRAPH_H_

#include <string>

#include "file_system.h"
#include "posix/system_calls.h"

namespace posix {

// Identifies the file whose status is `status`, with its storage left
// unread (file_identity::storage_read) where it holds data.
file_identity identify_file(const file_status& status);

// Identifies a name not made yet: `name` in the folder whose status is
// `folder`.
file_identity identify_name_not_made_yet(const file_status& folder,
                                         const std::string& name);

// Reads what `identity` stands on, when it was left unread. Returns 0, or
// the errno of why it cannot be read (ENXIO: the system does not describe
// a disk).
int read_storage(file_identity& identity);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_STORAGE_GRAPH_H_
