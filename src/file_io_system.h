// What the two platform halves of the file seam (file_io_posix.cpp,
// file_io_windows.cpp) provide to its platform-neutral part (file_io.cpp),
// and what that part provides to them. Not for use above the seam.
#ifndef DIRSPLIT_FILE_IO_SYSTEM_H_
#define DIRSPLIT_FILE_IO_SYSTEM_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "file_io.h"

// Returns errno, or EIO where a failing call left none.
int saved_errno();

// Hands all `size` bytes to `fd`, retrying short and interrupted writes.
// Returns 0, or the errno of the failure.
int write_fully(int fd, const char* bytes, std::size_t size);

// Provided by each half:

// One call of the system's read on `fd`, for at most `capacity` bytes.
// Returns the number of bytes read, 0 at the end of the input, or -1 with
// errno set.
long read_once(int fd, unsigned char* buffer, std::size_t capacity);

// One call of the system's write on `fd`, for at most `size` bytes. Returns
// the number of bytes written, or -1 with errno set.
long write_once(int fd, const char* bytes, std::size_t size);

// Closes the descriptors of a list that is kept. Returns 0, or the errno
// of the failure to close the list itself.
int close_kept_output(output_file& output);

// Returns true when two absent names (file_identity::absent_name) name the
// same place: byte for byte on POSIX systems, without regard to case on
// Windows.
bool same_absent_name(const std::string& a, const std::string& b);

#ifdef _WIN32
// The name that the seam last handed to the system's file functions, in the
// form the system got it, so that a test can see that a long path reaches
// the system in its extended form.
std::wstring last_system_name();
#endif

#endif  // DIRSPLIT_FILE_IO_SYSTEM_H_
