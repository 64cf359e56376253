// A file system held in memory, for running the driver in the tests' own
// process: every step the driver takes on a file can be made to fail with
// any errno, to take fewer bytes, to run out of memory, or to let another
// process change the names first. For tests only: the program never links
// it.
//
// Files are records with bytes and an identity made by hand; names lead to
// them, so two names can be one file. A name without a file, in a folder
// the fake knows (the current one, or a folder added under a name with no
// slash after it), is a name a list can be made under; a name in a folder
// it does not know leads nowhere. A list made by the run appears under its
// name only when kept (as an unnamed file) or at once (where unnamed files
// cannot be made): both as systems do. A list the run made and did not keep
// is discarded: its name is removed only while it still leads to that list.
//
// It keeps what a test looks at afterwards: every name with its bytes,
// standard error, the steps the driver asked for, how many files are still
// open, and the faults that never came to pass (a test whose fault did not
// fire tests nothing).
#ifndef DIRSPLIT_TESTS_FAKE_FILE_SYSTEM_H_
#define DIRSPLIT_TESTS_FAKE_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_system.h"

// The steps the fake can be told to change, each for one path: the
// listing's, or a list's as given to the driver.
enum class fake_step {
  open_listdata,          // opening the listing
  fill_standard,          // filling a closed standard descriptor
                          // (taken only once one is closed)
  identify_listdata,      // reading what the opened listing is
  read_listdata,          // one read of the listing
  identify_outlist_name,  // reading what a list's name denotes
  open_outlist,           // opening or making a list, or opening the file
                          // that took its name while it was named
  identify_outlist,       // reading what an opened list is
  keep_outlist,           // naming a list made without a name
  lock_outlist,           // locking a list against other runs
  empty_outlist,          // emptying a list that was there before
  write_outlist,          // one write to a list
  close_outlist,          // closing a list
  read_storage,           // reading what a file's file system is, or what
                          // it stands on, where its identity has it unread;
                          // a failure is storage that cannot be read
};

// The step's name, for messages.
std::string_view step_name(fake_step step);

// A file's bytes and what it is. Several names, and the run's open files,
// can lead to one.
struct fake_file {
  file_identity identity;
  std::string bytes;
};
using fake_file_ref = std::shared_ptr<fake_file>;

// What happens at one step for one path, the how-manieth time it is taken.
class fake_fault {
 public:
  fake_fault(fake_step step, std::string path, int at)
      : step_(step), path_(std::move(path)), at_(at) {}

  // The step fails with `error`: nothing is done.
  fake_fault& fails(int error) {
    error_ = error;
    return *this;
  }
  // A read or a write moves at most `bytes` bytes; with fails(), a read
  // delivers them and then fails. A write of no bytes and no error is a
  // write the system took nothing of.
  fake_fault& moves(std::size_t bytes) {
    bytes_ = bytes;
    limited_ = true;
    return *this;
  }
  // The step throws std::bad_alloc: memory has run out.
  fake_fault& runs_out_of_memory() {
    out_of_memory_ = true;
    return *this;
  }
  // `change` runs just before the step, as another process would act:
  // it may add, link or remove names.
  fake_fault& meanwhile(std::function<void()> change) {
    meanwhile_ = std::move(change);
    return *this;
  }

 private:
  friend class fake_file_system;

  fake_step step_;
  std::string path_;
  int at_;
  int error_ = 0;
  std::size_t bytes_ = 0;
  bool limited_ = false;
  bool out_of_memory_ = false;
  std::function<void()> meanwhile_;
  bool fired_ = false;
};

// One step the driver asked for.
struct fake_step_taken {
  fake_step step;
  std::string path;
  friend bool operator==(const fake_step_taken&, const fake_step_taken&) = default;
};

enum class list_making {
  unnamed,     // a list gets its name when kept
  under_name,  // a list is made under its name (no unnamed files here)
};

class fake_file_system final : public file_system {
 public:
  explicit fake_file_system(list_making making = list_making::unnamed) : making_(making) {}

  // --- What is on the disk.

  // A file of `kind` (regular, pipe, no_data or disk) with an identity of
  // its own, under no name yet.
  fake_file_ref new_file(std::string bytes, file_kind kind = file_kind::regular);
  // A new file under `name`, in place of what the name led to.
  fake_file_ref add_file(const std::string& name, std::string bytes,
                         file_kind kind = file_kind::regular);
  // A folder under `name`: names "name/x" can be made in it.
  fake_file_ref add_folder(const std::string& name);
  // Another name for `file`, in place of what `name` led to.
  void link(const std::string& name, fake_file_ref file);
  void remove(const std::string& name);
  // What `name` leads to, or null.
  [[nodiscard]] fake_file_ref file_at(const std::string& name) const;
  // The file the run holds open for `path` (a list made without a name
  // too), or null.
  [[nodiscard]] fake_file_ref held(const std::string& path) const;
  // `name` leads to the file the run holds for `path`, as a name of an
  // open descriptor does, and nowhere while the run holds none. It is no
  // name on the disk: contents() leaves it out.
  void name_the_held(const std::string& name, std::string path) {
    held_names_[name] = std::move(path);
  }
  // `name`, looked at before it is opened, answers `identity` whatever it
  // leads to (a name whose file only opening can tell).
  void look_as(const std::string& name, file_identity identity);
  // Each file the run makes is given an identity shaped so, as a system
  // would show it (on another device, with its size and change time).
  void shape_made_files(std::function<void(file_identity&)> shape) {
    shape_made_ = std::move(shape);
  }
  // A standard descriptor is closed: opening the listing fills it.
  void close_a_standard_descriptor() { standard_closed_ = true; }
  // Every write to the list at `path` takes at most `bytes` bytes.
  void take_at_most(const std::string& path, std::size_t bytes);
  // `display_path` shows paths so.
  void show_paths_as(std::function<std::string(const std::string&)> show) {
    show_ = std::move(show);
  }
  void set_null_device(std::string name) { null_device_ = std::move(name); }

  // --- What happens.

  // The `at`-th time `step` is taken for `path` (1 for the first).
  fake_fault& when(fake_step step, const std::string& path, int at = 1);

  // --- What a test looks at afterwards.

  // Every name that leads to a file that is not a folder, with its bytes.
  [[nodiscard]] std::map<std::string, std::string> contents() const;
  [[nodiscard]] const std::string& standard_error() const { return standard_error_; }
  // Each call's bytes, one string a call.
  [[nodiscard]] const std::vector<std::string>& standard_error_writes() const {
    return standard_error_writes_;
  }
  [[nodiscard]] const std::vector<fake_step_taken>& steps() const { return steps_; }
  [[nodiscard]] int open_files() const { return open_files_; }
  // The faults that never came to pass, and any use of a file the
  // driver's interface forbids (a read after the end, a write after the
  // close), one line each.
  [[nodiscard]] std::vector<std::string> problems() const;

  // --- The interface the driver uses.

  listdata_opening open_listdata(const std::string& path) override;
  name_lookup look_at_outlist(const std::string& path) override;
  outlist_opening open_outlist(std::unique_ptr<outlist_name> name) override;
  pairing compare(const checked_file& later, const checked_file& earlier,
                  compared_files files) override;
  void write_standard_error(std::string_view text) override;
  [[nodiscard]] std::string display_path(const std::string& path) const override;
  [[nodiscard]] std::string_view null_device() const override { return null_device_; }

 private:
  friend class fake_open_file;
  friend class fake_listdata;
  friend class fake_outlist;
  friend class fake_outlist_name;

  // Where a name leads.
  struct place {
    fake_file_ref file;    // what is there, or null
    fake_file_ref folder;  // where no file is: the folder one can be made
                           // in, or null when the name leads nowhere
    std::string last;      // the name's last part
    int error = 0;         // why nothing can be opened where it leads nowhere
  };
  [[nodiscard]] place find(const std::string& name) const;

  // What a step comes to.
  struct effect {
    int error = 0;         // the step fails so
    bool limited = false;  // a read or a write moves at most `bytes`
    std::size_t bytes = 0;
  };
  // Takes `step` for `path`: logs and counts it, runs the change of the
  // fault that fires now, if any, and returns what the step comes to (or
  // throws std::bad_alloc for the fault).
  effect take(fake_step step, const std::string& path);

  void misuse(std::string what) { misuses_.push_back(std::move(what)); }
  // Opens the list `path` (with its `looks`), or the file that took its
  // name.
  outlist_opening open_list(const std::string& path, int& looks);
  // The identity of `file` as seen now, the latest the run saw.
  file_identity seen(const fake_file& file, bool made);

  list_making making_;
  std::uint64_t next_file_ = 1;  // before the first file made below
  std::map<std::string, fake_file_ref> names_;
  std::map<std::string, file_identity> looks_;
  std::map<std::string, std::weak_ptr<fake_file>> held_;
  std::map<std::string, std::string> held_names_;
  std::map<std::string, std::size_t> write_limits_;
  fake_file_ref current_folder_ = new_file({}, file_kind::folder);
  bool standard_closed_ = false;
  std::function<std::string(const std::string&)> show_;
  std::function<void(file_identity&)> shape_made_;
  std::string null_device_ = "/dev/null";
  int seen_ = 0;

  std::deque<fake_fault> faults_;  // stable references for when()
  std::map<std::pair<fake_step, std::string>, int> counts_;
  std::vector<fake_step_taken> steps_;
  std::string standard_error_;
  std::vector<std::string> standard_error_writes_;
  std::vector<std::string> misuses_;
  int open_files_ = 0;
};

#endif  // DIRSPLIT_TESTS_FAKE_FILE_SYSTEM_H_
