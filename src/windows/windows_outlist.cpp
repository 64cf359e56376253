#include "windows/windows_outlist.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "windows/identities.h"
#include "windows/names.h"
#include "windows/system_calls.h"

namespace windows {

namespace {

// A list is written, and what it is read (its identity needs its
// attributes).
constexpr DWORD kListAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

class windows_outlist final : public outlist_file {
 public:
  windows_outlist(file_identity identity, outlist_origin origin, file_descriptor fd)
      : outlist_file(std::move(identity), origin), fd_(std::move(fd)) {}
  windows_outlist(const windows_outlist&) = delete;
  windows_outlist& operator=(const windows_outlist&) = delete;
  ~windows_outlist() override;

  void lock() override;

 private:
  // Made under its name at once: there is nothing to name.
  keep_result name_made_list() override { return {keep_outcome::kept, 0}; }
  int truncate() override;
  int holds_bytes() override;
  std::size_t write_some(const char* bytes, std::size_t size, int& error) override;
  int close() override { return fd_.close(); }

  file_descriptor fd_;
};

// Has the file at `handle` deleted when its handle closes: exactly the file
// this run made, wherever its name leads now.
void delete_on_close(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                   sizeof disposition);
}

windows_outlist::~windows_outlist() {
  if (must_discard() && fd_.is_open()) delete_on_close(handle_of(fd_.get()));
}

void windows_outlist::lock() {
  // Only a file holds bytes another run could write between ours. A file
  // system that cannot lock leaves the list unlocked.
  if (identity().kind == file_kind::regular) (void)lock_whole_file(handle_of(fd_.get()));
}

int windows_outlist::truncate() {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = 0;
  if (SetFileInformationByHandle(handle_of(fd_.get()), FileEndOfFileInfo, &end,
                                 sizeof end) == 0) {
    return transfer_errno_of(GetLastError());
  }
  return 0;
}

int windows_outlist::holds_bytes() {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle_of(fd_.get()), &size) == 0) return -transfer_errno_of(GetLastError());
  return size.QuadPart != 0 ? 1 : 0;
}

std::size_t windows_outlist::write_some(const char* bytes, std::size_t size, int& error) {
  const long put = windows::write_some(handle_of(fd_.get()), bytes, size, error);
  return put > 0 ? static_cast<std::size_t>(put) : 0;
}

// What opening a list's name came to: a handle and how the file came to
// be, or the errno of the failure.
struct opened_handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  outlist_origin origin = outlist_origin::existing;
  int saved_errno = 0;
};

// Opens or makes the file at `name` (the system's form of `path`).
opened_handle open_or_make(const std::string& path, const std::wstring& name) {
  const auto open_as = [&](DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const auto failed_with = [&](DWORD error) {
    opened_handle failed;
    failed.saved_errno = open_errno_of(name, error);
    return failed;
  };
  opened_handle opened;
  if (names_a_device_path(path)) {
    // A device or a pipe is there or not; nothing is made under its name.
    opened.handle = open_as(kListAccess, OPEN_EXISTING);
    return opened.handle != INVALID_HANDLE_VALUE ? opened : failed_with(GetLastError());
  }
  opened.handle = open_as(kListAccess | DELETE, CREATE_NEW);
  if (opened.handle != INVALID_HANDLE_VALUE) {
    opened.origin = outlist_origin::made_named;
    return opened;
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return failed_with(error);
  opened.handle = open_as(kListAccess, OPEN_EXISTING);
  if (opened.handle != INVALID_HANDLE_VALUE) return opened;
  error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return failed_with(error);
  }
  // The name is there but leads to no file: a symbolic link to a file not
  // made yet (or a file removed since the create met it). Opening it makes
  // the file through the link, and the system says whether it did. Only
  // that makes the file the run's own: wine says "already exists" for any
  // name a link holds, and a file that another process made meanwhile
  // looks no different, so without the system's word the file stays, at
  // worst an empty list.
  SetLastError(NO_ERROR);
  opened.handle = open_as(kListAccess | DELETE, OPEN_ALWAYS);
  if (opened.handle == INVALID_HANDLE_VALUE) return failed_with(GetLastError());
  if (GetLastError() != ERROR_ALREADY_EXISTS) opened.origin = outlist_origin::made_named;
  return opened;
}

}  // namespace

outlist_opening open_windows_outlist(const std::string& path) {
  outlist_opening opening;
  if (path.empty()) {
    opening.saved_errno = ENOENT;
    return opening;
  }
  const opened_handle opened = open_or_make(path, system_path(path));
  if (opened.handle == INVALID_HANDLE_VALUE) {
    opening.saved_errno = opened.saved_errno;
    return opening;
  }
  int error = 0;
  file_descriptor fd = descriptor_of(opened.handle, _O_WRONLY, error);
  if (!fd.is_open()) {
    if (opened.origin != outlist_origin::existing) delete_on_close(opened.handle);
    CloseHandle(opened.handle);
    opening.saved_errno = error;
    return opening;
  }
  identity_result identified = identity_of_handle(opened.handle);
  return outlist_opened(std::make_unique<windows_outlist>(std::move(identified.identity),
                                                          opened.origin, std::move(fd)),
                        identified.saved_errno);
}

}  // namespace windows
