#define NOMINMAX
#include "windows/long_path.h"

#include <windows.h>

#include <array>
#include <cwctype>
#include <string_view>

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether `path` begins with the letter of a drive, a colon and a
// separator.
bool is_drive_path(std::wstring_view path) {
  return path.size() >= 3 && std::iswalpha(path[0]) != 0 && path[1] == L':' &&
         is_separator(path[2]);
}

// Whether `text` begins with `prefix`, ignoring case (both ASCII).
bool starts_with_folded(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
  }
  return true;
}

// Whether `text` is `word`, ignoring case (both ASCII).
bool equals_folded(std::wstring_view text, std::wstring_view word) {
  return text.size() == word.size() && starts_with_folded(text, word);
}

// Whether `unc`, the part of a UNC path after its two separators, names
// something in the share "pipe" of its server.
bool is_in_pipe_share(std::wstring_view unc) {
  std::size_t server_end = 0;
  while (server_end < unc.size() && !is_separator(unc[server_end])) ++server_end;
  if (server_end == 0 || server_end == unc.size()) return false;
  const std::wstring_view share = unc.substr(server_end + 1);
  return starts_with_folded(share, L"pipe") &&
         (share.size() == 4 || is_separator(share[4]));
}

}  // namespace

bool has_device_prefix(std::wstring_view path) {
  if (path.size() < 4) return false;
  const bool win32 = is_separator(path[0]) && is_separator(path[1]) &&
                     (path[2] == L'?' || path[2] == L'.') &&
                     is_separator(path[3]);
  const bool nt = path.substr(0, 4) == L"\\??\\";
  return win32 || nt;
}

bool is_device_path(std::wstring_view path, std::wstring_view full) {
  // CreateFile opens these consoles by the whole name, whatever the full
  // path says.
  constexpr std::array<std::wstring_view, 3> kConsoles = {L"CONIN$", L"CONOUT$", L"CON"};
  for (const std::wstring_view console : kConsoles) {
    if (equals_folded(path, console)) return true;
  }
  if (has_device_prefix(full)) {
    const std::wstring_view rest = full.substr(4);
    if (is_drive_path(rest)) return false;
    if (starts_with_folded(rest, L"UNC") && rest.size() > 3 && is_separator(rest[3])) {
      return is_in_pipe_share(rest.substr(4));
    }
    return true;
  }
  return full.size() > 2 && is_separator(full[0]) && is_separator(full[1]) &&
         is_in_pipe_share(full.substr(2));
}

std::wstring plain_form(const std::wstring& full) {
  if (!has_device_prefix(full)) return full;
  const std::wstring_view rest = std::wstring_view(full).substr(4);
  if (is_drive_path(rest)) return std::wstring(rest);
  if (!starts_with_folded(rest, L"UNC\\")) return full;
  return L"\\\\" + std::wstring(rest.substr(4));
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
  if (path.empty() || has_device_prefix(path)) return path;
  const std::wstring full = full_path_name(path);
  if (full.size() <= kMaxPlainPathLength || is_device_path(path, full)) return path;
  if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1])) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  if (full.size() > 2 && full[1] == L':' && is_separator(full[2])) {
    return L"\\\\?\\" + full;
  }
  return path;
}
