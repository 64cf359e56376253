#include "windows/names.h"

#include "windows/long_path.h"
#include "windows/system_calls.h"

namespace windows {

namespace {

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

bool names_a_device_path(const std::string& path) {
  const std::wstring wide = widen(path);
  const std::wstring full = full_path_name(wide);
  return !full.empty() && is_device_path(wide, full);
}

identity_result identify_name(const std::string& path) {
  identity_result result;
  file_identity& identity = result.identity;
  if (path.empty()) {
    identity.kind = file_kind::known_when_opened;
    return result;
  }
  const std::wstring wide = widen(path);
  const std::wstring full = full_path_name(wide);
  if (full.empty() || is_device_path(wide, full)) {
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
