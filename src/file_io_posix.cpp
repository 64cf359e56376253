// The file seam on POSIX systems: paths go to the system as they are, files
// are file descriptors, and a file is known by its device and inode numbers
// (a block device by the device it is; a loop device also by the files it
// shows).
//
// How a list is opened. The folder a list lands in is found first, with
// the final symbolic links followed one at a time through what the run
// holds (the system resolves the folders on the way), and the kernel's
// rules for links and for sticky folders applied as its own opens apply
// them. An existing file is opened there without following anything
// further; where none is, the list is made there as a file without a
// name, which gets its name only once every check has passed: a refused
// run has nothing to remove. Only where the file system cannot make such
// files is the list made under its name at once, and removed again through
// the folder it was made in if the run is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "file_io.h"

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
// A folder is held only to act inside it, which needs no read access.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kLinkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
// As many links as the system itself follows in one path.
constexpr int kMaxLinkHops = 40;
// How often a name that another process keeps changing is looked at again
// before the open gives up.
constexpr int kMaxOpenAttempts = 40;
// Loop devices over loop devices, as deep as they are followed.
constexpr std::size_t kMaxLoopLevels = 16;
// A pipe buffer of this size lets a writer run ahead of the scan.
constexpr int kPipeBufferSize = 1 << 20;

// Returns errno, or EIO where a failing call left none.
int last_error() { return errno != 0 ? errno : EIO; }

int open_retrying(int folder, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(folder, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// ---------------------------------------------------------------------------
// Identity

file_key volume_key(dev_t device, ino_t inode) {
  return {key_space::volume_file, static_cast<std::uint64_t>(device),
          static_cast<std::uint64_t>(inode), 0};
}

file_key device_key(dev_t device) {
  return {key_space::device_number, static_cast<std::uint64_t>(device), 0, 0};
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode) || S_ISBLK(mode)) return file_kind::other_data;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return file_kind::pipe;
  return file_kind::no_data;
}

file_identity identity_of(const struct stat& status) {
  file_identity identity;
  identity.kind = kind_of(status.st_mode);
  if (S_ISBLK(status.st_mode)) {
    // Every node of a disk shows its bytes: the device is what it is.
    identity.key = device_key(status.st_rdev);
    return identity;
  }
  identity.key = volume_key(status.st_dev, status.st_ino);
  identity.mirror = {true, static_cast<std::uint64_t>(status.st_size),
                     static_cast<std::int64_t>(status.st_ctim.tv_sec),
                     static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
  return identity;
}

#if defined(__linux__) && defined(LOOP_GET_STATUS64)
bool is_loop_device(dev_t device) { return major(device) == LOOP_MAJOR; }

// Opens the loop device numbered `device` to ask it in turn: through the
// node the system's device manager gives it, else the kernel's own name
// for it. Returns the descriptor, or none with the errno (ENXIO when no
// node leads to that device).
file_descriptor open_loop_device(dev_t device, int& error) {
  char by_number[64];
  char by_name[64];
  (void)std::snprintf(by_number, sizeof by_number, "/dev/block/%u:%u",
                      major(device), minor(device));
  (void)std::snprintf(by_name, sizeof by_name, "/dev/loop%u", minor(device));
  error = ENXIO;
  for (const char* node : {by_number, by_name}) {
    file_descriptor fd(open_retrying(AT_FDCWD, node, kReadFlags));
    if (!fd.is_open()) {
      if (errno != ENOENT) error = last_error();
      continue;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) == 0 && S_ISBLK(status.st_mode) &&
        status.st_rdev == device) {
      return fd;
    }
  }
  return {};
}

// Adds the files a loop device shows, through every level, to `identity`.
// Returns 0, or the errno of a failure to ask a device (the identity is
// then incomplete, and the caller refuses).
int add_loop_backing(int fd, const struct stat& status,
                     file_identity& identity) {
  if (!S_ISBLK(status.st_mode) || !is_loop_device(status.st_rdev)) return 0;
  file_descriptor level_owner;  // the levels below the first, opened here
  int level = fd;
  while (identity.backing.size() < kMaxLoopLevels) {
    loop_info64 info{};
    if (ioctl(level, LOOP_GET_STATUS64, &info) != 0) {
      // ENXIO: a loop device that shows no file.
      return errno == ENXIO ? 0 : last_error();
    }
    const auto backing_device = static_cast<dev_t>(info.lo_rdevice);
    if (backing_device == 0) {
      identity.backing.push_back(volume_key(static_cast<dev_t>(info.lo_device),
                                            static_cast<ino_t>(info.lo_inode)));
      return 0;
    }
    // It shows a disk: that device, and what it shows in turn.
    identity.backing.push_back(device_key(backing_device));
    if (!is_loop_device(backing_device)) return 0;
    int error = 0;
    level_owner = open_loop_device(backing_device, error);
    if (!level_owner.is_open()) return error;
    level = level_owner.get();
  }
  return ELOOP;
}
#else
int add_loop_backing(int /*fd*/, const struct stat& /*status*/,
                     file_identity& /*identity*/) {
  return 0;
}
#endif

// Identifies the open file `fd`, whose status is `status`.
identity_result identify_open_file(int fd, const struct stat& status) {
  identity_result result{identity_of(status), 0};
  result.saved_errno = add_loop_backing(fd, status, result.identity);
  if (result.saved_errno != 0) result.identity = {};
  return result;
}

// ---------------------------------------------------------------------------
// The kernel's protections, as its own opens apply them

// The value of a protection switch (/proc/sys/fs/NAME). One that cannot
// be read counts as fully on: a check that cannot tell refuses.
int protection_level(const char* name) {
  char path[64];
  (void)std::snprintf(path, sizeof path, "/proc/sys/fs/%s", name);
  const int fd = open_retrying(AT_FDCWD, path, kReadFlags);
  if (fd < 0) return 2;
  char text[16] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  (void)::close(fd);
  int level = 2;
  if (got <= 0 || std::from_chars(text, text + got, level).ec != std::errc{}) {
    return 2;
  }
  return level;
}

// Whether the kernel follows the link `link` that lies in `folder`
// (fs.protected_symlinks): in a sticky, world-writable folder only a link
// of the follower or of the folder's owner.
bool may_follow(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (folder.st_uid == link.st_uid) return true;
  return protection_level("protected_symlinks") == 0;
}

// Whether a creating open of the existing `file` in `folder` succeeds
// (fs.protected_regular, fs.protected_fifos): in a sticky folder that
// others may write, a file of another user that is not the folder's owner
// is refused, so that nobody can plant the file another user writes.
bool may_open_planted(const struct stat& folder, const struct stat& file) {
  // (A folder is refused as a folder before this is asked.)
  if ((folder.st_mode & S_ISVTX) == 0 || S_ISDIR(file.st_mode)) return true;
  if (file.st_uid == folder.st_uid || file.st_uid == geteuid()) return true;
  const bool regular = S_ISREG(file.st_mode);
  const bool fifo = S_ISFIFO(file.st_mode);
  // Other kinds (devices, sockets) are refused whatever the switches say.
  if (!regular && !fifo) return (folder.st_mode & S_IWOTH) == 0;
  const int level = protection_level(regular ? "protected_regular" : "protected_fifos");
  if (level == 0) return true;
  if ((folder.st_mode & S_IWOTH) != 0) return false;
  // A folder that only its group may write is guarded at level 2.
  return (folder.st_mode & S_IWGRP) == 0 || level < 2;
}

#ifdef __linux__
constexpr long kProcSuperMagic = 0x9fa0;
// Whether `folder` lies in /proc, whose links (a descriptor's, a process's
// folder) lead to what they name without a path to follow.
bool in_proc(int folder) {
  struct statfs status {};
  return fstatfs(folder, &status) == 0 && status.f_type == kProcSuperMagic;
}
#else
bool in_proc(int /*folder*/) { return false; }
#endif

// Moves `fd` off the number that `name` spells, so that a name such as
// /proc/self/fd/N leads to what it led to before the walk opened anything,
// not to the walk's own descriptor. Returns the descriptor to use.
int off_the_named_number(int fd, const std::string& name) {
  int named = -1;
  const auto parsed = std::from_chars(name.data(), name.data() + name.size(), named);
  if (parsed.ec != std::errc{} || parsed.ptr != name.data() + name.size() ||
      named != fd) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
  if (moved < 0) return fd;
  (void)::close(fd);
  return moved;
}

// ---------------------------------------------------------------------------
// Where a list lands

// The place a name leads to: a folder and a name in it, with what is there.
struct creation_point {
  file_descriptor folder;
  std::string name;
  bool exists = false;        // something is there (a link only in /proc)
  struct stat status {};      // what is there, when it exists outside /proc
  // A link in /proc: only the system can open what it leads to.
  bool opened_by_the_system = false;
  // The walk failed because what a file is could not be read.
  bool identity_unknown = false;
  int failed_to_identify(int error) {
    identity_unknown = true;
    return error;
  }
};

// The walk saw a link change under it; it starts again.
constexpr int kChangedUnderTheWalk = -1;

// One walk of find_creation_point, from the start of `path`.
int walk_to_creation_point(const std::string& path, creation_point& point) {
  file_descriptor folder;
  std::string name = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const std::size_t slash = name.find_last_of('/');
    // The folder part ("." for a bare name, "/" directly under the root)
    // and the last part.
    std::string folder_part = ".";
    std::string last = name;
    if (slash != std::string::npos) {
      folder_part = slash == 0 ? "/" : name.substr(0, slash);
      last = name.substr(slash + 1);
    }
    const int base = folder.is_open() ? folder.get() : AT_FDCWD;
    const int next = open_retrying(base, folder_part.c_str(), kFolderFlags);
    if (next < 0) return last_error();
    folder = file_descriptor(off_the_named_number(next, last));
    if (last.empty() || last == "." || last == "..") return EISDIR;
    struct stat status {};
    if (fstatat(folder.get(), last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return point.failed_to_identify(last_error());
      point.exists = false;
    } else if (!S_ISLNK(status.st_mode)) {
      point.exists = true;
      point.status = status;
    } else if (in_proc(folder.get())) {
      point.opened_by_the_system = true;
      point.exists = true;
    } else {
      // Read through the link held, so that its owner and its target are
      // those of one link.
      char target[PATH_MAX];
      ssize_t length = -1;
#ifdef O_PATH
      const file_descriptor link(
          open_retrying(folder.get(), last.c_str(), kLinkFlags));
      if (!link.is_open()) {
        return errno == ENOENT ? kChangedUnderTheWalk : last_error();
      }
      if (fstat(link.get(), &status) != 0) return point.failed_to_identify(last_error());
      if (!S_ISLNK(status.st_mode)) return kChangedUnderTheWalk;
      length = ::readlinkat(link.get(), "", target, sizeof target);
#else
      length = ::readlinkat(folder.get(), last.c_str(), target, sizeof target);
#endif
      const int read_error = length < 0 ? last_error() : 0;
      struct stat folder_status {};
      if (fstat(folder.get(), &folder_status) != 0) {
        return point.failed_to_identify(last_error());
      }
      if (!may_follow(folder_status, status)) return EACCES;
      if (length < 0) return read_error == EINVAL ? kChangedUnderTheWalk : read_error;
      if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
      // A relative target lies in the link's folder, `folder`.
      name.assign(target, static_cast<std::size_t>(length));
      continue;
    }
    point.folder = std::move(folder);
    point.name = std::move(last);
    return 0;
  }
  return ELOOP;
}

// Finds where `path` leads: the folder and the name in it at the end of
// the final symbolic links, each followed as the system would (a relative
// target lies in its link's folder; folders on the way are resolved by the
// system) and read through the link the walk holds. Returns 0 with `point`
// set, or the errno of the failure: ENOENT or ENOTDIR when a folder on the
// way is missing (ENOENT also for an empty path), EISDIR when the name
// ends in a folder, EACCES for a link the system would not follow, ELOOP
// for too many links, EEXIST when another process keeps changing a link.
int find_creation_point(const std::string& path, creation_point& point) {
  if (path.empty()) return ENOENT;
  for (int tries = 0; tries < kMaxOpenAttempts; ++tries) {
    point = {};
    const int error = walk_to_creation_point(path, point);
    if (error != kChangedUnderTheWalk) return error;
  }
  return EEXIST;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What one attempt at opening a list came to.
enum class attempt {
  done,
  failed,        // nothing could be opened or made: `error`
  unidentified,  // what a file is could not be read: `error`
  again,         // something changed meanwhile: look again
};

// Opens the existing file at `point` for writing, without following
// anything further and only as a creating open of it would be allowed.
// (The caller checks that it opened the file looked at.)
attempt open_existing(creation_point& point, list_file& list, int& error) {
  if (point.opened_by_the_system) {
    // A link in /proc leads to what a descriptor or a process holds.
    list.fd = file_descriptor(
        open_retrying(point.folder.get(), point.name.c_str(), kWriteFlags));
    error = list.fd.is_open() ? 0 : last_error();
    return list.fd.is_open() ? attempt::done : attempt::failed;
  }
  struct stat folder_status {};
  if (fstat(point.folder.get(), &folder_status) != 0) {
    error = last_error();
    return attempt::unidentified;
  }
  if (!may_open_planted(folder_status, point.status)) {
    error = EACCES;
    return attempt::failed;
  }
  list.fd = file_descriptor(open_retrying(point.folder.get(), point.name.c_str(),
                                          kWriteFlags | O_NOFOLLOW));
  if (!list.fd.is_open()) {
    error = last_error();
    // Gone, or turned into a link, since it was looked at.
    return error == ENOENT || error == ELOOP ? attempt::again : attempt::failed;
  }
  return attempt::done;
}

// Makes a new file at `point`: without a name where the file system can,
// else under its name, exclusively.
attempt make_new(creation_point& point, list_file& list, int& error) {
#ifdef O_TMPFILE
  list.fd = file_descriptor(open_retrying(point.folder.get(), ".",
                                          kWriteFlags | O_TMPFILE, kNewFileMode));
  if (list.fd.is_open()) {
    list.origin = list_origin::made_unnamed;
    return attempt::done;
  }
  // EOPNOTSUPP: this file system makes no unnamed files; EISDIR: this
  // kernel does not know them.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    error = last_error();
    return attempt::failed;
  }
#endif
  list.fd = file_descriptor(open_retrying(point.folder.get(), point.name.c_str(),
                                          kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                          kNewFileMode));
  if (list.fd.is_open()) {
    list.origin = list_origin::made_named;
    return attempt::done;
  }
  error = last_error();
  // EEXIST: something took the name meanwhile; look at it again.
  return error == EEXIST ? attempt::again : attempt::failed;
}

// Gives the unnamed file `fd` the name `name` in `folder`. Returns 0, or
// the errno of the failure.
int name_unnamed_file(int fd, int folder, const std::string& name) {
#ifdef AT_EMPTY_PATH
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return last_error();
#endif
  // Without the privilege that naming a descriptor needs, through the
  // descriptor's name in /proc.
  char own_name[64];
  (void)std::snprintf(own_name, sizeof own_name, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, own_name, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return last_error();
}

}  // namespace

// ---------------------------------------------------------------------------

const char* const kNullDevice = "/dev/null";

int file_descriptor::close() {
  if (fd_ < 0) return 0;
  // Not retried on EINTR: the descriptor is gone whatever close says.
  const int error = ::close(std::exchange(fd_, -1)) != 0 ? last_error() : 0;
  return error;
}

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

namespace {

// Hands all `size` bytes to `fd`, retrying short and interrupted writes.
// Returns 0, or the errno of the failure.
int write_fully(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return last_error();
    }
  }
  return 0;
}

read_result read_listing(void* context, unsigned char* buffer,
                         std::size_t capacity) {
  const int fd = static_cast<listing_file*>(context)->fd.get();
  for (;;) {
    const ssize_t got = ::read(fd, buffer, capacity);
    if (got > 0) return {static_cast<std::size_t>(got), read_status::more, 0};
    if (got == 0) return {0, read_status::end_of_input, 0};
    if (errno != EINTR) return {0, read_status::failed, last_error()};
  }
}

// Opens kNullDevice on each of descriptors 0, 1 and 2 that is closed.
// Returns 0, or the errno of the failure.
int fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    if (::open(kNullDevice, O_RDWR | O_NOCTTY) < 0) return last_error();
  }
  return 0;
}

}  // namespace

void write_standard_error(std::string_view text) {
  (void)write_fully(2, text.data(), text.size());
}

std::string display_path(const std::string& path) { return path; }

listing_opening open_listing(const std::string& path) {
  listing_opening opening;
  const int fd = open_retrying(AT_FDCWD, path.c_str(), kReadFlags);
  if (fd < 0) {
    opening.saved_errno = last_error();
    return opening;
  }
  file_descriptor listing(fd);
  if (fd <= 2) {
    // A standard descriptor was closed. The listing moves above them as it
    // is (a FIFO opened again would lose what its writer sent), and the
    // closed ones are filled, so that no list can take one.
    file_descriptor moved(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!moved.is_open()) {
      opening.saved_errno = last_error();
      return opening;
    }
    (void)listing.close();
    listing = std::move(moved);
    if (const int error = fill_standard_descriptors(); error != 0) {
      opening.outcome = listing_outcome::cannot_fill_standard;
      opening.saved_errno = error;
      return opening;
    }
  }
  struct stat status {};
  if (fstat(listing.get(), &status) != 0) {
    opening.outcome = listing_outcome::cannot_identify;
    opening.saved_errno = last_error();
    return opening;
  }
  identity_result identified = identify_open_file(listing.get(), status);
  if (identified.saved_errno != 0) {
    opening.outcome = listing_outcome::cannot_identify;
    opening.saved_errno = identified.saved_errno;
    return opening;
  }
#ifdef F_SETPIPE_SZ
  // Nothing a failure here could report changes a result.
  if (identified.identity.kind == file_kind::pipe) {
    (void)fcntl(listing.get(), F_SETPIPE_SZ, kPipeBufferSize);
  }
#endif
  opening.outcome = listing_outcome::opened;
  opening.listing = {std::move(listing), std::move(identified.identity)};
  return opening;
}

byte_source listing_source(listing_file& listing) {
  return {read_listing, &listing};
}

file_identity listing_as_named(const std::string& /*path*/,
                               const file_identity& opened) {
  return opened;
}

identity_result identify_list_name(const std::string& path) {
  identity_result result;
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    result.identity = identity_of(status);
    return result;
  }
  if (!path.empty() && errno != ENOENT && errno != ENOTDIR) {
    return {{}, last_error()};
  }
  creation_point point;
  const int error = find_creation_point(path, point);
  if (error == ENOENT || error == ENOTDIR || error == EISDIR) {
    result.identity.kind = file_kind::nowhere;
    return result;
  }
  if (error != 0) return {{}, error};
  if (point.opened_by_the_system) {
    // A link in /proc that led nowhere a moment ago: opening it will say
    // what it is.
    result.identity.kind = file_kind::nowhere;
    return result;
  }
  if (point.exists) {
    // Made meanwhile: that file.
    result.identity = identity_of(point.status);
    return result;
  }
  struct stat folder_status {};
  if (fstat(point.folder.get(), &folder_status) != 0) return {{}, last_error()};
  result.identity = identity_of(folder_status);
  result.identity.kind = file_kind::absent;
  result.identity.absent_name = point.name;
  return result;
}

list_file::~list_file() {
  if (kept || !fd.is_open() || origin != list_origin::made_named) return;
  // Removed only while the name it was made as, in the folder it was made
  // in, still is this file. (Between that look and the removal another
  // process could still exchange the name: the one window left, and only
  // where the file system cannot make unnamed files.)
  struct stat opened {};
  struct stat named {};
  if (fstat(fd.get(), &opened) == 0 &&
      fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_inode(opened, named)) {
    (void)::unlinkat(folder.get(), name.c_str(), 0);
  }
}

list_opening open_list(const std::string& path) {
  list_opening opening;
  opening.saved_errno = EEXIST;
  for (int tries = 0; tries < kMaxOpenAttempts; ++tries) {
    creation_point point;
    int error = find_creation_point(path, point);
    if (error != 0) {
      opening.saved_errno = error;
      if (point.identity_unknown) opening.outcome = list_outcome::cannot_identify;
      return opening;
    }
    list_file list;
    const attempt outcome = point.exists ? open_existing(point, list, error)
                                         : make_new(point, list, error);
    if (list.origin != list_origin::existing) {
      // Where it gets its name, or is removed from, also when what it is
      // cannot be read.
      list.folder = std::move(point.folder);
      list.name = std::move(point.name);
    }
    if (outcome == attempt::again) continue;
    if (outcome != attempt::done) {
      opening.saved_errno = error;
      if (outcome == attempt::unidentified) {
        opening.outcome = list_outcome::cannot_identify;
      }
      return opening;
    }
    struct stat opened {};
    if (fstat(list.fd.get(), &opened) != 0) {
      opening.outcome = list_outcome::cannot_identify;
      opening.saved_errno = last_error();
      return opening;
    }
    // Another file put in place of the one looked at: look again.
    if (point.exists && !point.opened_by_the_system &&
        !same_inode(opened, point.status)) {
      continue;
    }
    identity_result identified = identify_open_file(list.fd.get(), opened);
    return opened_list(std::move(list), std::move(identified));
  }
  return opening;
}

int keep_list(list_file& list) {
  if (list.origin == list_origin::made_unnamed) {
    int error = name_unnamed_file(list.fd.get(), list.folder.get(), list.name);
    if (error != 0 && error != EEXIST) {
      // The system cannot name it (no /proc, no privilege): an empty file
      // made under the name now is as new, and takes its place.
      file_descriptor named(open_retrying(list.folder.get(), list.name.c_str(),
                                          kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                          kNewFileMode));
      error = named.is_open() ? 0 : last_error();
      if (error == 0) list.fd = std::move(named);
    }
    if (error != 0) return error;
  }
  list.kept = true;
  (void)list.folder.close();
  return 0;
}

int empty_list(list_file& list) {
  // A file the run made is empty already.
  if (list.identity.kind != file_kind::regular ||
      list.origin != list_origin::existing) {
    return 0;
  }
  while (ftruncate(list.fd.get(), 0) != 0) {
    if (errno != EINTR) return last_error();
  }
  return 0;
}

int finish_list(list_file& list, std::string_view text) {
  // The write, then the close: the first failure wins.
  const int write_error = write_fully(list.fd.get(), text.data(), text.size());
  const int close_error = list.fd.close();
  return write_error != 0 ? write_error : close_error;
}
