// Builders and fixtures shared by the unit tests.
#ifndef DIRSPLIT_TESTS_TEST_SUPPORT_H_
#define DIRSPLIT_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "file_bytes.h"

// Skips the test on Windows, where what it provokes does not exist.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

namespace test_support {

#ifdef _WIN32
// Whether this Windows program runs under wine, which differs from Windows
// in a few behaviours a test looks at.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// The 16 bytes of a directory record: `name` zero-padded to six bytes,
// `middle` in bytes 6 to 11, `group` and `slot` in bytes 12 and 13, `tail`
// in bytes 14 and 15.
inline std::string record(std::string_view name, unsigned char group,
                          unsigned char slot,
                          std::string_view middle = "\x11\x22\x33\x44\x55\x66",
                          std::string_view tail = "\x77\x88") {
  char bytes[16] = {};
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 6), bytes);
  std::copy_n(middle.begin(), std::min<std::size_t>(middle.size(), 6),
              bytes + 6);
  bytes[12] = static_cast<char>(group);
  bytes[13] = static_cast<char>(slot);
  std::copy_n(tail.begin(), std::min<std::size_t>(tail.size(), 2), bytes + 14);
  return std::string(bytes, sizeof bytes);
}

// A record that no wanted name matches.
inline std::string filler_record() { return record("d.0010", 9, 9); }

// `count` filler records.
inline std::string fillers(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += filler_record();
  return bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  return file_bytes::read(path);
}

inline void write_bytes(const std::filesystem::path& path,
                        std::string_view bytes) {
  ASSERT_TRUE(file_bytes::write(path, bytes)) << path;
}

// A fresh, empty folder for one test, removed with everything in it after.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
           ("dirsplit-test-" + std::to_string(stamp) + "-" +
            std::to_string(counter++));
    ASSERT_TRUE(std::filesystem::create_directory(folder_)) << folder_;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // `name` inside the folder, as a UTF-8 string.
  [[nodiscard]] std::string path(std::string_view name) const {
    return (folder_ / std::filesystem::path(name)).string();
  }

  std::filesystem::path folder_;
};

}  // namespace test_support

#endif  // DIRSPLIT_TESTS_TEST_SUPPORT_H_
