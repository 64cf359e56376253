// The ground floor of the Windows half: names as the system takes them,
// the errno of each Win32 error, handles carried as the C runtime's
// descriptors, and one read or write of at most what a call can take.
#ifndef DIRSPLIT_WINDOWS_SYSTEM_CALLS_H_
#define DIRSPLIT_WINDOWS_SYSTEM_CALLS_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "file_descriptor.h"

namespace windows {

// Every file is opened sharing everything, as POSIX systems do: a list made
// with the right to delete it must not keep another name of it, or the
// listing, from being opened and compared.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A program's byte string (WTF-8) as the wide string it came as, and back.
std::wstring widen(std::string_view wtf8);
std::string narrow(std::wstring_view wide);

// The name to hand to the system for a path as the user gave it: its exact
// wide string, in the extended form where it is too long for the plain one
// (long_path.h). Every name goes to a file call through here.
std::wstring system_path(const std::string& path);

// The errnos the Windows half gives errors that have none of their own: the
// Win32 error itself, above every errno the C runtime knows, so that its
// text can be the system's own (reason_text).
inline constexpr int kWin32ErrnoBase = 0x20000;

// The errno for a Win32 error met by an open or a look at a name, as the C
// runtime maps them, except where its mapping would mislead: a name that
// is not a valid path names no file (the runtime says EINVAL), a pipe
// whose reader has gone, or was disconnected by its server, is a broken
// pipe (EINVAL), a link that leads round in a circle is a loop of links
// (EINVAL), and a file the system has no device for, such as a Unix
// socket under wine, has no device (EINVAL). Of the errors the runtime's
// table lacks, which it would all call EINVAL, a file in use (mapped by
// another process) is ETXTBSY, a failing medium EIO, and any other is
// kWin32ErrnoBase plus the error.
int errno_of(DWORD error);

// The text for an errno of the Windows half that the C runtime has no text
// for: a loop of links, a file in use, a disk's quota spent, or else the
// system's own text for a Win32 error carried above kWin32ErrnoBase
// (FormatMessageW, in UTF-8, without its line end); empty where there is
// none.
std::string reason_text(int error);

// The errno of an open of the system's name `name` that failed with
// `error`: a folder, which opens only with backup semantics, is EISDIR;
// any other as errno_of says. Every open of the Windows half fails so.
int open_errno_of(const std::wstring& name, DWORD error);

// The errno of a read or a write that failed with `error`: a failing
// medium is an input/output error there, whatever an open of it is told.
int transfer_errno_of(DWORD error);

// The errno of the Win32 call that just failed.
int last_errno();

// The handle behind a descriptor of the C runtime.
HANDLE handle_of(int fd);

// A descriptor of the C runtime that owns `handle` from now on, or closed
// with `error` set and the handle left to the caller.
file_descriptor descriptor_of(HANDLE handle, int flags, int& error);

// One read of at most `capacity` bytes from `handle`. Returns the number of
// bytes read, 0 at the end (a pipe whose writer has gone has ended), or -1
// with `error` set.
long read_some(HANDLE handle, unsigned char* buffer, std::size_t capacity, int& error);

// Locks the whole file at `handle` for that handle alone, waiting while
// another handle holds a lock on any of it (LockFileEx, exclusive, from
// byte 0 to the last offset there can be). The lock goes with the handle's
// close. Returns 0, or the errno of the failure.
int lock_whole_file(HANDLE handle);

// One write of at most `size` bytes to `handle`. Returns the number of
// bytes written, or -1 with `error` set.
long write_some(HANDLE handle, const char* bytes, std::size_t size, int& error);

}  // namespace windows

#endif  // DIRSPLIT_WINDOWS_SYSTEM_CALLS_H_
