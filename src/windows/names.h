// What a list's name denotes on Windows before anything is opened, found
// without opening it: opening a named pipe to see what it is would connect
// to it, taking an instance that the list then lacks.
//
// Only a name that no file has yet can be compared by its text: by the
// full path the system makes of it (absolute, "." and ".." folded away as
// the system folds them before it looks at a disk, in the plain form
// rather than the extended one), in the system's upper case, since file
// names there ignore case. An existing name and a device name are known
// only once opened, and are left to the check of what was opened; a name
// under which no file can be made (empty, in a missing folder, a link that
// loops) is known only when opened, and opening it says why.
#ifndef DIRSPLIT_WINDOWS_NAMES_H_
#define DIRSPLIT_WINDOWS_NAMES_H_

#include <string>
#include <string_view>

#include "file_system.h"
#include "windows/identities.h"

namespace windows {

// Whether the full path `full` names a device rather than a file on a
// drive or a share: a name the system reserves (NUL, CON, COM1, ... in any
// folder), a \\?\ or \\.\ name outside a drive or a UNC share (\\.\pipe\X,
// \\?\GLOBALROOT\Device\Null, \\.\C:, \\?\Volume{...}), or a name in the
// share "pipe" of a server, which is a named pipe there.
bool is_device_name(std::wstring_view full);

// Whether the name `path` (as given to the program) is a device name.
bool names_a_device_path(const std::string& path);

// What the name `path` denotes now, as a list's name is checked.
identity_result identify_name(const std::string& path);

}  // namespace windows

#endif  // DIRSPLIT_WINDOWS_NAMES_H_
