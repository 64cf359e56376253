// The span of an item's slots and its lines in the two lists.
//
// outlist1 line:  "<name> <first group> <first slot> <last group> <last slot>"
// outlist2 line:  "<name> 0 <first group> <first slot>"
// Fields are separated by single spaces; numbers are decimal without
// padding; every line ends with CR LF (kLineEnd) on every platform.
#ifndef DIRSPLIT_LIST_LINES_H_
#define DIRSPLIT_LIST_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "slot_pos.h"

inline constexpr std::int32_t kSlotsPerGroup = 16;
inline constexpr std::string_view kLineEnd = "\r\n";

// Returns the position of the last of `slot_count` slots starting at
// `first_pos`, with groups of 16 slots numbered 1 to 16. The remainder is
// added to the slot and carried into the group at most once, and only when
// the slot passes 16, so a first slot outside 1..16 can leave a last slot
// outside it too. `slot_count` must be above INT32_MIN.
slot_pos last_slot_pos(slot_pos first_pos, std::int32_t slot_count);

// Appends the item's outlist1 line to `list1` and its outlist2 line to
// `list2`, line ends included.
void append_list_lines(std::string& list1, std::string& list2,
                       std::string_view name, std::int32_t slot_count,
                       slot_pos first_pos);

#endif  // DIRSPLIT_LIST_LINES_H_
