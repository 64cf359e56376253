// The file seam on POSIX systems: paths go to the system as they are, files
// are file descriptors, and a file is known by its device and inode numbers
// (a loop device also by those of the file it shows).
//
// A list the run makes is made with an exclusive create through a
// descriptor of the folder it lands in, and removed again, if it must be,
// through that same descriptor: a name looked up earlier may lead
// elsewhere by then.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "file_io.h"
#include "file_io_system.h"

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/sysmacros.h>
#endif

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
// A folder is held only to act inside it, which needs no read access.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
// As many links as the system itself follows in one path.
constexpr int kMaxLinkHops = 40;
// How often a name that another process keeps changing is looked at again
// before the open gives up.
constexpr int kMaxOpenAttempts = 40;
// A pipe buffer of this size lets a writer run ahead of the scan.
constexpr int kPipeBufferSize = 1 << 20;

int open_retrying(int folder, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(folder, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode) || S_ISBLK(mode)) return file_kind::other_data;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return file_kind::pipe;
  return file_kind::no_data;
}

file_key key_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino), 0, 0};
}

file_identity identity_of(const struct stat& status) {
  file_identity identity;
  identity.kind = kind_of(status.st_mode);
  identity.key = key_of(status);
  return identity;
}

// Adds the file a loop device shows to its identity. Returns 0, or the
// errno of a failure to ask the device.
int add_loop_backing(int fd, const struct stat& status,
                     file_identity& identity) {
#if defined(__linux__) && defined(LOOP_GET_STATUS64)
  if (!S_ISBLK(status.st_mode) || major(status.st_rdev) != LOOP_MAJOR) {
    return 0;
  }
  loop_info64 info{};
  if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) {
    // ENXIO: a loop device that shows no file.
    return errno == ENXIO ? 0 : saved_errno();
  }
  identity.has_backing = true;
  identity.backing = {info.lo_device, info.lo_inode, 0, 0};
#else
  (void)fd;
  (void)status;
  (void)identity;
#endif
  return 0;
}

// Where opening a name for writing makes the file: a descriptor of the
// folder and the name in it.
struct creation_point {
  int folder = -1;
  std::string name;
};

// Finds where opening `path` for writing would make a file, following a
// final symbolic link (and the links it leads to) as the system would,
// each relative to the folder it lies in; folders on the way are resolved
// by the system itself. Returns 0 with `point` set (its folder is then the
// caller's to close), or the errno of the failure: ENOENT or ENOTDIR when a
// folder on the way is missing, EISDIR when the name ends in a folder.
int find_creation_point(const std::string& path, creation_point& point) {
  int folder = AT_FDCWD;
  std::string name = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const std::size_t slash = name.find_last_of('/');
    const std::string folder_part = slash == std::string::npos ? "."
                                    : slash == 0 ? "/"
                                                 : name.substr(0, slash);
    const std::string last =
        slash == std::string::npos ? name : name.substr(slash + 1);
    const int next = open_retrying(folder, folder_part.c_str(), kFolderFlags);
    const int open_error = next < 0 ? saved_errno() : 0;
    if (folder != AT_FDCWD) (void)::close(folder);
    if (next < 0) return open_error;
    folder = next;
    if (last.empty() || last == "." || last == "..") {
      (void)::close(folder);
      return EISDIR;
    }
    char target[PATH_MAX];
    const ssize_t length =
        ::readlinkat(folder, last.c_str(), target, sizeof target);
    if (length < 0) {
      // EINVAL: not a link. Either way the file would be made here; an
      // exclusive create tells whether one appeared meanwhile.
      if (errno == EINVAL || errno == ENOENT) {
        point = {folder, last};
        return 0;
      }
      const int error = saved_errno();
      (void)::close(folder);
      return error;
    }
    if (static_cast<std::size_t>(length) == sizeof target) {
      (void)::close(folder);
      return ENAMETOOLONG;
    }
    // A relative target lies in the link's folder, `folder`.
    name.assign(target, static_cast<std::size_t>(length));
  }
  if (folder != AT_FDCWD) (void)::close(folder);
  return ELOOP;
}

}  // namespace

const char* const kNullDevice = "/dev/null";

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_process() {
  // EPIPE and EFBIG are reported like any other write failure: blocked,
  // the signals a write raises end nothing (and die with the process).
  sigset_t write_signals;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  (void)sigprocmask(SIG_BLOCK, &write_signals, nullptr);
}

int fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    if (::open(kNullDevice, O_RDWR | O_NOCTTY) < 0) return saved_errno();
  }
  return 0;
}

void write_standard_error(std::string_view text) {
  (void)write_fully(2, text.data(), text.size());
}

std::string display_path(const std::string& path) { return path; }

identity_result identify_open_file(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {{}, saved_errno()};
  identity_result result{identity_of(status), 0};
  result.saved_errno = add_loop_backing(fd, status, result.identity);
  return result;
}

identity_result identify_output_name(const std::string& path) {
  identity_result result;
  if (path.empty()) return result;  // unreachable: no file has that name
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    result.identity = identity_of(status);
    return result;
  }
  if (errno != ENOENT && errno != ENOTDIR) return {{}, saved_errno()};
  creation_point point;
  const int error = find_creation_point(path, point);
  if (error == ENOENT || error == ENOTDIR || error == EISDIR) return result;
  if (error != 0) return {{}, error};
  if (fstat(point.folder, &status) != 0) {
    result.saved_errno = saved_errno();
  } else {
    result.identity.kind = file_kind::absent;
    result.identity.key = key_of(status);
    result.identity.absent_name = point.name;
  }
  (void)::close(point.folder);
  return result;
}

file_identity listing_as_named(const std::string& /*path*/,
                               const file_identity& opened) {
  return opened;
}

bool same_absent_name(const std::string& a, const std::string& b) {
  return a == b;
}

input_file open_input(const std::string& path) {
  const int fd = open_retrying(AT_FDCWD, path.c_str(), kReadFlags);
  if (fd < 0) return {-1, saved_errno()};
  return {fd, 0};
}

void widen_input_pipe(int fd) {
#ifdef F_SETPIPE_SZ
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeBufferSize);
#else
  (void)fd;
#endif
}

long read_once(int fd, unsigned char* buffer, std::size_t capacity) {
  return ::read(fd, buffer, capacity);
}

void close_input(int fd) { (void)::close(fd); }

output_file open_output(const std::string& path) {
  output_file output;
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    // A file that is there is opened as it is, whatever leads to it.
    output.fd = open_retrying(AT_FDCWD, path.c_str(), kWriteFlags);
    if (output.fd >= 0) return output;
    output.saved_errno = saved_errno();
    if (output.saved_errno != ENOENT) return output;
    // None is: make one where the name leads, and only there.
    creation_point point;
    output.saved_errno = find_creation_point(path, point);
    if (output.saved_errno != 0) return output;
    output.fd =
        open_retrying(point.folder, point.name.c_str(),
                      kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
    if (output.fd >= 0) {
      output.saved_errno = 0;
      output.made = true;
      output.made_in_folder = point.folder;
      output.made_as = point.name;
      return output;
    }
    output.saved_errno = saved_errno();
    (void)::close(point.folder);
    // EEXIST: something took the name meanwhile; look at it again.
    if (output.saved_errno != EEXIST) return output;
  }
  return output;
}

int empty_output(const output_file& output, file_kind kind) {
  if (kind != file_kind::regular) return 0;
  while (ftruncate(output.fd, 0) != 0) {
    if (errno != EINTR) return saved_errno();
  }
  return 0;
}

void discard_output(output_file& output) {
  if (output.made) {
    // Removed only while the name it was made as, in the folder it was
    // made in, still is this file.
    struct stat opened {};
    struct stat named {};
    if (fstat(output.fd, &opened) == 0 &&
        fstatat(output.made_in_folder, output.made_as.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      (void)::unlinkat(output.made_in_folder, output.made_as.c_str(), 0);
    }
  }
  (void)close_kept_output(output);
}

long write_once(int fd, const char* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}

int close_kept_output(output_file& output) {
  if (output.made_in_folder >= 0) (void)::close(output.made_in_folder);
  output.made_in_folder = -1;
  const int error = output.fd >= 0 && ::close(output.fd) != 0 ? saved_errno() : 0;
  output.fd = -1;
  return error;
}
