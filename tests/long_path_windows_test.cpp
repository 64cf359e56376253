#include "long_path_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "file_io.h"
#include "test_support.h"

namespace {

// A name of `length` characters.
std::wstring name_of(std::size_t length) { return std::wstring(length, L'n'); }

class LongPathForm : public ::testing::Test {
 protected:
  // Relative paths resolve against a known folder; C:\windows is in every
  // Windows (and wine) installation.
  void SetUp() override {
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved_), 0U);
    ASSERT_NE(SetCurrentDirectoryW(L"C:\\windows"), 0);
  }
  void TearDown() override { SetCurrentDirectoryW(saved_); }

  wchar_t saved_[MAX_PATH] = {};
};

TEST_F(LongPathForm, TurnsOnlyPathsTooLongForThePlainForm) {
  const std::wstring long_name = name_of(300);
  const struct {
    const char* why;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"a short relative path is left alone", L"listdata", L"listdata"},
      {"a long relative path", L"sub\\" + long_name,
       L"\\\\?\\C:\\windows\\sub\\" + long_name},
      {"a long drive-relative path", L"C:" + long_name,
       L"\\\\?\\C:\\windows\\" + long_name},
      {"a long absolute path", L"D:\\data\\" + long_name,
       L"\\\\?\\D:\\data\\" + long_name},
      {"a long UNC path", L"\\\\server\\share\\" + long_name,
       L"\\\\?\\UNC\\server\\share\\" + long_name},
      {"forward slashes", L"C:/a/b/" + long_name,
       L"\\\\?\\C:\\a\\b\\" + long_name},
      {"dot and dot-dot are resolved first", L"C:\\a\\.\\b\\..\\" + long_name,
       L"\\\\?\\C:\\a\\" + long_name},
      {"already extended", L"\\\\?\\C:\\" + long_name,
       L"\\\\?\\C:\\" + long_name},
      {"already extended, UNC", L"\\\\?\\UNC\\server\\share\\" + long_name,
       L"\\\\?\\UNC\\server\\share\\" + long_name},
      {"a device path", L"\\\\.\\" + long_name, L"\\\\.\\" + long_name},
      {"the null device", L"NUL", L"NUL"},
      {"a device name with an extension", L"nul.txt", L"nul.txt"},
      {"a device name in a long folder", L"C:\\" + long_name + L"\\COM1",
       L"C:\\" + long_name + L"\\COM1"},
      {"a console", L"CONOUT$", L"CONOUT$"},
      {"a name that only starts like a device", L"C:\\" + long_name + L"\\CONSOLE",
       L"\\\\?\\C:\\" + long_name + L"\\CONSOLE"},
      // "C:\" and the name: 3 + 256 = 259 characters, then one more.
      {"a full path exactly at the limit", L"C:\\" + name_of(256),
       L"C:\\" + name_of(256)},
      {"a full path one past the limit", L"C:\\" + name_of(257),
       L"\\\\?\\C:\\" + name_of(257)},
      {"a short relative path whose full form is past the limit",
       name_of(250), L"\\\\?\\C:\\windows\\" + name_of(250)},
      {"the empty path", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(long_path_form(c.path), c.expected);
  }
}

class LongPathSeam : public test_support::TempFolderTest {};

TEST_F(LongPathSeam, EveryFileCallGetsTheExtendedForm) {
  // A folder whose full path is past what the plain form takes. (Wine
  // takes any length, so only the name handed over can show the form.)
  std::string folder = path(std::string(120, 'a'));
  folder += "/" + std::string(120, 'b');
  folder += "/" + std::string(120, 'c');
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(folder.begin(), folder.end())));
  const std::string list = folder + "/o1";
  const auto extended = [] {
    return last_system_name().rfind(L"\\\\?\\", 0) == 0;
  };
  list_opening output = open_list(list);
  ASSERT_EQ(output.outcome, list_outcome::opened);
  EXPECT_TRUE(extended());
  ASSERT_EQ(keep_list(output.list), 0);
  EXPECT_EQ(finish_list(output.list, "x"), 0);
  const listing_opening input = open_listing(list);
  ASSERT_EQ(input.outcome, listing_outcome::opened);
  EXPECT_TRUE(extended());
  (void)identify_list_name(folder + "/o2");
  EXPECT_TRUE(extended());
}

}  // namespace
