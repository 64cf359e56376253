// The Windows half of the file system, in what a test can show inside one
// process: the errno and the text of each Win32 error, which names are
// devices, what a name denotes before it is opened, a list's lock, and one
// file by two drives' names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <cwchar>
#include <string>
#include <utility>

#include "system_files.h"
#include "test_support.h"
#include "windows/identities.h"
#include "windows/long_path.h"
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
      {ERROR_IO_DEVICE, EIO, EIO},  // the runtime says EINVAL
      {ERROR_NO_MEDIA_IN_DRIVE, EIO, EIO},
      {ERROR_WRITE_PROTECT, EACCES, EACCES},
      // In use: mapped by another process, which no truncation may cut
      // short (the runtime says EINVAL).
      {ERROR_USER_MAPPED_FILE, ETXTBSY, ETXTBSY},
      {ERROR_BUSY, ETXTBSY, ETXTBSY},
      // The runtime's own EINVAL, for a call the system could not take.
      {ERROR_INVALID_PARAMETER, EINVAL, EINVAL},
      {ERROR_INVALID_FUNCTION, EINVAL, EINVAL},
      // Without an errno of their own, errors keep their code, for the
      // system's text (the runtime says EINVAL).
      {1295, windows::kWin32ErrnoBase + 1295, windows::kWin32ErrnoBase + 1295},
      {ERROR_NETNAME_DELETED, windows::kWin32ErrnoBase + ERROR_NETNAME_DELETED,
       windows::kWin32ErrnoBase + ERROR_NETNAME_DELETED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(windows::errno_of(c.error), c.on_open);
    EXPECT_EQ(windows::transfer_errno_of(c.error), c.on_transfer);
  }
}

TEST(WindowsErrno, TextsTheRuntimeLacksAreTheHalfsOwnOrTheSystems) {
  EXPECT_EQ(windows::reason_text(ELOOP), "Too many levels of symbolic links");
  EXPECT_EQ(windows::reason_text(ETXTBSY), "Text file busy");
  EXPECT_EQ(windows::reason_text(windows::kWin32ErrnoBase + 1295), "Disk quota exceeded");
  // The system's own text, as one line: no line end, nothing of the
  // runtime's (whose texts have an errno), none for a code without one.
  const std::string network =
      windows::reason_text(windows::kWin32ErrnoBase + ERROR_NETNAME_DELETED);
  ASSERT_FALSE(network.empty());
  EXPECT_EQ(network.find_first_of("\r\n"), std::string::npos) << network;
  EXPECT_NE(network.back(), ' ') << network;
  EXPECT_EQ(windows::reason_text(windows::kWin32ErrnoBase + 0x3fff0000), "");
  EXPECT_EQ(windows::reason_text(EACCES), "");
}

TEST(WindowsNames, DevicesAreWhatTheSystemMakesOfANameOrCreateFileKnows) {
  // Each name as given, and the full path the system made of it: wine and
  // Windows before 11 make \\.\CON of CON.TXT, Windows 11 a file.
  const struct {
    const wchar_t* path;
    const wchar_t* full;
    bool device;
  } cases[] = {
      {L"file", L"C:\\d\\file", false},
      {L"NUL", L"\\\\.\\NUL", true},
      {L"NUL ", L"\\\\.\\NUL", true},
      {L"d\\nul . ", L"\\\\.\\nul", true},
      {L"CON.TXT", L"\\\\.\\CON", true},
      {L"CON.TXT", L"C:\\d\\CON.TXT", false},
      {L"com1.txt", L"C:\\d\\com1.txt", false},
      {L"\\\\?\\C:\\d\\NUL", L"\\\\?\\C:\\d\\NUL", false},
      {L"\\\\?\\C:\\d\\con.txt", L"\\\\?\\C:\\d\\con.txt", false},
      {L"foo:NUL", L"C:\\d\\foo:NUL", false},
      {L"\\\\server\\share\\NUL", L"\\\\server\\share\\NUL", false},
      {L"CONOUT$", L"C:\\d\\CONOUT$", true},
      {L"conin$", L"C:\\d\\conin$", true},
      {L"CON", L"\\\\.\\CON", true},
      {L"d\\CONOUT$", L"C:\\d\\d\\CONOUT$", false},
      {L"\\\\?\\NUL", L"\\\\?\\NUL", true},
      {L"\\\\?\\GLOBALROOT\\Device\\Null", L"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {L"//./pipe/x", L"\\\\.\\pipe\\x", true},
      {L"\\\\.\\C:", L"\\\\.\\C:", true},
      {L"\\\\?\\Volume{0d1e6f5a-0000-0000-0000-100000000000}\\file",
       L"\\\\?\\Volume{0d1e6f5a-0000-0000-0000-100000000000}\\file", true},
      {L"\\\\.\\C:\\d\\file", L"\\\\.\\C:\\d\\file", false},
      {L"//?/C:/d/file", L"\\\\?\\C:\\d\\file", false},
      {L"\\\\server\\pipe\\x", L"\\\\server\\pipe\\x", true},
      {L"\\\\server\\PIPE", L"\\\\server\\PIPE", true},
      {L"\\\\server\\pipes\\x", L"\\\\server\\pipes\\x", false},
      {L"\\\\?\\UNC\\server\\share\\NUL", L"\\\\?\\UNC\\server\\share\\NUL", false},
      {L"\\\\?\\UNC\\server\\pipe\\x", L"\\\\?\\UNC\\server\\pipe\\x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(windows::narrow(c.path) + " as " + windows::narrow(c.full));
    EXPECT_EQ(is_device_path(c.path, c.full), c.device);
  }
}

TEST(WindowsNames, NamesTheSystemTakesForDevicesHereAreDevices) {
  // What this system makes of each name: the reserved names with trailing
  // spaces and dots, in a folder or alone, at any length of path.
  const std::string long_folder = "C:\\" + std::string(300, 'n');
  for (const std::string& name :
       {std::string("NUL"), std::string("nul "), std::string("NUL  "), std::string("d\\NUL "),
        long_folder + "\\NUL ", long_folder + "\\nul", std::string("CONOUT$")}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(windows::names_a_device_path(name));
  }
  for (const std::string& name :
       {std::string("\\\\?\\C:\\d\\NUL"), std::string("foo:NUL"), std::string("NULL"),
        long_folder + "\\NULL"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(windows::names_a_device_path(name));
  }
}

TEST(WindowsIdentities, WhatAHandleIsByWhatTheSystemSaysOfIt) {
  using windows::handle_facts;
  const auto facts = [](DWORD type, bool information, DWORD attributes, bool id) {
    handle_facts made;
    made.type = type;
    made.file_information = information;
    made.attributes = attributes;
    made.file_id = id;
    return made;
  };
  const struct {
    const char* why;
    handle_facts facts;
    file_kind kind;
  } cases[] = {
      {"a file, by whatever name", facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_ARCHIVE, true),
       file_kind::regular},
      {"a file without attributes", facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_NORMAL, true),
       file_kind::regular},
      {"a folder", facts(FILE_TYPE_DISK, true, FILE_ATTRIBUTE_DIRECTORY, true),
       file_kind::folder},
      {"a disk or volume opened whole: no file information (a block device under wine)",
       facts(FILE_TYPE_DISK, false, 0, true), file_kind::disk},
      {"a disk with no file id either", facts(FILE_TYPE_DISK, false, 0, false),
       file_kind::disk},
      {"a named pipe", facts(FILE_TYPE_PIPE, false, 0, false), file_kind::no_data},
      {"a FIFO under wine, which has a file id", facts(FILE_TYPE_PIPE, false, 0, true),
       file_kind::pipe},
      {"the null device", facts(FILE_TYPE_CHAR, false, 0, true), file_kind::no_data},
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
  // A file called NUL, which only an extended name reaches.
  const std::string extended = "\\\\?\\" + folder_.string() + "\\";
  const HANDLE made = CreateFileW(windows::widen(extended + "NUL").c_str(), GENERIC_WRITE, 0,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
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
      {"a file called NUL", extended + "NUL", file_kind::known_when_opened},
      {"a name NUL in an extended folder", extended + "sub\\NUL", file_kind::not_made_yet},
      {"a name con.txt in an extended folder", extended + "con.txt", file_kind::not_made_yet},
      {"a stream NUL", path("a") + ":NUL", file_kind::not_made_yet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const windows::identity_result identified = windows::identify_name(c.name);
    EXPECT_EQ(identified.saved_errno, 0);
    EXPECT_EQ(identified.identity.kind, c.kind);
  }
  // (Removing the folder would not reach it by its plain name.)
  EXPECT_NE(DeleteFileW(windows::widen(extended + "NUL").c_str()), 0);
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

class WindowsListTest : public test_support::TempFolderTest {};

TEST_F(WindowsListTest, AListIsLockedWholeFromItsLockToItsClose) {
  test_support::write_bytes(path("o1"), "old");
  file_system& files = system_file_system();
  name_lookup looked = files.look_at_outlist(path("o1"));
  ASSERT_EQ(looked.saved_errno, 0);
  const outlist_opening list = files.open_outlist(std::move(looked.name));
  ASSERT_EQ(list.outcome, outlist_outcome::opened);
  ASSERT_EQ(list.file->keep().outcome, keep_outcome::kept);
  // Another handle of the file, as another run has it.
  const HANDLE other = CreateFileW(windows::widen(path("o1")).c_str(),
                                   GENERIC_READ | GENERIC_WRITE, windows::kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto other_locks = [other](DWORD flags, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    if (LockFileEx(other, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) return false;
    (void)UnlockFileEx(other, 0, 1, 0, &at);
    return true;
  };
  EXPECT_TRUE(other_locks(LOCKFILE_EXCLUSIVE_LOCK, 0)) << "locked before its lock";
  list.file->lock();
  // Every byte there is or can be, against a reader's lock as a writer's.
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1} << 40U,
                                     (std::uint64_t{1} << 63U) + 5}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(other_locks(LOCKFILE_EXCLUSIVE_LOCK, offset));
    EXPECT_FALSE(other_locks(0, offset));
  }
  // Its own handle empties and writes it.
  EXPECT_EQ(list.file->empty(), 0);
  EXPECT_EQ(list.file->finish("new"), 0);
  EXPECT_TRUE(other_locks(LOCKFILE_EXCLUSIVE_LOCK, 0)) << "still locked after its close";
  CloseHandle(other);
  EXPECT_EQ(test_support::read_bytes(path("o1")), "new");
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
