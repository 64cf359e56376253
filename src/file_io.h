// The program's one seam onto the platform: the process's start, how
// arguments and paths reach the system, reading the listing, opening,
// naming and writing the lists, and what the files opened are (the rules
// that compare them are in file_identity.h). file_io_posix.cpp and
// file_io_windows.cpp each implement all of it for their system.
//
// Files are the system's own descriptors (POSIX file descriptors, or the C
// runtime's on Windows), read and written with the system's read and write
// calls: no stream buffers in between, so a pipe's bytes count as soon as
// they arrive and every failure is seen at the call that met it. Each has
// one owner, which closes it (and discards a list the run made and did not
// keep), so that no path out of the driver can forget one.
//
// Paths are byte strings everywhere above this seam: as given on POSIX
// systems; on Windows, WTF-8 (see utf16_text.h), which the seam turns back
// into exactly the wide string the system gave. Nothing here composes a
// message or exits: failures come back as the errno they had.
#ifndef DIRSPLIT_FILE_IO_H_
#define DIRSPLIT_FILE_IO_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "file_identity.h"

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

// The device opened on a closed standard descriptor.
extern const char* const kNullDevice;

// Prepares the process before anything is opened: a write to a pipe without
// a reader, or past the file size limit, fails with an error instead of
// ending the process with a signal; standard error takes bytes unchanged.
void prepare_process();

// Writes `text` (UTF-8) to standard error, retrying short writes; to a
// Windows console as the characters it encodes. A failure cannot be
// reported anywhere and is ignored.
void write_standard_error(std::string_view text);

// Returns `path` as a message shows it: unchanged on POSIX systems; on
// Windows, valid UTF-8, with U+FFFD for a lone surrogate.
std::string display_path(const std::string& path);

// ---------------------------------------------------------------------------
// Descriptors.

// The one owner of a descriptor: closes it when destroyed. Move-only.
class file_descriptor {
 public:
  file_descriptor() = default;
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(file_descriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)) {}
  file_descriptor& operator=(file_descriptor&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  ~file_descriptor() { (void)close(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor, if open. Returns 0, or the errno of a failed
  // close (the descriptor is gone either way).
  int close();

 private:
  int fd_ = -1;
};

// An identity, or the errno of why it could not be read (then `identity`
// is unknown and a caller must refuse to go on: fail closed).
struct identity_result {
  file_identity identity;
  int saved_errno = 0;
};

// ---------------------------------------------------------------------------
// The listing.

struct listing_file {
  file_descriptor fd;
  file_identity identity;  // as opened
};

enum class listing_outcome {
  opened,
  cannot_open,           // the listing cannot be opened: `saved_errno`
  cannot_fill_standard,  // a standard descriptor was closed and the null
                         // device cannot be opened there: `saved_errno`
  cannot_identify,       // what the listing is cannot be read: `saved_errno`
};

struct listing_opening {
  listing_outcome outcome = listing_outcome::cannot_open;
  int saved_errno = 0;
  listing_file listing;  // open when `opened`
};

// Opens an existing file for reading raw bytes and identifies it. The
// listing never stays on descriptor 0, 1 or 2: when it lands there (the
// system hands out the lowest free one, so one of them was closed), it is
// moved above them, never opened again by its name (a FIFO's writer would
// be lost with the first opening), and each closed standard descriptor is
// filled from kNullDevice, so that no list can take one and receive a
// message. A pipe's buffer is enlarged where the system allows, so that
// its writer is not held up.
listing_opening open_listing(const std::string& path);

// A byte source reading the listing with the system's read call, which
// returns what has arrived: a short read is not the end of the input, only
// a read of no bytes is. Interrupted reads are retried. `listing` must
// outlive it.
byte_source listing_source(listing_file& listing);

// Returns the listing, opened at `path` as `opened`, as the check of the
// lists' names sees it: as opened on POSIX systems, where a name that is
// there is known by its file; by the full path of its name on Windows,
// where names are compared by their text.
file_identity listing_as_named(const std::string& path,
                               const file_identity& opened);

// ---------------------------------------------------------------------------
// The lists.

// Identifies what `path` names before any list is opened, without opening
// it (so that a pipe is not connected to, nor a FIFO waited on): an
// existing file; or, for a name no file has yet, where opening it for
// writing would make one, at the end of any symbolic links that lead
// nowhere yet (file_kind::absent); or file_kind::nowhere when no file can
// be made under it. Any other failure to examine the name, including a
// link the system would refuse to follow, is returned as an errno.
identity_result identify_list_name(const std::string& path);

// How a list came to be open.
enum class list_origin {
  existing,      // a file that was there: it keeps its bytes until emptied
  made_unnamed,  // (POSIX) made by this run as a file without a name in
                 // its folder: it gets its name when kept, and is simply
                 // gone when not
  made_named,    // made by this run under its name (where the system
                 // cannot make unnamed files, and on Windows): removed
                 // again when not kept
};

// A list opened for writing and not yet emptied. Its one owner: destroyed
// before it is kept, a list the run made is discarded (POSIX: removed only
// through the folder it was made in and only while its name still leads
// to it; Windows: through its own handle); an existing file keeps its
// bytes. Move-only.
struct list_file {
  list_file() = default;
  list_file(list_file&& other) noexcept = default;
  // What this owner held is discarded as its destruction would, then it
  // takes over `other`'s.
  list_file& operator=(list_file&& other) noexcept {
    if (this != &other) {
      { const list_file replaced(std::move(*this)); }
      fd = std::move(other.fd);
      identity = std::move(other.identity);
      origin = other.origin;
      kept = other.kept;
      folder = std::move(other.folder);
      name = std::move(other.name);
    }
    return *this;
  }
  list_file(const list_file&) = delete;
  list_file& operator=(const list_file&) = delete;
  ~list_file();

  file_descriptor fd;
  file_identity identity;  // as opened
  list_origin origin = list_origin::existing;
  bool kept = false;
  // POSIX: the folder the list was made in and its name there, through
  // which it is named or removed (a path may lead elsewhere by then).
  file_descriptor folder;
  std::string name;
};

enum class list_outcome {
  opened,
  cannot_open,      // no file could be opened or made: `saved_errno`
  cannot_identify,  // what the file opened is cannot be read: `saved_errno`
};

struct list_opening {
  list_outcome outcome = list_outcome::cannot_open;
  int saved_errno = 0;
  list_file list;  // open when `opened`
};

// The opening of `list` once its file is open and `identified`.
inline list_opening opened_list(list_file list, identity_result identified) {
  list_opening opening;
  list.identity = std::move(identified.identity);
  opening.list = std::move(list);
  opening.saved_errno = identified.saved_errno;
  opening.outcome = identified.saved_errno == 0 ? list_outcome::opened
                                                : list_outcome::cannot_identify;
  return opening;
}

// Opens `path` for writing raw bytes without emptying it and identifies
// the file opened, so that the caller can compare it before anything is
// changed. Where no file is, one is made at the end of any symbolic links
// that lead nowhere yet, without a name where the system can. The
// system's own protections are kept: a link that it would not follow, or
// a file or FIFO that another user planted in a sticky folder (which a
// creating open would refuse), gives EACCES. A name that another process
// keeps changing is looked at again a few times, then refused with
// EEXIST.
list_opening open_list(const std::string& path);

// Keeps a list once every check has passed: a list made without a name
// gets its name now, and from here on the list stays even when the run
// fails later. Returns 0, or the errno of the failure (EEXIST when another
// file took the name meanwhile); the list is not kept then.
int keep_list(list_file& list);

// Empties a kept regular file (other kinds have nothing to empty). Returns
// 0, or the errno of the failure.
int empty_list(list_file& list);

// Hands all of `text` to the system, then closes the list. Returns 0 when
// every byte reached the system and the close succeeded, otherwise the
// errno of the first failure. Leaves `list` closed in either case.
int finish_list(list_file& list, std::string_view text);

#ifdef _WIN32
// The name that the seam last handed to the system's file functions, in the
// form the system got it, so that a test can see that a long path reaches
// the system in its extended form.
std::wstring last_system_name();
#endif

#endif  // DIRSPLIT_FILE_IO_H_
