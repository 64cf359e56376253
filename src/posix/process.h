// The process on POSIX systems: its arguments, its start, its standard
// descriptors and standard error.
#ifndef DIRSPLIT_POSIX_PROCESS_H_
#define DIRSPLIT_POSIX_PROCESS_H_

#include <string_view>

#include "posix/system_calls.h"

namespace posix {

// The device opened on a closed standard descriptor.
inline constexpr const char* kNullDevice = "/dev/null";

// Opens kNullDevice on each of descriptors 0, 1 and 2 that is closed, so
// that no list can take one and receive a message. Returns 0, or the
// errno of the failure. Each descriptor filled is recorded in `own`.
int fill_standard_descriptors(descriptor_record& own);

// Writes `text` to standard error, retrying short writes; a failure is
// ignored.
void write_to_standard_error(std::string_view text);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_PROCESS_H_
