#include "posix/storage_graph.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace posix {

namespace {

// Levels of storage below one file, as deep as they are followed, and
// links below it, at most: a stack deeper or wider than this is a gap.
constexpr int kMaxStorageLevels = 16;
constexpr std::size_t kMaxStorageLinks = 64;
// The loop driver's fixed major number.
constexpr unsigned kLoopMajor = 7;

// fstatfs' f_type of the file systems the rule tells apart.
constexpr long kFuseMagic = 0x65735546;
constexpr long kOverlayMagic = 0x794c7630;
constexpr long kBtrfsMagic = 0x9123683e;
// A file system the kernel mounts straight from a file (Linux 6.12).
constexpr long kErofsMagic = static_cast<long>(0xe0f5e1e2);
// File systems that keep their files in memory, or show the kernel's own.
constexpr long kMemoryMagics[] = {
    0x01021994,  // tmpfs (and devtmpfs)
    static_cast<long>(0x858458f6),  // ramfs
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x19800202,  // mqueue
    static_cast<long>(0x958458f6),  // hugetlbfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    static_cast<long>(0xcafe4a11),  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x6e736673,  // nsfs
    0x42494e4d,  // binfmt_misc
    static_cast<long>(0xde5e81e4),  // efivarfs
};
// Drivers of block devices that show other devices or files: without
// sysfs nothing says what lies below them.
constexpr std::string_view kStackingDrivers[] = {"loop", "device-mapper", "md", "mdp",
                                                 "blkext"};

// BTRFS_IOC_FS_INFO, as the kernel lays it out.
struct btrfs_fs_info {
  std::uint64_t max_id;
  std::uint64_t devices;
  std::uint8_t id[16];
  std::uint8_t rest[1024 - 32];
};
static_assert(sizeof(btrfs_fs_info) == 1024);
constexpr unsigned long kBtrfsFsInfo = _IOR(0x94, 31, btrfs_fs_info);

file_key volume_key(dev_t device, ino_t inode) {
  return {key_space::volume_file, static_cast<std::uint64_t>(device),
          static_cast<std::uint64_t>(inode), 0};
}

file_key device_key(dev_t device) {
  return {key_space::device_number, static_cast<std::uint64_t>(device), 0, 0};
}

// A step down to a disk, which no mirror shows.
storage_link disk_step(dev_t device, bool whole) {
  storage_link link;
  link.key = device_key(device);
  link.whole = whole;
  return link;
}

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::folder;
  if (S_ISBLK(mode)) return file_kind::disk;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return file_kind::pipe;
  return file_kind::no_data;
}

std::string sysfs_name(dev_t device) {
  char path[64];
  (void)std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(device),
                      minor(device));
  return path;
}

storage_gap gap_at(std::string what, int error, bool disks_only = false) {
  return {std::move(what), error, disks_only, true};
}

// A gap below a step that holds only a part of what is below it.
storage_gap gap_below_a_part(std::string what, int error) {
  return {std::move(what), error, false, false};
}

file_storage only_gap(std::string what, int error, bool disks_only = false) {
  file_storage storage;
  storage.read = true;
  storage.gaps.push_back(gap_at(std::move(what), error, disks_only));
  return storage;
}

// Adds `link` to `into` once; reached whole either way, it stays whole.
void add_link(file_storage& into, storage_link link) {
  const auto known = std::ranges::find(into.links, link.key, &storage_link::key);
  if (known != into.links.end()) {
    known->whole = known->whole || link.whole;
    return;
  }
  if (into.links.size() == kMaxStorageLinks) {
    into.gaps.push_back(gap_at("the storage below it", ELOOP));
    return;
  }
  into.links.push_back(link);
}

// Adds all of `below` to `into`: shown whole only where the step down to
// it showed all of it too.
void add_below(file_storage& into, const file_storage& below, bool whole_step) {
  for (storage_link link : below.links) {
    link.whole = whole_step && link.whole;
    add_link(into, link);
  }
  for (storage_gap gap : below.gaps) {
    gap.whole = whole_step && gap.whole;
    into.gaps.push_back(std::move(gap));
  }
}

// Reads a device number ("MAJOR:MINOR") from `name` in `folder`.
int read_device_number(int folder, const char* name, dev_t& device) {
  std::string text;
  if (const int error = read_whole_file(folder, name, text); error != 0) return error;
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

// The names in the folder `name` in `folder`, or none where it is not
// there. Returns 0, or the errno.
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

// Opens the sysfs folder of the disk numbered `device`: by its number, or
// where /sys/dev/block is empty or hidden (masked so that the run may not
// look in it, or by a file), by the class folder whose dev holds that
// number. Returns the owner, or closed with `error` set.
file_descriptor open_sysfs_folder(dev_t device, int& error) {
  file_descriptor folder = open_at(AT_FDCWD, sysfs_name(device).c_str(), kFolderFlags, error);
  if (folder.is_open() || (error != ENOENT && error != EACCES && error != ENOTDIR)) {
    return folder;
  }
  int class_error = 0;
  const file_descriptor by_class =
      open_at(AT_FDCWD, "/sys/class/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC, class_error);
  if (!by_class.is_open()) return {};
  std::vector<std::string> names;
  if (folder_entries(by_class.get(), ".", names) != 0) return {};
  for (const std::string& name : names) {
    dev_t number = 0;
    if (read_device_number(by_class.get(), (name + "/dev").c_str(), number) == 0 &&
        number == device) {
      return open_at(by_class.get(), name.c_str(), kFolderFlags, error);
    }
  }
  return {};
}

// Whether `name` is there in `folder`: 1 yes, 0 no, or minus the errno.
int entry_exists(int folder, const char* name) {
  file_status status;
  const int error = status_at(folder, name, false, status);
  if (error == 0) return 1;
  return error == ENOENT ? 0 : -error;
}

// Whether a name the system gave leads nowhere in the run's view (a path
// outside its root or its mount namespace, or the file gone since).
bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR; }

// The 16 bytes of a btrfs id from its sysfs name ("1b4e28ba-2fa1-...").
bool parse_uuid(std::string_view text, std::array<std::uint8_t, 16>& id) {
  std::size_t filled = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '-') continue;
    if (at + 1 >= text.size() || filled == id.size()) return false;
    unsigned value = 0;
    if (std::from_chars(text.data() + at, text.data() + at + 2, value, 16).ec != std::errc{}) {
      return false;
    }
    id[filled++] = static_cast<std::uint8_t>(value);
    ++at;
  }
  return filled == id.size();
}

std::string uuid_text(const std::array<std::uint8_t, 16>& id) {
  std::string text;
  for (std::size_t at = 0; at < id.size(); ++at) {
    if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
    char hex[3];
    (void)std::snprintf(hex, sizeof hex, "%02x", id[at]);
    text += hex;
  }
  return text;
}

// The id of the btrfs whose fstatfs says `fsid`: the one whose sysfs name
// gives the first half of it (btrfs folds the id's halves and its
// subvolume's number into f_fsid). Returns 0, or the errno.
int btrfs_id_by_sysfs(const fsid_t& fsid, std::array<std::uint8_t, 16>& id) {
  std::vector<std::string> names;
  int error = 0;
  const file_descriptor folder =
      open_at(AT_FDCWD, "/sys/fs/btrfs", O_RDONLY | O_DIRECTORY | O_CLOEXEC, error);
  if (!folder.is_open()) return error;
  if (error = folder_entries(folder.get(), ".", names); error != 0) return error;
  const auto word = [](const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
           (std::uint32_t{bytes[at + 2]} << 8U) | std::uint32_t{bytes[at + 3]};
  };
  int found = 0;
  for (const std::string& name : names) {
    std::array<std::uint8_t, 16> candidate{};
    if (!parse_uuid(name, candidate)) continue;
    if ((word(candidate, 0) ^ word(candidate, 8)) == static_cast<std::uint32_t>(fsid.__val[0])) {
      id = candidate;
      ++found;
    }
  }
  return found == 1 ? 0 : ENOENT;
}

// Whether the file held at `held`, named `path`, is a mount of its own over
// a name in its folder, where the folder's mount and its own can be told
// (by the ids the mount table lists them by, which statx or fdinfo give).
bool covered_by_a_mount(int held, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder_path = slash == 0 ? "/" : path.substr(0, slash);
  int error = 0;
  const file_descriptor folder = open_at(AT_FDCWD, folder_path.c_str(), kFolderFlags, error);
  if (!folder.is_open()) return false;
  const std::uint64_t own = listed_mount_of(held);
  const std::uint64_t folders = listed_mount_of(folder.get());
  return own != 0 && folders != 0 && own != folders;
}

}  // namespace

file_identity identify_file(const file_status& status) {
  file_identity identity;
  identity.kind = kind_of(status.mode);
  switch (identity.kind) {
    case file_kind::disk:
      // Every node of a disk shows its bytes: the device is what it is.
      identity.key = device_key(status.represented);
      identity.file_system = file_system_class::plain;
      break;
    case file_kind::regular:
    case file_kind::folder:
      identity.key = volume_key(status.device, status.inode);
      identity.mirror = {true, static_cast<std::uint64_t>(status.inode), status.size,
                         status.change_seconds, status.change_nanoseconds};
      break;
    default:
      // Pipes and character devices keep nothing on any storage.
      identity.key = volume_key(status.device, status.inode);
      identity.storage.read = true;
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

int read_mirror_evidence(int fd, file_identity& identity) {
  if (!identity.mirror.known) return 0;
  file_status status;
  if (const int error = status_of(fd, status); error != 0) return error;
  identity.mirror = {true, static_cast<std::uint64_t>(status.inode), status.size,
                     status.change_seconds, status.change_nanoseconds};
  return 0;
}

const storage_graph::file_system_facts* storage_graph::facts_of(int fd, dev_t device,
                                                                int& error) {
  const auto known = std::ranges::find(file_systems_, device, &file_system_facts::device);
  if (known != file_systems_.end()) return &*known;
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) {
    error = last_error();
    return nullptr;
  }
  file_system_facts facts;
  facts.device = device;
  facts.type = static_cast<long>(status.f_type);
  if (std::ranges::find(kMemoryMagics, facts.type) != std::end(kMemoryMagics)) {
    facts.kind = file_system_class::memory;
  } else if (facts.type == kFuseMagic || facts.type == kOverlayMagic) {
    facts.kind = file_system_class::mirror;
  } else if (facts.type == kBtrfsMagic) {
    // Its id, asked of the file system (any descriptor but one held only
    // to act through), else found in sysfs.
    btrfs_fs_info info{};
    const auto asked = [&info](int held) { return ::ioctl(held, kBtrfsFsInfo, &info) == 0; };
    const auto asked_of_folder = [&] {
      int opened = 0;
      const file_descriptor readable =
          open_at(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, opened);
      return readable.is_open() && asked(readable.get());
    };
    if (asked(fd) || asked_of_folder()) {
      std::memcpy(facts.id.data(), info.id, facts.id.size());
      facts.kind = file_system_class::spanning;
    } else if (const int by_sysfs = btrfs_id_by_sysfs(status.f_fsid, facts.id); by_sysfs == 0) {
      facts.kind = file_system_class::spanning;
    } else {
      facts.id_error = by_sysfs;
    }
  }
  file_systems_.push_back(facts);
  return &file_systems_.back();
}

int storage_graph::read_file_system(int fd, file_identity& identity) {
  if (identity.file_system != file_system_class::not_read) return 0;
  int error = 0;
  const file_system_facts* const facts =
      facts_of(fd, static_cast<dev_t>(identity.key.device), error);
  if (facts == nullptr) return error;
  identity.file_system = facts->kind;
  identity.file_system_id = facts->id;
  return 0;
}

void storage_graph::read_storage(int fd, file_identity& identity) {
  if (identity.storage.read) return;
  if (identity.kind == file_kind::disk) {
    identity.storage = below_disk(static_cast<dev_t>(identity.key.device), 0);
    return;
  }
  int error = 0;
  const file_system_facts* const facts =
      facts_of(fd, static_cast<dev_t>(identity.key.device), error);
  if (facts == nullptr) {
    identity.storage = {true, {}, {gap_below_a_part("", error)}, false};
    return;
  }
  identity.storage = below_file_system(fd, *facts, 0);
  // (A file the run made is new: no layer held its bytes before.)
  if (facts->type == kOverlayMagic && identity.kind == file_kind::regular &&
      !identity.made_by_run) {
    add_below(identity.storage, below_overlay_file(fd), true);
  }
}

file_storage storage_graph::below_overlay_file(int fd) {
  // An overlay's file keeps its bytes in the file at its own place in one
  // of the layers (the upper layer's copy, or a lower layer's file, whose
  // bytes a copy of the metadata alone still shows): each there is shown
  // whole. Its place is its name less the mount's point, under the mount's
  // root.
  file_storage storage;
  storage.read = true;
  char own_name[64];
  (void)std::snprintf(own_name, sizeof own_name, "/proc/self/fd/%d", fd);
  char text[PATH_MAX];
  const ssize_t length = ::readlink(own_name, text, sizeof text);
  if (length < 0 || static_cast<std::size_t>(length) == sizeof text) {
    storage.gaps.push_back(gap_below_a_part(own_name, length < 0 ? last_error() : ENAMETOOLONG));
    return storage;
  }
  const std::string name(text, static_cast<std::size_t>(length));
  const mount_source mount = mounts_.source_of(fd, mount_detail::layers);
  if (mount.saved_errno != 0) {
    storage.gaps.push_back(gap_below_a_part(mount.unreadable, mount.saved_errno));
    return storage;
  }
  const std::string& point = mount.mount_point;
  const bool under_point =
      point == "/" || (name.starts_with(point) && name.size() > point.size() &&
                       name[point.size()] == '/');
  if (!name.starts_with('/') || name.ends_with(" (deleted)") || !under_point) {
    storage.gaps.push_back(gap_below_a_part(name, ENOENT));
    return storage;
  }
  std::string place = mount.root == "/" ? "" : mount.root;
  place += point == "/" ? name : name.substr(point.size());
  for (const std::string& layer : overlay_layers(mount.options)) {
    if (layer.starts_with('/')) add_below(storage, below_path(layer + place, 1, false), true);
  }
  return storage;
}

file_storage storage_graph::below_file_system(int fd, const file_system_facts& facts,
                                              int level) {
  const auto known = std::ranges::find(below_file_systems_, facts.device,
                                       &std::pair<dev_t, file_storage>::first);
  if (known != below_file_systems_.end()) return known->second;
  file_storage storage;
  storage.read = true;
  if (level > kMaxStorageLevels) return only_gap("the storage below it", ELOOP);
  if (major(facts.device) != 0) {
    // A file system on a disk: each file holds its own part of it.
    add_link(storage, disk_step(facts.device, false));
    add_below(storage, below_disk(facts.device, level + 1), false);
  } else if (facts.type == kBtrfsMagic) {
    add_below(storage, below_btrfs(facts, level), false);
  } else if (facts.kind != file_system_class::memory) {
    // What the mount was made from: an overlay's layers, or a source that
    // names a file or a disk (a file system mounted from an image, a FUSE
    // file system on a disk). Anything else (a network share, a FUSE
    // server's own name) names nothing the run could write.
    const mount_source mount = mounts_.source_of(
        fd, facts.type == kOverlayMagic ? mount_detail::layers : mount_detail::source);
    if (mount.saved_errno != 0) {
      storage.gaps.push_back(gap_below_a_part(mount.unreadable, mount.saved_errno));
    } else if (facts.type == kOverlayMagic) {
      // Layers named from the mounter's folder cannot be followed; layers
      // whose names lead nowhere lie outside the run's view (a
      // container's own, made outside its root), beyond the check.
      for (const std::string& layer : overlay_layers(mount.options)) {
        if (!layer.starts_with('/')) {
          storage.gaps.push_back(gap_below_a_part(layer, ENOENT));
        } else {
          add_below(storage, below_path(layer, level + 1, false), false);
        }
      }
    } else if (mount.source.starts_with('/')) {
      // The kernel holds what it names: where the name leads nowhere here,
      // it cannot be told what it is (a FUSE server's name is its own).
      add_below(storage, below_path(mount.source, level + 1, facts.type != kFuseMagic), false);
    } else if (facts.type == kErofsMagic) {
      storage.gaps.push_back(gap_below_a_part(mount.source, ENOENT));
    }
  }
  below_file_systems_.emplace_back(facts.device, storage);
  return storage;
}

file_storage storage_graph::below_path(const std::string& path, int level,
                                       bool nowhere_is_a_gap) {
  file_storage storage;
  storage.read = true;
  int error = 0;
  const file_descriptor held = open_at(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, error);
  file_status status;
  if (held.is_open()) error = status_of(held.get(), status);
  if (error != 0) {
    if (nowhere_is_a_gap || !leads_nowhere(error)) storage.gaps.push_back(gap_at(path, error));
    return storage;
  }
  if (!S_ISDIR(status.mode) && covered_by_a_mount(held.get(), path)) {
    // Another mount covers the name (a node bound over another): what the
    // run finds there is not what the system named.
    storage.gaps.push_back(gap_at(path, ENXIO));
    return storage;
  }
  if (S_ISBLK(status.mode)) {
    add_link(storage, disk_step(status.represented, true));
    add_below(storage, below_disk(status.represented, level + 1), true);
  } else if (S_ISREG(status.mode) || S_ISDIR(status.mode)) {
    const file_system_facts* const facts = facts_of(held.get(), status.device, error);
    add_link(storage, {volume_key(status.device, status.inode), true,
                       identify_file(status).mirror,
                       facts != nullptr && facts->kind == file_system_class::mirror});
    if (facts == nullptr) {
      storage.gaps.push_back(gap_at(path, error));
    } else {
      add_below(storage, below_file_system(held.get(), *facts, level + 1), false);
    }
  }
  return storage;
}

file_storage storage_graph::below_btrfs(const file_system_facts& facts, int level) {
  if (facts.kind != file_system_class::spanning) return only_gap("/sys/fs/btrfs", facts.id_error);
  const std::string devices = "/sys/fs/btrfs/" + uuid_text(facts.id) + "/devices";
  int error = 0;
  const file_descriptor folder = open_at(AT_FDCWD, devices.c_str(), kFolderFlags, error);
  std::vector<std::string> names;
  if (folder.is_open()) error = folder_entries(folder.get(), ".", names);
  if (error != 0) return only_gap(devices, error);
  file_storage storage;
  storage.read = true;
  for (const std::string& name : names) {
    const std::string entry = name + "/dev";
    dev_t member = 0;
    if (error = read_device_number(folder.get(), entry.c_str(), member); error != 0) {
      storage.gaps.push_back(gap_at(std::string(devices).append("/").append(entry), error));
      continue;
    }
    add_link(storage, disk_step(member, false));
    add_below(storage, below_disk(member, level + 1), false);
  }
  return storage;
}

std::string storage_graph::driver_of(unsigned major_number) {
  if (!devices_read_) {
    devices_read_ = true;
    if (read_whole_file(AT_FDCWD, "/proc/devices", devices_) != 0) devices_.clear();
  }
  const std::size_t block = devices_.find("Block devices:");
  if (block == std::string::npos) return {};
  std::string_view rest = std::string_view(devices_).substr(block);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    unsigned number = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), number);
    if (parsed.ec != std::errc{} || number != major_number) continue;
    std::string_view name(parsed.ptr, static_cast<std::size_t>(line.data() + line.size() - parsed.ptr));
    while (name.starts_with(' ')) name.remove_prefix(1);
    return std::string(name);
  }
  return {};
}

file_storage storage_graph::below_unknown_disk(dev_t disk, int sysfs_error) {
  // Without sysfs: a disk whose driver shows nothing but its hardware can
  // hide only the disk it may be a partition of.
  const unsigned number = major(disk);
  const std::string driver = number == kLoopMajor ? "loop" : driver_of(number);
  const bool stacking = driver.empty() || std::ranges::find(kStackingDrivers, driver) !=
                                              std::end(kStackingDrivers);
  return only_gap(sysfs_name(disk), sysfs_error, !stacking);
}

file_storage storage_graph::below_disk(dev_t disk, int level) {
  const auto known =
      std::ranges::find(below_disks_, disk, &std::pair<dev_t, file_storage>::first);
  if (known != below_disks_.end()) return known->second;
  if (level > kMaxStorageLevels) return only_gap(sysfs_name(disk), ELOOP);
  int error = 0;
  const file_descriptor folder = open_sysfs_folder(disk, error);
  if (!folder.is_open()) return below_unknown_disk(disk, error != 0 ? error : ENOENT);
  file_storage storage;
  storage.read = true;
  const auto gap_in_sysfs = [&](const char* entry, int failure) {
    storage.gaps.push_back(gap_at(sysfs_name(disk) + "/" + entry, failure));
  };
  // A partition: its own part of the disk above its folder.
  if (const int partition = entry_exists(folder.get(), "partition"); partition < 0) {
    gap_in_sysfs("partition", -partition);
  } else if (partition == 1) {
    dev_t whole = 0;
    if (error = read_device_number(folder.get(), "../dev", whole); error != 0) {
      gap_in_sysfs("../dev", error);
    } else {
      add_link(storage, disk_step(whole, false));
      add_below(storage, below_disk(whole, level + 1), false);
    }
  }
  // A loop device: all of the file or disk it shows, as the kernel names
  // it to any reader.
  std::string backing;
  error = read_whole_file(folder.get(), "loop/backing_file", backing);
  if (error == 0) {
    // sysfs ends the name with one line break; the name may end with
    // line breaks of its own.
    if (backing.ends_with('\n')) backing.pop_back();
    if (backing.ends_with(" (deleted)") || !backing.starts_with('/')) {
      storage.gaps.push_back(gap_at(backing, ENOENT));
    } else {
      // The kernel's own name of the file it holds: where it leads nowhere
      // here (outside a chroot's root), the file is still there.
      add_below(storage, below_path(backing, level + 1, true), true);
    }
  } else if (error != ENOENT) {
    // (No loop/ folder: not a loop device, or one that shows nothing.)
    gap_in_sysfs("loop/backing_file", error);
  }
  // A device-mapper or md device: all of each device it is made of.
  std::vector<std::string> slaves;
  if (error = folder_entries(folder.get(), "slaves", slaves); error != 0) {
    gap_in_sysfs("slaves", error);
  }
  for (const std::string& name : slaves) {
    const std::string entry = "slaves/" + name + "/dev";
    dev_t slave = 0;
    if (error = read_device_number(folder.get(), entry.c_str(), slave); error != 0) {
      gap_in_sysfs(entry.c_str(), error);
      continue;
    }
    add_link(storage, disk_step(slave, true));
    add_below(storage, below_disk(slave, level + 1), true);
  }
  below_disks_.emplace_back(disk, storage);
  return storage;
}

}  // namespace posix
