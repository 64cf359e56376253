// What a mount was made from: its source and its file system's options,
// asked of statmount (Linux 6.8) by the mount's unique id, else found in
// /proc/self/mountinfo, read once in a run, by the id it lists.
#ifndef DIRSPLIT_POSIX_MOUNT_TABLE_H_
#define DIRSPLIT_POSIX_MOUNT_TABLE_H_

#include <span>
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

// What a caller needs of a mount besides its root and point: an overlay's
// layers (its options) or what any other file system was made from.
enum class mount_detail { layers, source };

class mount_table {
 public:
  // The mount that the file held at `fd` was opened through, with what is
  // `needed` of it.
  mount_source source_of(int fd, mount_detail needed);

 private:
  bool listed_read_ = false;
  int listed_error_ = 0;
  std::string listed_;  // /proc/self/mountinfo
};

// Fills `found` from statmount's `answer` (its fixed part, then its
// strings). Returns false where the answer lacks what is `needed`.
bool read_statmount_answer(std::span<const unsigned char> answer, mount_detail needed,
                           mount_source& found);

// The layers an overlay's `options` name: lowerdir (split at its colons),
// lowerdir+, datadir+, upperdir and workdir, in that order.
std::vector<std::string> overlay_layers(const std::vector<std::string>& options);

// `field` with the octal escapes of the mount table (\040 for a space)
// undone.
std::string unescaped(std::string_view field);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_MOUNT_TABLE_H_
