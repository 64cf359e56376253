#include "list_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct span_case {
  slot_pos first;
  std::int32_t slot_count;
  slot_pos last;
};

class LastSlotPos : public ::testing::TestWithParam<span_case> {};

TEST_P(LastSlotPos, MatchesWorkedValue) {
  const span_case& c = GetParam();
  const slot_pos last = last_slot_pos(c.first, c.slot_count);
  EXPECT_EQ(last.group, c.last.group);
  EXPECT_EQ(last.slot, c.last.slot);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, LastSlotPos,
    ::testing::Values(
        span_case{{5, 14}, 4, {6, 1}},       // carries into the next group
        span_case{{3, 13}, 4, {3, 16}},      // ends on slot 16: no carry
        span_case{{0, 16}, 4, {1, 3}},       // starts on the last slot
        span_case{{2, 1}, 28, {3, 12}},      // one whole group and more
        span_case{{7, 16}, 28, {9, 11}},     // whole group plus a carry
        span_case{{4, 5}, 28, {5, 16}},      // 28 slots ending on slot 16
        span_case{{10, 6}, 28, {12, 1}},     // carry lands on slot 1
        span_case{{0, 0}, 4, {0, 3}},        // slot 0 passes through
        span_case{{255, 200}, 4, {256, 187}},  // one carry only
        span_case{{5, 32}, 4, {6, 19}},      // one carry leaves a slot past 16
        span_case{{255, 32}, 28, {257, 27}},  // a group past 255
        span_case{{-1, -1}, 28, {0, 10}},    // negative inputs
        span_case{{1, 1}, 1, {1, 1}},        // a single slot
        span_case{{1, 16}, 17, {2, 16}},     // exactly one group after
        span_case{{3, 3}, 0, {3, 2}},        // no slots: remainder -1
        span_case{{3, 1}, -16, {2, 0}}));    // negative count truncates

TEST(ListLines, Formats) {
  const struct {
    const char* name;
    slot_pos first;
    std::int32_t slot_count;
    const char* line1;
    const char* line2;
  } cases[] = {
      {"PLAYER", {5, 14}, 4, "PLAYER 5 14 6 1\r\n", "PLAYER 0 5 14\r\n"},
      {"d.0000", {2, 1}, 28, "d.0000 2 1 3 12\r\n", "d.0000 0 2 1\r\n"},
      {"d.0005", {255, 200}, 4, "d.0005 255 200 256 187\r\n",
       "d.0005 0 255 200\r\n"},
      {"d.0004", {0, 0}, 28, "d.0004 0 0 1 11\r\n", "d.0004 0 0 0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line1);
    std::string list1 = "before\r\n";
    std::string list2;
    append_list_lines(list1, list2, c.name, c.slot_count, c.first);
    EXPECT_EQ(list1, std::string("before\r\n") + c.line1);
    EXPECT_EQ(list2, c.line2);
  }
}

}  // namespace
