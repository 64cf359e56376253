// The file seam on Windows: arguments arrive as wide strings and are carried
// as WTF-8, so that every name reaches the system as exactly the wide string
// it came as; files are the C runtime's descriptors, opened through its wide
// functions; a file is known by its volume serial number and file index.
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "file_io.h"
#include "file_io_system.h"
#include "long_path_windows.h"
#include "utf16_text.h"

namespace {

constexpr int kReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int kWriteFlags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
// The most the C runtime's read and write are asked for at once: their
// result is an int.
constexpr std::size_t kMaxTransfer = INT_MAX;

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring widen(const std::string& wtf8) {
  const std::u16string wide = wtf8_to_utf16(wtf8);
  return {wide.begin(), wide.end()};
}

std::string narrow(std::wstring_view wide) {
  return utf16_to_wtf8(std::u16string(wide.begin(), wide.end()));
}

// The name to hand to the system for a path as the user gave it: its exact
// wide string, in the extended form where it is too long for the plain one.
std::wstring system_path(const std::string& path) {
  return long_path_form(widen(path));
}

int saved_errno() { return errno != 0 ? errno : EIO; }

// The C runtime's read and write take an unsigned int count.
unsigned transfer_size(std::size_t size) {
  return static_cast<unsigned>(size < kMaxTransfer ? size : kMaxTransfer);
}

// The C runtime reports a name that is not a valid path (one holding '<',
// '|', '?', '*' or '"', or ending in a separator) as EINVAL; to the user it
// names no file.
int open_errno() {
  const int error = saved_errno();
  return error == EINVAL ? ENOENT : error;
}

int open_path(const std::string& path, int flags, int mode = 0) {
  return _wopen(system_path(path).c_str(), flags, mode);
}

HANDLE handle_of(int fd) {
  // The C runtime hands out its handles as integers.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

file_identity identity_of_handle(HANDLE handle) {
  file_identity identity;
  if (handle == INVALID_HANDLE_VALUE) return identity;
  identity.exists = true;
  // Devices such as NUL and pipes have no file index and hold no data.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  identity.holds_data = true;
  identity.device = info.dwVolumeSerialNumber;
  identity.file =
      (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
  return identity;
}

// The absolute, normalized form of a path that names no file yet.
std::string normalized_absolute(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return {};
  const fs::path given(system_path(path));
  std::error_code error;
  fs::path normal = fs::absolute(given, error);
  if (error) normal = given;
  fs::path resolved = fs::weakly_canonical(normal, error);
  if (error) resolved = normal.lexically_normal();
  return narrow(resolved.make_preferred().wstring());
}

}  // namespace

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

bool prepare_process() {
  // The program writes CR LF itself; text mode would make it CR CR LF.
  (void)_setmode(2, _O_BINARY);
  return true;
}

std::string display_path(const std::string& path) {
  return wtf8_for_display(path);
}

opened_file open_listing(const std::string& path) {
  const int fd = open_path(path, kReadFlags);
  if (fd < 0) return {-1, open_errno(), false};
  return {fd, 0, false};
}

long read_once(int fd, unsigned char* buffer, std::size_t capacity) {
  return _read(fd, buffer, transfer_size(capacity));
}

void close_listing(int fd) { (void)_close(fd); }

int open_for_writing(const std::string& path, write_open how, int& error) {
  int flags = kWriteFlags;
  if (how == write_open::create_new) flags |= _O_CREAT | _O_EXCL;
  if (how == write_open::create_or_open) flags |= _O_CREAT;
  const int fd = open_path(path, flags, kNewFileMode);
  error = fd >= 0 ? 0 : open_errno();
  return fd;
}

int truncate_list(int fd) {
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) return 0;
  return _chsize(fd, 0) == 0 ? 0 : saved_errno();
}

void discard_list(const std::string& path, const opened_file& list) {
  const file_identity opened = identify_open_file(list.fd);
  (void)_close(list.fd);
  if (!list.created || !opened.holds_data) return;
  const file_identity named = identify_path(path);
  if (named.exists && named.device == opened.device &&
      named.file == opened.file) {
    (void)_wunlink(system_path(path).c_str());
  }
}

long write_once(int fd, const char* bytes, std::size_t size) {
  return _write(fd, bytes, transfer_size(size));
}

int close_descriptor(int fd) { return _close(fd) == 0 ? 0 : saved_errno(); }

file_identity identify_path(const std::string& path) {
  if (!path.empty()) {
    // No access rights are asked for: only the file's identity is read.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too.
    HANDLE handle = CreateFileW(
        system_path(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_identity identity = identity_of_handle(handle);
      CloseHandle(handle);
      return identity;
    }
  }
  file_identity identity;
  identity.normalized_path = normalized_absolute(path);
  return identity;
}

file_identity identify_open_file(int fd) {
  return identity_of_handle(handle_of(fd));
}

bool same_path_text(const std::string& a, const std::string& b) {
  // File names on Windows compare without regard to case.
  const std::wstring wide_a = widen(a);
  const std::wstring wide_b = widen(b);
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()),
                              wide_b.data(), static_cast<int>(wide_b.size()),
                              TRUE) == CSTR_EQUAL;
}
