#include "windows/names.h"

#include <cwctype>

#include "windows/long_path.h"
#include "windows/system_calls.h"

namespace windows {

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

// The plain form of a full path that is no device's: \\?\C:\... as C:\...,
// \\?\UNC\server\share\... as \\server\share\..., so that both spellings
// of one name compare alike.
std::wstring plain_form(const std::wstring& full) {
  if (!has_device_prefix(full)) return full;
  const std::wstring_view rest = std::wstring_view(full).substr(4);
  if (is_drive_path(rest)) return std::wstring(rest);
  if (!starts_with_folded(rest, L"UNC\\")) return full;
  return L"\\\\" + std::wstring(rest.substr(4));
}

// `text` in the system's upper case, in which file names compare byte for
// byte; `text` itself where it cannot be had.
std::wstring upper_case(const std::wstring& text) {
  std::wstring folded = text;
  const int length = static_cast<int>(text.size());
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), length,
                    folded.data(), length, nullptr, nullptr, 0) != length) {
    return text;
  }
  return folded;
}

}  // namespace

bool is_device_name(std::wstring_view full) {
  if (names_a_device(full)) return true;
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

bool names_a_device_path(const std::string& path) {
  const std::wstring full = full_path_name(widen(path));
  return !full.empty() && is_device_name(full);
}

identity_result identify_name(const std::string& path) {
  identity_result result;
  file_identity& identity = result.identity;
  if (path.empty()) {
    identity.kind = file_kind::known_when_opened;
    return result;
  }
  const std::wstring full = full_path_name(widen(path));
  if (full.empty() || is_device_name(full)) {
    identity.kind = file_kind::known_when_opened;
    return result;
  }
  // Its attributes are read without opening it, and only to know whether
  // it exists.
  if (GetFileAttributesW(long_path_form(full).c_str()) != INVALID_FILE_ATTRIBUTES) {
    identity.kind = file_kind::known_when_opened;
    return result;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    identity.kind = file_kind::known_when_opened;
    return result;
  }
  identity.kind = file_kind::not_made_yet;
  identity.file_system = file_system_class::plain;
  identity.storage.read = true;
  identity.storage.on_any_disk = true;
  identity.full_path = narrow(upper_case(plain_form(full)));
  return result;
}

}  // namespace windows
