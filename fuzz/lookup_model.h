// A plain model of what the lookup must answer, written from the listing's
// definition and not from the lookup's code (and with its own copy of the
// built-in table, on purpose, so that it checks the program's): for each wanted name it scans
// the listing from offset 0 in steps of 16, one record at a time, and takes
// the first record whose name field matches. The fuzz target and the
// replay tool check the real lookup and the real program against it.
#ifndef DIRSPLIT_FUZZ_LOOKUP_MODEL_H_
#define DIRSPLIT_FUZZ_LOOKUP_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lookup_model {

// The built-in table, in order: name and slot count.
struct wanted {
  const char* name;
  int slots;
};
inline const std::vector<wanted>& table() {
  static const std::vector<wanted> rows = {
      {"PLAYER", 4},  {"d.0000", 28}, {"d.0001", 28}, {"d.0002", 28},
      {"d.0003", 28}, {"d.0004", 28}, {"d.0005", 28}, {"d.0006", 28},
      {"d.0007", 28}, {"d.0008", 28}, {"d.0009", 28}};
  return rows;
}

enum class answer { found, cut_short, absent };

struct result {
  answer kind = answer::absent;
  std::size_t offset = 0;  // of the first matching record
  int group = -1;
  int slot = -1;
};

// The byte at `offset`, or -1 past the end.
inline int byte_at(const std::vector<unsigned char>& listing,
                   std::size_t offset) {
  return offset < listing.size() ? listing[offset] : -1;
}

// The first record of `name` in the whole of `listing`.
inline result find(const std::vector<unsigned char>& listing,
                   const char* name) {
  for (std::size_t offset = 0; offset < listing.size(); offset += 16) {
    // Six name bytes; one past the end reads as 255. The string ends at the
    // first zero byte or after the sixth.
    char field[7] = {};
    for (std::size_t i = 0; i < 6; ++i) {
      const int b = byte_at(listing, offset + i);
      field[i] = static_cast<char>(b < 0 ? 255 : b);
    }
    if (std::strcmp(field, name) != 0) continue;
    result r;
    r.offset = offset;
    r.group = byte_at(listing, offset + 12);
    r.slot = byte_at(listing, offset + 13);
    r.kind = (r.group < 0 || r.slot < 0) ? answer::cut_short : answer::found;
    return r;
  }
  return {};
}

// What the program must do with `listing`, read without failure: the bytes
// of both lists, the message lines (without line ends) and the exit status.
struct run {
  std::string list1;
  std::string list2;
  std::vector<std::string> messages;
  int status = 0;
};

inline run expected_run(const std::vector<unsigned char>& listing,
                        const std::string& listing_path) {
  run out;
  for (const wanted& row : table()) {
    const result r = find(listing, row.name);
    if (r.kind == answer::absent) {
      out.messages.push_back(std::string("File not found! ") + row.name);
      out.status = 1;
      return out;
    }
    if (r.kind == answer::cut_short) {
      out.messages.push_back(listing_path + ": record for " + row.name +
                             " is cut short");
      out.status = 1;
      return out;
    }
    // The last of `slots` slots, 16 to a group, numbered from 1.
    const int after = row.slots - 1;
    int last_group = r.group + (after / 16);
    int last_slot = r.slot + (after % 16);
    if (last_slot > 16) {
      last_slot -= 16;
      ++last_group;
    }
    out.list1 += std::string(row.name) + " " + std::to_string(r.group) + " " +
                 std::to_string(r.slot) + " " + std::to_string(last_group) +
                 " " + std::to_string(last_slot) + "\r\n";
    out.list2 += std::string(row.name) + " 0 " + std::to_string(r.group) +
                 " " + std::to_string(r.slot) + "\r\n";
  }
  return out;
}

}  // namespace lookup_model

#endif  // DIRSPLIT_FUZZ_LOOKUP_MODEL_H_
