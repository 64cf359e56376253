// dirsplit: writes the two slot lists of the built-in wanted items found in
// a directory listing.
//
//   dirsplit listdata outlist1 outlist2
//
// The driver owns every message and every exit status; the modules below it
// only return what happened.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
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

// A file of the run as the same-file checks see it.
struct named_file {
  const file_identity* identity;
  const std::string* path;
};

// Reports `output` when it is the same file as one of `earlier`, the first
// in order. Returns true when it did.
bool refuse_if_same(named_file output,
                    std::initializer_list<named_file> earlier) {
  const auto* const same =
      std::find_if(earlier.begin(), earlier.end(), [&](const named_file& other) {
        return same_file(*output.identity, *other.identity);
      });
  if (same == earlier.end()) return false;
  print_file_message(*output.path,
                     "is the same file as " + display_path(*same->path));
  return true;
}

struct named_list {
  output_list* list;
  const std::string* path;
};

// Finishes every list in `lists` and reports the first whose bytes did not
// all reach the system. Returns false when one of them failed.
bool finish_lists(std::initializer_list<named_list> lists) {
  bool reported = false;
  for (const named_list& named : lists) {
    const int error = finish_list(*named.list);
    if (error != 0 && !reported) {
      print_file_message(*named.path, system_reason(error));
      reported = true;
    }
  }
  return !reported;
}

// Reports why `entry`, the first row without a usable record, has no lines.
void report_unusable_row(const std::string& listing_path,
                         const scan_result& scan, const wanted_entry& entry,
                         record_status status) {
  switch (status) {
    case record_status::found:
      return;
    case record_status::cut_short:
      print_file_message(listing_path, std::string("record for ") +
                                           entry.name + " is cut short");
      return;
    case record_status::not_seen:
      if (scan.outcome == scan_outcome::read_failed) {
        print_file_message(listing_path, system_reason(scan.saved_errno));
      } else {
        print_message(std::string("File not found! ") + entry.name);
      }
      return;
  }
}

// Writes the lines of every row, in table order, up to the first row
// without a usable record. Returns that row, or kWantedRows.
std::size_t write_found_rows(std::span<const dir_record_lookup> lookups,
                             output_list& list1, output_list& list2) {
  std::size_t row = 0;
  for (; row < kWantedRows && lookups[row].status == record_status::found;
       ++row) {
    write_list_lines(list1, list2, wanted_table[row].name,
                     wanted_table[row].slot_count, lookups[row].first_pos);
  }
  return row;
}

// The input is only read, so a failure to close it changes no result.
struct listing_closer {
  explicit listing_closer(int listing_fd) : fd(listing_fd) {}
  listing_closer(const listing_closer&) = delete;
  listing_closer& operator=(const listing_closer&) = delete;
  ~listing_closer() { close_listing(fd); }
  int fd;
};

// The block the listing is read into; static, so that reading needs no
// allocation.
read_block listing_block;

}  // namespace

// Runs the whole conversion for `arguments` (program name first) and
// returns the process exit status.
int run_converter(const std::vector<std::string>& arguments) {
  if (arguments.size() != 4) {
    print_message(kUsage);
    return kFailure;
  }
  const std::string& listing_path = arguments[1];
  const std::string& list1_path = arguments[2];
  const std::string& list2_path = arguments[3];

  const opened_file listing = open_listing(listing_path);
  if (listing.fd < 0) {
    print_file_message(listing_path, open_failure_reason(listing.saved_errno));
    return kFailure;
  }
  const listing_closer closer{listing.fd};
  const file_identity listing_id = identify_open_file(listing.fd);
  const named_file listing_file{&listing_id, &listing_path};

  // Outputs that name the listing or each other are refused before anything
  // is created, by what their names denote now ...
  const file_identity named1 = identify_path(list1_path);
  const file_identity named2 = identify_path(list2_path);
  if (refuse_if_same({&named1, &list1_path}, {listing_file}) ||
      refuse_if_same({&named2, &list2_path},
                     {listing_file, {&named1, &list1_path}})) {
    return kFailure;
  }

  // ... and by the files actually opened, before any is truncated: two
  // names can meet only once a file exists (a bind mount, a name of an open
  // descriptor). A file made for nothing is removed again.
  const opened_file opened1 = open_list(list1_path);
  if (opened1.fd < 0) {
    print_file_message(list1_path, open_failure_reason(opened1.saved_errno));
    return kFailure;
  }
  const file_identity open_id1 = identify_open_file(opened1.fd);
  if (refuse_if_same({&open_id1, &list1_path}, {listing_file})) {
    discard_list(list1_path, opened1);
    return kFailure;
  }
  output_list list1;
  list1.fd = opened1.fd;

  const opened_file opened2 = open_list(list2_path);
  if (opened2.fd < 0) {
    print_file_message(list2_path, open_failure_reason(opened2.saved_errno));
    // outlist1 is left empty, as it is after any later failure.
    list1.failure_errno = truncate_list(list1.fd);
    finish_lists({{&list1, &list1_path}});
    return kFailure;
  }
  const file_identity open_id2 = identify_open_file(opened2.fd);
  if (refuse_if_same({&open_id2, &list2_path},
                     {listing_file, {&open_id1, &list1_path}})) {
    discard_list(list2_path, opened2);
    discard_list(list1_path, opened1);
    return kFailure;
  }
  output_list list2;
  list2.fd = opened2.fd;
  // A list that cannot be emptied takes no lines and is reported when it is
  // finished, like any failed write.
  list1.failure_errno = truncate_list(list1.fd);
  list2.failure_errno = truncate_list(list2.fd);

  std::array<dir_record_lookup, kWantedRows> lookups{};
  const scan_result scan = find_dir_records(
      listing_source(&listing.fd), listing_block, wanted_names, lookups);

  const std::size_t unusable = write_found_rows(lookups, list1, list2);
  if (unusable != kWantedRows) {
    report_unusable_row(listing_path, scan, wanted_table[unusable],
                        lookups[unusable].status);
  }
  const bool lists_written =
      finish_lists({{&list1, &list1_path}, {&list2, &list2_path}});
  return unusable == kWantedRows && lists_written ? kSuccess : kFailure;
}

#ifdef _WIN32
// Built with -municode: the wide command line carries every file name.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  if (!prepare_process()) return kFailure;
  try {
    return run_converter(program_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Whatever needed the memory, the run cannot go on.
    print_message(system_reason(ENOMEM));
    return kFailure;
  }
}
