// The second listing the fuzz target reads from an input: whole records
// built from its bytes, so that the wanted records come in any order and
// number among fillers and near names, which random bytes would rarely
// line up at multiples of 16. The window of the lookup's prefilter takes
// every shape the table forms only when most names are met; here each
// record needs three bytes of input.
//
// The bytes, from the listing's first:
//   first        how many bytes to cut off the end (its value mod 16), to
//                leave a trailing record cut short
//   then, for each record, a choice byte c and what it takes:
//     c % 4 < 2  the wanted name of row c / 4 (modulo the rows of the
//                model's table) and two bytes: its group and slot
//     c % 4 = 2  that name with one byte changed: two bytes, the position
//                (mod 6) and the new byte
//     c % 4 = 3  a filler: with c / 4 even, "d.0010" to "d.9999" from one
//                byte; odd, six bytes of any value
// A record's other bytes come from the count of records before it, so that
// they differ from record to record. Input that runs out ends the records.
#ifndef DIRSPLIT_FUZZ_BUILT_LISTING_H_
#define DIRSPLIT_FUZZ_BUILT_LISTING_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "lookup_model.h"

namespace built_listing {

inline std::vector<unsigned char> build(std::span<const std::uint8_t> bytes) {
  std::vector<unsigned char> listing;
  if (bytes.empty()) return listing;
  const std::size_t cut = bytes[0] % 16U;
  std::size_t next = 1;
  const auto take = [&](std::size_t count) {
    const bool enough = bytes.size() - next >= count;
    if (enough) next += count;
    return enough;
  };
  const auto& table = lookup_model::table();
  while (take(1)) {
    const unsigned choice = bytes[next - 1];
    const char* const wanted = table[(choice / 4U) % table.size()].name;
    std::array<unsigned char, 16> record{};
    for (std::size_t i = 6; i < record.size(); ++i) {
      record[i] = static_cast<unsigned char>((listing.size() / 16) + i);
    }
    if (choice % 4U < 2U) {
      if (!take(2)) break;
      std::memcpy(record.data(), wanted, 6);
      record[12] = bytes[next - 2];
      record[13] = bytes[next - 1];
    } else if (choice % 4U == 2U) {
      if (!take(2)) break;
      std::memcpy(record.data(), wanted, 6);
      record[bytes[next - 2] % 6U] = bytes[next - 1];
    } else if ((choice / 4U) % 2U == 0U) {
      if (!take(1)) break;
      char name[8];
      (void)std::snprintf(name, sizeof name, "d.%04u",
                          10U + (bytes[next - 1] * 39U));
      std::memcpy(record.data(), name, 6);
    } else {
      if (!take(6)) break;
      std::memcpy(record.data(), &bytes[next - 6], 6);
    }
    listing.insert(listing.end(), record.begin(), record.end());
  }
  listing.resize(listing.size() - std::min(cut, listing.size()));
  return listing;
}

}  // namespace built_listing

#endif  // DIRSPLIT_FUZZ_BUILT_LISTING_H_
