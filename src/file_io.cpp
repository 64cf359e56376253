// The platform-neutral part of the file seam; file_io_posix.cpp and
// file_io_windows.cpp hold the rest.
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include "file_io_system.h"

namespace {

read_result read_input(void* context, unsigned char* buffer,
                       std::size_t capacity) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const long got = read_once(fd, buffer, capacity);
    if (got > 0) return {static_cast<std::size_t>(got), read_status::more, 0};
    if (got == 0) return {0, read_status::end_of_input, 0};
    if (errno != EINTR) return {0, read_status::failed, saved_errno()};
  }
}

// A loop device shows the bytes of its backing file: it is that file, and
// two loop devices over one file are one file too.
bool one_through_a_loop_device(const file_identity& a,
                               const file_identity& b) {
  if (a.has_backing && b.has_backing && a.backing == b.backing) return true;
  return (a.has_backing && a.backing == b.key) ||
         (b.has_backing && b.backing == a.key);
}

}  // namespace

int saved_errno() { return errno != 0 ? errno : EIO; }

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

byte_source input_source(const int* fd) {
  // The source only reads through the pointer.
  return {read_input, const_cast<int*>(fd)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

bool same_file(const file_identity& a, const file_identity& b,
               compared_files files) {
  if (a.kind == file_kind::unreachable || b.kind == file_kind::unreachable) {
    return false;
  }
  if (a.kind == file_kind::absent || b.kind == file_kind::absent) {
    return a.kind == b.kind && a.key == b.key &&
           same_absent_name(a.absent_name, b.absent_name);
  }
  if (one_through_a_loop_device(a, b)) return true;
  if (a.kind != b.kind || a.key != b.key) return false;
  switch (a.kind) {
    case file_kind::regular:
    case file_kind::other_data:
      return true;
    case file_kind::pipe:
      // Writing into the listing's own pipe feeds the run its own lines,
      // or waits for ever on a pipe that only the run reads.
      return files == compared_files::input_and_output;
    case file_kind::no_data:
    case file_kind::absent:
    case file_kind::unreachable:
      return false;
  }
  return false;
}

int finish_output(output_file& output, std::string_view text) {
  // The write, then the close: the first failure wins.
  const int write_error = write_fully(output.fd, text.data(), text.size());
  const int close_error = close_kept_output(output);
  return write_error != 0 ? write_error : close_error;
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
