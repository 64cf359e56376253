// Whether two names or open files are one file whose bytes a run could
// damage: the rule alone, over what the system reported, with no disk
// behind it. The file seam fills identities in; the driver compares them.
//
// A file is known by a key made only of what cannot change while a run
// looks (a device and an inode, a volume and a file id, a disk's device
// number), and by the storage it stands on, as the system reports it: a
// file stands on the disk of its file system, a partition on its disk, a
// loop device on the file it shows, a device-mapper or md device on the
// devices below it. Two files meet when one is the other, or one stands on
// the other, or both show the same device or file.
#ifndef DIRSPLIT_FILE_IDENTITY_H_
#define DIRSPLIT_FILE_IDENTITY_H_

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
  nowhere,       // a name under which no file can be made (a folder on its
                 // path is missing, the name is empty or too long, a link
                 // loops): the same as nothing, and opening it says why
  known_when_opened,  // (Windows) an existing name or a device name, which
                      // only the opened file can tell: the same as nothing
                      // before it is opened
};

// What a key's numbers count in.
enum class key_space : std::uint8_t {
  volume_file,    // a file on a volume: device and inode (POSIX), or the
                  // file id alone (Windows, where a volume serial number
                  // may belong to the name rather than the file)
  device_number,  // a disk, by the device it is (st_rdev, or the system's
                  // device number): every node of it alike
};

// What cannot change while a run looks: together, one file.
struct file_key {
  key_space space = key_space::volume_file;
  std::uint64_t device = 0;     // device, or device number; 0 on Windows
  std::uint64_t file = 0;       // inode, or file id (low half); 0 for a device
  std::uint64_t file_high = 0;  // high half of a 128-bit file id; else 0
  friend bool operator==(const file_key&, const file_key&) = default;
};

// One step down from a file to what holds its bytes.
struct storage_link {
  file_key key;
  // Reached through a file system (a file on a disk, or anything below
  // it): the file holds only its own part of what lies below, so two files
  // that both stand on it through a file system are still two. A link
  // that is not through a file system (a loop device and the file it
  // shows, a partition and its disk) shows the very bytes below.
  bool through_file_system = false;
  friend bool operator==(const storage_link&, const storage_link&) = default;
};

// Size and change time of a file, asked of its file system itself. A file
// system that shows the files of another (a FUSE mirror, an overlay) shows
// them with another device and perhaps another inode number, but with
// these unchanged; nobody can set a change time to make two files agree.
struct mirror_evidence {
  bool known = false;
  std::uint64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  friend bool operator==(const mirror_evidence&, const mirror_evidence&) = default;
};

struct file_identity {
  file_kind kind = file_kind::unknown;
  // The file's own key; for a name not made yet, that of the folder it
  // would be made in (POSIX) or nothing (Windows).
  file_key key;
  // What its bytes are kept on, nearest first, through every level (for a
  // name not made yet, what its folder stands on).
  std::vector<storage_link> stands_on;
  // Part of its storage is one the system does not name (a file system
  // without a disk of its own that is not kept in memory: FUSE, an
  // overlay, a network file system; on Windows, every volume): any disk
  // may hold it.
  bool storage_unnamed = false;
  // Whether `stands_on` and `storage_unnamed` were read. Reading them costs
  // system calls that only a comparison of two files that hold data
  // needs, so a file system may leave them unread until then; until they
  // are read, such a comparison takes the two for one file.
  bool storage_read = true;
  // (POSIX) The mount it was seen through, by which its file system's
  // source is found where its device is not a disk; 0 where unknown.
  // Not part of what makes it one file.
  std::uint64_t mount_id = 0;
  mirror_evidence mirror;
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

// Returns true when `a` and `b` are one file whose bytes the run could
// damage: one file that holds data, or one that stands on the other, or
// two that show one device or file (two nodes of a disk, two loop devices
// over one file), a disk and a file on storage the system does not name,
// one file through a mirror, the listing's pipe, one name not made yet
// given twice, or an identity nobody filled in, or two files that hold
// data one of whose storage was not read.
bool same_file(const file_identity& a, const file_identity& b,
               compared_files files);

#endif  // DIRSPLIT_FILE_IDENTITY_H_
