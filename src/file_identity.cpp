#include "file_identity.h"

#include <algorithm>

namespace {

bool holds_data(file_kind kind) {
  return kind == file_kind::regular || kind == file_kind::folder ||
         kind == file_kind::disk || kind == file_kind::not_made_yet;
}

// The key of the file itself, where there is one: a name not made yet has
// only its folder's.
const file_key* own_key(const file_identity& identity) {
  return identity.kind == file_kind::not_made_yet ? nullptr : &identity.key;
}

bool stands_on(const file_identity& upper, const file_key& key) {
  return std::ranges::any_of(upper.stands_on, [&](const storage_link& link) {
    return link.key == key;
  });
}

// Whether the storage below `a` and `b` makes them meet: one stands on the
// other; both show one device or file (not each through a file system of
// its own part of it); or one is a disk and the storage of either is one
// the system does not name (the disk may hold the file, or show it
// through what the system does not name).
bool meet_in_storage(const file_identity& a, const file_identity& b) {
  if (!holds_data(a.kind) || !holds_data(b.kind)) return false;
  const file_key* key_a = own_key(a);
  const file_key* key_b = own_key(b);
  if ((key_a != nullptr && stands_on(b, *key_a)) ||
      (key_b != nullptr && stands_on(a, *key_b))) {
    return true;
  }
  const bool share_shown_bytes =
      std::ranges::any_of(a.stands_on, [&](const storage_link& below_a) {
        return !below_a.through_file_system &&
               std::ranges::any_of(b.stands_on, [&](const storage_link& below_b) {
                 return !below_b.through_file_system && below_a.key == below_b.key;
               });
      });
  if (share_shown_bytes) return true;
  return (a.kind == file_kind::disk || b.kind == file_kind::disk) &&
         (a.storage_unnamed || b.storage_unnamed);
}

// A mirror shows the files of another file system under a device of its
// own, with their sizes and change times unchanged; it names no disk of
// its own. (On one device, the keys alone tell files apart.)
bool one_through_a_mirror(const file_identity& a, const file_identity& b) {
  return (a.kind == file_kind::regular || a.kind == file_kind::folder) &&
         a.kind == b.kind && (a.storage_unnamed || b.storage_unnamed) &&
         a.key.space == key_space::volume_file &&
         b.key.space == key_space::volume_file &&
         a.key.device != b.key.device && a.mirror.known && b.mirror.known &&
         a.mirror == b.mirror;
}

}  // namespace

bool same_file(const file_identity& a, const file_identity& b,
               compared_files files) {
  // An identity nobody filled in cannot be told from anything.
  if (a.kind == file_kind::unknown || b.kind == file_kind::unknown) return true;
  const auto is_nothing = [](file_kind kind) {
    return kind == file_kind::nowhere || kind == file_kind::known_when_opened;
  };
  if (is_nothing(a.kind) || is_nothing(b.kind)) return false;
  // Storage that was not read cannot be told from the other's.
  if (holds_data(a.kind) && holds_data(b.kind) && (!a.storage_read || !b.storage_read)) {
    return true;
  }
  if (meet_in_storage(a, b)) return true;
  if (a.kind == file_kind::not_made_yet || b.kind == file_kind::not_made_yet) {
    if (a.kind != b.kind || a.name_in_folder != b.name_in_folder ||
        a.full_path != b.full_path) {
      return false;
    }
    // The folders they would be made in, compared as folders.
    file_identity folder_a = a;
    file_identity folder_b = b;
    folder_a.kind = folder_b.kind = file_kind::folder;
    return a.key == b.key || one_through_a_mirror(folder_a, folder_b);
  }
  if (one_through_a_mirror(a, b)) return true;
  if (a.kind != b.kind || a.key != b.key) return false;
  switch (a.kind) {
    case file_kind::regular:
    case file_kind::folder:
    case file_kind::disk:
      return true;
    case file_kind::pipe:
      // Writing into the listing's own pipe feeds the run its own lines,
      // or waits for ever on a pipe that only the run reads.
      return files == compared_files::input_and_output;
    case file_kind::no_data:
    case file_kind::unknown:
    case file_kind::not_made_yet:
    case file_kind::nowhere:
    case file_kind::known_when_opened:
      return false;
  }
  return false;
}
