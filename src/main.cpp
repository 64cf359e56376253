// dirsplit: writes the two slot lists of the built-in wanted items found in
// a directory listing.
//
//   dirsplit listdata outlist1 outlist2
//
// The driver owns every message and every exit status; the modules below it
// only return what happened.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dir_lookup.h"
#include "file_io.h"
#include "list_lines.h"

namespace {

struct wanted_entry {
  char name[16];  // zero-terminated, at most 15 characters
  std::int32_t slot_count;
};

// The items looked up, in the order their lines are written. The walk stops
// at the row whose slot_count is 0.
constexpr std::array<wanted_entry, 12> wanted_table{{
    {"PLAYER", 4},
    {"d.0000", 28},
    {"d.0001", 28},
    {"d.0002", 28},
    {"d.0003", 28},
    {"d.0004", 28},
    {"d.0005", 28},
    {"d.0006", 28},
    {"d.0007", 28},
    {"d.0008", 28},
    {"d.0009", 28},
    {"", 0},
}};

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr std::string_view kUsage = "Usage: dirsplit listdata outlist1 outlist2";

// Writes one message line to standard error in a single call, so that it
// is not interleaved with other output. A failure to write it cannot be
// reported anywhere; the exit status still tells.
void print_message(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// "<path>: <reason>", or the reason alone for an empty path.
void print_file_message(const std::string& path, std::string_view reason) {
  std::string text = path;
  if (!text.empty()) text += ": ";
  text += reason;
  print_message(text);
}

// Returns the number of rows before the table's end marker.
std::size_t wanted_rows() {
  std::size_t rows = 0;
  while (rows < wanted_table.size() && wanted_table[rows].slot_count != 0) {
    ++rows;
  }
  return rows;
}

// Refuses outputs that name the listing or each other, before anything is
// created or truncated. Returns false after printing the message.
bool outputs_are_distinct(std::FILE* listing, const std::string& listing_path,
                          const std::string& list1_path,
                          const std::string& list2_path) {
  const file_identity listing_id = identify_stream(listing);
  const file_identity list1_id = identify_path(list1_path);
  const file_identity list2_id = identify_path(list2_path);
  const struct {
    const file_identity& output;
    const std::string& output_path;
    const file_identity& other;
    const std::string& other_path;
  } pairs[] = {
      {list1_id, list1_path, listing_id, listing_path},
      {list2_id, list2_path, listing_id, listing_path},
      {list2_id, list2_path, list1_id, list1_path},
  };
  const auto* const same =
      std::find_if(std::begin(pairs), std::end(pairs), [](const auto& pair) {
        return same_regular_file(pair.output, pair.other);
      });
  if (same == std::end(pairs)) return true;
  print_file_message(same->output_path, "is the same file as " + same->other_path);
  return false;
}

// Writes the lines of every row whose record was found, in table order, up
// to the first row without one, which is reported. Returns the exit status.
int write_lists(const std::string& listing_path, const scan_result& scan,
                const std::vector<dir_record_lookup>& lookups,
                output_list& list1, output_list& list2) {
  for (std::size_t row = 0; row < lookups.size(); ++row) {
    const wanted_entry& entry = wanted_table[row];
    const dir_record_lookup& lookup = lookups[row];
    switch (lookup.status) {
      case record_status::found:
        write_list_lines(list1, list2, entry.name, entry.slot_count,
                         lookup.first_pos);
        continue;
      case record_status::cut_short:
        print_file_message(listing_path, std::string("record for ") +
                                             entry.name + " is cut short");
        return kFailure;
      case record_status::not_seen:
        if (scan.outcome == scan_outcome::read_failed) {
          print_file_message(listing_path, system_reason(scan.saved_errno));
        } else {
          print_message(std::string("File not found! ") + entry.name);
        }
        return kFailure;
    }
  }
  return kSuccess;
}

// Closes both lists and reports the first whose bytes did not all reach
// the file. Returns the exit status, given the status so far.
int finish_lists(int status, const std::string& list1_path,
                 output_list& list1, const std::string& list2_path,
                 output_list& list2) {
  const int list1_error = finish_list(list1);
  const int list2_error = finish_list(list2);
  if (list1_error != 0) {
    print_file_message(list1_path, system_reason(list1_error));
  } else if (list2_error != 0) {
    print_file_message(list2_path, system_reason(list2_error));
  }
  return list1_error != 0 || list2_error != 0 ? kFailure : status;
}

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

  const open_result listing = open_listing(listing_path);
  if (listing.stream == nullptr) {
    print_file_message(listing_path, open_failure_reason(listing.saved_errno));
    return kFailure;
  }
  // The input is only read, so a failure to close it changes no result.
  struct listing_closer {
    std::FILE* stream;
    ~listing_closer() { (void)std::fclose(stream); }
  } const closer{listing.stream};

  if (!outputs_are_distinct(listing.stream, listing_path, list1_path,
                            list2_path)) {
    return kFailure;
  }

  output_list list1;
  output_list list2;
  const open_result created1 = create_list(list1_path);
  if (created1.stream == nullptr) {
    print_file_message(list1_path, open_failure_reason(created1.saved_errno));
    return kFailure;
  }
  list1.stream = created1.stream;
  const open_result created2 = create_list(list2_path);
  if (created2.stream == nullptr) {
    print_file_message(list2_path, open_failure_reason(created2.saved_errno));
    const int list1_error = finish_list(list1);
    if (list1_error != 0) {
      print_file_message(list1_path, system_reason(list1_error));
    }
    return kFailure;
  }
  list2.stream = created2.stream;

  std::vector<std::string_view> names;
  for (std::size_t row = 0; row < wanted_rows(); ++row) {
    names.emplace_back(wanted_table[row].name);
  }
  std::vector<dir_record_lookup> lookups(names.size());
  const scan_result scan =
      find_dir_records(file_source(listing.stream), names, lookups);

  const int status = write_lists(listing_path, scan, lookups, list1, list2);
  return finish_lists(status, list1_path, list1, list2_path, list2);
}

#ifdef _WIN32
// Built with -municode: the wide command line carries every file name.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  prepare_standard_error();
  return run_converter(utf8_arguments(argc, argv));
}
