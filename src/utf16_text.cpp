#include "utf16_text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_code_point(std::string& out, char32_t point) {
  const auto byte = [&out](char32_t value) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value)));
  };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

void append_unit_or_pair(std::u16string& out, char32_t point) {
  if (point < 0x10000) {
    out.push_back(static_cast<char16_t>(point));
  } else {
    point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
  }
}

// Decodes the sequence at the start of `bytes`: its code point (a lone
// surrogate included) and length, or U+FFFD and 1 for a byte that begins
// no valid sequence.
struct decoded {
  char32_t point;
  std::size_t length;
};

decoded decode_one(std::string_view bytes) {
  const auto at = [&bytes](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1};
  // The sequence's length, the lead byte's share of the code point, and the
  // least code point that needs that length.
  struct form {
    std::size_t length;
    unsigned char value_bits;
    char32_t minimum;
  };
  form shape{};
  if (lead >= 0xC2 && lead <= 0xDF) {
    shape = {2, 0x1F, 0x80};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape = {3, 0x0F, 0x800};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape = {4, 0x07, 0x10000};
  } else {
    return {kReplacement, 1};
  }
  const std::size_t length = shape.length;
  const char32_t minimum = shape.minimum;
  char32_t point = lead & shape.value_bits;
  if (bytes.size() < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0U) != 0x80) return {kReplacement, 1};
    point = (point << 6) | (at(i) & 0x3FU);
  }
  if (point < minimum || point > 0x10FFFF) return {kReplacement, 1};
  return {point, length};
}

}  // namespace

std::string utf16_to_wtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t point = wide[i];
    if (is_high_surrogate(point) && i + 1 < wide.size() &&
        is_low_surrogate(wide[i + 1])) {
      point = 0x10000 + ((point - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    append_code_point(out, point);
  }
  return out;
}

std::u16string wtf8_to_utf16(std::string_view wtf8) {
  std::u16string out;
  out.reserve(wtf8.size());
  while (!wtf8.empty()) {
    const decoded one = decode_one(wtf8);
    append_unit_or_pair(out, one.point);
    wtf8.remove_prefix(one.length);
  }
  return out;
}

std::string wtf8_for_display(std::string_view wtf8) {
  std::string out;
  out.reserve(wtf8.size());
  while (!wtf8.empty()) {
    const decoded one = decode_one(wtf8);
    if (one.point == kReplacement || is_high_surrogate(one.point) ||
        is_low_surrogate(one.point)) {
      append_code_point(out, kReplacement);
    } else {
      out.append(wtf8.substr(0, one.length));
    }
    wtf8.remove_prefix(one.length);
  }
  return out;
}
