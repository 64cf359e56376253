// Whether two files of a run could be one file whose bytes the run would
// damage: the rule alone (`same_file`), over what the system reported, with
// no disk behind it. The file seam fills identities in, asking the system
// only for the facts the rule says it needs (`compare_identities`).
#ifndef DIRSPLIT_FILE_IDENTITY_H_
#define DIRSPLIT_FILE_IDENTITY_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class file_kind {
  unknown,       // nothing was filled in: the same as everything, so that a
                 // check that was skipped refuses the run
  regular,       // a regular file: holds data, and is emptied before writing
  folder,        // holds data (the files in it)
  disk,          // a block device, or a disk or volume opened whole
  pipe,          // a pipe or socket: no data to lose, but the listing's own
                 // pipe must not become a list
  no_data,       // a character device such as /dev/null or NUL
  not_made_yet,  // a name no file has yet: known by the folder it would be
                 // made in and its name there
  known_when_opened,  // a name that only opening can tell (one that leads
                      // nowhere, as opening will say; on Windows an
                      // existing name or a device): the same as nothing
                      // until it is opened
};

// What a key's numbers count in.
enum class key_space : std::uint8_t {
  volume_file,    // a file on a volume: device and inode (POSIX), or the
                  // file id alone (Windows, device 0)
  device_number,  // a disk, by the device it is (st_rdev): every node alike
};

// What cannot change while a run looks: together, one file.
struct file_key {
  key_space space = key_space::volume_file;
  std::uint64_t device = 0;     // device, or device number; 0 on Windows
  std::uint64_t file = 0;       // inode, or file id (low half); 0 for a device
  std::uint64_t file_high = 0;  // high half of a 128-bit file id; else 0
  friend bool operator==(const file_key&, const file_key&) = default;
};

// What the rule needs to know of a file's file system (POSIX: fstatfs'
// f_type).
enum class file_system_class : std::uint8_t {
  not_read,  // not asked yet
  memory,    // keeps its files in memory (tmpfs and the like): on nothing
  mirror,    // may show another file system's files (FUSE, an overlay)
  spanning,  // one file system over devices of its own, each subvolume
             // under a device number of its own (btrfs): `file_system_id`
  plain,     // any other
};

// Size and change time of a file, asked of its file system itself. A file
// system that shows the files of another (a FUSE mirror, an overlay) shows
// them under a device of its own, with these and the inode number (an
// overlay with xino: its low bits) unchanged; nobody can set a change time
// to make two files agree.
struct mirror_evidence {
  bool known = false;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  friend bool operator==(const mirror_evidence&, const mirror_evidence&) = default;
};

// One step down from a file to what holds its bytes.
struct storage_link {
  file_key key;
  // Every step from the file down to here shows all of the bytes below
  // (a loop device and what it shows, a device-mapper or md device and
  // the devices it is made of). False once one step holds only a part of
  // what is below it: a file of its file system, a partition of its disk.
  bool whole = false;
  // For a file or folder: what a mirror keeps of it, and whether its file
  // system may show another's files (FUSE, an overlay), so that a file a
  // loop device shows through a mirror meets that file under its own name.
  mirror_evidence evidence;
  bool on_mirror = false;
  friend bool operator==(const storage_link&, const storage_link&) = default;
};

// Storage below a file that could not be read: the rule cannot tell what
// lies there.
struct storage_gap {
  std::string what;  // what could not be read, as the system names it
  int saved_errno = 0;
  // It can hide only a disk the device belongs to (the disk of a
  // partition, where sysfs is missing and the driver holds nothing else).
  bool disks_only = false;
  // Every step from the file down to it shows all of what is below, as
  // storage_link::whole: what lies there may then be anything the other
  // file stands on. Reached through a part, only a file or disk of its own
  // (not a name not made yet) can lie there.
  bool whole = true;
  friend bool operator==(const storage_gap&, const storage_gap&) = default;
};

// What a file's bytes are kept on, through every level.
struct file_storage {
  bool read = false;  // asked of the system (or nothing to ask)
  std::vector<storage_link> links;  // nearest first
  std::vector<storage_gap> gaps;
  // Any disk may hold it (Windows: no volume names the disk it is on).
  bool on_any_disk = false;
};

struct file_identity {
  file_kind kind = file_kind::unknown;
  // The file's own key; for a name not made yet, that of the folder it
  // would be made in (POSIX) or nothing (Windows).
  file_key key;
  // The facts below are read only where a comparison needs them.
  file_system_class file_system = file_system_class::not_read;
  // For a spanning file system: the id its subvolumes share.
  std::array<std::uint8_t, 16> file_system_id{};
  file_storage storage;
  // (POSIX) The mount it was seen through, 0 where the system does not
  // say; not part of what makes it one file.
  std::uint64_t mount_id = 0;
  mirror_evidence mirror;
  // The run made this file itself, the `seen_at`-th file it opened, made or
  // looked at: a new file cannot be what a mirror shows of a file seen
  // before it, however alike (files made empty in one clock tick are).
  bool made_by_run = false;
  int seen_at = 0;
  // A name not made yet, on POSIX systems: its last part in the folder.
  std::string name_in_folder;
  // A name not made yet, on Windows: its full path in the system's upper
  // case (file names there ignore case).
  std::string full_path;
};

// Who the two files of a comparison are.
enum class compared_files {
  input_and_output,  // the listing and a list: its own pipe counts too
  two_outputs,       // the two lists: pipes and devices hold no data
};

enum class identity_answer {
  separate,
  same_file,
  needs_file_systems,  // the file_system facts of a file or folder are
                       // still not_read: fill them in and ask again
  needs_storage,       // the storage of one of them is not read yet
  cannot_tell,         // storage that could not be read could hold the
                       // other: `gap`
};

struct identity_comparison {
  identity_answer answer = identity_answer::same_file;
  const storage_gap* gap = nullptr;  // for cannot_tell, in `a` or `b`
};

// Whether `a` and `b` are one file whose bytes the run could damage,
// deciding from the cheapest facts that tell: kinds and keys first (two
// files of one file system are told apart by their keys), then what their
// file systems are, then what they are kept on; each only where it is
// still needed, and asked for where it is not filled in.
identity_comparison compare_identities(const file_identity& a, const file_identity& b,
                                       compared_files files);

// compare_identities with every fact it needs filled in: true for one
// file, for cannot_tell, and where a fact is missing (fail closed).
bool same_file(const file_identity& a, const file_identity& b, compared_files files);

#endif  // DIRSPLIT_FILE_IDENTITY_H_
