// Whole files as byte strings, for the unit tests and the fuzz replay.
#ifndef DIRSPLIT_TESTS_FILE_BYTES_H_
#define DIRSPLIT_TESTS_FILE_BYTES_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace file_bytes {

// Returns the bytes of the file at `path`; none when it cannot be read.
inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the file at `path` hold exactly `bytes`. Returns false on failure.
inline bool write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace file_bytes

#endif  // DIRSPLIT_TESTS_FILE_BYTES_H_
