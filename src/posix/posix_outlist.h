// Opening, making, naming and discarding a list on POSIX systems.
//
// An existing file is opened where its name leads without following
// anything further, only as a creating open of it would be allowed there,
// and only if it is the file looked at. Where no file is, the list is made
// in the folder as a file without a name, which gets its name only when it
// is kept: a refused run has nothing to remove. Only where the file system
// cannot make such files is the list made under its name at once, and
// removed again through the folder it was made in if it is not kept.
#ifndef DIRSPLIT_POSIX_POSIX_OUTLIST_H_
#define DIRSPLIT_POSIX_POSIX_OUTLIST_H_

#include <string>

#include "file_system.h"

namespace posix {

// Opens or makes the list at `path`, each walk of the name taking one of
// `looks`.
outlist_opening open_posix_outlist(const std::string& path, int& looks);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_POSIX_OUTLIST_H_
