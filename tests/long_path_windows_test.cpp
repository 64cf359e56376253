#include "windows/long_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "import_patch_windows.h"
#include "system_files.h"
#include "test_support.h"

namespace {

// A name of `length` characters.
std::wstring name_of(std::size_t length) { return std::wstring(length, L'n'); }

// The current folder belongs to the whole process, so it is saved before each test and put back
// after it.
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

// The names this executable's code hands to the file functions while a
// test records them.
std::vector<std::wstring>& recorded_names() {
  static std::vector<std::wstring> names;
  return names;
}

using create_file_function = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD,
                                             LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using file_attributes_function = DWORD(WINAPI*)(LPCWSTR);
// The addresses the import entries held before. The recorders must call through these, since a
// call by name would go through the replaced entry and back into the recorder. Both are null until
// the test sets them, ahead of its first file call after the patching.
create_file_function real_create_file = nullptr;
file_attributes_function real_file_attributes = nullptr;

HANDLE WINAPI recording_create_file(LPCWSTR name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                    DWORD flags, HANDLE model) {
  recorded_names().emplace_back(name);
  return real_create_file(name, access, share, security, disposition, flags, model);
}

DWORD WINAPI recording_file_attributes(LPCWSTR name) {
  recorded_names().emplace_back(name);
  return real_file_attributes(name);
}

class LongPathSeam : public test_support::TempFolderTest {};

TEST_F(LongPathSeam, EveryFileCallGetsTheExtendedForm) {
  // A folder whose full path is past what the plain form takes. (Wine
  // takes any length, so only the names handed over can show the form.)
  std::string folder = path(std::string(120, 'a'));
  folder += "/" + std::string(120, 'b');
  folder += "/" + std::string(120, 'c');
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(folder.begin(), folder.end())));
  const std::string list = folder + "/o1";
  file_system& files = system_file_system();
  // A list's name looked at, then opened.
  const auto open_list = [&files](const std::string& name) {
    name_lookup looked = files.look_at_outlist(name);
    return looked.name ? files.open_outlist(std::move(looked.name)) : outlist_opening{};
  };
  // Every function of the system's through which the program names a file.
  const test_support::import_patch create("kernel32.dll", "CreateFileW",
                                          reinterpret_cast<void*>(recording_create_file));
  const test_support::import_patch attributes(
      "kernel32.dll", "GetFileAttributesW", reinterpret_cast<void*>(recording_file_attributes));
  ASSERT_TRUE(create.found());
  ASSERT_TRUE(attributes.found());
  real_create_file = reinterpret_cast<create_file_function>(create.original());
  real_file_attributes = reinterpret_cast<file_attributes_function>(attributes.original());
  // Each step must name its file to the system at least once, and only in
  // the extended form.
  const auto expect_extended = [](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(recorded_names().empty()) << "no file named to the system";
    for (const std::wstring& name : recorded_names()) {
      EXPECT_EQ(name.rfind(L"\\\\?\\", 0), 0U) << std::string(name.begin(), name.end());
    }
    recorded_names().clear();
  };
  recorded_names().clear();
  outlist_opening output = open_list(list);
  ASSERT_EQ(output.outcome, outlist_outcome::opened);
  expect_extended("a new list");
  ASSERT_EQ(output.file->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(output.file->finish("x"), 0);
  EXPECT_EQ(open_list(list).outcome, outlist_outcome::opened);
  expect_extended("an existing list");
  EXPECT_EQ(files.open_listdata(list).outcome, listdata_outcome::opened);
  expect_extended("the listing");
  EXPECT_EQ(files.open_listdata(folder).saved_errno, EISDIR);
  expect_extended("a folder as the listing");
  EXPECT_EQ(files.look_at_outlist(folder + "/o2").name->identity().kind,
            file_kind::not_made_yet);
  expect_extended("a list's name");
  EXPECT_EQ(files.look_at_outlist(list).name->identity().kind, file_kind::known_when_opened);
  expect_extended("an existing list's name");
}

}  // namespace
