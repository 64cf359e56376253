// Where a list's name leads on POSIX systems: the folder that holds its
// file, or would hold it, and its last part there.
//
// Symbolic links are followed one at a time through the link the walk
// holds, so that a link's owner and its target are those of one link, and
// the kernel's rule for links in sticky folders is applied as its own
// walk applies it. A link in /proc (such as /proc/self/fd/N) leads to
// what a descriptor or a process holds, not to a name: it is left to the
// system, except that a descriptor the system handed to this run never
// stands for a name given to it (N was not open when the run began, so
// the name leads nowhere). Folders on the way are resolved by the system
// when no such link lies among them and no link stands last in the name,
// and one at a time otherwise, so that the links of a name are counted
// together, as the system counts them (40 at most).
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

// Finds where `path` leads. A link that vanishes or changes while the walk
// reads it is looked at again from the start, each time at the cost of
// one of `looks`; when they run out, EEXIST.
walk_result find_place(const std::string& path, int& looks, name_place& place);

}  // namespace posix

#endif  // DIRSPLIT_POSIX_NAME_WALK_H_
