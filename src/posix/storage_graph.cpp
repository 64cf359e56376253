#include "posix/storage_graph.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#ifdef __linux__
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

namespace posix {

namespace {

// Levels of storage below one file, as deep as they are followed: a
// device stacked deeper than this refuses the run (ELOOP).
constexpr int kMaxStorageLevels = 16;
// Links below one file, at most: a device over more devices than this
// refuses the run too.
constexpr std::size_t kMaxStorageLinks = 64;

file_key volume_key(dev_t device, ino_t inode) {
  return {key_space::volume_file, static_cast<std::uint64_t>(device),
          static_cast<std::uint64_t>(inode), 0};
}

file_key device_key(dev_t device) {
  return {key_space::device_number, static_cast<std::uint64_t>(device), 0, 0};
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::folder;
  if (S_ISBLK(mode)) return file_kind::disk;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return file_kind::pipe;
  return file_kind::no_data;
}

// What lies below a file, as it is found.
struct storage_below {
  std::vector<storage_link> links;
  bool unnamed = false;
};

// Adds `link` once; reached both ways, it shows the very bytes below.
int add_link(storage_below& below, storage_link link) {
  const auto known = std::ranges::find(below.links, link.key, &storage_link::key);
  if (known != below.links.end()) {
    known->through_file_system = known->through_file_system && link.through_file_system;
    return 0;
  }
  if (below.links.size() == kMaxStorageLinks) return ELOOP;
  below.links.push_back(link);
  return 0;
}

#ifdef __linux__

// File systems that keep their files in memory (or show the kernel's
// own), which no disk holds.
constexpr std::array<std::string_view, 20> kMemoryFileSystems{{
    "tmpfs", "ramfs", "devtmpfs", "proc", "sysfs", "devpts", "mqueue",
    "hugetlbfs", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
    "pstore", "bpf", "configfs", "fusectl", "nsfs", "binfmt_misc",
    "efivarfs"}};

// What /proc/self/mountinfo says of the file system mounted from the
// device numbered `device`: its type and its source, unescaped.
struct mount_entry {
  std::string type;    // empty when it says nothing of the device
  std::string source;  // for a file system on a disk, mostly its node
};

// `field` of mountinfo with its escapes (\040 for a space, and the like)
// undone.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    const auto octal = [&](std::size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    if (field[at] == '\\' && at + 3 < field.size() && octal(at + 1) && octal(at + 2) &&
        octal(at + 3)) {
      text += static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) |
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

// The entry of the mount numbered `mount_id`, or where that is 0, of the
// first mount of the device numbered `device`. (A btrfs file shows the
// device of its subvolume, which the mount's line may not hold.)
mount_entry mount_of(dev_t device, std::uint64_t mount_id) {
  static std::string mounts;
  static bool read = false;
  if (!read) {
    read = read_small_file(AT_FDCWD, "/proc/self/mountinfo", mounts) == 0;
    if (!read) return {};
  }
  char number[32];
  (void)std::snprintf(number, sizeof number, " %u:%u ", major(device), minor(device));
  char id[32];
  (void)std::snprintf(id, sizeof id, "%llu ", static_cast<unsigned long long>(mount_id));
  // Each line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [FIELDS...] - TYPE SOURCE ...
  for (std::size_t line = 0; line < mounts.size();) {
    std::size_t end = mounts.find('\n', line);
    if (end == std::string::npos) end = mounts.size();
    const std::string_view text(mounts.data() + line, end - line);
    line = end + 1;
    const std::size_t first = text.find(' ');
    if (first == std::string_view::npos) continue;
    const std::size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const bool this_mount = mount_id != 0
                                ? text.starts_with(id)
                                : text.substr(second, std::string_view(number).size()) == number;
    if (!this_mount) continue;
    const std::size_t separator = text.find(" - ");
    if (separator == std::string_view::npos) continue;
    std::string_view rest = text.substr(separator + 3);
    mount_entry entry;
    const std::size_t type_end = rest.find(' ');
    entry.type = unescaped(rest.substr(0, type_end));
    if (type_end != std::string_view::npos) {
      rest.remove_prefix(type_end + 1);
      entry.source = unescaped(rest.substr(0, rest.find(' ')));
    }
    return entry;
  }
  return {};
}

// Reads a device number ("MAJOR:MINOR") from `name` in `folder`.
int read_device_number(int folder, const char* name, dev_t& device) {
  std::string text;
  if (const int error = read_small_file(folder, name, text); error != 0) return error;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  const char* const end = text.data() + text.size();
  const auto first = std::from_chars(text.data(), end, major_number);
  if (first.ec != std::errc{} || first.ptr == end || *first.ptr != ':') return EINVAL;
  const auto second = std::from_chars(first.ptr + 1, end, minor_number);
  if (second.ec != std::errc{}) return EINVAL;
  device = makedev(major_number, minor_number);
  return 0;
}

// Whether `name` is there in `folder`: 1 yes, 0 no, or minus the errno.
int entry_exists(int folder, const char* name) {
  if (::faccessat(folder, name, F_OK, AT_EACCESS) == 0) return 1;
  return errno == ENOENT ? 0 : -last_error();
}

int add_storage_of_disk(dev_t device, bool through_file_system, storage_below& below,
                        int level);

// Adds the disk numbered `disk`, found below something at `level`, and
// what the disk stands on in turn.
int add_disk(dev_t disk, bool through_file_system, storage_below& below, int level) {
  if (const int error = add_link(below, {device_key(disk), through_file_system});
      error != 0) {
    return error;
  }
  return add_storage_of_disk(disk, through_file_system, below, level + 1);
}

// Adds what a file system on the device `device` (a file's st_dev), seen
// through the mount `mount_id` (0 where unknown), stands on.
int add_file_system(dev_t device, std::uint64_t mount_id, storage_below& below,
                    int level) {
  if (major(device) == 0) {
    // No block device of its own: in memory, or on storage the system
    // does not name. It may still be mounted from a disk (btrfs is, and
    // a FUSE file system may be): that disk is below it, and perhaps
    // others that the mount does not name.
    const mount_entry mount = mount_of(device, mount_id);
    if (std::ranges::find(kMemoryFileSystems, mount.type) != kMemoryFileSystems.end()) {
      return 0;
    }
    below.unnamed = true;
    struct stat source {};
    if (!mount.source.starts_with('/') || ::stat(mount.source.c_str(), &source) != 0 ||
        !S_ISBLK(source.st_mode)) {
      return 0;
    }
    return add_disk(source.st_rdev, true, below, level);
  }
  return add_disk(device, true, below, level);
}

// Opens the loop device numbered `device` to ask it what it shows:
// through the node the system's device manager gives it, else the
// kernel's own name for it, each checked to be that very device. Returns
// the owner, or closed with `error` set (ENXIO when no node leads to it).
file_descriptor open_loop_device(dev_t device, int& error) {
  char by_number[64];
  char by_name[64];
  (void)std::snprintf(by_number, sizeof by_number, "/dev/block/%u:%u",
                      major(device), minor(device));
  (void)std::snprintf(by_name, sizeof by_name, "/dev/loop%u", minor(device));
  int failure = ENXIO;
  for (const char* node : {by_number, by_name}) {
    file_descriptor fd = open_at(AT_FDCWD, node, kReadFlags, error);
    if (!fd.is_open()) {
      if (error != ENOENT) failure = error;
      continue;
    }
    file_status status;
    if (status_of(fd.get(), status) == 0 && S_ISBLK(status.mode) &&
        status.represented == device) {
      return fd;
    }
  }
  error = failure;
  return {};
}

// Adds the file or disk that the loop device `device` shows, and what
// that stands on.
int add_loop_backing(dev_t device, bool through_file_system, storage_below& below,
                     int level) {
  int error = 0;
  const file_descriptor opened = open_loop_device(device, error);
  if (!opened.is_open()) return error;
  loop_info64 info{};
  if (::ioctl(opened.get(), LOOP_GET_STATUS64, &info) != 0) {
    // ENXIO: a loop device that shows nothing.
    return errno == ENXIO ? 0 : last_error();
  }
  const auto backing_disk = static_cast<dev_t>(info.lo_rdevice);
  if (backing_disk != 0) return add_disk(backing_disk, through_file_system, below, level);
  const auto backing_device = static_cast<dev_t>(info.lo_device);
  if (const int error = add_link(below, {volume_key(backing_device,
                                                    static_cast<ino_t>(info.lo_inode)),
                                         through_file_system});
      error != 0) {
    return error;
  }
  return add_file_system(backing_device, 0, below, level + 1);
}

// The names in the folder `name` in `folder` (a sysfs folder), or none
// when it is not there. Returns 0, or the errno.
int folder_entries(int folder, const char* name, std::vector<std::string>& names) {
  int error = 0;
  const file_descriptor entries =
      open_at(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, error);
  if (!entries.is_open()) return error == ENOENT ? 0 : error;
  // The kernel's records: inode, offset, length, type, then the name.
  alignas(8) char block[4096];
  for (;;) {
    const ssize_t got = ::getdents64(entries.get(), block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, block + at + offsetof(dirent64, d_reclen), sizeof length);
      const std::string_view entry(block + at + offsetof(dirent64, d_name));
      if (entry != "." && entry != "..") names.emplace_back(entry);
      at += length;
    }
  }
}

// Adds the devices in the slaves/ folder of a disk's sysfs folder
// `folder` (device-mapper and md devices), and what they stand on.
int add_slaves(int folder, bool through_file_system, storage_below& below,
               int level) {
  std::vector<std::string> names;
  if (const int error = folder_entries(folder, "slaves", names); error != 0) return error;
  for (const std::string& name : names) {
    dev_t slave = 0;
    const std::string entry = "slaves/" + name + "/dev";
    if (int error = read_device_number(folder, entry.c_str(), slave); error != 0) {
      return error;
    }
    if (int error = add_disk(slave, through_file_system, below, level); error != 0) {
      return error;
    }
  }
  return 0;
}

// Adds what the disk numbered `device` stands on, as sysfs says.
int add_storage_of_disk(dev_t device, bool through_file_system, storage_below& below,
                        int level) {
  if (level > kMaxStorageLevels) return ELOOP;
  char path[64];
  (void)std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(device),
                      minor(device));
  int error = 0;
  const file_descriptor folder = open_at(AT_FDCWD, path, kFolderFlags, error);
  // Without sysfs the system does not say what the disk is made of.
  if (!folder.is_open()) return error == ENOENT ? ENXIO : error;
  const int partition = entry_exists(folder.get(), "partition");
  if (partition < 0) return -partition;
  if (partition == 1) {
    dev_t disk = 0;
    if (error = read_device_number(folder.get(), "../dev", disk); error != 0) return error;
    return add_disk(disk, through_file_system, below, level);
  }
  if (major(device) == LOOP_MAJOR) {
    error = add_loop_backing(device, through_file_system, below, level);
    if (error != 0) return error;
  }
  return add_slaves(folder.get(), through_file_system, below, level);
}

#else

// Elsewhere the system does not say what a disk is made of: a disk is
// itself only, and a file stands on its device.
int add_storage_of_disk(dev_t /*device*/, bool /*through_file_system*/,
                        storage_below& /*below*/, int /*level*/) {
  return 0;
}

int add_file_system(dev_t device, std::uint64_t /*mount_id*/, storage_below& below,
                    int /*level*/) {
  return add_link(below, {device_key(device), true});
}

#endif

}  // namespace

file_identity identify_file(const file_status& status) {
  file_identity identity;
  identity.kind = kind_of(status.mode);
  switch (identity.kind) {
    case file_kind::disk:
      // Every node of a disk shows its bytes: the device is what it is.
      identity.key = device_key(status.represented);
      identity.storage_read = false;
      break;
    case file_kind::regular:
    case file_kind::folder:
      identity.key = volume_key(status.device, status.inode);
      identity.mirror = {true, status.size, status.change_seconds,
                         status.change_nanoseconds};
      identity.mount_id = status.mount_id;
      identity.storage_read = false;
      break;
    default:
      // Pipes and character devices keep nothing on any storage.
      identity.key = volume_key(status.device, status.inode);
      break;
  }
  return identity;
}

file_identity identify_name_not_made_yet(const file_status& folder,
                                         const std::string& name) {
  file_identity identity = identify_file(folder);
  identity.kind = file_kind::not_made_yet;
  identity.name_in_folder = name;
  return identity;
}

int read_storage(file_identity& identity) {
  if (identity.storage_read) return 0;
  // What lies below depends only on the device (a disk's own, or the one a
  // file's file system is on), read once for each in a run: the lists and
  // the listing mostly share one.
  struct read_device {
    key_space space;
    std::uint64_t device;
    std::uint64_t mount_id;
    storage_below below;
  };
  static std::vector<read_device> known;
  const auto same_device = [&](const read_device& read) {
    return read.space == identity.key.space && read.device == identity.key.device &&
           read.mount_id == identity.mount_id;
  };
  auto found = std::ranges::find_if(known, same_device);
  if (found == known.end()) {
    storage_below below;
    const auto device = static_cast<dev_t>(identity.key.device);
    const int error = identity.key.space == key_space::device_number
                          ? add_storage_of_disk(device, false, below, 0)
                          : add_file_system(device, identity.mount_id, below, 0);
    if (error != 0) return error;
    known.push_back({identity.key.space, identity.key.device, identity.mount_id,
                     std::move(below)});
    found = known.end() - 1;
  }
  identity.stands_on = found->below.links;
  identity.storage_unnamed = found->below.unnamed;
  identity.storage_read = true;
  return 0;
}

}  // namespace posix
