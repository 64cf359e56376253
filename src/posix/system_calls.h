// The ground floor of the POSIX half: the system calls it makes, retried
// where a signal interrupts them, each returning what it opened as an
// owner or its failure as an errno; and the record of the descriptors this
// run opened itself, which no name given to the run may stand for.
#ifndef DIRSPLIT_POSIX_SYSTEM_CALLS_H_
#define DIRSPLIT_POSIX_SYSTEM_CALLS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_descriptor.h"

namespace posix {

inline constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
inline constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
// A folder or a link is held only to act through it, which needs no read
// access.
#ifdef O_PATH
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kLinkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kLinkFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
#endif
inline constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

// Returns errno, or EIO where a failing call left none.
int last_error();

// The user the run acts as (its effective user id), asked once.
uid_t run_user();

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
  // The mount it was seen through, as /proc/self/mountinfo numbers it; 0
  // where the system does not say.
  std::uint64_t mount_id = 0;
};

// The status of the open file `fd`. Returns 0, or the errno.
int status_of(int fd, file_status& status);

// The status of `name` in `folder` (AT_FDCWD for the current folder),
// following a final symbolic link only when `follow`. Returns 0, or the
// errno.
int status_at(int folder, const char* name, bool follow, file_status& status);

// Opens `path` relative to `folder`, as openat does. The descriptor is
// recorded as the run's own (see run_holds) until it is closed. Returns
// the owner, open, or closed with `error` set.
file_descriptor open_at(int folder, const char* path, int flags, int& error,
                        mode_t mode = 0);

// Opens the folder `path` relative to `folder` without following any link
// in /proc that leads to an open descriptor or a process's file ("magic"
// links, which lead to what a descriptor holds rather than to a name).
// Returns the owner, or closed with `error` set: ELOOP when such a link,
// or too many links, stood in the way; ENOSYS when the system cannot
// refuse such links.
file_descriptor open_folder_without_magic_links(int folder, const std::string& path,
                                                int& error);

// Moves `fd` to the lowest free descriptor at or above `lowest`, closing
// the old one. Returns 0, or the errno (`fd` is left as it was).
int move_descriptor(file_descriptor& fd, int lowest);

// Whether `fd` is a descriptor this run opened itself and has not closed:
// a name such as /proc/self/fd/N means what it meant when the run began,
// and N was not open then.
bool run_holds(int fd);

// Records that the run opened `fd`, or that it closed it.
void record_own_descriptor(int fd);
void forget_own_descriptor(int fd);

// One read of at most `capacity` bytes. Returns the number of bytes
// read (0 at the end), or -1 with `error` set.
long read_some(int fd, unsigned char* buffer, std::size_t capacity, int& error);

// One write of at most `size` bytes. Returns the number of bytes written,
// or -1 with `error` set.
long write_some(int fd, const char* bytes, std::size_t size, int& error);

// Hands all `size` bytes to `fd`. Returns 0, or the errno of the failure.
int write_fully(int fd, const char* bytes, std::size_t size);

// Reads the whole of the small file `name` in `folder` (a sysfs or procfs
// entry). Returns 0 with `text` set, or the errno.
int read_small_file(int folder, const char* name, std::string& text);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_SYSTEM_CALLS_H_
