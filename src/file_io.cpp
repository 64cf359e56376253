#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

int errno_or_eio(int error) { return error != 0 ? error : EIO; }

#ifdef _WIN32

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string narrow(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr,
                      nullptr);
  utf8.pop_back();  // the terminator written by the conversion
  return utf8;
}

open_result open_file(const std::string& path, const wchar_t* mode) {
  errno = 0;
  std::FILE* stream = _wfopen(widen(path).c_str(), mode);
  return {stream, stream != nullptr ? 0 : errno_or_eio(errno)};
}

file_identity identity_of_handle(HANDLE handle) {
  file_identity identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE ||
      GetFileInformationByHandle(handle, &info) == 0) {
    return identity;
  }
  identity.exists = true;
  identity.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (std::uint64_t{info.nFileIndexHigh} << 32U) |
                  info.nFileIndexLow;
  return identity;
}

#else

open_result open_file(const std::string& path, const char* mode) {
  errno = 0;
  std::FILE* stream = std::fopen(path.c_str(), mode);
  return {stream, stream != nullptr ? 0 : errno_or_eio(errno)};
}

file_identity identity_of_stat(const struct stat& status) {
  file_identity identity;
  identity.exists = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

#endif

// The absolute, normalized form of a path that names no file yet: symbolic
// links in the existing part are resolved, "." and ".." removed.
std::string normalized_absolute(const std::string& path) {
  if (path.empty()) return {};
  namespace fs = std::filesystem;
#ifdef _WIN32
  const fs::path given(widen(path));
#else
  const fs::path given(path);
#endif
  std::error_code error;
  // weakly_canonical leaves a relative path relative when none of it
  // exists yet, so make it absolute first.
  fs::path normal = fs::absolute(given, error);
  if (error) normal = given;
  fs::path resolved = fs::weakly_canonical(normal, error);
  normal = error ? normal.lexically_normal() : resolved;
#ifdef _WIN32
  // Windows names are compared without regard to case.
  std::wstring folded = normal.wstring();
  CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return narrow(folded.c_str());
#else
  return normal.string();
#endif
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

void prepare_standard_error() {
#ifdef _WIN32
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
}

open_result open_listing(const std::string& path) {
#ifdef _WIN32
  open_result opened = open_file(path, L"rb");
#else
  open_result opened = open_file(path, "rb");
#endif
  if (opened.stream != nullptr) {
    // The lookup asks for large blocks; a stream buffer would only add a
    // copy of every byte.
    (void)std::setvbuf(opened.stream, nullptr, _IONBF, 0);
  }
  return opened;
}

open_result create_list(const std::string& path) {
#ifdef _WIN32
  return open_file(path, L"wb");
#else
  return open_file(path, "wb");
#endif
}

bool write_text(output_list& list, std::string_view text) {
  errno = 0;
  const std::size_t written =
      std::fwrite(text.data(), 1, text.size(), list.stream);
  if (written == text.size()) return true;
  if (list.failure_errno == 0) list.failure_errno = errno_or_eio(errno);
  return false;
}

int finish_list(output_list& list) {
  int failure = list.failure_errno;
  // A failure that fwrite reported without a short count still shows in the
  // error flag.
  if (failure == 0 && std::ferror(list.stream) != 0) failure = EIO;
  errno = 0;
  if (std::fflush(list.stream) != 0 && failure == 0) {
    failure = errno_or_eio(errno);
  }
  if (failure == 0 && std::ferror(list.stream) != 0) {
    failure = errno_or_eio(errno);
  }
  errno = 0;
  if (std::fclose(list.stream) != 0 && failure == 0) {
    failure = errno_or_eio(errno);
  }
  list.stream = nullptr;
  list.failure_errno = failure;
  return failure;
}

file_identity identify_path(const std::string& path) {
  file_identity identity;
#ifdef _WIN32
  if (!path.empty()) {
    HANDLE handle = CreateFileW(
        widen(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      identity = identity_of_handle(handle);
      CloseHandle(handle);
    }
  }
#else
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) {
    identity = identity_of_stat(status);
  }
#endif
  if (!identity.exists) identity.normalized_path = normalized_absolute(path);
  return identity;
}

file_identity identify_stream(std::FILE* stream) {
#ifdef _WIN32
  return identity_of_handle(
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
#else
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return {};
  return identity_of_stat(status);
#endif
}

bool same_regular_file(const file_identity& a, const file_identity& b) {
  if (a.exists && b.exists) {
    return a.regular && b.regular && a.device == b.device && a.file == b.file;
  }
  if (!a.exists && !b.exists) {
    return !a.normalized_path.empty() &&
           a.normalized_path == b.normalized_path;
  }
  return false;
}

std::string open_failure_reason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return "No such file or directory";
    case EACCES:
    case EPERM:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return "Permission denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return system_reason(error);
  }
}

std::string system_reason(int error) {
  const char* text = std::strerror(error);
  if (text == nullptr || *text == '\0') return "Unknown error";
  return text;
}
