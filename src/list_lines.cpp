#include "list_lines.h"

#include <charconv>
#include <initializer_list>

namespace {

// Appends `name` and then each of `values`, a space before each, and the
// line end.
void append_line(std::string& list, std::string_view name,
                 std::initializer_list<std::int32_t> values) {
  list += name;
  for (const std::int32_t value : values) {
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, value);
    list += ' ';
    list.append(digits, converted.ptr);
  }
  list += kLineEnd;
}

}  // namespace

slot_pos last_slot_pos(slot_pos first_pos, std::int32_t slot_count) {
  const std::int32_t after_first = slot_count - 1;
  // C++ division truncates toward zero, so the remainder takes the sign of
  // after_first.
  const std::int32_t groups = after_first / kSlotsPerGroup;
  const std::int32_t slots = after_first % kSlotsPerGroup;
  slot_pos last{first_pos.group + groups, first_pos.slot + slots};
  if (last.slot > kSlotsPerGroup) {
    last.slot -= kSlotsPerGroup;
    last.group += 1;
  }
  return last;
}

void append_list_lines(std::string& list1, std::string& list2,
                       std::string_view name, std::int32_t slot_count,
                       slot_pos first_pos) {
  const slot_pos last_pos = last_slot_pos(first_pos, slot_count);
  append_line(list1, name,
              {first_pos.group, first_pos.slot, last_pos.group, last_pos.slot});
  append_line(list2, name, {0, first_pos.group, first_pos.slot});
}
