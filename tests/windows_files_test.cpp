// The Windows half of the file system, in what a test can show inside one
// process: the errno of each Win32 error, which names are devices, what a
// name denotes before it is opened, and one file by two drives' names.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <cwchar>
#include <string>
#include <utility>

#include "system_files.h"
#include "test_support.h"
#include "windows/identities.h"
#include "windows/names.h"
#include "windows/system_calls.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsErrno, EachWin32ErrorHasTheErrnoItsReasonNeeds) {
  const struct {
    DWORD error;
    int on_open;
    int on_transfer;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT, ENOENT},
      {ERROR_INVALID_NAME, ENOENT, ENOENT},  // the runtime says EINVAL
      {ERROR_DIRECTORY, ENOENT, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT, ENOENT},
      {ERROR_FILENAME_EXCED_RANGE, ENOENT, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES, EACCES},
      {ERROR_PIPE_BUSY, EACCES, EACCES},
      {ERROR_NO_DATA, EPIPE, EPIPE},
      {ERROR_BROKEN_PIPE, EPIPE, EPIPE},
      {ERROR_PIPE_NOT_CONNECTED, EPIPE, EPIPE},
      {ERROR_CANT_RESOLVE_FILENAME, ELOOP, ELOOP},
      {433, ENXIO, ENXIO},  // ERROR_NO_SUCH_DEVICE
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE, EMFILE},
      {ERROR_FILE_EXISTS, EEXIST, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST, EEXIST},
      {ERROR_DISK_FULL, ENOSPC, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC, ENOSPC},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, ENOMEM},
      {ERROR_INVALID_HANDLE, EBADF, EBADF},
      // A failing medium: refused to an open, an input/output error to a
      // read or a write.
      {ERROR_NOT_READY, EACCES, EIO},
      {ERROR_CRC, EACCES, EIO},
      {ERROR_READ_FAULT, EACCES, EIO},
      {ERROR_WRITE_FAULT, EACCES, EIO},
      {ERROR_GEN_FAILURE, EACCES, EIO},
      {ERROR_SECTOR_NOT_FOUND, EACCES, EIO},
      {ERROR_IO_DEVICE, EINVAL, EIO},
      {ERROR_WRITE_PROTECT, EACCES, EACCES},
      {ERROR_INVALID_PARAMETER, EINVAL, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(windows::errno_of(c.error), c.on_open);
    EXPECT_EQ(windows::transfer_errno_of(c.error), c.on_transfer);
  }
}

TEST(WindowsNames, DeviceNamesAreTheSystemsOwn) {
  const struct {
    const wchar_t* full;
    bool device;
  } cases[] = {
      {L"C:\\d\\file", false},
      {L"C:\\d\\NUL", true},
      {L"C:\\d\\com1.txt", true},
      {L"\\\\.\\NUL", true},
      {L"\\\\?\\NUL", true},
      {L"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {L"\\\\.\\pipe\\x", true},
      {L"\\\\?\\pipe\\x", true},
      {L"\\\\.\\C:", true},
      {L"\\\\?\\Volume{0d1e6f5a-0000-0000-0000-100000000000}\\file", true},
      {L"\\\\?\\C:\\d\\file", false},
      {L"\\\\.\\C:\\d\\file", false},
      {L"//?/C:/d/file", false},
      {L"\\\\server\\share\\file", false},
      {L"\\\\server\\pipe\\x", true},
      {L"\\\\server\\PIPE", true},
      {L"\\\\server\\pipes\\x", false},
      {L"\\\\?\\UNC\\server\\share\\file", false},
      {L"\\\\?\\UNC\\server\\pipe\\x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.full, c.full + std::wcslen(c.full)));
    EXPECT_EQ(windows::is_device_name(c.full), c.device);
  }
}

TEST(WindowsIdentities, WhatAHandleIsByWhatTheSystemSaysOfIt) {
  using windows::handle_facts;
  const auto facts = [](DWORD type, bool information, DWORD attributes, bool id,
                        bool by_device_name) {
    handle_facts made;
    made.type = type;
    made.file_information = information;
    made.attributes = attributes;
    made.file_id = id;
    made.by_device_name = by_device_name;
    return made;
  };
  const struct {
    const char* why;
    handle_facts facts;
    file_kind kind;
  } cases[] = {
      {"a file", facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_ARCHIVE, true, false),
       file_kind::regular},
      {"a folder", facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_DIRECTORY, true, false),
       file_kind::folder},
      {"a disk, with no file information (a block device under wine)",
       facts(FILE_TYPE_DISK, false, 0, true, false), file_kind::disk},
      {"a disk or volume by its device name, whatever it answers",
       facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_ARCHIVE, true, true), file_kind::disk},
      {"a disk with no file id either", facts(FILE_TYPE_DISK, false, 0, false, true),
       file_kind::disk},
      {"a named pipe", facts(FILE_TYPE_PIPE, false, 0, false, true), file_kind::no_data},
      {"a FIFO under wine, which has a file id", facts(FILE_TYPE_PIPE, false, 0, true, false),
       file_kind::pipe},
      {"the null device", facts(FILE_TYPE_CHAR, false, 0, true, true), file_kind::no_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(windows::kind_of(c.facts), c.kind);
  }
}

class WindowsNamesTest : public test_support::TempFolderTest {};

TEST_F(WindowsNamesTest, OnlyNamesNoFileHasYetAreKnownByTheirText) {
  test_support::write_bytes(path("a"), "a");
  fs::create_directory(folder_ / "sub");
  const struct {
    const char* why;
    std::string name;
    file_kind kind;
  } cases[] = {
      {"an empty name", "", file_kind::known_when_opened},
      {"an existing file", path("a"), file_kind::known_when_opened},
      {"an existing folder", path("sub"), file_kind::known_when_opened},
      {"a name in a missing folder", path("nodir/new"), file_kind::known_when_opened},
      {"a name no file has", path("new"), file_kind::not_made_yet},
      {"the null device", "NUL", file_kind::known_when_opened},
      {"the null device, extended", "\\\\?\\NUL", file_kind::known_when_opened},
      {"the null device by its device path", "\\\\?\\GLOBALROOT\\Device\\Null",
       file_kind::known_when_opened},
      {"a pipe that nobody serves", "\\\\.\\pipe\\dirsplit-none", file_kind::known_when_opened},
      {"a server's pipe", "\\\\server\\pipe\\x", file_kind::known_when_opened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const windows::identity_result identified = windows::identify_name(c.name);
    EXPECT_EQ(identified.saved_errno, 0);
    EXPECT_EQ(identified.identity.kind, c.kind);
  }
}

TEST_F(WindowsNamesTest, OneNameNoFileHasYetInAnySpelling) {
  const std::string plain = windows::identify_name(path("new")).identity.full_path;
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.rfind("\\\\?\\", 0), std::string::npos) << plain;
  const std::string folder = folder_.string();
  for (const std::string& spelling :
       {path("NEW"), path("sub/../new"), path("./new"), "\\\\?\\" + folder + "\\new",
        "//?/" + folder + "/new", "\\\\.\\" + folder + "\\new"}) {
    SCOPED_TRACE(spelling);
    const windows::identity_result identified = windows::identify_name(spelling);
    EXPECT_EQ(identified.identity.kind, file_kind::not_made_yet);
    EXPECT_EQ(identified.identity.full_path, plain);
  }
  EXPECT_NE(windows::identify_name(path("other")).identity.full_path, plain);
}

TEST(WindowsIdentities, OneFileByTheNamesOfTwoDrives) {
  if (!test_support::running_under_wine()) {
    GTEST_SKIP() << "the two serial numbers of one file are wine's";
  }
  // Wine gives a file the serial number of the drive whose folder holds
  // the name it was opened by: a file on drive C, and a hard link of it
  // outside drive C (on drive Z), are one file under two serial numbers.
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const fs::path folder = L"C:\\dirsplit-unit-" + pid;
  const fs::path outside = L"Z:\\tmp\\dirsplit-unit-" + pid;
  fs::create_directory(folder);
  test_support::write_bytes(folder / "a", "a");
  test_support::write_bytes(folder / "b", "b");
  const bool linked =
      CreateHardLinkW(outside.c_str(), (folder / "a").c_str(), nullptr) != 0;
  if (linked) {
    file_system& files = system_file_system();
    const listdata_opening listing = files.open_listdata((folder / "a").string());
    ASSERT_EQ(listing.outcome, listdata_outcome::opened);
    for (const auto& [name, same] : {std::pair{outside, true}, std::pair{folder / "b", false}}) {
      SCOPED_TRACE(name.string());
      name_lookup looked = files.look_at_outlist(name.string());
      ASSERT_EQ(looked.saved_errno, 0);
      const outlist_opening list = files.open_outlist(std::move(looked.name));
      ASSERT_EQ(list.outcome, outlist_outcome::opened);
      EXPECT_EQ(files.compare(*list.file, *listing.file, compared_files::input_and_output)
                        .verdict == pairing_verdict::same_file,
                same);
    }
    (void)DeleteFileW(outside.c_str());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!linked) GTEST_SKIP() << "drive C and /tmp are on two file systems";
}

}  // namespace
