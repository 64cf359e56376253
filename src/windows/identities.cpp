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

identity_result identity_of_handle(HANDLE handle) {
  identity_result result;
  file_identity& identity = result.identity;
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    result.saved_errno = last_errno();
    return result;
  }
  DWORD attributes = 0;
  if (type == FILE_TYPE_PIPE) {
    // (Wine answers only FileIdInfo for a FIFO.)
    const bool has_id = file_id_of(handle, identity.key) ||
                        file_information_of(handle, identity.key, attributes);
    const bool has_file = has_id && (identity.key.file != 0 || identity.key.file_high != 0);
    identity.kind = has_file ? file_kind::pipe : file_kind::no_data;
    if (!has_file) identity.key = {};
    return result;
  }
  if (type != FILE_TYPE_DISK) {
    identity.kind = file_kind::no_data;
    return result;
  }
  identity.storage_unnamed = true;
  if (file_information_of(handle, identity.key, attributes)) {
    identity.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::folder
                                                                 : file_kind::regular;
    return result;
  }
  // No file information: the disk itself, which meets anything that holds
  // data whatever its number.
  identity.kind = file_kind::disk;
  identity.key = {key_space::device_number, 0, 0, 0};
  return result;
}

}  // namespace windows
