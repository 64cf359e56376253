// The system calls under the file seam that both halves of it provide
// (file_io_posix.cpp, file_io_windows.cpp), for the platform-neutral part in
// file_io.cpp. Not for use above the seam.
#ifndef DIRSPLIT_FILE_IO_SYSTEM_H_
#define DIRSPLIT_FILE_IO_SYSTEM_H_

#include <cstddef>
#include <string>

// How open_for_writing treats a file that is there or not.
enum class write_open {
  create_new,      // make the file; fail with EEXIST when the name is taken
  existing,        // open the file there; fail with ENOENT when there is none
  create_or_open,  // either
};

// Opens `path` for writing raw bytes, never truncating. Returns the
// descriptor, or -1 with the errno of the failure in `error`.
int open_for_writing(const std::string& path, write_open how, int& error);

// One call of the system's read on `fd`, for at most `capacity` bytes.
// Returns the number of bytes read, 0 at the end of the input, or -1 with
// errno set.
long read_once(int fd, unsigned char* buffer, std::size_t capacity);

// One call of the system's write on `fd`, for at most `size` bytes. Returns
// the number of bytes written, or -1 with errno set.
long write_once(int fd, const char* bytes, std::size_t size);

// Closes `fd`. Returns 0, or the errno of the failure.
int close_descriptor(int fd);

#endif  // DIRSPLIT_FILE_IO_SYSTEM_H_
