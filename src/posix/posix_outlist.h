// Looking at, opening, making, naming, locking and discarding a list on
// POSIX systems. A name is walked once (name_walk.h) and its folder held;
// the list is opened there (O_NOFOLLOW, only the file looked at, as a
// creating open of it would be allowed: kernel_protections.h) or made
// there without a name (O_TMPFILE), which it gets only when kept (linkat).
#ifndef DIRSPLIT_POSIX_POSIX_OUTLIST_H_
#define DIRSPLIT_POSIX_POSIX_OUTLIST_H_

#include <memory>
#include <string>

#include "file_system.h"
#include "posix/held_files.h"

namespace posix {

// Looks at what `path` names, holding the folder it leads to.
name_lookup look_at_posix_outlist(const std::string& path, run_files& run);

// Opens or makes the list `name` looked at (one that look_at_posix_outlist
// made), looking again where what is there changed, each look taking one
// of the name's kMaxNameLooks.
outlist_opening open_posix_outlist(std::unique_ptr<outlist_name> name, run_files& run);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_POSIX_OUTLIST_H_
