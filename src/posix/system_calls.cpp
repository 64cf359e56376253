#include "posix/system_calls.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdio>

namespace posix {

namespace {

// The mount ids of statx (Linux 5.8; the unique one, 6.8), for headers that
// predate them.
constexpr unsigned kStatxMountId = 0x1000U;
constexpr unsigned kStatxUniqueMountId = 0x4000U;
constexpr int kStatxForceSync = 0x2000;  // AT_STATX_FORCE_SYNC

// What statx fills in, as the kernel lays it out (C libraries name the
// later fields differently, or not at all).
struct kernel_timestamp {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
  std::int32_t reserved;
};
struct kernel_statx {
  std::uint32_t mask;
  std::uint32_t block_size;
  std::uint64_t attributes;
  std::uint32_t links;
  std::uint32_t uid;
  std::uint32_t gid;
  std::uint16_t mode;
  std::uint16_t spare0;
  std::uint64_t inode;
  std::uint64_t size;
  std::uint64_t blocks;
  std::uint64_t attributes_mask;
  kernel_timestamp access_time;
  kernel_timestamp birth_time;
  kernel_timestamp change_time;
  kernel_timestamp modification_time;
  std::uint32_t represented_major;
  std::uint32_t represented_minor;
  std::uint32_t device_major;
  std::uint32_t device_minor;
  std::uint64_t mount_id;
  std::uint64_t rest[13];
};
static_assert(offsetof(kernel_statx, mount_id) == 144 && sizeof(kernel_statx) == 256);

// Whether a failed call means the call itself is refused (an older kernel,
// or a filter that answers it so) rather than an answer about the file.
bool call_refused(int error) { return error == ENOSYS || error == EPERM; }

// Asks statx itself, never the C library's stand-in for it.
long call_statx(int folder, const char* name, int flags, unsigned wanted, kernel_statx& x) {
  return ::syscall(SYS_statx, folder, name, flags, wanted, &x);
}

void fill_status(const kernel_statx& x, file_status& status) {
  status.mode = x.mode;
  status.owner = x.uid;
  status.device = makedev(x.device_major, x.device_minor);
  status.inode = static_cast<ino_t>(x.inode);
  status.represented = makedev(x.represented_major, x.represented_minor);
  status.size = x.size;
  status.change_seconds = x.change_time.seconds;
  status.change_nanoseconds = x.change_time.nanoseconds;
  // The unique id sits where the older one does.
  if ((x.mask & kStatxUniqueMountId) != 0 && x.mount_id != 0) {
    status.mount_id = x.mount_id;
    status.unique_mount_id = true;
  } else if ((x.mask & kStatxMountId) != 0) {
    status.mount_id = x.mount_id;
  }
}

void fill_status(const struct stat& s, file_status& status) {
  status.mode = s.st_mode;
  status.owner = s.st_uid;
  status.device = s.st_dev;
  status.inode = s.st_ino;
  status.represented = s.st_rdev;
  status.size = static_cast<std::uint64_t>(s.st_size);
  status.change_seconds = s.st_ctim.tv_sec;
  status.change_nanoseconds = s.st_ctim.tv_nsec;
}

// statx asking the file system itself (a FUSE file system answers again
// instead of from its cache of attributes); fstatat where statx is refused.
int status_with(int folder, const char* name, int flags, file_status& status) {
  kernel_statx x{};
  constexpr unsigned kWanted = STATX_BASIC_STATS | kStatxUniqueMountId;
  if (call_statx(folder, name, flags | kStatxForceSync, kWanted, x) == 0) {
    fill_status(x, status);
    return 0;
  }
  if (const int error = last_error(); !call_refused(error)) return error;
  struct stat s {};
  if (::fstatat(folder, name, &s, flags) != 0) return last_error();
  fill_status(s, status);
  return 0;
}

// The mount `fd` was opened through as /proc/self/fdinfo says it; 0 where
// it says nothing.
std::uint64_t mount_in_fdinfo(int fd) {
  char name[64];
  (void)std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
  std::string text;
  if (read_whole_file(AT_FDCWD, name, text) != 0) return 0;
  const std::size_t field = text.find("mnt_id:");
  if (field == std::string::npos) return 0;
  std::size_t at = field + 7;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t mount_id = 0;
  (void)std::from_chars(text.data() + at, text.data() + text.size(), mount_id);
  return mount_id;
}

}  // namespace

int last_error() { return errno != 0 ? errno : EIO; }

int status_of(int fd, file_status& status) {
  return status_with(fd, "", AT_EMPTY_PATH, status);
}

int status_at(int folder, const char* name, bool follow, file_status& status) {
  return status_with(folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, status);
}

std::uint64_t listed_mount_of(int fd) {
  // (An emulator may say it gave the id and give 0.)
  kernel_statx x{};
  if (call_statx(fd, "", AT_EMPTY_PATH, kStatxMountId, x) == 0 &&
      (x.mask & kStatxMountId) != 0 && x.mount_id != 0) {
    return x.mount_id;
  }
  return mount_in_fdinfo(fd);
}

file_descriptor open_at(int folder, const char* path, int flags, int& error, mode_t mode) {
  for (;;) {
    const int fd = ::openat(folder, path, flags, mode);
    if (fd >= 0) {
      error = 0;
      return file_descriptor(fd);
    }
    if (errno != EINTR) {
      error = last_error();
      return {};
    }
  }
}

file_descriptor open_folder_without_magic_links(int folder, const std::string& path,
                                                int& error) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      error = 0;
      return file_descriptor(static_cast<int>(fd));
    }
    if (errno == EINTR) continue;
    error = last_error();
    // E2BIG: a kernel that knows the call but not this form of it.
    if (call_refused(error) || error == E2BIG) error = ENOSYS;
    return {};
  }
}

int move_descriptor(file_descriptor& fd, int lowest) {
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return last_error();
  fd = file_descriptor(moved);
  return 0;
}

void descriptor_record::add(int fd) {
  if (fd < 0) return;
  const auto index = static_cast<std::size_t>(fd);
  if (index >= held_.size()) held_.resize(index + 1, false);
  held_[index] = true;
}

void descriptor_record::remove(int fd) {
  if (fd >= 0 && static_cast<std::size_t>(fd) < held_.size()) {
    held_[static_cast<std::size_t>(fd)] = false;
  }
}

bool descriptor_record::holds(int fd) const {
  return fd >= 0 && static_cast<std::size_t>(fd) < held_.size() &&
         held_[static_cast<std::size_t>(fd)];
}

long read_some(int fd, unsigned char* buffer, std::size_t capacity, int& error) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = last_error();
      return -1;
    }
  }
}

long write_some(int fd, const char* bytes, std::size_t size, int& error) {
  for (;;) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put >= 0) return put;
    if (errno != EINTR) {
      error = last_error();
      return -1;
    }
  }
}

int write_fully(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    int error = 0;
    const long put = write_some(fd, bytes, size, error);
    if (put < 0) return error;
    if (put == 0) return EIO;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

bool in_procfs(int fd) {
  constexpr long kProcSuperMagic = 0x9fa0;
  struct statfs status {};
  return ::fstatfs(fd, &status) == 0 && status.f_type == kProcSuperMagic;
}

int read_whole_file(int folder, const char* name, std::string& text) {
  int error = 0;
  const file_descriptor fd = open_at(folder, name, kReadFlags, error);
  if (!fd.is_open()) return error;
  text.clear();
  // Procfs and sysfs files give their whole text to a read of any size;
  // the room grows with what came, so a large mount table takes few reads.
  std::size_t room = 4096;
  for (;;) {
    const std::size_t filled = text.size();
    text.resize(filled + room);
    const long got = read_some(fd.get(), reinterpret_cast<unsigned char*>(text.data() + filled),
                               room, error);
    text.resize(filled + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return error;
    if (got == 0) return 0;
    if (static_cast<std::size_t>(got) == room) room *= 2;
  }
}

}  // namespace posix

int file_descriptor::close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // Not retried on EINTR: the descriptor is gone whatever close says.
  return ::close(fd) != 0 ? posix::last_error() : 0;
}
