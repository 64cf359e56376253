#include "windows/identities.h"

#include <cstdint>
#include <cstring>

namespace windows {

namespace {

// Sets `key` to the 128-bit id of the file at `handle`, where the system
// has one. Returns false where it has none.
bool file_id_of(HANDLE handle, file_key& key) {
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) == 0) {
    return false;
  }
  static_assert(sizeof info.FileId.Identifier == 2 * sizeof(std::uint64_t));
  key = {};
  std::memcpy(&key.file, info.FileId.Identifier, sizeof key.file);
  std::memcpy(&key.file_high, info.FileId.Identifier + sizeof key.file,
              sizeof key.file_high);
  return true;
}

// Sets `key` to the file id of `handle` (the 64-bit file index where the
// system has no 128-bit id) and `attributes` to its attributes. Returns
// false where the system has no file information for it.
bool file_information_of(HANDLE handle, file_key& key, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  attributes = info.dwFileAttributes;
  if (!file_id_of(handle, key)) {
    key = {};
    key.file = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
  }
  return true;
}

}  // namespace

file_kind kind_of(const handle_facts& facts) {
  switch (facts.type) {
    case FILE_TYPE_PIPE:
      return facts.file_id ? file_kind::pipe : file_kind::no_data;
    case FILE_TYPE_DISK:
      if (!facts.file_information || facts.by_device_name) return file_kind::disk;
      return (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::folder
                                                               : file_kind::regular;
    default:
      return file_kind::no_data;
  }
}

identity_result identity_of_handle(HANDLE handle, bool by_device_name) {
  identity_result result;
  file_identity& identity = result.identity;
  handle_facts facts;
  facts.by_device_name = by_device_name;
  SetLastError(NO_ERROR);
  facts.type = GetFileType(handle);
  if (facts.type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    result.saved_errno = last_errno();
    return result;
  }
  if (facts.type == FILE_TYPE_PIPE || facts.type == FILE_TYPE_DISK) {
    // (Wine answers only FileIdInfo for a FIFO.)
    facts.file_information = file_information_of(handle, identity.key, facts.attributes);
    const bool has_id = facts.file_information || file_id_of(handle, identity.key);
    facts.file_id = has_id && (identity.key.file != 0 || identity.key.file_high != 0);
  }
  identity.kind = kind_of(facts);
  // No volume names the disk it lies on: any disk may hold any file.
  identity.file_system = file_system_class::plain;
  identity.storage.read = true;
  switch (identity.kind) {
    case file_kind::regular:
    case file_kind::folder:
      identity.storage.on_any_disk = true;
      break;
    case file_kind::disk:
      // It meets anything that holds data, whatever its number.
      identity.storage.on_any_disk = true;
      identity.key = {key_space::device_number, 0, 0, 0};
      break;
    case file_kind::pipe:
      break;
    default:
      identity.key = {};
      break;
  }
  return result;
}

}  // namespace windows
