// Whether two names or open files are one file whose bytes a run could
// damage: the rules alone, over what the system reported, with no disk
// behind them. The file seam (file_io.h) fills identities in; the driver
// compares them.
#ifndef DIRSPLIT_FILE_IDENTITY_H_
#define DIRSPLIT_FILE_IDENTITY_H_

#include <cstdint>
#include <string>
#include <vector>

enum class file_kind {
  unknown,      // nothing was filled in: the same as everything, so that a
                // check that was skipped refuses the run
  regular,      // a regular file: holds data, and is emptied before writing
  other_data,   // a folder or a block device (disk): holds data
  pipe,         // a pipe or socket: no data to lose, but the listing's own
                // pipe must not become a list
  no_data,      // a character device such as /dev/null or NUL
  absent,       // a name that no file has yet: known by the folder it would
                // be made in and its name there
  nowhere,      // a name under which no file can be made (a folder on its
                // path is missing, or the name is empty): the same as
                // nothing, and opening it says why
  opened_only,  // (Windows) a device name, which only the opened file can
                // tell: the same as nothing before it is opened
};

// What a key's numbers count in.
enum class key_space : std::uint8_t {
  volume_file,    // a file on a volume: device (or volume serial number)
                  // and inode (or file id)
  device_number,  // a block device or disk, by the device it is (st_rdev,
                  // or the system's device number): every node of it alike
};

// What cannot change while a run looks: together, one file.
struct file_key {
  key_space space = key_space::volume_file;
  std::uint64_t device = 0;     // device, volume serial number, or device number
  std::uint64_t file = 0;       // inode, or file id (low half); 0 for a device
  std::uint64_t file_high = 0;  // high half of a 128-bit file id; else 0
  friend bool operator==(const file_key&, const file_key&) = default;
};

// What a FUSE mirror shows of a file unchanged: its inode number, size and
// change time, which nobody can set. Where two keys differ only in their
// device, these agreeing make them one file.
struct mirror_evidence {
  bool known = false;
  std::uint64_t size = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  friend bool operator==(const mirror_evidence&, const mirror_evidence&) = default;
};

struct file_identity {
  file_kind kind = file_kind::unknown;
  // The file's own key; for an absent name, that of the folder it would be
  // made in (POSIX) or nothing (Windows).
  file_key key;
  mirror_evidence mirror;
  // The files whose bytes a loop device shows, nearest first: a loop
  // device over a loop device over a file lists both.
  std::vector<file_key> backing;
  // An absent name: its last part (POSIX), or its full path in the
  // system's upper case (Windows, whose file names ignore case): compared
  // byte for byte.
  std::string absent_name;
};

// Who the two files of a comparison are.
enum class compared_files {
  input_and_output,  // the listing and a list: its own pipe counts too
  two_outputs,       // the two lists: pipes and devices hold no data
};

// Returns true when `a` and `b` are one file whose bytes the run could
// damage: one file that holds data (also through a FUSE mirror, or a loop
// device and the file it shows, or two loop devices over one file), the
// listing's pipe, one absent name given twice, or an identity nobody
// filled in.
bool same_file(const file_identity& a, const file_identity& b,
               compared_files files);

#endif  // DIRSPLIT_FILE_IDENTITY_H_
