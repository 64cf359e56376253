// The file seam on POSIX systems: paths go to the file functions as they
// are, and a file is known by its device and inode numbers.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "file_io.h"

namespace {

open_result open_file(const std::string& path, const char* mode) {
  errno = 0;
  std::FILE* stream = std::fopen(path.c_str(), mode);
  return {stream, stream != nullptr ? 0 : (errno != 0 ? errno : EIO)};
}

file_identity identity_of_stat(const struct stat& status) {
  file_identity identity;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

// The absolute, normalized form of a path that names no file yet: symbolic
// links in the existing part are resolved, "." and ".." removed.
std::string normalized_absolute(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return {};
  std::error_code error;
  // weakly_canonical leaves a relative path relative when none of it
  // exists yet, so make it absolute first.
  fs::path normal = fs::absolute(fs::path(path), error);
  if (error) normal = fs::path(path);
  const fs::path resolved = fs::weakly_canonical(normal, error);
  return (error ? normal.lexically_normal() : resolved).string();
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, native_char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_standard_error() {}

open_result open_listing(const std::string& path) {
  open_result opened = open_file(path, "rb");
  if (opened.stream != nullptr) {
    // The lookup asks for large blocks; a stream buffer would only add a
    // copy of every byte.
    (void)std::setvbuf(opened.stream, nullptr, _IONBF, 0);
  }
  return opened;
}

open_result create_list(const std::string& path) {
  return open_file(path, "wb");
}

file_identity identify_path(const std::string& path) {
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    return identity_of_stat(status);
  }
  file_identity identity;
  identity.normalized_path = normalized_absolute(path);
  return identity;
}

file_identity identify_stream(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return {};
  return identity_of_stat(status);
}

bool same_path_text(const std::string& a, const std::string& b) {
  return a == b;
}
