// The built-in table of wanted items, in the order their lines are written,
// with each one's slot count; dir_lookup.cpp checks at compile time that it
// keeps to what the lookup relies on.
#ifndef DIRSPLIT_WANTED_TABLE_H_
#define DIRSPLIT_WANTED_TABLE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

#endif  // DIRSPLIT_WANTED_TABLE_H_
