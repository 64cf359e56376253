// A run goes through its phases in order: the arguments, the listing, the
// lists (their names checked, then opened and checked again, kept and
// emptied), the scan, the lines, the finish. A phase that fails has said
// why, and what it leaves behind is what the messages table says: its
// owners discard whatever the run made and did not keep.
#include "driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "dir_lookup.h"
#include "list_lines.h"
#include "wanted_table.h"

namespace {

constexpr std::string_view kUsage = "Usage: dirsplit listdata outlist1 outlist2";
// Every message is one line ending so, on every platform.
constexpr std::string_view kMessageLineEnd = "\r\n";

// The run: its file system and the three paths, as given.
struct run_context {
  file_system& files;
  const std::string& listdata;
  const std::string& outlist1;
  const std::string& outlist2;
};

// Writes one message line to standard error in a single call, so that it
// is not interleaved with other output. A short line needs no allocation,
// so that running out of memory can still be reported. A failure to write
// cannot be reported anywhere; the exit status still tells.
void print_message(file_system& files, std::string_view text) {
  char line[512];
  if (text.size() + kMessageLineEnd.size() <= sizeof line) {
    std::memcpy(line, text.data(), text.size());
    std::memcpy(line + text.size(), kMessageLineEnd.data(), kMessageLineEnd.size());
    files.write_standard_error({line, text.size() + kMessageLineEnd.size()});
    return;
  }
  std::string long_line(text);
  long_line += kMessageLineEnd;
  files.write_standard_error(long_line);
}

// "<path>: <reason>", or the reason alone for an empty path.
void print_file_message(file_system& files, std::string_view path,
                        std::string_view reason) {
  std::string text = files.display_path(std::string(path));
  if (!text.empty()) text += ": ";
  text += reason;
  print_message(files, text);
}

// Returns the platform's text for `error`; where it has none, the one
// the program knows, or "Unknown error".
std::string_view system_reason(int error) {
  const char* text = std::strerror(error);
  const bool known = text != nullptr && *text != '\0' &&
                     std::strncmp(text, "Unknown error", 13) != 0;
  if (known) return text;
  // The Windows C runtime has no text for what its mapping never gives.
  if (error == ELOOP) return "Too many levels of symbolic links";
  return text != nullptr && *text != '\0' ? text : "Unknown error";
}

// Returns the reason text for a failed open: one text for each group of
// causes a user acts on alike (missing or not a valid path, refused or
// busy, too many open), the platform's own text otherwise.
std::string_view open_failure_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return "No such file or directory";
    case EACCES:
    case EPERM:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "Permission denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return system_reason(error);
  }
}

// A file had already when a list is checked, and how the list is
// compared with it.
struct earlier_file {
  const std::string& path;
  const checked_file& file;
  compared_files files;
};

// The files a list is checked against: the listing, and the other list
// where the run has it already (its name looked at, or the list opened).
class partners {
 public:
  partners(const run_context& run, const listdata_file& listing)
      : files_{{{run.listdata, listing, compared_files::input_and_output},
                {run.listdata, listing, compared_files::input_and_output}}} {}
  partners(const run_context& run, const listdata_file& listing,
           const std::string& other_path, const checked_file& other)
      : files_{{{run.listdata, listing, compared_files::input_and_output},
                {other_path, other, compared_files::two_outputs}}},
        count_(2) {}

  [[nodiscard]] std::span<const earlier_file> all() const { return {files_.data(), count_}; }

 private:
  std::array<earlier_file, 2> files_;
  std::size_t count_ = 1;
};

// Refuses a list that is a disk: a text list never belongs on one, and
// writing it would destroy what the disk holds. Reports and returns true
// when `identity` is one.
bool refused_as_a_disk(file_system& files, const std::string& path,
                       const file_identity& identity) {
  if (identity.kind != file_kind::disk) return false;
  print_file_message(files, path, "is a disk: writing a list there would destroy what it holds");
  return true;
}

enum class comparison { different, refused };

// Compares the list at `path`, `list`, with each of `earlier` in turn, and
// reports the first it cannot be used with.
comparison compare_with_earlier(file_system& files, const std::string& path,
                                const checked_file& list, const partners& earlier) {
  if (refused_as_a_disk(files, path, list.identity())) return comparison::refused;
  for (const earlier_file& other : earlier.all()) {
    const pairing paired = files.compare(list, other.file, other.files);
    switch (paired.verdict) {
      case pairing_verdict::separate:
        continue;
      case pairing_verdict::same_file:
        print_file_message(files, path,
                           "is the same file as " + files.display_path(other.path));
        return comparison::refused;
      case pairing_verdict::cannot_tell: {
        std::string text = "cannot be told apart from " + files.display_path(other.path) + ": ";
        if (!paired.unreadable.empty()) {
          text += files.display_path(paired.unreadable) + ": ";
        }
        text += system_reason(paired.saved_errno);
        print_file_message(files, path, text);
        return comparison::refused;
      }
    }
  }
  return comparison::different;
}

// ---------------------------------------------------------------------------
// The listing.

// Opens the listing and reads what it is. Reports and returns null when
// that fails: a listing that cannot be identified cannot be protected.
std::unique_ptr<listdata_file> open_the_listdata(const run_context& run) {
  listdata_opening opening = run.files.open_listdata(run.listdata);
  switch (opening.outcome) {
    case listdata_outcome::opened:
      return std::move(opening.file);
    case listdata_outcome::cannot_open:
      print_file_message(run.files, run.listdata, open_failure_reason(opening.saved_errno));
      return nullptr;
    case listdata_outcome::cannot_fill_standard:
      // Standard error, when it is open, can still say why.
      print_file_message(run.files, run.files.null_device(),
                         open_failure_reason(opening.saved_errno));
      return nullptr;
    case listdata_outcome::cannot_identify:
      print_file_message(run.files, run.listdata, system_reason(opening.saved_errno));
      return nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The lists.

// One list of the run: the file, and its lines.
struct run_outlist {
  std::unique_ptr<outlist_file> file;
  // The errno of why the list cannot be written completely, once that is
  // known; it is reported when the list is finished, like any failed write.
  int saved_errno = 0;
  std::string text;  // the lines, handed to the system when finished
};

struct run_outlists {
  run_outlist one;
  run_outlist two;
};

// Looks at the list's name `path` and checks what it denotes against
// `earlier`, so that nothing is made, nor a pipe waited on, for a run that
// is refused. Reports and returns null when what the name is cannot be
// read, or is refused. (A name that leads nowhere passes: opening it says
// why.)
std::unique_ptr<outlist_name> look_at_name(const run_context& run, const std::string& path,
                                           const partners& earlier) {
  name_lookup looked = run.files.look_at_outlist(path);
  if (looked.saved_errno != 0) {
    print_file_message(run.files, path, system_reason(looked.saved_errno));
    return nullptr;
  }
  if (compare_with_earlier(run.files, path, *looked.name, earlier) != comparison::different) {
    return nullptr;
  }
  return std::move(looked.name);
}

enum class list_check {
  passed,
  cannot_open,  // the list cannot be opened or made, nor kept
  refused,      // it cannot be used with the listing or the other list
  cannot_identify,  // what the file opened is cannot be read
};

// Opens the list looked at as `name` without emptying it and checks the
// file opened against `earlier`: some names meet only once a file exists
// (the name of an open descriptor), and the name may have changed. Reports
// any failure; a list that fails is left to its owner, which discards it.
list_check open_and_check(const run_context& run, const std::string& path,
                          std::unique_ptr<outlist_name> name, run_outlist& list,
                          const partners& earlier) {
  outlist_opening opening = run.files.open_outlist(std::move(name));
  switch (opening.outcome) {
    case outlist_outcome::cannot_open:
      print_file_message(run.files, path, open_failure_reason(opening.saved_errno));
      return list_check::cannot_open;
    case outlist_outcome::cannot_identify:
      print_file_message(run.files, path, system_reason(opening.saved_errno));
      return list_check::cannot_identify;
    case outlist_outcome::opened:
      break;
  }
  if (compare_with_earlier(run.files, path, *opening.file, earlier) != comparison::different) {
    return list_check::refused;
  }
  list.file = std::move(opening.file);
  return list_check::passed;
}

// Keeps a list that passed its checks: from here on it stays. Another file
// that took its name meanwhile (another run making the same list, say) is
// a list like any that was there before: it is checked against `earlier`
// in its place. Reports any failure.
list_check keep_checked(const run_context& run, const std::string& path, run_outlist& list,
                        const partners& earlier) {
  for (;;) {
    const keep_result kept = list.file->keep();
    switch (kept.outcome) {
      case keep_outcome::kept:
        return list_check::passed;
      case keep_outcome::replaced:
        if (compare_with_earlier(run.files, path, *list.file, earlier) !=
            comparison::different) {
          return list_check::refused;
        }
        continue;
      case keep_outcome::failed:
        print_file_message(run.files, path, open_failure_reason(kept.saved_errno));
        return list_check::cannot_open;
    }
  }
}

// Hands a list's lines to the system and closes it. Returns 0, or the
// errno of its first failure.
int finish_run_outlist(run_outlist& list) {
  const int error = list.file->finish(list.saved_errno == 0 ? list.text : "");
  return list.saved_errno != 0 ? list.saved_errno : error;
}

// Keeps and empties outlist1 when outlist2 cannot be had: it is left
// empty, as after any later failure, and its own failure is reported too.
void leave_outlist1_empty(const run_context& run, const listdata_file& listing,
                          run_outlist& list1) {
  if (keep_checked(run, run.outlist1, list1, partners(run, listing)) != list_check::passed) {
    return;
  }
  list1.file->lock();
  list1.saved_errno = list1.file->empty();
  if (const int error = finish_run_outlist(list1); error != 0) {
    print_file_message(run.files, run.outlist1, system_reason(error));
  }
}

// Looks at, opens, checks, keeps, locks and empties both lists. Reports
// and returns false when that fails, having left behind only what the
// messages table says: nothing made or changed, except an emptied
// outlist1 when outlist2 cannot be had.
bool open_the_outlists(const run_context& run, const listdata_file& listing,
                       run_outlists& lists) {
  std::unique_ptr<outlist_name> name1 =
      look_at_name(run, run.outlist1, partners(run, listing));
  if (!name1) return false;
  std::unique_ptr<outlist_name> name2 =
      look_at_name(run, run.outlist2, partners(run, listing, run.outlist1, *name1));
  if (!name2) return false;
  if (open_and_check(run, run.outlist1, std::move(name1), lists.one, partners(run, listing)) !=
      list_check::passed) {
    return false;
  }
  switch (open_and_check(run, run.outlist2, std::move(name2), lists.two,
                         partners(run, listing, run.outlist1, *lists.one.file))) {
    case list_check::passed:
      break;
    case list_check::cannot_open:
      leave_outlist1_empty(run, listing, lists.one);
      return false;
    case list_check::refused:
    case list_check::cannot_identify:
      return false;
  }
  // Every check has passed: the lists get their names and stay from here.
  if (keep_checked(run, run.outlist1, lists.one,
                   partners(run, listing, run.outlist2, *lists.two.file)) !=
      list_check::passed) {
    return false;
  }
  if (keep_checked(run, run.outlist2, lists.two,
                   partners(run, listing, run.outlist1, *lists.one.file)) !=
      list_check::passed) {
    // outlist1 is kept already: it stays, empty.
    leave_outlist1_empty(run, listing, lists.one);
    return false;
  }
  // From emptying to closing, no other run writes them; a list that
  // cannot be emptied takes no lines.
  lock_outlists(*lists.one.file, *lists.two.file);
  lists.one.saved_errno = lists.one.file->empty();
  lists.two.saved_errno = lists.two.file->empty();
  return true;
}

// Finishes both lists and reports the first whose bytes did not all reach
// the system. Returns false when one of them failed.
bool finish_outlists(const run_context& run, run_outlists& lists) {
  const int error1 = finish_run_outlist(lists.one);
  const int error2 = finish_run_outlist(lists.two);
  if (error1 != 0) print_file_message(run.files, run.outlist1, system_reason(error1));
  if (error1 == 0 && error2 != 0) {
    print_file_message(run.files, run.outlist2, system_reason(error2));
  }
  return error1 == 0 && error2 == 0;
}

// ---------------------------------------------------------------------------
// The scan and the lines.

// The block the listing is read into; static, so that reading needs no
// allocation.
read_block listdata_block;

// Reports why `entry`, the first row without a usable record, has no lines.
void report_unusable_row(const run_context& run, const scan_result& scan,
                         const wanted_entry& entry, record_status status) {
  switch (status) {
    case record_status::found:
      return;
    case record_status::cut_short:
      print_file_message(run.files, run.listdata,
                         std::string("record for ").append(entry.name).append(" is cut short"));
      return;
    case record_status::not_seen:
      if (scan.outcome == scan_outcome::read_failed) {
        print_file_message(run.files, run.listdata, system_reason(scan.saved_errno));
      } else {
        print_message(run.files, std::string("File not found! ").append(entry.name));
      }
      return;
  }
}

// Scans the listing and appends the lines of every row, in table order, up
// to the first row without a usable record, which it reports. Returns true
// when every row had one.
bool convert(const run_context& run, listdata_file& listing, run_outlists& lists) {
  std::array<dir_record_lookup, kWantedRows> lookups{};
  const scan_result scan =
      find_dir_records(listdata_source(listing), listdata_block, lookups);
  // Room for every line at once: a line holds a name and four numbers of
  // at most three digits each (the bytes of a record, and a little more).
  constexpr std::size_t kLineRoom = 32;
  lists.one.text.reserve(kWantedRows * kLineRoom);
  lists.two.text.reserve(kWantedRows * kLineRoom);
  for (std::size_t row = 0; row < kWantedRows; ++row) {
    const wanted_entry& entry = wanted_table[row];
    if (lookups[row].status != record_status::found) {
      report_unusable_row(run, scan, entry, lookups[row].status);
      return false;
    }
    append_list_lines(lists.one.text, lists.two.text, entry.name, entry.slot_count,
                      lookups[row].first_pos);
  }
  return true;
}

int run_all_phases(const std::vector<std::string>& arguments, file_system& files) {
  if (arguments.size() != 4) {
    print_message(files, kUsage);
    return kExitFailure;
  }
  const run_context run{files, arguments[1], arguments[2], arguments[3]};
  std::unique_ptr<listdata_file> listing = open_the_listdata(run);
  if (!listing) return kExitFailure;
  run_outlists lists;
  if (!open_the_outlists(run, *listing, lists)) return kExitFailure;
  const bool every_row = convert(run, *listing, lists);
  listing.reset();  // only read: nothing its close says matters
  const bool lists_written = finish_outlists(run, lists);
  return every_row && lists_written ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_converter(const std::vector<std::string>& arguments, file_system& files) {
  try {
    return run_all_phases(arguments, files);
  } catch (const std::bad_alloc&) {
    // Whatever needed the memory, the run cannot go on; the owners unwound
    // have discarded what the run made.
    return report_out_of_memory(files);
  }
}

int report_out_of_memory(file_system& files) {
  // The message needs no memory.
  print_message(files, system_reason(ENOMEM));
  return kExitFailure;
}
