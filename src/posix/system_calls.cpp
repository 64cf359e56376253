#include "posix/system_calls.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

namespace posix {

namespace {

// The descriptors this run opened and has not closed, by number.
std::vector<bool>& own_descriptors() {
  static std::vector<bool> owned;
  return owned;
}

#ifdef STATX_BASIC_STATS
void fill_status(const struct statx& x, file_status& status) {
  status.mode = x.stx_mode;
  status.owner = x.stx_uid;
  status.device = makedev(x.stx_dev_major, x.stx_dev_minor);
  status.inode = static_cast<ino_t>(x.stx_ino);
  status.represented = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  status.size = x.stx_size;
  status.change_seconds = x.stx_ctime.tv_sec;
  status.change_nanoseconds = x.stx_ctime.tv_nsec;
#ifdef STATX_MNT_ID
  if ((x.stx_mask & STATX_MNT_ID) != 0) status.mount_id = x.stx_mnt_id;
#endif
}
#endif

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

// statx where the system has it, asking the file system itself
// (AT_STATX_FORCE_SYNC: a FUSE file system answers again instead of from
// its cache of attributes); fstatat elsewhere.
int status_with(int folder, const char* name, int flags, file_status& status) {
#ifdef STATX_BASIC_STATS
  struct statx x {};
#ifdef STATX_MNT_ID
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_MNT_ID;
#else
  constexpr unsigned kWanted = STATX_BASIC_STATS;
#endif
  if (::statx(folder, name, flags | AT_STATX_FORCE_SYNC, kWanted, &x) == 0) {
    fill_status(x, status);
    return 0;
  }
  if (errno != ENOSYS) return last_error();
#endif
  struct stat s {};
  if (::fstatat(folder, name, &s, flags) != 0) return last_error();
  fill_status(s, status);
  return 0;
}

}  // namespace

void forget_own_descriptor(int fd) {
  std::vector<bool>& owned = own_descriptors();
  if (fd >= 0 && static_cast<std::size_t>(fd) < owned.size()) {
    owned[static_cast<std::size_t>(fd)] = false;
  }
}

int last_error() { return errno != 0 ? errno : EIO; }

uid_t run_user() {
  static const uid_t user = ::geteuid();
  return user;
}

// The mount `fd` was opened through, as /proc/self/fdinfo says it (for a
// system whose statx does not: before Linux 5.8, and under some
// emulators); 0 where it says nothing.
std::uint64_t mount_of_descriptor(int fd) {
  char name[64];
  (void)std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
  std::string text;
  if (read_small_file(AT_FDCWD, name, text) != 0) return 0;
  const std::size_t field = text.find("mnt_id:");
  if (field == std::string::npos) return 0;
  std::size_t at = field + 7;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t mount_id = 0;
  (void)std::from_chars(text.data() + at, text.data() + text.size(), mount_id);
  return mount_id;
}

int status_of(int fd, file_status& status) {
  const int error = status_with(fd, "", AT_EMPTY_PATH, status);
  if (error == 0 && status.mount_id == 0) status.mount_id = mount_of_descriptor(fd);
  return error;
}

int status_at(int folder, const char* name, bool follow, file_status& status) {
  return status_with(folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, status);
}

void record_own_descriptor(int fd) {
  if (fd < 0) return;
  std::vector<bool>& owned = own_descriptors();
  const auto index = static_cast<std::size_t>(fd);
  if (index >= owned.size()) owned.resize(index + 1, false);
  owned[index] = true;
}

bool run_holds(int fd) {
  const std::vector<bool>& owned = own_descriptors();
  return fd >= 0 && static_cast<std::size_t>(fd) < owned.size() &&
         owned[static_cast<std::size_t>(fd)];
}

file_descriptor open_at(int folder, const char* path, int flags, int& error,
                        mode_t mode) {
  for (;;) {
    const int fd = ::openat(folder, path, flags, mode);
    if (fd >= 0) {
      record_own_descriptor(fd);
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
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_MAGICLINKS)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      record_own_descriptor(static_cast<int>(fd));
      error = 0;
      return file_descriptor(static_cast<int>(fd));
    }
    if (errno != EINTR) {
      error = last_error();
      return {};
    }
  }
#else
  (void)folder;
  (void)path;
  error = ENOSYS;
  return {};
#endif
}

int move_descriptor(file_descriptor& fd, int lowest) {
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return last_error();
  record_own_descriptor(moved);
  fd = file_descriptor(moved);
  return 0;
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

int read_small_file(int folder, const char* name, std::string& text) {
  int error = 0;
  const file_descriptor fd = open_at(folder, name, kReadFlags, error);
  if (!fd.is_open()) return error;
  text.clear();
  unsigned char block[4096];
  for (;;) {
    const long got = read_some(fd.get(), block, sizeof block, error);
    if (got < 0) return error;
    if (got == 0) return 0;
    text.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
  }
}

}  // namespace posix

int file_descriptor::close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  posix::forget_own_descriptor(fd);
  // Not retried on EINTR: the descriptor is gone whatever close says.
  return ::close(fd) != 0 ? posix::last_error() : 0;
}
