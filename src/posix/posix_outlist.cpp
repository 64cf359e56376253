#include "posix/posix_outlist.h"

#include <sys/file.h>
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

// A list's name as the run looked at it: the folder it leads to, held and
// recorded as the run's own, and what is there.
class posix_outlist_name final : public outlist_name, public held_file {
 public:
  posix_outlist_name(file_identity identity, std::string path, name_place place, int looks,
                     int walk_error, run_files& run)
      : outlist_name(std::move(identity)),
        path_(std::move(path)),
        place_(std::move(place)),
        looks_(looks),
        walk_error_(walk_error),
        run_(run),
        facts_(run.own, {}) {
    run_.own.add(place_.folder.get());
  }
  posix_outlist_name(const posix_outlist_name&) = delete;
  posix_outlist_name& operator=(const posix_outlist_name&) = delete;
  ~posix_outlist_name() override { run_.own.remove(place_.folder.get()); }

  [[nodiscard]] int facts_descriptor() const override;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] int walk_error() const { return walk_error_; }
  int& looks() { return looks_; }
  // Hands over the place: its new owner records its folder.
  name_place take_place() {
    run_.own.remove(place_.folder.get());
    return std::move(place_);
  }

 private:
  std::string path_;
  name_place place_;
  int looks_;
  int walk_error_;  // why the name leads nowhere, or 0
  run_files& run_;
  // What is there, held only to be asked (O_PATH), once that is needed.
  mutable recorded_descriptor facts_;
  mutable bool facts_asked_ = false;
};

int posix_outlist_name::facts_descriptor() const {
  if (place_.kind == place_kind::nothing) return place_.folder.get();
  if (walk_error_ != 0 || !place_.folder.is_open()) return -1;
  if (!facts_asked_) {
    facts_asked_ = true;
    // Held without opening it for real: no FIFO waited on, no copy made
    // by an overlay, no device opened. It must be the file looked at.
    const int flags = O_PATH | O_CLOEXEC | (place_.kind == place_kind::file ? O_NOFOLLOW : 0);
    int error = 0;
    file_descriptor held = open_at(place_.folder.get(), place_.name.c_str(), flags, error);
    file_status status;
    if (held.is_open() && status_of(held.get(), status) == 0 &&
        identify_file(status).key == identity().key) {
      facts_.reset(std::move(held));
    }
  }
  return facts_.get();
}

// What one attempt at opening a list came to.
struct attempt {
  enum { opened, look_again, failed, cannot_identify } outcome = failed;
  int saved_errno = 0;
  file_descriptor fd;
  file_status status;  // of the file opened
};

// Takes `tried` as opened and reads the status of the file opened.
void mark_opened(attempt& tried) {
  tried.outcome = attempt::opened;
  if (const int error = status_of(tried.fd.get(), tried.status); error != 0) {
    tried.outcome = attempt::cannot_identify;
    tried.saved_errno = error;
  }
}

// Opens the existing file `name` in `folder`, whose status was `looked`,
// for writing: a link in /proc (`system_link`) as the system follows it;
// anything else without following anything further, only as a creating
// open of it would be allowed there, and only if it is still the file
// looked at.
attempt open_existing(int folder, const std::string& name, place_kind kind,
                      const file_status& looked) {
  attempt result;
  int error = 0;
  if (kind == place_kind::system_link) {
    result.fd = open_at(folder, name.c_str(), kWriteFlags, error);
    result.saved_errno = error;
    if (result.fd.is_open()) mark_opened(result);
    return result;
  }
  file_status folder_status;
  int folder_error = 0;
  const auto folder_of = [&]() -> const file_status* {
    folder_error = status_of(folder, folder_status);
    return folder_error == 0 ? &folder_status : nullptr;
  };
  if (!may_open_planted(looked, run_user(), folder_of, protection_level)) {
    // What the folder is cannot be read: what lies in it cannot be told.
    result.outcome = folder_error != 0 ? attempt::cannot_identify : attempt::failed;
    result.saved_errno = folder_error != 0 ? folder_error : EACCES;
    return result;
  }
  result.fd = open_at(folder, name.c_str(), kWriteFlags | O_NOFOLLOW, error);
  if (!result.fd.is_open()) {
    result.saved_errno = error;
    // Gone, or turned into a link, since it was looked at.
    result.outcome = error == ENOENT || error == ELOOP ? attempt::look_again : attempt::failed;
    return result;
  }
  mark_opened(result);
  // Another file put in place of the one looked at: look again.
  if (result.outcome == attempt::opened &&
      (result.status.device != looked.device || result.status.inode != looked.inode)) {
    result.outcome = attempt::look_again;
  }
  return result;
}

// Makes a new file `name` in `folder`: without a name where the file
// system can (`unnamed` is then set), else under its name, exclusively.
attempt make_new(int folder, const std::string& name, bool& unnamed) {
  attempt result;
  int error = 0;
  result.fd = open_at(folder, ".", kWriteFlags | O_TMPFILE, error, kNewFileMode);
  unnamed = result.fd.is_open();
  if (unnamed) {
    mark_opened(result);
    return result;
  }
  // EOPNOTSUPP: this file system makes no unnamed files; EISDIR: this
  // kernel does not know them.
  if (error != EOPNOTSUPP && error != EISDIR) {
    result.saved_errno = error;
    return result;
  }
  result.fd = open_at(folder, name.c_str(), kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, error,
                      kNewFileMode);
  if (result.fd.is_open()) {
    mark_opened(result);
    return result;
  }
  result.saved_errno = error;
  // EEXIST: something took the name meanwhile; look at it again.
  result.outcome = error == EEXIST ? attempt::look_again : attempt::failed;
  return result;
}

// The identity of a file the run opened or made, the latest it saw.
file_identity identity_seen(const file_status& status, bool made, run_files& run) {
  file_identity identity = identify_file(status);
  identity.made_by_run = made;
  identity.seen_at = ++run.seen;
  return identity;
}

class posix_outlist final : public outlist_file, public held_file {
 public:
  posix_outlist(file_identity identity, outlist_origin origin, file_descriptor fd,
                file_descriptor folder, std::string name, int looks, run_files& run)
      : outlist_file(std::move(identity), origin),
        fd_(run.own, std::move(fd)),
        folder_(run.own, std::move(folder)),
        name_(std::move(name)),
        looks_(looks),
        run_(run) {}
  posix_outlist(const posix_outlist&) = delete;
  posix_outlist& operator=(const posix_outlist&) = delete;
  ~posix_outlist() override;

  [[nodiscard]] int facts_descriptor() const override { return fd_.get(); }
  void lock() override;

 private:
  keep_result name_made_list() override;
  int truncate() override;
  int holds_bytes() override;
  std::size_t write_some(const char* bytes, std::size_t size, int& error) override;
  int close() override { return fd_.close(); }

  // Names the unnamed file. Returns 0, EEXIST where a file has the name,
  // or the errno of why the system cannot name it.
  int link_unnamed() const;
  // Opens the file that took the name in its place.
  keep_result take_the_taker();

  recorded_descriptor fd_;
  // For a list the run made: the folder it was made in and its name
  // there, through which it is named or removed (a path may lead
  // elsewhere by then).
  recorded_descriptor folder_;
  std::string name_;
  int looks_;
  run_files& run_;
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

void posix_outlist::lock() {
  // A file system that cannot lock leaves the list unlocked: two runs at
  // once may then mix their bytes, as any two writers would.
  if (identity().kind != file_kind::regular) return;
  while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

int posix_outlist::link_unnamed() const {
  if (::linkat(fd_.get(), "", folder_.get(), name_.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Without the privilege that naming a descriptor needs, through the
  // descriptor's name in /proc, only where /proc is a procfs itself: in a
  // root whose /proc is a plain folder, the links planted there could
  // name any file under the list's name.
  int error = 0;
  const file_descriptor proc = open_at(AT_FDCWD, "/proc", kFolderFlags | O_NOFOLLOW, error);
  if (!proc.is_open()) return error;
  if (!in_procfs(proc.get())) return ENOENT;
  char own_name[64];
  (void)std::snprintf(own_name, sizeof own_name, "self/fd/%d", fd_.get());
  if (::linkat(proc.get(), own_name, folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return last_error();
}

keep_result posix_outlist::name_made_list() {
  for (;;) {
    const int error = link_unnamed();
    if (error == 0) return {keep_outcome::kept, 0};
    if (error != EEXIST) {
      // The system cannot name it (no /proc, no privilege): an empty file
      // made under the name now is as new, and takes its place.
      int made_error = 0;
      file_descriptor named = open_at(folder_.get(), name_.c_str(),
                                      kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, made_error,
                                      kNewFileMode);
      if (named.is_open()) {
        file_status status;
        if (made_error = status_of(named.get(), status); made_error != 0) {
          return {keep_outcome::failed, made_error};
        }
        fd_.reset(std::move(named));
        became(identity_seen(status, true, run_), outlist_origin::made_named);
        return {keep_outcome::kept, 0};
      }
      if (made_error != EEXIST) return {keep_outcome::failed, made_error};
    }
    const keep_result taken = take_the_taker();
    if (taken.outcome != keep_outcome::failed || taken.saved_errno != EAGAIN) return taken;
    // The file that took the name went again: name ours once more.
  }
}

keep_result posix_outlist::take_the_taker() {
  // Each new look at the name spends one of its looks.
  if (looks_ == 0) return {keep_outcome::failed, EEXIST};
  --looks_;
  file_status status;
  const int error = status_at(folder_.get(), name_.c_str(), false, status);
  if (error == ENOENT) return {keep_outcome::failed, EAGAIN};
  // What took the name cannot be identified, or is a link no list follows.
  if (error != 0 || S_ISLNK(status.mode)) return {keep_outcome::failed, EEXIST};
  attempt tried = open_existing(folder_.get(), name_, place_kind::file, status);
  switch (tried.outcome) {
    case attempt::opened:
      break;
    case attempt::look_again:
      return {keep_outcome::failed, EAGAIN};
    case attempt::cannot_identify:
      return {keep_outcome::failed, EEXIST};
    case attempt::failed:
      return {keep_outcome::failed, tried.saved_errno};
  }
  fd_.reset(std::move(tried.fd));
  became(identity_seen(tried.status, false, run_), outlist_origin::existing);
  return {keep_outcome::replaced, 0};
}

int posix_outlist::truncate() {
  while (::ftruncate(fd_.get(), 0) != 0) {
    if (errno != EINTR) return last_error();
  }
  return 0;
}

int posix_outlist::holds_bytes() {
  file_status status;
  if (const int error = status_of(fd_.get(), status); error != 0) return -error;
  return status.size != 0 ? 1 : 0;
}

std::size_t posix_outlist::write_some(const char* bytes, std::size_t size, int& error) {
  const long put = posix::write_some(fd_.get(), bytes, size, error);
  return put > 0 ? static_cast<std::size_t>(put) : 0;
}

outlist_opening failed_opening(outlist_outcome outcome, int error) {
  outlist_opening opening;
  opening.outcome = outcome;
  opening.saved_errno = error;
  return opening;
}

}  // namespace

name_lookup look_at_posix_outlist(const std::string& path, run_files& run) {
  int looks = kMaxNameLooks;
  name_place place;
  const walk_result walked = find_place(path, looks, run.own, place);
  file_identity identity;
  int walk_error = 0;
  switch (walked.outcome) {
    case walk_outcome::found:
      break;
    case walk_outcome::cannot_open:
      // Opening it will say why.
      identity.kind = file_kind::known_when_opened;
      walk_error = walked.saved_errno;
      break;
    case walk_outcome::cannot_identify:
      return {walked.saved_errno, nullptr};
  }
  file_status status;
  if (walk_error == 0) {
    switch (place.kind) {
      case place_kind::nothing:
        if (const int error = status_of(place.folder.get(), status); error != 0) {
          return {error, nullptr};
        }
        identity = identify_name_not_made_yet(status, place.name);
        break;
      case place_kind::file:
        identity = identify_file(place.status);
        break;
      case place_kind::system_link:
        // What a descriptor or a process holds, seen without opening it (a
        // FIFO would wait for a reader).
        if (const int error = status_at(place.folder.get(), place.name.c_str(), true, status);
            error == 0) {
          identity = identify_file(status);
        } else if (error == ENOENT) {
          identity.kind = file_kind::known_when_opened;
        } else {
          return {error, nullptr};
        }
        break;
    }
  }
  identity.seen_at = ++run.seen;
  return {0, std::make_unique<posix_outlist_name>(std::move(identity), path, std::move(place),
                                                  looks, walk_error, run)};
}

outlist_opening open_posix_outlist(std::unique_ptr<outlist_name> name, run_files& run) {
  // Only this half makes the names it is given back.
  auto& looked = static_cast<posix_outlist_name&>(*name);
  name_place place = looked.take_place();
  recorded_descriptor folder(run.own, std::move(place.folder));
  // A name that led nowhere is looked at again: it may lead somewhere now,
  // and if not, the walk says why.
  bool look_again = looked.walk_error() != 0;
  for (;;) {
    if (look_again) {
      place = {};
      const walk_result walked = find_place(looked.path(), looked.looks(), run.own, place);
      if (walked.outcome != walk_outcome::found) {
        return failed_opening(walked.outcome == walk_outcome::cannot_identify
                                  ? outlist_outcome::cannot_identify
                                  : outlist_outcome::cannot_open,
                              walked.saved_errno);
      }
      folder.reset(std::move(place.folder));
      look_again = false;
    }
    bool unnamed = false;
    attempt tried = place.kind == place_kind::nothing
                        ? make_new(folder.get(), place.name, unnamed)
                        : open_existing(folder.get(), place.name, place.kind, place.status);
    if (tried.outcome == attempt::look_again) {
      look_again = true;
      continue;
    }
    if (tried.outcome == attempt::failed) {
      return failed_opening(outlist_outcome::cannot_open, tried.saved_errno);
    }
    const bool made = place.kind == place_kind::nothing;
    outlist_origin origin = outlist_origin::existing;
    if (made) origin = unnamed ? outlist_origin::made_unnamed : outlist_origin::made_named;
    // A list the run made keeps its folder, to be named or removed there.
    file_descriptor kept_folder;
    if (made) kept_folder = folder.release();
    // Made before it could be identified, it is discarded as any list that
    // is not kept: its owner takes it either way.
    return outlist_opened(
        std::make_unique<posix_outlist>(
            tried.outcome == attempt::opened ? identity_seen(tried.status, made, run)
                                             : file_identity{},
            origin, std::move(tried.fd), std::move(kept_folder), std::move(place.name),
            looked.looks(), run),
        tried.outcome == attempt::cannot_identify ? tried.saved_errno : 0);
  }
}

}  // namespace posix
