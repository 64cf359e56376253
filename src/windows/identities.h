// What an open handle is on Windows, as the same-file rule
// (file_identity.h) compares it.
//
// A file or folder is known by its file id alone: the 128-bit id where the
// system has one (ReFS needs all of it), else the 64-bit file index. The
// volume serial number is left out, because it can belong to the name and
// not to the file (wine gives one file the serial of whichever drive's
// folder holds the path it was opened by); two files of one id on two
// volumes are then taken for one, a rare refusal on the safe side. Times
// are left out too: they can change between two looks (under wine any
// write moves a file's creation time).
//
// No volume on Windows names the disk it lies on, so every file's storage
// is one the system does not name; a disk or a volume opened whole is a
// disk, and so meets anything that holds data. The system's type for all
// of them is FILE_TYPE_DISK, and even FileFsDeviceInformation says
// FILE_DEVICE_DISK for a file on a disk's volume as for the disk: a disk
// is a handle of that type with no file information (\\.\PhysicalDrive0,
// \\.\C:, a Unix block device under wine), or one opened by a device name
// (a file reached by one, \\?\Volume{...}\file, is refused with it: the
// safe side). Character devices such as NUL hold no data; a named pipe's
// instances are separate channels, except a pipe with a file id (wine's
// view of a FIFO), which is one file under all its names.
#ifndef DIRSPLIT_WINDOWS_IDENTITIES_H_
#define DIRSPLIT_WINDOWS_IDENTITIES_H_

#include "file_system.h"
#include "windows/system_calls.h"

namespace windows {

// What a name or a handle denotes, or the errno of why that cannot be read
// (then `identity` is unknown: fail closed).
struct identity_result {
  file_identity identity;
  int saved_errno = 0;
};

// What the system says of a handle.
struct handle_facts {
  DWORD type = FILE_TYPE_UNKNOWN;  // GetFileType's answer
  bool file_information = false;   // it has file information...
  DWORD attributes = 0;            // ...with these attributes
  bool file_id = false;            // it has a file id other than 0
  bool by_device_name = false;     // it was opened by a device name
};

// What kind of file a handle of `facts` is.
file_kind kind_of(const handle_facts& facts);

// What `handle`, opened by a device name or not (names.h), is, or the
// errno of why that cannot be read.
identity_result identity_of_handle(HANDLE handle, bool by_device_name);

}  // namespace windows

#endif  // DIRSPLIT_WINDOWS_IDENTITIES_H_
