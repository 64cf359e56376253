// The platform-neutral part of the file seam; file_io_posix.cpp and
// file_io_windows.cpp hold the rest.
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include "file_io_system.h"

namespace {

int saved_errno() { return errno != 0 ? errno : EIO; }

// Hands all `size` bytes to `fd`, retrying short and interrupted writes.
// Returns 0, or the errno of the failure (EIO where the system gave none).
int write_fully(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    const long put = write_once(fd, bytes, size);
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return saved_errno();
    }
  }
  return 0;
}

// Hands the list's pending bytes to the system, unless it failed before.
void flush_pending(output_list& list) {
  if (list.failure_errno == 0 && list.pending != 0) {
    list.failure_errno = write_fully(list.fd, list.buffer, list.pending);
  }
  list.pending = 0;
}

read_result read_listing_source(void* context, unsigned char* buffer,
                                std::size_t capacity) {
  return read_listing(*static_cast<const int*>(context), buffer, capacity);
}

}  // namespace

void write_standard_error(std::string_view text) {
  (void)write_fully(2, text.data(), text.size());
}

read_result read_listing(int fd, unsigned char* buffer, std::size_t capacity) {
  for (;;) {
    const long got = read_once(fd, buffer, capacity);
    if (got > 0) return {static_cast<std::size_t>(got), read_status::more, 0};
    if (got == 0) return {0, read_status::end_of_input, 0};
    if (errno != EINTR) return {0, read_status::failed, saved_errno()};
  }
}

byte_source listing_source(const int* fd) {
  // The source only reads through the pointer.
  return {read_listing_source, const_cast<int*>(fd)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

opened_file open_list(const std::string& path) {
  int error = 0;
  int fd = open_for_writing(path, write_open::create_new, error);
  if (fd >= 0) return {fd, 0, true};
  if (error != EEXIST) return {-1, error, false};
  fd = open_for_writing(path, write_open::existing, error);
  if (fd >= 0) return {fd, 0, false};
  if (error != ENOENT) return {-1, error, false};
  // The name is there but leads to no file: a symbolic link to a file not
  // made yet (or a file removed a moment ago). Opening for writing makes it.
  fd = open_for_writing(path, write_open::create_or_open, error);
  if (fd >= 0) return {fd, 0, true};
  return {-1, error, false};
}

bool write_text(output_list& list, std::string_view text) {
  while (list.failure_errno == 0 && !text.empty()) {
    const std::size_t room = kListBufferSize - list.pending;
    const std::size_t taken = text.size() < room ? text.size() : room;
    std::memcpy(list.buffer + list.pending, text.data(), taken);
    list.pending += taken;
    text.remove_prefix(taken);
    if (list.pending == kListBufferSize) flush_pending(list);
  }
  return list.failure_errno == 0;
}

int finish_list(output_list& list) {
  // The error flag, the flush, the close: the first failure wins.
  flush_pending(list);
  const int close_error = close_descriptor(list.fd);
  if (list.failure_errno == 0) list.failure_errno = close_error;
  list.fd = -1;
  return list.failure_errno;
}

bool same_file(const file_identity& a, const file_identity& b) {
  if (a.exists && b.exists) {
    return a.holds_data && b.holds_data && a.device == b.device &&
           a.file == b.file;
  }
  if (!a.exists && !b.exists) {
    return !a.normalized_path.empty() && !b.normalized_path.empty() &&
           same_path_text(a.normalized_path, b.normalized_path);
  }
  return false;
}

std::string_view open_failure_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return "No such file or directory";
    case EACCES:
    case EPERM:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "Permission denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return system_reason(error);
  }
}

std::string_view system_reason(int error) {
  const char* text = std::strerror(error);
  if (text == nullptr || *text == '\0') return "Unknown error";
  return text;
}
