// The built-in table of wanted items: the names looked up in the listing, in
// the order their lines are written, with the number of slots each occupies.
// It is fixed when the program is compiled, and checked then against what
// the lookup relies on (see the limits in dir_lookup.h).
#ifndef DIRSPLIT_WANTED_TABLE_H_
#define DIRSPLIT_WANTED_TABLE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dir_lookup.h"

struct wanted_entry {
  std::string_view name;
  std::int32_t slot_count;
};

inline constexpr std::array<wanted_entry, 11> wanted_table{{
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
}};

inline constexpr std::size_t kWantedRows = wanted_table.size();

// The names of the rows, in table order, for the lookup.
inline constexpr std::array<std::string_view, kWantedRows> wanted_names = [] {
  std::array<std::string_view, kWantedRows> names{};
  std::ranges::transform(wanted_table, names.begin(), &wanted_entry::name);
  return names;
}();

namespace wanted_table_checks {

constexpr bool names_fill_the_field() {
  return std::ranges::all_of(wanted_names, [](std::string_view name) {
    return name.size() == kNameSize &&
           name.find('\0') == std::string_view::npos;
  });
}

constexpr bool names_differ() {
  for (std::size_t a = 0; a < kWantedRows; ++a) {
    for (std::size_t b = a + 1; b < kWantedRows; ++b) {
      if (wanted_names[a] == wanted_names[b]) return false;
    }
  }
  return true;
}

constexpr bool few_prefixes() {
  std::size_t different = 0;
  for (std::size_t a = 0; a < kWantedRows; ++a) {
    bool seen = false;
    for (std::size_t b = 0; b < a; ++b) {
      seen = seen || wanted_names[a].substr(0, 4) == wanted_names[b].substr(0, 4);
    }
    if (!seen) ++different;
  }
  return different <= kMaxNamePrefixes;
}

static_assert(kWantedRows <= kMaxWantedNames, "too many wanted names");
static_assert(names_fill_the_field(),
              "every wanted name must be exactly six characters, without a "
              "zero byte");
static_assert(names_differ(), "a wanted name appears twice");
static_assert(few_prefixes(),
              "the wanted names have too many different four-byte prefixes");

}  // namespace wanted_table_checks

#endif  // DIRSPLIT_WANTED_TABLE_H_
