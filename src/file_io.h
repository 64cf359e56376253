// The program's one seam onto the platform: the process's start, how
// arguments and paths reach the system, reading the listing, writing the
// lists, file identity and the reason texts for errno. file_io_posix.cpp and
// file_io_windows.cpp implement the parts that differ.
//
// Files are the system's own descriptors (POSIX file descriptors, or the C
// runtime's on Windows), read and written with the system's read and write
// calls: no stream buffers in between, so a pipe's bytes count as soon as
// they arrive and every failure is seen at the call that met it.
//
// Paths are byte strings everywhere above this seam: as given on POSIX
// systems; on Windows, WTF-8 (see utf16_text.h), which the seam turns back
// into exactly the wide string the system gave. Nothing here prints or
// exits.
#ifndef DIRSPLIT_FILE_IO_H_
#define DIRSPLIT_FILE_IO_H_

#include <cstddef>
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

// Prepares the process before anything is opened: descriptors 0, 1 and 2
// are made to exist (on the null device where one was closed), so that no
// file opened later can take one of them; a write to a pipe without a
// reader, or past the file size limit, fails with an error instead of
// ending the process with a signal; standard error takes bytes unchanged.
// Returns false when a closed standard descriptor could not be opened.
bool prepare_process();

// Writes `text` to standard error, retrying short writes. A failure cannot
// be reported anywhere and is ignored.
void write_standard_error(std::string_view text);

// Returns `path` as a message shows it: unchanged on POSIX systems; on
// Windows, valid UTF-8, with U+FFFD for a lone surrogate.
std::string display_path(const std::string& path);

// A descriptor the seam opened, or why it could not.
struct opened_file {
  int fd = -1;           // -1 on failure
  int saved_errno = 0;   // set on failure
  bool created = false;  // the open created the file
};

// Opens an existing file for reading raw bytes. When it is a pipe, its
// buffer is enlarged where the system allows, so that a writer is not held
// up (failure to do so is ignored).
opened_file open_listing(const std::string& path);

// Reads at most `capacity` bytes from `fd` with the system's read call,
// which returns what has arrived: a short read is not the end of the input,
// only a read of no bytes is. Interrupted reads are retried.
read_result read_listing(int fd, unsigned char* buffer, std::size_t capacity);

// A byte source reading `*fd` with read_listing. `fd` must outlive it.
byte_source listing_source(const int* fd);

// Closes a descriptor that was only read. Nothing it could report changes
// a result.
void close_listing(int fd);

// Opens `path` for writing raw bytes, creating it when it does not exist,
// and without truncating it: the caller compares its identity first and
// then calls truncate_list. A symbolic link that leads to no file yet has
// that file created through it.
opened_file open_list(const std::string& path);

// Truncates the opened list to no bytes when it is a regular file (devices
// and pipes have nothing to truncate). Returns 0, or the errno of the
// failure.
int truncate_list(int fd);

// Closes a list that must not be written after all and, when the run
// created it, removes it again, provided `path` still names that file.
void discard_list(const std::string& path, const opened_file& list);

// An output list: its descriptor, the bytes not yet handed to the system,
// and the first failure seen.
inline constexpr std::size_t kListBufferSize = 4096;
struct output_list {
  int fd = -1;
  int failure_errno = 0;  // 0 while every write has succeeded
  std::size_t pending = 0;
  char buffer[kListBufferSize];
};

// Appends `text` to the list, handing full buffers to the system. On a
// failure, remembers the errno of the first one (EIO where the system gave
// none) and returns false; later text is dropped.
bool write_text(output_list& list, std::string_view text);

// Finishes the list as a careful close does: the first failure so far, else
// the failure of handing over the pending bytes, else that of closing.
// Returns 0 when every byte given to the list reached the system and the
// close succeeded, otherwise the errno of the first failure. The descriptor
// is closed and reset in either case.
int finish_list(output_list& list);

// What a path or an open file is, for telling whether two names denote one
// file.
struct file_identity {
  bool exists = false;
  // A file whose bytes stay: a regular file, folder or block device. Not a
  // character device or a pipe, which a run cannot damage (so /dev/null
  // may serve as both lists, and as listing and list).
  bool holds_data = false;
  std::uint64_t device = 0;  // with `file`, unique while the file exists
  std::uint64_t file = 0;
  std::string normalized_path;  // absolute and normalized; for absent files
};

// Identifies the file `path` names, or records its normalized absolute path
// when it does not exist (or cannot be examined); a symbolic link that leads
// nowhere yet counts as the path it leads to.
file_identity identify_path(const std::string& path);

// Identifies the file behind an open descriptor.
file_identity identify_open_file(int fd);

// Returns true when `a` and `b` are one file that holds data: the same
// existing file, or one absent file named twice.
bool same_file(const file_identity& a, const file_identity& b);

// Returns true when two normalized paths name the same place: byte for byte
// on POSIX systems, without regard to case on Windows.
bool same_path_text(const std::string& a, const std::string& b);

// Returns the reason text for a failed open: one text for each group of
// causes a user acts on alike (missing or not a valid path, refused, too
// many open), the platform's own text otherwise.
// The text stays valid until the next call of either function.
std::string_view open_failure_reason(int error);

// Returns the platform's text for `error`, "Unknown error" where it has
// none. The text stays valid until the next call; nothing is allocated.
std::string_view system_reason(int error);

#endif  // DIRSPLIT_FILE_IO_H_
