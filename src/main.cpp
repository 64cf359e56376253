// dirsplit: writes the two slot lists of the built-in wanted items found in
// a directory listing.
//
//   dirsplit listdata outlist1 outlist2
//
// The driver owns every message and every exit status; the modules below it
// only return what happened. A run goes through its phases in order: the
// arguments, the listing, the lists (opened, checked, emptied), the scan,
// the lines, the finish. A phase that fails has said why and cleaned up
// after itself.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dir_lookup.h"
#include "file_io.h"
#include "list_lines.h"
#include "wanted_table.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr std::string_view kUsage = "Usage: dirsplit listdata outlist1 outlist2";

// Writes one message line to standard error in a single call, so that it
// is not interleaved with other output. A short line needs no allocation,
// so that running out of memory can still be reported. A failure to write
// cannot be reported anywhere; the exit status still tells.
void print_message(std::string_view text) {
  char line[512];
  if (text.size() + kLineEnd.size() <= sizeof line) {
    std::memcpy(line, text.data(), text.size());
    std::memcpy(line + text.size(), kLineEnd.data(), kLineEnd.size());
    write_standard_error({line, text.size() + kLineEnd.size()});
    return;
  }
  std::string long_line(text);
  long_line += kLineEnd;
  write_standard_error(long_line);
}

// "<path>: <reason>", or the reason alone for an empty path.
void print_file_message(const std::string& path, std::string_view reason) {
  std::string text = display_path(path);
  if (!text.empty()) text += ": ";
  text += reason;
  print_message(text);
}

// The three paths, as given.
struct run_paths {
  const std::string& listing;
  const std::string& list1;
  const std::string& list2;
};

// Returns the platform's text for `error`, "Unknown error" where it has
// none.
std::string_view system_reason(int error) {
  const char* text = std::strerror(error);
  if (text == nullptr || *text == '\0') return "Unknown error";
  return text;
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

// A file already open (or named) when a list is checked, and how the list
// is compared with it.
struct earlier_file {
  const std::string& path;
  const file_identity& identity;
  compared_files files;
};

// Reports `path` as the same file as the first of `earlier` that it is.
// Returns true when it did.
bool refused_as_same(const std::string& path, const file_identity& identity,
                     std::span<const earlier_file> earlier) {
  const auto same = std::ranges::find_if(earlier, [&](const earlier_file& other) {
    return same_file(identity, other.identity, other.files);
  });
  const bool found = same != earlier.end();
  if (found) {
    print_file_message(path, "is the same file as " + display_path(same->path));
  }
  return found;
}

// ---------------------------------------------------------------------------
// The listing.

// Opens the listing and reads what it is. Reports and returns false when
// that fails: a listing that cannot be identified cannot be protected.
bool open_the_listing(const std::string& path, listing_file& listing) {
  listing_opening opening = open_listing(path);
  switch (opening.outcome) {
    case listing_outcome::opened:
      listing = std::move(opening.listing);
      return true;
    case listing_outcome::cannot_open:
      print_file_message(path, open_failure_reason(opening.saved_errno));
      return false;
    case listing_outcome::cannot_fill_standard:
      // Standard error, when it is open, can still say why.
      print_file_message(kNullDevice, open_failure_reason(opening.saved_errno));
      return false;
    case listing_outcome::cannot_identify:
      print_file_message(path, system_reason(opening.saved_errno));
      return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The lists.

// One list of the run: the file, and its lines.
struct run_list {
  list_file file;
  // The errno of why the list cannot be written completely, once that is
  // known; it is reported when the list is finished, like any failed write.
  int saved_errno = 0;
  std::string text;  // the lines, handed to the system when finished
};

struct run_lists {
  run_list one;
  run_list two;
};

// Identifies the list at `path` by its name and checks it against
// `earlier`. Reports and returns false when the name cannot be examined or
// is one of them.
bool name_is_acceptable(const std::string& path,
                        std::span<const earlier_file> earlier,
                        file_identity& named) {
  identity_result identified = identify_list_name(path);
  if (identified.saved_errno != 0) {
    print_file_message(path, open_failure_reason(identified.saved_errno));
    return false;
  }
  named = std::move(identified.identity);
  return !refused_as_same(path, named, earlier);
}

// Checks what the names of the lists denote before anything is made, so
// that no file is made, nor a pipe waited on, for a run that is refused.
// Reports and returns false when a name cannot be examined or is the
// listing or the other list.
bool names_are_acceptable(const run_paths& paths,
                          const file_identity& opened_listing) {
  const file_identity listing = listing_as_named(paths.listing, opened_listing);
  file_identity named1;
  file_identity named2;
  const earlier_file before1[] = {
      {paths.listing, listing, compared_files::input_and_output}};
  if (!name_is_acceptable(paths.list1, before1, named1)) return false;
  const earlier_file before2[] = {
      {paths.listing, listing, compared_files::input_and_output},
      {paths.list1, named1, compared_files::two_outputs}};
  return name_is_acceptable(paths.list2, before2, named2);
}

enum class list_check { passed, cannot_open, refused };

// Opens the list at `path` without emptying it and checks the file opened
// against `earlier`: two names can meet only once a file exists (the name
// of an open descriptor). Reports any failure; a list that fails is left to
// its owner, which discards it.
list_check open_and_check(const std::string& path, list_file& list,
                          std::span<const earlier_file> earlier) {
  list_opening opening = open_list(path);
  switch (opening.outcome) {
    case list_outcome::cannot_open:
      print_file_message(path, open_failure_reason(opening.saved_errno));
      return list_check::cannot_open;
    case list_outcome::cannot_identify:
      print_file_message(path, system_reason(opening.saved_errno));
      return list_check::refused;
    case list_outcome::opened:
      break;
  }
  if (refused_as_same(path, opening.list.identity, earlier)) {
    return list_check::refused;
  }
  list = std::move(opening.list);
  return list_check::passed;
}

// Hands a list's lines to the system and closes it. Returns 0, or the
// errno of its first failure.
int finish_run_list(run_list& list) {
  const int error = finish_list(list.file, list.saved_errno == 0 ? list.text : "");
  return list.saved_errno != 0 ? list.saved_errno : error;
}

// Keeps and empties outlist1 when outlist2 cannot be had: it is left
// empty, as after any later failure, and its own failure is reported too.
void leave_list1_empty(const run_paths& paths, run_list& list1) {
  int error = keep_list(list1.file);
  if (error == 0) {
    list1.saved_errno = empty_list(list1.file);
    error = finish_run_list(list1);
  }
  if (error != 0) print_file_message(paths.list1, system_reason(error));
}

// Opens, checks, keeps and empties both lists. Reports and returns false
// when that fails, having left behind only what the messages table says:
// nothing made or changed, except an emptied outlist1 when outlist2 cannot
// be opened.
bool open_the_lists(const run_paths& paths, const file_identity& listing,
                    run_lists& lists) {
  if (!names_are_acceptable(paths, listing)) return false;
  const earlier_file before1[] = {
      {paths.listing, listing, compared_files::input_and_output}};
  if (open_and_check(paths.list1, lists.one.file, before1) != list_check::passed) {
    return false;
  }
  const earlier_file before2[] = {
      {paths.listing, listing, compared_files::input_and_output},
      {paths.list1, lists.one.file.identity, compared_files::two_outputs}};
  switch (open_and_check(paths.list2, lists.two.file, before2)) {
    case list_check::passed:
      break;
    case list_check::cannot_open:
      leave_list1_empty(paths, lists.one);
      return false;
    case list_check::refused:
      return false;
  }
  // Every check has passed: the lists get their names and stay from here.
  if (const int error = keep_list(lists.one.file); error != 0) {
    print_file_message(paths.list1, open_failure_reason(error));
    return false;
  }
  if (const int error = keep_list(lists.two.file); error != 0) {
    print_file_message(paths.list2, open_failure_reason(error));
    leave_list1_empty(paths, lists.one);
    return false;
  }
  // A list that cannot be emptied takes no lines.
  lists.one.saved_errno = empty_list(lists.one.file);
  lists.two.saved_errno = empty_list(lists.two.file);
  return true;
}

// Finishes both lists and reports the first whose bytes did not all reach
// the system. Returns false when one of them failed.
bool finish_lists(const run_paths& paths, run_lists& lists) {
  const int error1 = finish_run_list(lists.one);
  const int error2 = finish_run_list(lists.two);
  if (error1 != 0) print_file_message(paths.list1, system_reason(error1));
  if (error1 == 0 && error2 != 0) {
    print_file_message(paths.list2, system_reason(error2));
  }
  return error1 == 0 && error2 == 0;
}

// ---------------------------------------------------------------------------
// The scan and the lines.

// The block the listing is read into; static, so that reading needs no
// allocation.
read_block listing_block;

// Reports why `entry`, the first row without a usable record, has no lines.
void report_unusable_row(const std::string& listing_path,
                         const scan_result& scan, const wanted_entry& entry,
                         record_status status) {
  switch (status) {
    case record_status::found:
      return;
    case record_status::cut_short:
      print_file_message(listing_path, std::string("record for ")
                                           .append(entry.name)
                                           .append(" is cut short"));
      return;
    case record_status::not_seen:
      if (scan.outcome == scan_outcome::read_failed) {
        print_file_message(listing_path, system_reason(scan.saved_errno));
      } else {
        print_message(std::string("File not found! ").append(entry.name));
      }
      return;
  }
}

// Scans the listing and appends the lines of every row, in table order, up
// to the first row without a usable record, which it reports. Returns true
// when every row had one.
bool convert(listing_file& listing, const std::string& listing_path,
             run_lists& lists) {
  std::array<dir_record_lookup, kWantedRows> lookups{};
  const scan_result scan = find_dir_records(
      listing_source(listing), listing_block, lookups);
  // Room for every line at once: a line holds a name and four numbers of
  // at most three digits each (the bytes of a record, and a little more).
  constexpr std::size_t kLineRoom = 32;
  lists.one.text.reserve(kWantedRows * kLineRoom);
  lists.two.text.reserve(kWantedRows * kLineRoom);
  for (std::size_t row = 0; row < kWantedRows; ++row) {
    const wanted_entry& entry = wanted_table[row];
    if (lookups[row].status != record_status::found) {
      report_unusable_row(listing_path, scan, entry, lookups[row].status);
      return false;
    }
    append_list_lines(lists.one.text, lists.two.text, entry.name,
                      entry.slot_count, lookups[row].first_pos);
  }
  return true;
}

// Runs the whole conversion for `arguments` (program name first) and
// returns the process exit status.
int run_converter(const std::vector<std::string>& arguments) {
  if (arguments.size() != 4) {
    print_message(kUsage);
    return kFailure;
  }
  const run_paths paths{arguments[1], arguments[2], arguments[3]};
  listing_file listing;
  if (!open_the_listing(paths.listing, listing)) return kFailure;
  run_lists lists;
  if (!open_the_lists(paths, listing.identity, lists)) return kFailure;
  const bool every_row = convert(listing, paths.listing, lists);
  (void)listing.fd.close();  // only read: nothing its close says matters
  const bool lists_written = finish_lists(paths, lists);
  return every_row && lists_written ? kSuccess : kFailure;
}

}  // namespace

#ifdef _WIN32
// Built with -municode: the wide command line carries every file name.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  prepare_process();
  try {
    return run_converter(program_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Whatever needed the memory, the run cannot go on.
    print_message(system_reason(ENOMEM));
    return kFailure;
  }
}
