// Carrying Windows' wide strings through the program's byte strings.
//
// Windows passes arguments and file names as UTF-16 that need not be valid:
// a surrogate may stand alone. WTF-8 encodes every such string, exactly as
// UTF-8 would where it is valid, and a lone surrogate as the three bytes
// UTF-8 would give its code point, so the wide string comes back unchanged.
// Platform-neutral, so that it is tested everywhere.
#ifndef DIRSPLIT_UTF16_TEXT_H_
#define DIRSPLIT_UTF16_TEXT_H_

#include <string>
#include <string_view>

// Returns the WTF-8 form of `wide`.
std::string utf16_to_wtf8(std::u16string_view wide);

// Returns the UTF-16 string that `wtf8` encodes. A byte that begins no
// valid sequence becomes U+FFFD.
std::u16string wtf8_to_utf16(std::string_view wtf8);

// Returns `wtf8` as valid UTF-8 for display: each lone surrogate becomes
// U+FFFD, which takes as many bytes.
std::string wtf8_for_display(std::string_view wtf8);

#endif  // DIRSPLIT_UTF16_TEXT_H_
