// Where the lookup gets the listing's bytes: the listing opened through the
// file system (file_system.h) in the program, bytes in memory in the tests.
#ifndef DIRSPLIT_BYTE_SOURCE_H_
#define DIRSPLIT_BYTE_SOURCE_H_

#include <cstddef>

// What one call to a byte source delivered.
enum class read_status {
  more,          // `count` bytes arrived, perhaps fewer than asked for; the
                 // source may have more
  end_of_input,  // `count` bytes arrived (possibly 0) and the input ends there
  failed,        // `count` bytes arrived, then reading failed with `saved_errno`
};

struct read_result {
  std::size_t count;
  read_status status;
  int saved_errno;  // set only when status is `failed`
};

// `read` fills at most `capacity` bytes of `buffer` and says what happened.
// Once it has answered `end_of_input` or `failed` it is not called again.
struct byte_source {
  read_result (*read)(void* context, unsigned char* buffer,
                      std::size_t capacity);
  void* context;
};

#endif  // DIRSPLIT_BYTE_SOURCE_H_
