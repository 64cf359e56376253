/*
 * Runs tables of strings through the conversions between UTF-16 and WTF-8, with each row's reason
 * in the trace so that a failure names its case. On well-formed input the two directions must undo
 * each other exactly, lone surrogates included, while the form for display may lose them.
 * Malformed bytes have no wide original, so only the first unit decoded from them is checked.
 */
#include "utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Wtf8, EveryWideStringComesBackUnchanged) {
  const struct {
    const char* why;
    std::u16string wide;
    // A lone surrogate takes three bytes like any unit of its size: 0xD800 splits into the bits
    // 1101, 100000 and 000000, which gives ED A0 80. The literal breaks off before "b" because
    // \x80b would be read as one longer hex escape.
    std::string wtf8;
  } cases[] = {
      {"ASCII", u"listdata", "listdata"},
      {"two-byte and three-byte characters", u"J\u00fcrgen/\u76ee\u5f55",
       "J\xC3\xBCrgen/\xE7\x9B\xAE\xE5\xBD\x95"},
      {"a surrogate pair is one character", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", std::u16string(u"a") + char16_t{0xD800} + u"b",
       "a\xED\xA0\x80" "b"},
      {"a lone low surrogate", std::u16string(1, char16_t{0xDFFF}),
       "\xED\xBF\xBF"},
      {"a low surrogate before a high one",
       std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
       "\xED\xB0\x80\xED\xA0\x80"},
      {"a high surrogate at the end", std::u16string(u"x") + char16_t{0xDBFF},
       "x\xED\xAF\xBF"},
      {"the first character of each length", u"\u0080\u0800\U00010000",
       "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"the last character of each length", u"\u007F\u07FF\uFFFF\U0010FFFF",
       "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"the empty string", u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(utf16_to_wtf8(c.wide), c.wtf8);
    EXPECT_EQ(wtf8_to_utf16(c.wtf8), c.wide);
  }
}

TEST(Wtf8, DisplayShowsLoneSurrogatesAsReplacementCharacters) {
  const struct {
    const char* why;
    std::string wtf8;
    // Each lone surrogate becomes its own U+FFFD (EF BF BD), so two in a row show two marks, not
    // one.
    std::string shown;
  } cases[] = {
      {"valid UTF-8 is kept", "J\xC3\xBCrgen/\xF0\x9F\x98\x80",
       "J\xC3\xBCrgen/\xF0\x9F\x98\x80"},
      {"a lone surrogate", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"two lone surrogates", "\xED\xB0\x80\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a stray byte", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(wtf8_for_display(c.wtf8), c.shown);
  }
}

TEST(Wtf8, BytesThatBeginNoSequenceBecomeReplacementCharacters) {
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"a continuation byte alone", "\x80"},
      {"an overlong form", "\xC0\xAF"},
      {"a sequence cut short", "\xE7\x9B"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::u16string wide = wtf8_to_utf16(c.bytes);
    // An empty result ends the test here, before its first unit is looked at. The length is left
    // open.
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide[0], char16_t{0xFFFD});
  }
}

}  // namespace
