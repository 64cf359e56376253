// The file seam on Windows: arguments arrive as wide strings and paths
// reach the file functions as wide strings, so that names outside the ANSI
// code page work; a file is known by its volume serial number and file
// index.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "file_io.h"

namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int utf8_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size,
                                            nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), utf8_size,
                      nullptr, nullptr);
  return utf8;
}

open_result open_file(const std::string& path, const wchar_t* mode) {
  errno = 0;
  std::FILE* stream = _wfopen(widen(path).c_str(), mode);
  return {stream, stream != nullptr ? 0 : (errno != 0 ? errno : EIO)};
}

file_identity identity_of_handle(HANDLE handle) {
  file_identity identity;
  if (handle == INVALID_HANDLE_VALUE) return identity;
  identity.exists = true;
  // Devices such as NUL have no file index; they are never a regular file.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.device = info.dwVolumeSerialNumber;
  identity.file =
      (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
  return identity;
}

// The absolute, normalized form of a path that names no file yet.
std::string normalized_absolute(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return {};
  const fs::path given(widen(path));
  std::error_code error;
  fs::path normal = fs::absolute(given, error);
  if (error) normal = given;
  fs::path resolved = fs::weakly_canonical(normal, error);
  if (error) resolved = normal.lexically_normal();
  return narrow(resolved.make_preferred().wstring());
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, native_char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

void prepare_standard_error() {
  // The program writes CR LF itself; text mode would make it CR CR LF.
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

open_result open_listing(const std::string& path) {
  open_result opened = open_file(path, L"rb");
  if (opened.stream != nullptr) {
    (void)std::setvbuf(opened.stream, nullptr, _IONBF, 0);
  }
  return opened;
}

open_result create_list(const std::string& path) {
  return open_file(path, L"wb");
}

file_identity identify_path(const std::string& path) {
  if (!path.empty()) {
    // No access rights are asked for: only the file's identity is read.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too.
    HANDLE handle = CreateFileW(
        widen(path).c_str(), 0,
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

file_identity identify_stream(std::FILE* stream) {
  // The C runtime hands out its handles as integers.
  return identity_of_handle(reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(stream))));
}

bool same_path_text(const std::string& a, const std::string& b) {
  // File names on Windows compare without regard to case.
  const std::wstring wide_a = widen(a);
  const std::wstring wide_b = widen(b);
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()),
                              wide_b.data(), static_cast<int>(wide_b.size()),
                              TRUE) == CSTR_EQUAL;
}
