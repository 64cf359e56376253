// The file seam on Windows: arguments arrive as wide strings and are carried
// as WTF-8, so that every name reaches the system as exactly the wide string
// it came as; files are opened, read and written with the system's own
// calls and carried as the C runtime's descriptors; a file is known by its
// volume serial number and its file id, which cannot change while a run
// looks (times can: any write moves them under wine).
//
// A list the run makes is made by an exclusive create that asks for the
// right to delete it, and removed again, if it must be, through that very
// handle: a name looked up earlier may lead elsewhere by then.
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include "file_io.h"
#include "long_path_windows.h"
#include "utf16_text.h"

namespace {

// Every file is opened sharing everything, as POSIX systems do: a list made
// with the right to delete it must not keep another name of it, or the
// listing, from being opened and compared.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How often a name that another process keeps changing is looked at again
// before the open gives up.
constexpr int kMaxOpenAttempts = 40;
// The most a read or a write is asked for at once: its count is a DWORD.
constexpr std::size_t kMaxTransfer = INT_MAX;

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring widen(const std::string& wtf8) {
  const std::u16string wide = wtf8_to_utf16(wtf8);
  return {wide.begin(), wide.end()};
}

std::string narrow(std::wstring_view wide) {
  return utf16_to_wtf8(std::u16string(wide.begin(), wide.end()));
}

// What system_path returned last; see last_system_name.
std::wstring last_name;

// The name to hand to the system for a path as the user gave it: its exact
// wide string, in the extended form where it is too long for the plain one.
// Every name goes to the system through here.
std::wstring system_path(const std::string& path) {
  last_name = long_path_form(widen(path));
  return last_name;
}

// The errno for a Win32 error, as the C runtime maps them, except where its
// mapping would mislead: a name that is not a valid path names no file
// (the runtime says EINVAL), and a pipe whose reader has gone, or was
// disconnected by its server, is a broken pipe (the runtime says EINVAL).
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_PIPE_BUSY:  // another client holds the pipe's one instance
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      // The runtime's mapping gives EACCES for the other errors of a
      // protected or unready medium and EINVAL for the rest.
      if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) {
        return EACCES;
      }
      return EINVAL;
  }
}

// The errno of the Win32 call that just failed.
int last_errno() { return errno_of(GetLastError()); }

// The errno of a read or a write that failed with `error`: a failing
// medium is an input/output error there, whatever an open of it is told.
int transfer_errno_of(DWORD error) {
  switch (error) {
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
      return EIO;
    default:
      return errno_of(error);
  }
}

// Returns errno, or EIO where a failing call left none.
int last_error() { return errno != 0 ? errno : EIO; }

HANDLE handle_of(int fd) {
  // The C runtime hands out its handles as integers.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

// A descriptor of the C runtime that owns `handle`, or -1 with the handle
// closed.
int descriptor_of(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 flags | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// The 128-bit id of a file where the system has one (ReFS needs all of it).
bool add_file_id(HANDLE handle, file_key& key) {
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) == 0) {
    return false;
  }
  key.device = info.VolumeSerialNumber;
  static_assert(sizeof info.FileId.Identifier == 2 * sizeof(std::uint64_t));
  std::memcpy(&key.file, info.FileId.Identifier, sizeof key.file);
  std::memcpy(&key.file_high, info.FileId.Identifier + sizeof key.file,
              sizeof key.file_high);
  return true;
}

// The volume and file id of a file: the 128-bit id where the system has
// one, else the 64-bit file index. Returns false when the system says
// neither, with its error left for GetLastError.
bool file_id_of(HANDLE handle, file_key& key, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  attributes = info.dwFileAttributes;
  key.device = info.dwVolumeSerialNumber;
  key.file = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
  (void)add_file_id(handle, key);
  return true;
}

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
    // The instances of a named pipe are separate channels, so a list
    // written to one never reaches the listing read from another. A pipe
    // that has a file id on a volume (wine's view of a FIFO) is one file
    // under all its names, like any file.
    // (Wine answers only FileIdInfo for it.)
    const bool has_id = file_id_of(handle, identity.key, attributes) ||
                        add_file_id(handle, identity.key);
    identity.kind = has_id && (identity.key.file != 0 || identity.key.file_high != 0)
                        ? file_kind::pipe
                        : file_kind::no_data;
    if (identity.kind == file_kind::no_data) identity.key = {};
    return result;
  }
  if (type != FILE_TYPE_DISK) {
    // Devices such as NUL hold no data.
    identity.kind = file_kind::no_data;
    return result;
  }
  if (file_id_of(handle, identity.key, attributes)) {
    // (On a volume without a serial number, which only wine makes, files
    // of one id are taken for one: a check that cannot tell refuses.)
    identity.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? file_kind::other_data
                        : file_kind::regular;
    return result;
  }
  const int error = last_errno();
  // A disk or volume opened as a whole holds data, but has no file
  // information: the system's number for the device identifies it.
  identity.kind = file_kind::other_data;
  if (add_file_id(handle, identity.key)) return result;
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                      &number, sizeof number, &returned, nullptr) != 0) {
    identity.key = {key_space::device_number, number.DeviceType,
                    number.DeviceNumber,
                    static_cast<std::uint32_t>(number.PartitionNumber)};
    return result;
  }
  result.saved_errno = error;
  result.identity = {};
  return result;
}

// Whether a full path names a device or a pipe (\\.\...): what it is, only
// the opened file can tell.
bool is_device_path(std::wstring_view full) {
  return full.size() >= 4 && full.substr(0, 4) == L"\\\\.\\";
}

// Writes UTF-8 `text` to a console as the characters it encodes: a console
// would read the bytes in its own code page. Short lines need no
// allocation. Returns false when that cannot be done.
bool write_console(HANDLE console, std::string_view text) {
  wchar_t buffer[512];
  std::wstring allocated;
  // The length always goes with the bytes: nothing reads to a zero byte.
  // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
  const int length = static_cast<int>(text.size());
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, buffer,
                                  static_cast<int>(std::size(buffer)));
  const wchar_t* wide = buffer;
  if (count == 0 && length != 0) {
    count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (count == 0) return false;
    allocated.resize(static_cast<std::size_t>(count));
    count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length,
                                allocated.data(), count);
    wide = allocated.data();
  }
  // NOLINTEND(bugprone-suspicious-stringview-data-usage)
  while (count > 0) {
    DWORD written = 0;
    if (WriteConsoleW(console, wide, static_cast<DWORD>(count), &written,
                      nullptr) == 0 ||
        written == 0) {
      return false;
    }
    wide += written;
    count -= static_cast<int>(written);
  }
  return true;
}

DWORD transfer_size(std::size_t size) {
  return static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
}

}  // namespace

const char* const kNullDevice = "NUL";

std::wstring last_system_name() { return last_name; }

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

void prepare_process() {
  // The program writes CR LF itself; text mode would make it CR CR LF.
  (void)_setmode(2, _O_BINARY);
}

int file_descriptor::close() {
  if (fd_ < 0) return 0;
  return _close(std::exchange(fd_, -1)) != 0 ? last_error() : 0;
}

namespace {

// One call of the system's write on `fd`, for at most `size` bytes.
// Returns the number of bytes written, or -1 with errno set.
long write_once(int fd, const char* bytes, std::size_t size) {
  DWORD put = 0;
  if (WriteFile(handle_of(fd), bytes, transfer_size(size), &put, nullptr) != 0) {
    return static_cast<long>(put);
  }
  errno = transfer_errno_of(GetLastError());
  return -1;
}

// Hands all `size` bytes to `fd`, retrying short writes. Returns 0, or the
// errno of the failure.
int write_fully(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    const long put = write_once(fd, bytes, size);
    if (put < 0) return last_error();
    if (put == 0) return EIO;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

read_result read_listing(void* context, unsigned char* buffer,
                         std::size_t capacity) {
  const int fd = static_cast<listing_file*>(context)->fd.get();
  DWORD got = 0;
  if (ReadFile(handle_of(fd), buffer, transfer_size(capacity), &got, nullptr) != 0) {
    if (got == 0) return {0, read_status::end_of_input, 0};
    return {got, read_status::more, 0};
  }
  // A pipe whose writer has gone has simply ended.
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE) return {0, read_status::end_of_input, 0};
  return {0, read_status::failed, transfer_errno_of(error)};
}

identity_result identify_open_file(int fd) {
  return identity_of_handle(handle_of(fd));
}

}  // namespace

void write_standard_error(std::string_view text) {
  const HANDLE handle = handle_of(2);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 &&
      write_console(handle, text)) {
    return;
  }
  (void)write_fully(2, text.data(), text.size());
}

std::string display_path(const std::string& path) {
  return wtf8_for_display(path);
}

identity_result identify_list_name(const std::string& path) {
  // Only the full path is compared: opening a name to identify it would
  // connect to a named pipe, taking an instance the list then lacks. The
  // opened lists are compared by their handles.
  identity_result result;
  if (path.empty()) {
    result.identity.kind = file_kind::nowhere;
    return result;
  }
  const std::wstring full = full_path_name(system_path(path));
  if (full.empty() || is_device_path(full)) {
    result.identity.kind = file_kind::opened_only;
    return result;
  }
  // File names compare without regard to case: in the system's own upper
  // case, the names compare byte for byte.
  std::wstring folded = full;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(),
                    static_cast<int>(full.size()), folded.data(),
                    static_cast<int>(folded.size()), nullptr, nullptr,
                    0) != static_cast<int>(full.size())) {
    folded = full;
  }
  result.identity.kind = file_kind::absent;
  result.identity.absent_name = narrow(folded);
  return result;
}

file_identity listing_as_named(const std::string& path,
                               const file_identity& /*opened*/) {
  return identify_list_name(path).identity;
}

listing_opening open_listing(const std::string& path) {
  listing_opening opening;
  const HANDLE handle =
      CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    opening.saved_errno = last_errno();
    return opening;
  }
  // (The C runtime gives a program started without standard handles
  // descriptors 0 to 2 all the same, so no file takes their place.)
  file_descriptor listing(descriptor_of(handle, _O_RDONLY));
  if (!listing.is_open()) {
    opening.saved_errno = last_error();
    return opening;
  }
  identity_result identified = identify_open_file(listing.get());
  if (identified.saved_errno != 0) {
    opening.outcome = listing_outcome::cannot_identify;
    opening.saved_errno = identified.saved_errno;
    return opening;
  }
  opening.outcome = listing_outcome::opened;
  opening.listing = {std::move(listing), std::move(identified.identity)};
  return opening;
}

byte_source listing_source(listing_file& listing) {
  return {read_listing, &listing};
}

list_file::~list_file() {
  if (kept || !fd.is_open() || origin == list_origin::existing) return;
  // Deleted when its handle closes: exactly the file this run made,
  // wherever its name leads now.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(handle_of(fd.get()), FileDispositionInfo,
                                   &disposition, sizeof disposition);
}

list_opening open_list(const std::string& path) {
  list_opening opening;
  if (path.empty()) {
    opening.saved_errno = ENOENT;
    return opening;
  }
  const std::wstring name = system_path(path);
  const auto open_as = [&](DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  opening.saved_errno = EEXIST;
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    list_file list;
    // A new file is made with the right to delete it again.
    HANDLE handle = open_as(GENERIC_WRITE | DELETE, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) {
      list.origin = list_origin::made_named;
    } else {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        opening.saved_errno = errno_of(error);
        return opening;
      }
      handle = open_as(GENERIC_WRITE, OPEN_EXISTING);
      if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
          opening.saved_errno = errno_of(error);
          return opening;
        }
        // The name is there but leads to no file: a symbolic link to a file
        // not made yet. Opening it always makes the file through the link
        // and says whether it did.
        handle = open_as(GENERIC_WRITE | DELETE, OPEN_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) {
          opening.saved_errno = last_errno();
          // Gone again meanwhile: look at it again.
          if (opening.saved_errno == ENOENT) continue;
          return opening;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
          list.origin = list_origin::made_named;
        }
      }
    }
    list.fd = file_descriptor(descriptor_of(handle, _O_WRONLY));
    if (!list.fd.is_open()) {
      opening.saved_errno = last_error();
      return opening;
    }
    identity_result identified = identify_open_file(list.fd.get());
    return opened_list(std::move(list), std::move(identified));
  }
  return opening;
}

int keep_list(list_file& list) {
  list.kept = true;
  return 0;
}

int empty_list(list_file& list) {
  // A file the run made is empty already.
  if (list.identity.kind != file_kind::regular ||
      list.origin != list_origin::existing) {
    return 0;
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = 0;
  if (SetFileInformationByHandle(handle_of(list.fd.get()), FileEndOfFileInfo,
                                 &end, sizeof end) == 0) {
    return transfer_errno_of(GetLastError());
  }
  return 0;
}

int finish_list(list_file& list, std::string_view text) {
  // The write, then the close: the first failure wins.
  const int write_error = write_fully(list.fd.get(), text.data(), text.size());
  const int close_error = list.fd.close();
  return write_error != 0 ? write_error : close_error;
}
