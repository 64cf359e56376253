// What a mount was made from: its source and its file system's options,
// asked of statmount (Linux 6.8) by the mount's unique id, else found in
// /proc/self/mountinfo, read once in a run, by the id it lists.
#ifndef DIRSPLIT_POSIX_MOUNT_TABLE_H_
#define DIRSPLIT_POSIX_MOUNT_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

namespace posix {

struct mount_source {
  int saved_errno = 0;  // the mount cannot be found: `unreadable` says where
  std::string unreadable;
  std::string source;   // as the mount names it ("/dev/sda1", "server:/x")
  std::vector<std::string> options;  // its file system's options, each unescaped
  std::string root;         // the folder of its file system it shows
  std::string mount_point;  // where the run sees it
};

class mount_table {
 public:
  // The mount that the file held at `fd` was opened through.
  mount_source source_of(int fd);

 private:
  bool listed_read_ = false;
  int listed_error_ = 0;
  std::string listed_;  // /proc/self/mountinfo
};

// The layers an overlay's `options` name: lowerdir (split at its colons),
// lowerdir+, datadir+, upperdir and workdir, in that order.
std::vector<std::string> overlay_layers(const std::vector<std::string>& options);

// `field` with the octal escapes of the mount table (\040 for a space)
// undone.
std::string unescaped(std::string_view field);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_MOUNT_TABLE_H_
