#include "windows/system_calls.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

#include "utf16_text.h"
#include "windows/long_path.h"

namespace windows {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// "The device does not exist", which MinGW-w64's headers leave out.
constexpr DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE
// Two more that they leave out: a failing medium, and a disk's quota spent.
constexpr DWORD kDeviceHardwareError = 483;  // ERROR_DEVICE_HARDWARE_ERROR
constexpr DWORD kDiskQuotaExceeded = 1295;   // ERROR_DISK_QUOTA_EXCEEDED

// The most a read or a write is asked for at once: its count is a DWORD.
constexpr std::size_t kMaxTransfer = INT_MAX;

DWORD transfer_size(std::size_t size) {
  return static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
}

// The errno of a Win32 error that the runtime's table lacks: that of its
// class where it has one, else the error itself above kWin32ErrnoBase.
int unmapped_errno_of(DWORD error) {
  switch (error) {
    // In use: mapped by another process (which no truncation may cut
    // short), or held by another.
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY:
      return ETXTBSY;
    // A failing or missing medium.
    case ERROR_IO_DEVICE:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DISK_OPERATION_FAILED:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
    case kDeviceHardwareError:
      return EIO;
    default:
      return kWin32ErrnoBase + static_cast<int>(error);
  }
}

// Gives back what FormatMessageW allocated.
struct local_free {
  void operator()(wchar_t* text) const { (void)LocalFree(text); }
};

// The system's own text for the Win32 error `error`, in the user's
// language, without the line end it comes with; empty where it has none.
std::string system_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text),  // (the call allocates the buffer)
      0, nullptr);
  const std::unique_ptr<wchar_t, local_free> owned(text);
  std::wstring_view wide(text, text != nullptr ? length : 0);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.remove_suffix(1);
  }
  return narrow(wide);
}

}  // namespace

std::wstring widen(std::string_view wtf8) {
  const std::u16string wide = wtf8_to_utf16(wtf8);
  return {wide.begin(), wide.end()};
}

std::string narrow(std::wstring_view wide) {
  return utf16_to_wtf8(std::u16string(wide.begin(), wide.end()));
}

std::wstring system_path(const std::string& path) { return long_path_form(widen(path)); }

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case kNoSuchDevice:
      return ENXIO;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_PIPE_BUSY:  // another client holds the pipe's one instance
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    default:
      // The runtime's mapping gives EACCES for the other errors of a
      // protected or unready medium.
      if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) {
        return EACCES;
      }
      return unmapped_errno_of(error);
  }
}

std::string reason_text(int error) {
  switch (error) {
    case ELOOP:
      return "Too many levels of symbolic links";
    case ETXTBSY:
      return "Text file busy";
    case kWin32ErrnoBase + static_cast<int>(kDiskQuotaExceeded):
      return "Disk quota exceeded";
    default:
      if (error <= kWin32ErrnoBase) return {};
      return system_text(static_cast<DWORD>(error - kWin32ErrnoBase));
  }
}

int open_errno_of(const std::wstring& name, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
  }
  return errno_of(error);
}

int transfer_errno_of(DWORD error) {
  switch (error) {
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
      return EIO;
    default:
      return errno_of(error);
  }
}

int last_errno() { return errno_of(GetLastError()); }

HANDLE handle_of(int fd) {
  // The C runtime hands out its handles as integers.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

file_descriptor descriptor_of(HANDLE handle, int flags, int& error) {
  file_descriptor fd(_open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                     flags | _O_BINARY));
  if (!fd.is_open()) error = errno != 0 ? errno : EMFILE;
  return fd;
}

long read_some(HANDLE handle, unsigned char* buffer, std::size_t capacity, int& error) {
  DWORD got = 0;
  if (ReadFile(handle, buffer, transfer_size(capacity), &got, nullptr) != 0) {
    return static_cast<long>(got);
  }
  const DWORD failure = GetLastError();
  if (failure == ERROR_BROKEN_PIPE) return 0;
  error = transfer_errno_of(failure);
  return -1;
}

int lock_whole_file(HANDLE handle) {
  OVERLAPPED from_start{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_start) == 0) {
    return transfer_errno_of(GetLastError());
  }
  return 0;
}

long write_some(HANDLE handle, const char* bytes, std::size_t size, int& error) {
  DWORD put = 0;
  if (WriteFile(handle, bytes, transfer_size(size), &put, nullptr) != 0) {
    return static_cast<long>(put);
  }
  error = transfer_errno_of(GetLastError());
  return -1;
}

}  // namespace windows

int file_descriptor::close() {
  if (fd_ < 0) return 0;
  if (_close(std::exchange(fd_, -1)) == 0) return 0;
  return errno != 0 ? errno : EIO;
}
