// The system's files on Windows, as the file system the driver uses:
// arguments arrive as wide strings and are carried as WTF-8, so that every
// name reaches the system as exactly the wide string it came as; files are
// opened, read and written with the system's own calls and carried as the
// C runtime's descriptors.
#include "system_files.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "utf16_text.h"
#include "windows/identities.h"
#include "windows/names.h"
#include "windows/process.h"
#include "windows/system_calls.h"
#include "windows/windows_outlist.h"

namespace windows {

namespace {

class windows_listdata final : public listdata_file {
 public:
  windows_listdata(file_identity identity, file_descriptor fd)
      : listdata_file(std::move(identity)), fd_(std::move(fd)) {}

  read_result read(unsigned char* buffer, std::size_t capacity) override {
    int error = 0;
    const long got = read_some(handle_of(fd_.get()), buffer, capacity, error);
    return read_result_of(got, error);
  }

 private:
  file_descriptor fd_;
};

// Whether the system's name `name` is a folder.
bool is_folder(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A list's name as looked at: the system walks the name again at each
// call, so only the name is kept.
class windows_outlist_name final : public outlist_name {
 public:
  windows_outlist_name(file_identity identity, std::string path)
      : outlist_name(std::move(identity)), path_(std::move(path)) {}
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class windows_file_system final : public file_system {
 public:
  listdata_opening open_listdata(const std::string& path) override;
  name_lookup look_at_outlist(const std::string& path) override {
    identity_result identified = identify_name(path);
    if (identified.saved_errno != 0) return {identified.saved_errno, nullptr};
    return {0, std::make_unique<windows_outlist_name>(std::move(identified.identity), path)};
  }
  outlist_opening open_outlist(std::unique_ptr<outlist_name> name) override {
    // Only this half makes the names it is given back.
    return open_windows_outlist(static_cast<const windows_outlist_name&>(*name).path());
  }
  // What a file stands on is read with the rest of its identity.
  pairing compare(const checked_file& later, const checked_file& earlier,
                  compared_files files) override {
    return {same_file(later.identity(), earlier.identity(), files) ? pairing_verdict::same_file
                                                                   : pairing_verdict::separate,
            {},
            0};
  }
  void write_standard_error(std::string_view text) override {
    write_to_standard_error(text);
  }
  [[nodiscard]] std::string display_path(const std::string& path) const override {
    return wtf8_for_display(path);
  }
  [[nodiscard]] std::string_view null_device() const override { return kNullDevice; }
};

listdata_opening windows_file_system::open_listdata(const std::string& path) {
  const std::wstring name = system_path(path);
  const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder opens only with backup semantics: it holds no records, and
    // is refused as a folder before any list is made.
    const int reason = error == ERROR_ACCESS_DENIED && is_folder(name) ? EISDIR
                                                                       : errno_of(error);
    return listdata_failure(listdata_outcome::cannot_open, reason);
  }
  // (The C runtime gives a program started without standard handles
  // descriptors 0 to 2 all the same, so no file takes their place.)
  int error = 0;
  file_descriptor fd = descriptor_of(handle, _O_RDONLY, error);
  if (!fd.is_open()) {
    CloseHandle(handle);
    return listdata_failure(listdata_outcome::cannot_open, error);
  }
  identity_result identified = identity_of_handle(handle, names_a_device_path(path));
  if (identified.saved_errno != 0) {
    return listdata_failure(listdata_outcome::cannot_identify, identified.saved_errno);
  }
  if (identified.identity.kind == file_kind::folder) {
    return listdata_failure(listdata_outcome::cannot_open, EISDIR);
  }
  return listdata_opened(
      std::make_unique<windows_listdata>(std::move(identified.identity), std::move(fd)));
}

}  // namespace

}  // namespace windows

file_system& system_file_system() {
  static windows::windows_file_system files;
  return files;
}
