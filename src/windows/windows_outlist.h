// Opening, making and discarding a list on Windows.
//
// A device name is only opened. Any other name is made by an exclusive
// create that asks for the right to delete the file, and where a file is
// there already it is opened as it is. A name that is there but leads to
// no file (a symbolic link to a file not made yet) has its file made
// through it. A list the run made is removed again, if it must be, through
// its own handle (a delete disposition), never by its name: a name may
// lead elsewhere by then.
#ifndef DIRSPLIT_WINDOWS_WINDOWS_OUTLIST_H_
#define DIRSPLIT_WINDOWS_WINDOWS_OUTLIST_H_

#include <string>

#include "file_system.h"

namespace windows {

outlist_opening open_windows_outlist(const std::string& path);

}  // namespace windows

#endif  // DIRSPLIT_WINDOWS_WINDOWS_OUTLIST_H_
