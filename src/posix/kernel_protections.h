// The kernel's protections for sticky folders, as its own opens apply
// them, so that the run refuses exactly where a shell's `>` would: the
// rules alone, over the status of a folder and of what lies in it, with
// each protection switch (/proc/sys/fs/protected_*) asked only when the
// answer depends on it.
#ifndef DIRSPLIT_POSIX_KERNEL_PROTECTIONS_H_
#define DIRSPLIT_POSIX_KERNEL_PROTECTIONS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include "posix/system_calls.h"

namespace posix {

// The user the run acts as (its effective user id), asked once.
uid_t run_user();

enum class protection_switch { symlinks, regular, fifos };

// The level of a switch: 0 off, 1 or 2 on. One that cannot be read counts
// as fully on (2): a check that cannot tell refuses.
int protection_level(protection_switch which);

inline bool sticky_and_writable_by_all(const file_status& folder) {
  return (folder.mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Whether `follower` may follow the symbolic link `link` that lies in
// `folder` (fs.protected_symlinks): in a sticky folder anyone may write,
// only a link of the follower or of the folder's owner. `level_of` gives a
// switch's level when the answer needs it.
template <class LevelOf>
bool may_follow_link(const file_status& folder, const file_status& link,
                     uid_t follower, LevelOf&& level_of) {
  if (link.owner == follower || !sticky_and_writable_by_all(folder) ||
      folder.owner == link.owner) {
    return true;
  }
  return level_of(protection_switch::symlinks) == 0;
}

// Whether a creating open by `opener` of the existing `file` succeeds
// (fs.protected_regular, fs.protected_fifos): in a sticky folder that
// others may write, the file of another user who does not own the folder
// is refused, so that nobody can plant the file another user writes.
// Other kinds of file (devices, sockets) there are refused whatever the
// switches say; a folder is no list, and is refused by the open itself.
// `folder_of` gives the status of the folder the file lies in (or null
// when it cannot be read: the file is refused), asked only when the answer
// depends on it, and `level_of` a switch's level, likewise.
template <class FolderOf, class LevelOf>
bool may_open_planted(const file_status& file, uid_t opener, FolderOf&& folder_of,
                      LevelOf&& level_of) {
  if (S_ISDIR(file.mode) || file.owner == opener) return true;
  const file_status* const folder = folder_of();
  if (folder == nullptr) return false;
  if ((folder->mode & S_ISVTX) == 0 || file.owner == folder->owner) return true;
  const bool regular = S_ISREG(file.mode);
  if (!regular && !S_ISFIFO(file.mode)) return (folder->mode & S_IWOTH) == 0;
  const int level =
      level_of(regular ? protection_switch::regular : protection_switch::fifos);
  if (level == 0) return true;
  if ((folder->mode & S_IWOTH) != 0) return false;
  // A folder that only its group may write is guarded at level 2.
  return (folder->mode & S_IWGRP) == 0 || level < 2;
}

}  // namespace posix

#endif  // DIRSPLIT_POSIX_KERNEL_PROTECTIONS_H_
