// Where a list's name leads: its folder, held (openat2 with
// RESOLVE_NO_MAGICLINKS, else part by part), and its last part there. Links
// are followed one at a time through the link held, as the kernel's own
// walk follows them (fs.protected_symlinks, 40 links in all).
#ifndef DIRSPLIT_POSIX_NAME_WALK_H_
#define DIRSPLIT_POSIX_NAME_WALK_H_

#include <string>

#include "file_descriptor.h"
#include "posix/system_calls.h"

namespace posix {

enum class place_kind {
  nothing,      // no file has the name yet
  file,         // a file that is not a link, with `status`
  system_link,  // a link in /proc to what an inherited descriptor or a
                // process holds: only the system can follow it
};

// A place a name leads to.
struct name_place {
  file_descriptor folder;
  std::string name;  // its last part in `folder`
  place_kind kind = place_kind::nothing;
  file_status status;  // what is there, for `file`
};

enum class walk_outcome {
  found,            // the place is set
  cannot_open,      // the name leads nowhere a file could be opened or
                    // made: `saved_errno` (ENOENT or ENOTDIR for a missing
                    // folder on the way, an empty name or a descriptor of
                    // the run's own; EISDIR for a folder; EACCES for a link
                    // the system would not follow; ELOOP for too many
                    // links; EEXIST when another process keeps changing it)
  cannot_identify,  // what a file on the way is cannot be read: `saved_errno`
};

struct walk_result {
  walk_outcome outcome = walk_outcome::found;
  int saved_errno = 0;
};

// Finds where `path` leads; a link in a procfs whose number `own` holds
// and that leads to what that descriptor is leads nowhere. The folders the
// walk holds are recorded in `own` while it holds them. A link that
// vanishes or changes while the walk reads it is looked at again from the
// start, each time at the cost of one of `looks`; when they run out,
// EEXIST.
walk_result find_place(const std::string& path, int& looks, descriptor_record& own,
                       name_place& place);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_NAME_WALK_H_
