// What a file system is (fstatfs f_type, BTRFS_IOC_FS_INFO) and what it is
// kept on (sysfs, /proc/devices, mount_table.h), read once for each device;
// what cannot be read is a storage_gap.
#ifndef DIRSPLIT_POSIX_STORAGE_GRAPH_H_
#define DIRSPLIT_POSIX_STORAGE_GRAPH_H_

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "file_identity.h"
#include "posix/mount_table.h"
#include "posix/system_calls.h"

namespace posix {

// The kind, key and mirror evidence of the file whose status is `status`;
// what its file system is and what it stands on are left to read.
file_identity identify_file(const file_status& status);

// A name not made yet: `name` in the folder whose status is `folder`.
file_identity identify_name_not_made_yet(const file_status& folder,
                                         const std::string& name);

// Asks the file system of the file (or folder) held at `fd` again for
// what a mirror keeps of it (inode number, size, change time), so that
// two files are compared as they are at one moment, not as each was when
// first seen (the naming of a list the run made changes its change time).
// Returns 0, or the errno.
int read_mirror_evidence(int fd, file_identity& identity);

class storage_graph {
 public:
  // Fills in `identity.file_system` (and its id) for the file or folder
  // held at `fd`. Returns 0, or the errno of fstatfs.
  int read_file_system(int fd, file_identity& identity);

  // Fills in `identity.storage` for the file held at `fd` (the folder of a
  // name not made yet), its file system read first.
  void read_storage(int fd, file_identity& identity);

 private:
  struct file_system_facts {
    dev_t device = 0;
    long type = 0;  // f_type
    file_system_class kind = file_system_class::plain;
    std::array<std::uint8_t, 16> id{};
    int id_error = 0;  // a btrfs whose id cannot be read
  };

  const file_system_facts* facts_of(int fd, dev_t device, int& error);
  file_storage below_file_system(int fd, const file_system_facts& facts, int level);
  file_storage below_disk(dev_t disk, int level);
  // What the file a name the system gives stands on; where the name leads
  // nowhere, a gap or (`nowhere_is_a_gap` false) nothing.
  file_storage below_path(const std::string& path, int level, bool nowhere_is_a_gap);
  file_storage below_overlay_file(int fd);
  file_storage below_btrfs(const file_system_facts& facts, int level);
  file_storage below_unknown_disk(dev_t disk, int sysfs_error);
  // The driver of the block devices of `major` in /proc/devices, or empty.
  std::string driver_of(unsigned major);

  std::deque<file_system_facts> file_systems_;  // stable as it grows
  std::vector<std::pair<dev_t, file_storage>> below_file_systems_;
  std::vector<std::pair<dev_t, file_storage>> below_disks_;
  bool devices_read_ = false;
  std::string devices_;  // /proc/devices, or empty where it cannot be read
  mount_table mounts_;
};

}  // namespace posix

#endif  // DIRSPLIT_POSIX_STORAGE_GRAPH_H_
