// The program's one seam onto the platform: the process's start, how
// arguments and paths reach the system, reading the listing (the input),
// writing the lists (the outputs), file identity and the reason texts for
// errno. file_io_posix.cpp and file_io_windows.cpp implement the parts that
// differ; file_io.cpp the rest.
//
// Files are the system's own descriptors (POSIX file descriptors, or the C
// runtime's on Windows), read and written with the system's read and write
// calls: no stream buffers in between, so a pipe's bytes count as soon as
// they arrive and every failure is seen at the call that met it.
//
// Paths are byte strings everywhere above this seam: as given on POSIX
// systems; on Windows, WTF-8 (see utf16_text.h), which the seam turns back
// into exactly the wide string the system gave. Nothing here composes a
// message or exits: failures come back as the errno they had.
#ifndef DIRSPLIT_FILE_IO_H_
#define DIRSPLIT_FILE_IO_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dir_lookup.h"

// The character type of the platform's command line: Windows passes wide
// strings to wmain, POSIX systems bytes to main.
#ifdef _WIN32
using native_char = wchar_t;
#else
using native_char = char;
#endif

// Returns the command-line arguments, program name first, as the byte
// strings that the rest of the program passes back to this seam.
std::vector<std::string> program_arguments(int argc, native_char** argv);

// The device that fill_standard_descriptors opens on a closed standard
// descriptor.
extern const char* const kNullDevice;

// Prepares the process before anything is opened: a write to a pipe without
// a reader, or past the file size limit, fails with an error instead of
// ending the process with a signal; standard error takes bytes unchanged.
void prepare_process();

// Opens kNullDevice on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later can take one of them. (A caller knows one is
// closed when the first file it opens gets a descriptor below 3: the
// system hands out the lowest free one.) Returns 0, or the errno of the
// failure to open kNullDevice.
int fill_standard_descriptors();

// Writes `text` (UTF-8) to standard error, retrying short writes; to a
// Windows console as the characters it encodes. A failure cannot be
// reported anywhere and is ignored.
void write_standard_error(std::string_view text);

// Returns `path` as a message shows it: unchanged on POSIX systems; on
// Windows, valid UTF-8, with U+FFFD for a lone surrogate.
std::string display_path(const std::string& path);

// ---------------------------------------------------------------------------
// Identity: whether two names or descriptors are one file.

enum class file_kind {
  regular,      // a regular file: holds data, and is emptied before writing
  other_data,   // a folder or a block device (disk): holds data
  pipe,         // a pipe or socket: no data to lose, but the listing's own
                // pipe must not become a list
  no_data,      // a character device such as /dev/null or NUL
  absent,       // a name that no file has yet (see identify_output_name)
  unreachable,  // a name that is the same as nothing before anything is
                // opened: no file can be made under it (a folder on its
                // path is missing), or (Windows) it names a device, which
                // only the opened file can tell
};

// What the system reports of a file, all of which must agree for two files
// to be one.
struct file_key {
  std::uint64_t device = 0;     // device, or volume serial number
  std::uint64_t file = 0;       // inode, or file id (low half)
  std::uint64_t file_high = 0;  // high half of a 128-bit file id; else 0
  std::uint64_t created = 0;    // creation time where the system keeps one
  // Where the volume cannot be told (a serial number of 0), the size and
  // link count as well; else 0.
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  friend bool operator==(const file_key&, const file_key&) = default;
};

struct file_identity {
  file_kind kind = file_kind::unreachable;
  // The file's own key; for an absent name, that of the folder it would be
  // made in (POSIX) or nothing (Windows).
  file_key key;
  // The file whose bytes a loop device shows, when `has_backing`.
  bool has_backing = false;
  file_key backing;
  // An absent name: its last part (POSIX), or its full path (Windows).
  std::string absent_name;
};

// An identity, or the errno of why it could not be read (then `identity`
// means nothing and a caller must refuse to go on: fail closed).
struct identity_result {
  file_identity identity;
  int saved_errno = 0;
};

// Identifies the file behind an open descriptor, with a loop device's
// backing file.
identity_result identify_open_file(int fd);

// Identifies what `path` names before an output is made, without opening
// it (so that a pipe is not connected to, nor a FIFO waited on): an
// existing file; or, for a name no file has yet, where opening it for
// writing would make one, at the end of any symbolic links that lead
// nowhere yet (file_kind::absent); or file_kind::unreachable when a folder
// on the way is missing. Any other failure to examine the name is returned
// as an errno.
identity_result identify_output_name(const std::string& path);

// Returns the listing, opened at `path` as `opened`, as the check of the
// lists' names sees it: as opened on POSIX systems, where a name that is
// there is known by its file; by the full path of its name on Windows,
// where names are compared by their text.
file_identity listing_as_named(const std::string& path,
                               const file_identity& opened);

// Who the two files of a comparison are.
enum class compared_files {
  input_and_output,  // the listing and a list: its own pipe counts too
  two_outputs,       // the two lists: pipes and devices hold no data
};

// Returns true when `a` and `b` are one file whose bytes the run could
// damage: one file that holds data (or a loop device and the file it shows,
// or two loop devices over one file), the listing's pipe, or one absent
// name given twice.
bool same_file(const file_identity& a, const file_identity& b,
               compared_files files);

// ---------------------------------------------------------------------------
// The listing.

// A descriptor the seam opened for reading, or why it could not.
struct input_file {
  int fd = -1;          // -1 on failure
  int saved_errno = 0;  // set on failure
};

// Opens an existing file for reading raw bytes.
input_file open_input(const std::string& path);

// Enlarges the buffer of a pipe given as the listing where the system
// allows, so that its writer is not held up. Nothing it could report
// changes a result.
void widen_input_pipe(int fd);

// A byte source reading `*fd` with the system's read call, which returns
// what has arrived: a short read is not the end of the input, only a read
// of no bytes is. Interrupted reads are retried. `fd` must outlive it.
byte_source input_source(const int* fd);

// Closes a descriptor that was only read. Nothing it could report changes
// a result.
void close_input(int fd);

// ---------------------------------------------------------------------------
// The lists.

// A list the seam opened for writing, or why it could not.
struct output_file {
  int fd = -1;          // -1 on failure
  int saved_errno = 0;  // set on failure
  // This run's exclusive create made the file: only then may it be
  // removed again.
  bool made = false;
  // POSIX: the folder the file was made in, and its name there, so that it
  // is removed through them and not through a path that may lead
  // elsewhere by then. (Windows removes it through its handle.)
  int made_in_folder = -1;
  std::string made_as;
};

// Opens `path` for writing raw bytes without truncating it, creating it
// where no file is (at the end of symbolic links that lead nowhere yet).
// The caller compares its identity, then empties it with empty_output.
output_file open_output(const std::string& path);

// Truncates a regular file to no bytes (`kind` from its identity); other
// kinds have nothing to truncate. Returns 0, or the errno of the failure.
int empty_output(const output_file& output, file_kind kind);

// Closes a list that must not be written after all and, when this run made
// it, removes it again, provided the name it was made as still leads to
// that very file. Leaves `output` closed.
void discard_output(output_file& output);

// Hands all of `text` to the system, then closes the list. Returns 0 when
// every byte reached the system and the close succeeded, otherwise the
// errno of the first failure. Leaves `output` closed in either case.
int finish_output(output_file& output, std::string_view text);

// ---------------------------------------------------------------------------
// Reason texts.

// Returns the reason text for a failed open: one text for each group of
// causes a user acts on alike (missing or not a valid path, refused, too
// many open), the platform's own text otherwise.
std::string_view open_failure_reason(int error);

// Returns the platform's text for `error`, "Unknown error" where it has
// none. The text stays valid until the next call; nothing is allocated.
std::string_view system_reason(int error);

#endif  // DIRSPLIT_FILE_IO_H_
