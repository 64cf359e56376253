// The file seam on POSIX systems: paths go to the system as they are, files
// are file descriptors, and a file is known by its device and inode numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "file_io.h"
#include "file_io_system.h"

namespace {

namespace fs = std::filesystem;

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
// As many links as the system itself follows in one path.
constexpr int kMaxLinkHops = 40;
// A pipe buffer of this size lets a writer run ahead of the scan.
constexpr int kPipeBufferSize = 1 << 20;

int saved_errno() { return errno != 0 ? errno : EIO; }

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

file_identity identity_of_stat(const struct stat& status) {
  file_identity identity;
  identity.exists = true;
  identity.holds_data = !S_ISCHR(status.st_mode) &&
                        !S_ISFIFO(status.st_mode) &&
                        !S_ISSOCK(status.st_mode);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

// Follows symbolic links from `path` (absolute) for as long as they lead
// somewhere that does not exist yet, and returns the name at the end: the
// file that opening `path` for writing would create.
fs::path end_of_dangling_links(fs::path path) {
  std::error_code error;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The absolute, normalized form of a path that names no file yet: symbolic
// links in the existing part are resolved, "." and ".." removed.
std::string normalized_absolute(const std::string& path) {
  if (path.empty()) return {};
  std::error_code error;
  // weakly_canonical leaves a relative path relative when none of it
  // exists yet, so make it absolute first.
  fs::path normal = fs::absolute(fs::path(path), error);
  if (error) normal = fs::path(path);
  normal = end_of_dangling_links(normal);
  const fs::path resolved = fs::weakly_canonical(normal, error);
  return (error ? normal.lexically_normal() : resolved).string();
}

}  // namespace

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    if (::open("/dev/null", O_RDWR | O_NOCTTY) != fd) return false;
  }
  // EPIPE and EFBIG are reported like any other write failure.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::string display_path(const std::string& path) { return path; }

opened_file open_listing(const std::string& path) {
  const int fd = open_retrying(path, kReadFlags);
  if (fd < 0) return {-1, saved_errno(), false};
#ifdef F_SETPIPE_SZ
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBufferSize);
  }
#endif
  return {fd, 0, false};
}

long read_once(int fd, unsigned char* buffer, std::size_t capacity) {
  return ::read(fd, buffer, capacity);
}

void close_listing(int fd) { (void)::close(fd); }

int open_for_writing(const std::string& path, write_open how, int& error) {
  int flags = kWriteFlags;
  if (how == write_open::create_new) flags |= O_CREAT | O_EXCL;
  if (how == write_open::create_or_open) flags |= O_CREAT;
  const int fd = open_retrying(path, flags, kNewFileMode);
  error = fd >= 0 ? 0 : saved_errno();
  return fd;
}

int truncate_list(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return saved_errno();
  if (!S_ISREG(status.st_mode)) return 0;
  while (ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return saved_errno();
  }
  return 0;
}

void discard_list(const std::string& path, const opened_file& list) {
  const file_identity opened = identify_open_file(list.fd);
  (void)::close(list.fd);
  if (!list.created || !opened.exists) return;
  // The file made may lie at the end of symbolic links.
  std::error_code error;
  const fs::path made = fs::canonical(fs::path(path), error);
  if (error) return;
  struct stat status {};
  if (stat(made.c_str(), &status) != 0) return;
  const file_identity named = identity_of_stat(status);
  if (named.device == opened.device && named.file == opened.file) {
    (void)::unlink(made.c_str());
  }
}

long write_once(int fd, const char* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}

int close_descriptor(int fd) { return ::close(fd) == 0 ? 0 : saved_errno(); }

file_identity identify_path(const std::string& path) {
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    return identity_of_stat(status);
  }
  file_identity identity;
  identity.normalized_path = normalized_absolute(path);
  return identity;
}

file_identity identify_open_file(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {};
  return identity_of_stat(status);
}

bool same_path_text(const std::string& a, const std::string& b) {
  return a == b;
}
