#include "list_lines.h"

#include <charconv>

namespace {

void append_number(std::string& line, std::int32_t value) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, converted.ptr);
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

std::string list1_line(std::string_view name, slot_pos first_pos,
                       slot_pos last_pos) {
  std::string line(name);
  for (const std::int32_t value :
       {first_pos.group, first_pos.slot, last_pos.group, last_pos.slot}) {
    line += ' ';
    append_number(line, value);
  }
  line += kLineEnd;
  return line;
}

std::string list2_line(std::string_view name, slot_pos first_pos) {
  std::string line(name);
  line += " 0";
  for (const std::int32_t value : {first_pos.group, first_pos.slot}) {
    line += ' ';
    append_number(line, value);
  }
  line += kLineEnd;
  return line;
}

void write_list_lines(output_list& list1, output_list& list2,
                      std::string_view name, std::int32_t slot_count,
                      slot_pos first_pos) {
  const slot_pos last_pos = last_slot_pos(first_pos, slot_count);
  write_text(list1, list1_line(name, first_pos, last_pos));
  write_text(list2, list2_line(name, first_pos));
}
