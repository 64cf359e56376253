// The ground floor of the POSIX half (Linux): the system calls it makes,
// retried where a signal interrupts them, each returning what it opened as
// an owner or its failure as an errno; a call that a filter or an older
// kernel refuses (ENOSYS, EPERM) falls back to the older call that answers.
#ifndef DIRSPLIT_POSIX_SYSTEM_CALLS_H_
#define DIRSPLIT_POSIX_SYSTEM_CALLS_H_

#ifndef __linux__
#error "the POSIX half is written for Linux and its C library"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_descriptor.h"

namespace posix {

inline constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
inline constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
// A folder or a link is held only to act through it, which needs no read
// access.
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kLinkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
inline constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

// Returns errno, or EIO where a failing call left none.
int last_error();

// What a file is, as the file system itself says it at the moment it is
// asked (a FUSE file system is asked again, not answered from a cache).
struct file_status {
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t device = 0;  // of the file system holding it
  ino_t inode = 0;
  dev_t represented = 0;  // the device a device node stands for
  std::uint64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  // The mount it was seen through, 0 where the system does not say; with
  // `unique_mount_id`, the id statmount takes (Linux 6.8), else the one
  // /proc/self/mountinfo numbers it by.
  std::uint64_t mount_id = 0;
  bool unique_mount_id = false;
};

// The status of the open file `fd` (statx, by the system call itself:
// glibc's stand-in refuses AT_STATX_FORCE_SYNC; fstatat where the call is
// refused). Returns 0, or the errno.
int status_of(int fd, file_status& status);

// The status of `name` in `folder` (AT_FDCWD for the current folder),
// following a final symbolic link only when `follow`. Returns 0, or the
// errno.
int status_at(int folder, const char* name, bool follow, file_status& status);

// The mount `fd` was opened through as /proc/self/mountinfo numbers it,
// asked of statx (STATX_MNT_ID) or else of /proc/self/fdinfo; 0 where
// neither says.
std::uint64_t listed_mount_of(int fd);

// Opens `path` relative to `folder`, as openat does. Returns the owner,
// open, or closed with `error` set.
file_descriptor open_at(int folder, const char* path, int flags, int& error,
                        mode_t mode = 0);

// Opens the folder `path` relative to `folder` without following any link
// in /proc that leads to an open descriptor or a process's file (openat2
// with RESOLVE_NO_MAGICLINKS). Returns the owner, or closed with `error`
// set: ELOOP when such a link, or too many links, stood in the way;
// ENOSYS when the system has no such call or refuses it.
file_descriptor open_folder_without_magic_links(int folder, const std::string& path,
                                                int& error);

// Moves `fd` to the lowest free descriptor at or above `lowest`, closing
// the old one. Returns 0, or the errno (`fd` is left as it was).
int move_descriptor(file_descriptor& fd, int lowest);

// The descriptors this run opened itself and holds for longer than a call
// (the listing, the lists, the folders they lie in, the null device on a
// closed standard descriptor): a name such as /proc/self/fd/N means what
// it meant when the run began, and N was not open then.
class descriptor_record {
 public:
  void add(int fd);
  void remove(int fd);
  [[nodiscard]] bool holds(int fd) const;

 private:
  std::vector<bool> held_;
};

// A descriptor the run holds for as long as its owner lives: recorded, so
// that no name given to the run can stand for it.
class recorded_descriptor {
 public:
  recorded_descriptor(descriptor_record& record, file_descriptor fd)
      : record_(&record), fd_(std::move(fd)) {
    record_->add(fd_.get());
  }
  recorded_descriptor(const recorded_descriptor&) = delete;
  recorded_descriptor& operator=(const recorded_descriptor&) = delete;
  ~recorded_descriptor() { (void)close(); }

  [[nodiscard]] int get() const { return fd_.get(); }
  [[nodiscard]] bool is_open() const { return fd_.is_open(); }
  // Holds `fd` instead, closing what it held.
  void reset(file_descriptor fd) {
    (void)close();
    fd_ = std::move(fd);
    record_->add(fd_.get());
  }
  int close() {
    record_->remove(fd_.get());
    return fd_.close();
  }
  // Hands the descriptor over to a new owner, who records it.
  file_descriptor release() {
    record_->remove(fd_.get());
    return std::move(fd_);
  }

 private:
  descriptor_record* record_;
  file_descriptor fd_;
};

// One read of at most `capacity` bytes. Returns the number of bytes
// read (0 at the end), or -1 with `error` set.
long read_some(int fd, unsigned char* buffer, std::size_t capacity, int& error);

// One write of at most `size` bytes. Returns the number of bytes written,
// or -1 with `error` set.
long write_some(int fd, const char* bytes, std::size_t size, int& error);

// Hands all `size` bytes to `fd`. Returns 0, or the errno of the failure.
int write_fully(int fd, const char* bytes, std::size_t size);

// Reads the whole of the file `name` in `folder` (a sysfs or procfs
// entry), in as few reads as its size allows. Returns 0 with `text` set,
// or the errno.
int read_whole_file(int folder, const char* name, std::string& text);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_SYSTEM_CALLS_H_
