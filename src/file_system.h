// What the driver does with files, as one interface: the system's own
// files (system_files.h) implement it, and tests put a file system of
// their own in its place, one that can fail any step with any errno.
//
// Nothing here composes a message or exits: failures come back as the
// outcome and the errno they had. Paths are byte strings: as given on
// POSIX systems; WTF-8 on Windows (see utf16_text.h). Each object a file
// system hands out owns what it holds and gives it up when destroyed; a
// list the run made and never kept is discarded then.
#ifndef DIRSPLIT_FILE_SYSTEM_H_
#define DIRSPLIT_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "byte_source.h"
#include "file_identity.h"

// A file the checks compare: the listing, a list's name looked at, or a
// list opened. Only the file system that made it can compare it.
class checked_file {
 public:
  checked_file(const checked_file&) = delete;
  checked_file& operator=(const checked_file&) = delete;
  virtual ~checked_file() = default;

  // What the file is, as opened or looked at.
  [[nodiscard]] const file_identity& identity() const { return identity_; }

 protected:
  explicit checked_file(file_identity identity) : identity_(std::move(identity)) {}
  void set_identity(file_identity identity) { identity_ = std::move(identity); }

 private:
  file_identity identity_;
};

// ---------------------------------------------------------------------------
// The listing.

// The listing, open for reading raw bytes.
class listdata_file : public checked_file {
 public:
  // Reads what has arrived, at most `capacity` bytes: a short read is not
  // the end of the input, only a read of no bytes is. Once it has answered
  // end_of_input or failed it is not called again.
  virtual read_result read(unsigned char* buffer, std::size_t capacity) = 0;

 protected:
  using checked_file::checked_file;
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
// file put in the place of the one looked at, a name taken meanwhile),
// before the file system gives up with EEXIST. Each file system keeps the
// count of each name itself.
inline constexpr int kMaxNameLooks = 40;

// A list's name, looked at once, before anything is opened or made: what
// it denotes now (a name no file has yet is known by its folder and its
// name there; a name that leads nowhere, as known_when_opened), and
// whatever opening it later needs.
class outlist_name : public checked_file {
 protected:
  using checked_file::checked_file;
};

struct name_lookup {
  int saved_errno = 0;  // what the name denotes cannot be read
  std::unique_ptr<outlist_name> name;  // set when saved_errno is 0
};

// How a list came to be open.
enum class outlist_origin {
  existing,      // a file that was there: it keeps its bytes until emptied
  made_unnamed,  // made by this run as a file without a name in its
                 // folder: it gets its name when kept
  made_named,    // made by this run under its name (where the system
                 // cannot make unnamed files, and on Windows)
};

enum class keep_outcome {
  kept,      // from here on the list stays, even when the run fails later
  replaced,  // another file took the name meanwhile and is this list now,
             // a file that was there: compare it again, then keep it
  failed,    // `saved_errno` (EEXIST: the name kept changing)
};

struct keep_result {
  keep_outcome outcome = keep_outcome::failed;
  int saved_errno = 0;
};

// A list opened for writing and not yet emptied. The rules of its use are
// kept here, once for every file system; the system calls are the
// derived class's.
class outlist_file : public checked_file {
 public:
  [[nodiscard]] outlist_origin origin() const { return origin_; }

  // Keeps the list once every check has passed: a list made without a
  // name gets its name now. Keeping a kept list does nothing.
  keep_result keep();

  // Locks a list that is a file against another run's writing until it is
  // closed (a file system that cannot lock leaves it unlocked).
  // lock_outlists takes the locks of two lists.
  virtual void lock() = 0;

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
      : checked_file(std::move(identity)), origin_(origin) {}

  // Whether a derived destructor discards what it holds: the run made it
  // and never kept it.
  [[nodiscard]] bool must_discard() const {
    return origin_ != outlist_origin::existing && !kept_;
  }

  // For name_made_list: the list is now `identity`, which came to be so.
  void became(file_identity identity, outlist_origin origin) {
    set_identity(std::move(identity));
    origin_ = origin;
  }

 private:
  // Gives a list made without a name its name: kept; or, where another
  // file took the name, opens that file in its place (became() an
  // existing list): replaced; or failed.
  virtual keep_result name_made_list() = 0;
  // Cuts the file to no bytes. Returns 0, or the errno.
  virtual int truncate() = 0;
  // One write of at most `size` bytes: returns how many were written, or
  // 0 with `error` set.
  virtual std::size_t write_some(const char* bytes, std::size_t size, int& error) = 0;
  // Closes what the list holds. Returns 0, or the errno (the file is
  // closed either way).
  virtual int close() = 0;

  outlist_origin origin_;
  bool kept_ = false;
  bool finished_ = false;
};

// Locks both lists, each that is a file, always in the order of their
// keys, so that two runs with the same lists, or with them swapped, never
// wait on each other in a circle.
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

// ---------------------------------------------------------------------------
// Whether two files may be used together.

enum class pairing_verdict {
  separate,
  same_file,    // one file, or one holds the other's bytes
  cannot_tell,  // what lies below one of them cannot be read, and could
                // hold the other: `unreadable` (may be empty), `saved_errno`
};

struct pairing {
  pairing_verdict verdict = pairing_verdict::same_file;
  std::string unreadable;
  int saved_errno = 0;
};

// What `compared` answers, or nothing where it still needs facts read.
std::optional<pairing> pairing_of(const identity_comparison& compared);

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

  // Looks at what `path` names without opening it (so that a pipe is not
  // connected to, nor a FIFO waited on).
  virtual name_lookup look_at_outlist(const std::string& path) = 0;

  // Opens the list `name` looked at for writing raw bytes, without
  // emptying it, through what the look holds, and identifies the file
  // opened; looks again only where what is there is no longer what was
  // looked at. Where no file is, one is made, without a name where the
  // system can. The system's own protections are kept.
  virtual outlist_opening open_outlist(std::unique_ptr<outlist_name> name) = 0;

  // Whether `later` may be used with `earlier`, both of this file system:
  // read from the cheapest facts that tell, asking the system for more only
  // where the answer still needs it.
  virtual pairing compare(const checked_file& later, const checked_file& earlier,
                          compared_files files) = 0;

  // Writes `text` to standard error; a failure cannot be reported.
  virtual void write_standard_error(std::string_view text) = 0;

  // `path` as a message shows it.
  [[nodiscard]] virtual std::string display_path(const std::string& path) const = 0;

  // The name of the null device, which fills a closed standard descriptor.
  [[nodiscard]] virtual std::string_view null_device() const = 0;
};

#endif  // DIRSPLIT_FILE_SYSTEM_H_
