// What the driver does with files, as one interface: the system's own
// files (system_files.h) implement it, and tests put a file system of
// their own in its place, one that can fail any step with any errno.
//
// Nothing here composes a message or exits: failures come back as the
// outcome and the errno they had. Paths are byte strings: as given on
// POSIX systems; WTF-8 on Windows (see utf16_text.h).
//
// Owners: a listdata_file or an outlist_file is the one owner of what it
// holds and gives it up when destroyed. An outlist_file that the run made
// and never kept is discarded then, so that a refused run leaves nothing
// behind; a file that was there before keeps its bytes until emptied.
#ifndef DIRSPLIT_FILE_SYSTEM_H_
#define DIRSPLIT_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "byte_source.h"
#include "file_identity.h"

// ---------------------------------------------------------------------------
// The listing.

// The listing, open for reading raw bytes.
class listdata_file {
 public:
  listdata_file(const listdata_file&) = delete;
  listdata_file& operator=(const listdata_file&) = delete;
  virtual ~listdata_file() = default;

  // What the listing is, as opened.
  [[nodiscard]] const file_identity& identity() const { return identity_; }

  // Reads what has arrived, at most `capacity` bytes: a short read is not
  // the end of the input, only a read of no bytes is. Once it has answered
  // end_of_input or failed it is not called again.
  virtual read_result read(unsigned char* buffer, std::size_t capacity) = 0;

 protected:
  explicit listdata_file(file_identity identity) : identity_(std::move(identity)) {}

 private:
  file_identity identity_;
};

// A byte source that reads `listing`, which must outlive it.
byte_source listdata_source(listdata_file& listing);

enum class listdata_outcome {
  opened,
  cannot_open,           // the listing cannot be opened (a folder neither):
                         // `saved_errno`
  cannot_fill_standard,  // a standard descriptor was closed and the null
                         // device cannot be opened there: `saved_errno`
  cannot_identify,       // what the listing is cannot be read: `saved_errno`
};

struct listdata_opening {
  listdata_outcome outcome = listdata_outcome::cannot_open;
  int saved_errno = 0;
  std::unique_ptr<listdata_file> file;  // set when `opened`
};

// A listing that cannot be had: `outcome`, with `error`.
listdata_opening listdata_failure(listdata_outcome outcome, int error);

// The listing opened and identified.
listdata_opening listdata_opened(std::unique_ptr<listdata_file> listing);

// What a read of the system that returned `got` came to: the bytes it
// read, the end at 0, or the failure `error` at -1.
read_result read_result_of(long got, int error);

// ---------------------------------------------------------------------------
// The lists.

// How often a list's name is looked at, in all, while another process
// keeps changing it (a link that vanishes or changes under the walk, a
// file put in the place of the one looked at, a name taken meanwhile)
// before the run gives up with EEXIST.
inline constexpr int kMaxNameLooks = 40;

// The looks a list's name has left: one budget for each list, spent by its
// name check, its opening and any new look when its name was taken
// meanwhile, each walk of the name taking one.
struct name_looks {
  int left = kMaxNameLooks;
};

// How a list came to be open.
enum class outlist_origin {
  existing,      // a file that was there: it keeps its bytes until emptied
  made_unnamed,  // made by this run as a file without a name in its
                 // folder: it gets its name when kept
  made_named,    // made by this run under its name (where the system
                 // cannot make unnamed files, and on Windows)
};

// A list opened for writing and not yet emptied. The rules of its use are
// kept here, once for every file system; the system calls are the
// derived class's.
class outlist_file {
 public:
  outlist_file(const outlist_file&) = delete;
  outlist_file& operator=(const outlist_file&) = delete;
  // A derived class discards a list the run made and did not keep.
  virtual ~outlist_file() = default;

  // What the file opened is.
  [[nodiscard]] const file_identity& identity() const { return identity_; }
  [[nodiscard]] outlist_origin origin() const { return origin_; }

  // Keeps the list once every check has passed: a list made without a
  // name gets its name now, and from here on the list stays even when the
  // run fails later. Returns 0, also when it was kept already; or the
  // errno of the failure (EEXIST: another file took the name meanwhile),
  // and the list is not kept.
  int keep();

  // Locks a list that is a file against another run's writing until it is
  // closed (a file system that cannot lock leaves it unlocked; so does this
  // default). lock_outlists takes the locks of two lists.
  virtual void lock() {}

  // Empties a kept list that was there before the run; a list the run
  // made is empty already, and a list that is not a regular file has
  // nothing to empty. Returns 0, or the errno of the failure.
  int empty();

  // Hands all of `text` to a kept list, then closes it. Returns 0 when
  // every byte reached the system and the close succeeded, else the errno
  // of the first failure (EBADF for a list not kept, or finished already).
  int finish(std::string_view text);

 protected:
  outlist_file(file_identity identity, outlist_origin origin)
      : identity_(std::move(identity)), origin_(origin) {}

  // Whether a derived destructor discards what it holds: the run made it
  // and never kept it.
  [[nodiscard]] bool must_discard() const {
    return origin_ != outlist_origin::existing && !kept_;
  }

 private:
  // Gives a list made without a name its name. Returns 0, or the errno.
  virtual int give_name() = 0;
  // Cuts the file to no bytes. Returns 0, or the errno.
  virtual int truncate() = 0;
  // One write of at most `size` bytes: returns how many were written, or
  // 0 with `error` set.
  virtual std::size_t write_some(const char* bytes, std::size_t size, int& error) = 0;
  // Closes what the list holds. Returns 0, or the errno (the file is
  // closed either way).
  virtual int close() = 0;

  file_identity identity_;
  outlist_origin origin_;
  bool kept_ = false;
  bool finished_ = false;
};

// Locks two lists (outlist_file::lock) in one order for any two files, by
// their keys, so that two runs that lock the same two lists, in whichever
// roles, cannot each hold one lock and wait for the other.
void lock_outlists(outlist_file& one, outlist_file& two);

enum class outlist_outcome {
  opened,
  cannot_open,      // no file could be opened or made: `saved_errno`
  cannot_identify,  // what the file opened is cannot be read: `saved_errno`
};

struct outlist_opening {
  outlist_outcome outcome = outlist_outcome::cannot_open;
  int saved_errno = 0;
  std::unique_ptr<outlist_file> file;  // set when `opened`
};

// A list opened or made, whose identity was read with `identify_error` (0:
// it was). A list that cannot be identified is given up here: its owner
// discards what the run made, as for any list that is not kept.
outlist_opening outlist_opened(std::unique_ptr<outlist_file> list, int identify_error);

// What a list's name denotes before anything is opened, or the errno of
// why that cannot be read (then `identity` is unknown: fail closed).
struct identity_result {
  file_identity identity;
  int saved_errno = 0;
};

// ---------------------------------------------------------------------------
// The files of a run.

class file_system {
 public:
  file_system() = default;
  file_system(const file_system&) = delete;
  file_system& operator=(const file_system&) = delete;
  virtual ~file_system() = default;

  // Opens an existing file at `path` for reading raw bytes and identifies
  // it. A folder is not a listing (EISDIR, or the system's refusal).
  virtual listdata_opening open_listdata(const std::string& path) = 0;

  // Identifies what `path` names without opening it (so that a pipe is
  // not connected to, nor a FIFO waited on): an existing file, or a name
  // no file has yet, or `nowhere` when no file can be made under it.
  virtual identity_result identify_outlist_name(const std::string& path,
                                                name_looks& looks) = 0;

  // Opens `path` for writing raw bytes without emptying it, and
  // identifies the file opened. Where no file is, one is made, without a
  // name where the system can. The system's own protections are kept.
  virtual outlist_opening open_outlist(const std::string& path, name_looks& looks) = 0;

  // Reads what `identity` stands on, if it was left unread (see
  // file_identity::storage_read). Returns 0, or the errno of why it cannot
  // be read (then it stays unread).
  virtual int read_storage(file_identity& identity) = 0;

  // Writes `text` to standard error; a failure cannot be reported.
  virtual void write_standard_error(std::string_view text) = 0;

  // `path` as a message shows it.
  [[nodiscard]] virtual std::string display_path(const std::string& path) const = 0;

  // The name of the null device, which fills a closed standard descriptor.
  [[nodiscard]] virtual std::string_view null_device() const = 0;

  // The text for an errno of this file system's that the C runtime has no
  // text for, valid until the next call; empty where it has none either
  // (as in this default).
  [[nodiscard]] virtual std::string_view reason_text(int /*error*/) { return {}; }
};

#endif  // DIRSPLIT_FILE_SYSTEM_H_
