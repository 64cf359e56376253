#include "posix/kernel_protections.h"

#include <unistd.h>

#include <charconv>
#include <string>

namespace posix {

uid_t run_user() {
  static const uid_t user = ::geteuid();
  return user;
}

int protection_level(protection_switch which) {
  const char* path = "/proc/sys/fs/protected_symlinks";
  if (which == protection_switch::regular) path = "/proc/sys/fs/protected_regular";
  if (which == protection_switch::fifos) path = "/proc/sys/fs/protected_fifos";
  std::string text;
  if (read_whole_file(AT_FDCWD, path, text) != 0) return 2;
  int level = 2;
  const char* const end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, level);
  if (parsed.ec != std::errc{} || (parsed.ptr != end && *parsed.ptr != '\n')) return 2;
  return level;
}

}  // namespace posix
