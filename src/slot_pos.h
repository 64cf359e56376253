// A two-level position: groups of 16 slots, and a slot within its group.
#ifndef DIRSPLIT_SLOT_POS_H_
#define DIRSPLIT_SLOT_POS_H_

#include <cstdint>

// `slot` counts 1 to 16 within `group` (values read from a listing may lie
// outside that range).
struct slot_pos {
  std::int32_t group;
  std::int32_t slot;
};

#endif  // DIRSPLIT_SLOT_POS_H_
