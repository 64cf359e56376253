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
  // A list that is a file: all of it, against any other handle's writing,
  // until the handle closes. A file system that cannot lock leaves it
  // unlocked.
  if (identity().kind != file_kind::regular) return;
  OVERLAPPED whole{};
  (void)LockFileEx(handle_of(fd_.get()), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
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

std::size_t windows_outlist::write_some(const char* bytes, std::size_t size, int& error) {
  const long put = windows::write_some(handle_of(fd_.get()), bytes, size, error);
  return put > 0 ? static_cast<std::size_t>(put) : 0;
}

// What opening a list's name came to: a handle and how the file came to
// be, or the errno of the failure.
struct opened_handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  outlist_origin origin = outlist_origin::existing;
  bool by_device_name = false;
  int saved_errno = 0;
};

opened_handle failed_with(DWORD error) {
  opened_handle opened;
  opened.saved_errno = errno_of(error);
  return opened;
}

bool is_empty_file(HANDLE handle) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle, &size) != 0 && size.QuadPart == 0;
}

// Opens or makes the file at `name` (the system's form of `path`).
opened_handle open_or_make(const std::string& path, const std::wstring& name) {
  const auto open_as = [&](DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  opened_handle opened;
  opened.by_device_name = names_a_device_path(path);
  if (opened.by_device_name) {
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
  // the file through the link, and the system says whether it did; but
  // wine says "already exists" for any name a link holds. A file that was
  // not there a moment ago and holds no bytes yet is taken for the one
  // this open made; one with bytes, for another process's.
  SetLastError(NO_ERROR);
  opened.handle = open_as(kListAccess | DELETE, OPEN_ALWAYS);
  if (opened.handle == INVALID_HANDLE_VALUE) return failed_with(GetLastError());
  const bool said_made = GetLastError() != ERROR_ALREADY_EXISTS;
  if (said_made || is_empty_file(opened.handle)) opened.origin = outlist_origin::made_named;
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
  identity_result identified = identity_of_handle(opened.handle, opened.by_device_name);
  return outlist_opened(std::make_unique<windows_outlist>(std::move(identified.identity),
                                                          opened.origin, std::move(fd)),
                        identified.saved_errno);
}

}  // namespace windows
