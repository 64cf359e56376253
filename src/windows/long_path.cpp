#define NOMINMAX
#include "windows/long_path.h"

#include <windows.h>

#include <array>
#include <cwctype>
#include <string_view>

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool has_device_prefix(std::wstring_view path) {
  if (path.size() < 4) return false;
  const bool win32 = is_separator(path[0]) && is_separator(path[1]) &&
                     (path[2] == L'?' || path[2] == L'.') &&
                     is_separator(path[3]);
  const bool nt = path.substr(0, 4) == L"\\??\\";
  return win32 || nt;
}

bool names_a_device(std::wstring_view path) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1]) && path[start - 1] != L':') {
    --start;
  }
  std::wstring name;
  for (const wchar_t c : path.substr(start)) {
    if (c == L'.' || c == L':') break;
    name.push_back(static_cast<wchar_t>(std::towupper(c)));
  }
  while (!name.empty() && name.back() == L' ') name.pop_back();
  constexpr std::array<std::wstring_view, 6> kPlain = {
      L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const std::wstring_view device : kPlain) {
    if (name == device) return true;
  }
  // COM1 to COM9 and LPT1 to LPT9.
  return name.size() == 4 &&
         (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0) &&
         name[3] >= L'1' && name[3] <= L'9';
}

std::wstring full_path_name(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size needed, its terminating zero included
  }
}

std::wstring long_path_form(const std::wstring& path) {
  if (path.empty() || has_device_prefix(path) || names_a_device(path)) {
    return path;
  }
  const std::wstring full = full_path_name(path);
  if (full.size() <= kMaxPlainPathLength || has_device_prefix(full)) {
    return path;
  }
  if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1])) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  if (full.size() > 2 && full[1] == L':' && is_separator(full[2])) {
    return L"\\\\?\\" + full;
  }
  return path;
}
