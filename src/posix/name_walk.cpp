#include "posix/name_walk.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <vector>

#include "posix/kernel_protections.h"

#include <sys/vfs.h>

namespace posix {

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinkHops = 40;

// What one step of a walk came to.
enum class look {
  found,
  changed,  // a link vanished or changed under the walk: look again
  cannot_open,
  cannot_identify,
};

struct step {
  look outcome = look::found;
  int saved_errno = 0;
};

constexpr step kFound{};
constexpr step kChanged{look::changed, 0};
constexpr step cannot_open(int error) { return {look::cannot_open, error}; }
constexpr step cannot_identify(int error) { return {look::cannot_identify, error}; }

constexpr long kProcSuperMagic = 0x9fa0;
// Whether `folder` lies in a procfs, whose links (a descriptor's, a
// process's folder) lead to what they name without a path to follow.
bool in_proc(int folder) {
  struct statfs status {};
  return ::fstatfs(folder, &status) == 0 && status.f_type == kProcSuperMagic;
}

// Whether a failure to look at a name is the answer an open of it would
// get (the name is too long, a folder on the way may not be searched or
// is none, a link loops): the name leads nowhere a file could be made.
// Any other failure leaves what is there unknown.
bool refused_as_an_open_is(int error) {
  return error == ENAMETOOLONG || error == EACCES || error == ENOTDIR || error == ELOOP;
}

// Whether the link `name` in the /proc folder `folder`, of any mount of
// procfs and any process, leads to what a descriptor of the run's own of
// that number is: the name then means what the run opened, not what it
// meant when the run began, when that number was not open. Where either
// cannot be told, it counts as the run's own: the name then leads
// nowhere, which refuses the run.
bool is_own_descriptor(int folder, const std::string& name, const descriptor_record& own) {
  int number = -1;
  const char* const end = name.data() + name.size();
  const auto parsed = std::from_chars(name.data(), end, number);
  if (parsed.ec != std::errc{} || parsed.ptr != end) return false;
  if (!own.holds(number)) return false;
  file_status through_name;
  file_status held;
  if (status_at(folder, name.c_str(), true, through_name) != 0 ||
      status_of(number, held) != 0) {
    return true;
  }
  return through_name.device == held.device && through_name.inode == held.inode;
}

// Reads the link `name` in `folder` through the link itself, so that its
// owner and its target are those of one link, once the kernel's rule for
// links in sticky folders allows following it.
step read_link(int folder, const std::string& name, std::string& target) {
  char text[PATH_MAX];
  ssize_t length = -1;
  file_status link_status;
  int error = 0;
  const file_descriptor link = open_at(folder, name.c_str(), kLinkFlags, error);
  if (!link.is_open()) return error == ENOENT ? kChanged : cannot_open(error);
  if (error = status_of(link.get(), link_status); error != 0) return cannot_identify(error);
  if (!S_ISLNK(link_status.mode)) return kChanged;
  length = ::readlinkat(link.get(), "", text, sizeof text);
  const int read_error = length < 0 ? last_error() : 0;
  file_status folder_status;
  if (const int error = status_of(folder, folder_status); error != 0) {
    return cannot_identify(error);
  }
  if (!may_follow_link(folder_status, link_status, run_user(), protection_level)) {
    return cannot_open(EACCES);
  }
  if (length < 0) return read_error == EINVAL ? kChanged : cannot_open(read_error);
  if (static_cast<std::size_t>(length) == sizeof text) return cannot_open(ENAMETOOLONG);
  target.assign(text, static_cast<std::size_t>(length));
  return kFound;
}

// Splits `path` at its slashes onto `parts`, the first part last.
void push_parts(const std::string& path, std::vector<std::string>& parts) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Resolves the folder `path` relative to `base` one part at a time: each
// link is followed as in the rest of the walk, and a link in /proc is
// left to the system unless it is a descriptor of the run's own.
step open_folder_by_parts(int base, const std::string& path, int& hops,
                          recorded_descriptor& folder, const descriptor_record& own) {
  int error = 0;
  folder.reset(open_at(base, path.starts_with('/') ? "/" : ".", kFolderFlags, error));
  if (!folder.is_open()) return cannot_open(error);
  std::vector<std::string> parts;
  push_parts(path, parts);
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == ".") continue;
    file_status status;
    if (part != "..") {
      if (error = status_at(folder.get(), part.c_str(), false, status); error != 0) {
        return cannot_open(error);
      }
    }
    if (part == ".." || S_ISDIR(status.mode)) {
      file_descriptor next =
          open_at(folder.get(), part.c_str(), kFolderFlags | O_NOFOLLOW, error);
      if (!next.is_open()) {
        return error == ELOOP || error == ENOTDIR || error == ENOENT ? kChanged
                                                                     : cannot_open(error);
      }
      folder.reset(std::move(next));
      continue;
    }
    if (!S_ISLNK(status.mode)) return cannot_open(ENOTDIR);
    if (hops == 0) return cannot_open(ELOOP);
    --hops;
    if (in_proc(folder.get())) {
      if (is_own_descriptor(folder.get(), part, own)) return cannot_open(ENOENT);
      file_descriptor next = open_at(folder.get(), part.c_str(), kFolderFlags, error);
      if (!next.is_open()) return cannot_open(error);
      folder.reset(std::move(next));
      continue;
    }
    std::string target;
    if (const step read = read_link(folder.get(), part, target); read.outcome != look::found) {
      return read;
    }
    if (target.starts_with('/')) {
      file_descriptor root = open_at(AT_FDCWD, "/", kFolderFlags, error);
      if (!root.is_open()) return cannot_open(error);
      folder.reset(std::move(root));
    }
    push_parts(target, parts);
  }
  return kFound;
}

// Opens the folder `path` relative to `base`: by the system where no link
// in /proc stands on the way, else (or `by_parts`) one part at a time.
step open_folder(int base, const std::string& path, int& hops, recorded_descriptor& folder,
                 bool by_parts, const descriptor_record& own) {
  if (!by_parts) {
    int error = 0;
    folder.reset(open_folder_without_magic_links(base, path, error));
    if (folder.is_open()) return kFound;
    if (error != ELOOP && error != ENOSYS) return cannot_open(error);
  }
  return open_folder_by_parts(base, path, hops, folder, own);
}

// One walk of find_place, from the start of `path`. The system counts the
// links it follows in the folders on the way, but not against the links
// the walk follows itself: once a link stands last, the walk starts again
// `by_parts`, so that every link of the name counts against one budget,
// as in the system's own open of it.
step walk_once(const std::string& path, name_place& place, descriptor_record& own,
               bool by_parts = false) {
  // The folders the walk holds are the run's own while it holds them.
  recorded_descriptor folder(own, {});
  std::string name = path;
  for (int hops = kMaxLinkHops;;) {
    const std::size_t slash = name.find_last_of('/');
    // The folder part ("." for a bare name, "/" directly under the root)
    // and the last part.
    std::string folder_part = ".";
    std::string last = name;
    if (slash != std::string::npos) {
      folder_part = slash == 0 ? "/" : name.substr(0, slash);
      last = name.substr(slash + 1);
    }
    recorded_descriptor next(own, {});
    const step opened =
        open_folder(folder.is_open() ? folder.get() : AT_FDCWD, folder_part, hops, next,
                    by_parts, own);
    if (opened.outcome != look::found) return opened;
    folder.reset(next.release());
    if (last.empty() || last == "." || last == "..") return cannot_open(EISDIR);
    file_status status;
    if (const int error = status_at(folder.get(), last.c_str(), false, status); error != 0) {
      if (error != ENOENT) {
        return refused_as_an_open_is(error) ? cannot_open(error) : cannot_identify(error);
      }
      place.kind = place_kind::nothing;
    } else if (!S_ISLNK(status.mode)) {
      place.kind = place_kind::file;
      place.status = status;
    } else {
      if (!by_parts) return walk_once(path, place, own, true);
      if (hops == 0) return cannot_open(ELOOP);
      --hops;
      if (in_proc(folder.get())) {
        if (is_own_descriptor(folder.get(), last, own)) return cannot_open(ENOENT);
        place.kind = place_kind::system_link;
      } else {
        // The walk goes on with the link's target, whose folder part, when
        // relative, lies in the link's folder, `folder`.
        std::string target;
        if (const step read = read_link(folder.get(), last, target);
            read.outcome != look::found) {
          return read;
        }
        name = std::move(target);
        continue;
      }
    }
    place.folder = folder.release();
    place.name = std::move(last);
    return kFound;
  }
}

}  // namespace

walk_result find_place(const std::string& path, int& looks, descriptor_record& own,
                       name_place& place) {
  if (path.empty()) return {walk_outcome::cannot_open, ENOENT};
  while (looks > 0) {
    --looks;
    place = {};
    const step walked = walk_once(path, place, own);
    switch (walked.outcome) {
      case look::found:
        return {};
      case look::changed:
        continue;
      case look::cannot_open:
        return {walk_outcome::cannot_open, walked.saved_errno};
      case look::cannot_identify:
        return {walk_outcome::cannot_identify, walked.saved_errno};
    }
  }
  return {walk_outcome::cannot_open, EEXIST};
}

}  // namespace posix
