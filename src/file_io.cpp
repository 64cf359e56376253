// The platform-neutral part of the file seam; file_io_posix.cpp and
// file_io_windows.cpp hold the rest.
#include "file_io.h"

#include <cerrno>
#include <cstring>

namespace {

int errno_or_eio(int error) { return error != 0 ? error : EIO; }

}  // namespace

bool write_text(output_list& list, std::string_view text) {
  errno = 0;
  const std::size_t written =
      std::fwrite(text.data(), 1, text.size(), list.stream);
  if (written == text.size()) return true;
  if (list.failure_errno == 0) list.failure_errno = errno_or_eio(errno);
  return false;
}

int finish_list(output_list& list) {
  int failure = list.failure_errno;
  // A failure that fwrite reported without a short count still shows in the
  // error flag.
  if (failure == 0 && std::ferror(list.stream) != 0) failure = EIO;
  errno = 0;
  if (std::fflush(list.stream) != 0 && failure == 0) {
    failure = errno_or_eio(errno);
  }
  if (failure == 0 && std::ferror(list.stream) != 0) {
    failure = errno_or_eio(errno);
  }
  errno = 0;
  if (std::fclose(list.stream) != 0 && failure == 0) {
    failure = errno_or_eio(errno);
  }
  list.stream = nullptr;
  list.failure_errno = failure;
  return failure;
}

bool same_regular_file(const file_identity& a, const file_identity& b) {
  if (a.exists && b.exists) {
    return a.regular && b.regular && a.device == b.device && a.file == b.file;
  }
  if (!a.exists && !b.exists) {
    return !a.normalized_path.empty() && !b.normalized_path.empty() &&
           same_path_text(a.normalized_path, b.normalized_path);
  }
  return false;
}

std::string open_failure_reason(int error) {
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

std::string system_reason(int error) {
  const char* text = std::strerror(error);
  if (text == nullptr || *text == '\0') return "Unknown error";
  return text;
}
