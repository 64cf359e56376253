#include "posix/posix_outlist.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "posix/kernel_protections.h"
#include "posix/name_walk.h"
#include "posix/storage_graph.h"
#include "posix/system_calls.h"

namespace posix {

namespace {

class posix_outlist final : public outlist_file {
 public:
  posix_outlist(file_identity identity, outlist_origin origin, file_descriptor fd,
                file_descriptor folder, std::string name)
      : outlist_file(std::move(identity), origin),
        fd_(std::move(fd)),
        folder_(std::move(folder)),
        name_(std::move(name)) {}
  posix_outlist(const posix_outlist&) = delete;
  posix_outlist& operator=(const posix_outlist&) = delete;
  ~posix_outlist() override;

 private:
  int give_name() override;
  int truncate() override;
  std::size_t write_some(const char* bytes, std::size_t size, int& error) override;
  int close() override { return fd_.close(); }

  file_descriptor fd_;
  // For a list the run made: the folder it was made in and its name
  // there, through which it is named or removed (a path may lead
  // elsewhere by then).
  file_descriptor folder_;
  std::string name_;
};

posix_outlist::~posix_outlist() {
  if (!must_discard() || origin() != outlist_origin::made_named || !fd_.is_open()) {
    // Unnamed, it is simply gone with its descriptor.
    return;
  }
  // Removed only while the name it was made as, in the folder it was made
  // in, still is this file. (Between that look and the removal another
  // process could still exchange the name: the one window left, and only
  // where the file system cannot make unnamed files.)
  file_status opened;
  file_status named;
  if (status_of(fd_.get(), opened) == 0 &&
      status_at(folder_.get(), name_.c_str(), false, named) == 0 &&
      opened.device == named.device && opened.inode == named.inode) {
    (void)::unlinkat(folder_.get(), name_.c_str(), 0);
  }
}

int posix_outlist::give_name() {
#ifdef AT_EMPTY_PATH
  if (::linkat(fd_.get(), "", folder_.get(), name_.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT && errno != EPERM) return last_error();
#endif
  // Without the privilege that naming a descriptor needs, through the
  // descriptor's name in /proc.
  char own_name[64];
  (void)std::snprintf(own_name, sizeof own_name, "/proc/self/fd/%d", fd_.get());
  if (::linkat(AT_FDCWD, own_name, folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // The system cannot name it (no /proc, no privilege): an empty file made
  // under the name now is as new, and takes its place.
  int error = 0;
  file_descriptor named = open_at(folder_.get(), name_.c_str(),
                                  kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, error,
                                  kNewFileMode);
  if (!named.is_open()) return error;
  fd_ = std::move(named);
  return 0;
}

int posix_outlist::truncate() {
  while (::ftruncate(fd_.get(), 0) != 0) {
    if (errno != EINTR) return last_error();
  }
  return 0;
}

std::size_t posix_outlist::write_some(const char* bytes, std::size_t size, int& error) {
  const long put = posix::write_some(fd_.get(), bytes, size, error);
  return put > 0 ? static_cast<std::size_t>(put) : 0;
}

// What one attempt at opening a list came to.
struct attempt {
  enum { opened, look_again, failed, cannot_identify } outcome = failed;
  int saved_errno = 0;
  file_descriptor fd;
  file_status status;  // of the file opened
  outlist_origin origin = outlist_origin::existing;
};

// Takes `tried` as opened, the file being `origin`, and reads the status
// of the file opened, for its identity.
void mark_opened(attempt& tried, outlist_origin origin) {
  tried.outcome = attempt::opened;
  tried.origin = origin;
  if (const int error = status_of(tried.fd.get(), tried.status); error != 0) {
    tried.outcome = attempt::cannot_identify;
    tried.saved_errno = error;
  }
}

// Opens the existing file at `place` for writing, without following
// anything further, only as a creating open of it would be allowed there,
// and only if it is still the file looked at.
attempt open_existing(const name_place& place) {
  attempt result;
  int error = 0;
  if (place.kind == place_kind::system_link) {
    // A link in /proc leads to what a descriptor or a process holds.
    result.fd = open_at(place.folder.get(), place.name.c_str(), kWriteFlags, error);
    result.saved_errno = error;
    if (!result.fd.is_open()) return result;
    mark_opened(result, outlist_origin::existing);
    return result;
  }
  file_status folder;
  int folder_error = 0;
  const auto folder_of = [&]() -> const file_status* {
    folder_error = status_of(place.folder.get(), folder);
    return folder_error == 0 ? &folder : nullptr;
  };
  if (!may_open_planted(place.status, run_user(), folder_of, protection_level)) {
    // What the folder is cannot be read: what lies in it cannot be told.
    result.outcome = folder_error != 0 ? attempt::cannot_identify : attempt::failed;
    result.saved_errno = folder_error != 0 ? folder_error : EACCES;
    return result;
  }
  result.fd = open_at(place.folder.get(), place.name.c_str(), kWriteFlags | O_NOFOLLOW,
                      error);
  if (!result.fd.is_open()) {
    result.saved_errno = error;
    // Gone, or turned into a link, since it was looked at.
    result.outcome = error == ENOENT || error == ELOOP ? attempt::look_again
                                                       : attempt::failed;
    return result;
  }
  mark_opened(result, outlist_origin::existing);
  // Another file put in place of the one looked at: look again.
  if (result.outcome == attempt::opened &&
      (result.status.device != place.status.device ||
       result.status.inode != place.status.inode)) {
    result.outcome = attempt::look_again;
  }
  return result;
}

// Makes a new file at `place`: without a name where the file system can,
// else under its name, exclusively.
attempt make_new(const name_place& place) {
  attempt result;
  int error = 0;
#ifdef O_TMPFILE
  result.fd = open_at(place.folder.get(), ".", kWriteFlags | O_TMPFILE, error,
                      kNewFileMode);
  if (result.fd.is_open()) {
    mark_opened(result, outlist_origin::made_unnamed);
    return result;
  }
  // EOPNOTSUPP: this file system makes no unnamed files; EISDIR: this
  // kernel does not know them.
  if (error != EOPNOTSUPP && error != EISDIR) {
    result.saved_errno = error;
    return result;
  }
#endif
  result.fd = open_at(place.folder.get(), place.name.c_str(),
                      kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, error, kNewFileMode);
  if (result.fd.is_open()) {
    mark_opened(result, outlist_origin::made_named);
    return result;
  }
  result.saved_errno = error;
  // EEXIST: something took the name meanwhile; look at it again.
  result.outcome = error == EEXIST ? attempt::look_again : attempt::failed;
  return result;
}

}  // namespace

outlist_opening open_posix_outlist(const std::string& path, int& looks) {
  outlist_opening opening;
  for (;;) {
    name_place place;
    const walk_result walked = find_place(path, looks, place);
    if (walked.outcome != walk_outcome::found) {
      opening.outcome = walked.outcome == walk_outcome::cannot_identify
                            ? outlist_outcome::cannot_identify
                            : outlist_outcome::cannot_open;
      opening.saved_errno = walked.saved_errno;
      return opening;
    }
    attempt tried = place.kind == place_kind::nothing ? make_new(place)
                                                      : open_existing(place);
    if (tried.outcome == attempt::look_again) continue;
    if (tried.outcome == attempt::failed) {
      opening.saved_errno = tried.saved_errno;
      return opening;
    }
    file_descriptor folder;
    if (tried.origin != outlist_origin::existing) folder = std::move(place.folder);
    // Made before it could be identified, it is discarded as any list that
    // is not kept: its owner takes it either way.
    return outlist_opened(
        std::make_unique<posix_outlist>(
            tried.outcome == attempt::opened ? identify_file(tried.status) : file_identity{},
            tried.origin, std::move(tried.fd), std::move(folder), std::move(place.name)),
        tried.outcome == attempt::cannot_identify ? tried.saved_errno : 0);
  }
}

}  // namespace posix
