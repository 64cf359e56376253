// The process on Windows: its wide arguments, its start, and standard
// error, written to a console as the characters it holds.
#ifndef DIRSPLIT_WINDOWS_PROCESS_H_
#define DIRSPLIT_WINDOWS_PROCESS_H_

#include <string_view>

namespace windows {

// The name of the null device.
inline constexpr std::string_view kNullDevice = "NUL";

// Writes `text` to standard error: to a console as the characters its
// UTF-8 encodes (a console would read the bytes in its own code page),
// elsewhere as those bytes; a failure is ignored.
void write_to_standard_error(std::string_view text);

}  // namespace windows

#endif  // DIRSPLIT_WINDOWS_PROCESS_H_
