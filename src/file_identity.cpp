#include "file_identity.h"

#include <algorithm>

namespace {

bool holds_data(file_kind kind) {
  return kind == file_kind::regular || kind == file_kind::other_data;
}

// A FUSE mirror shows a file under another device number, with everything
// else unchanged; nobody can set a change time to make two files agree.
bool one_through_a_mirror(const file_identity& a, const file_identity& b) {
  return holds_data(a.kind) && a.kind == b.kind && a.mirror.known &&
         b.mirror.known && a.key.space == key_space::volume_file &&
         b.key.space == key_space::volume_file &&
         a.key.device != b.key.device && a.key.file == b.key.file &&
         a.key.file_high == b.key.file_high && a.mirror == b.mirror;
}

// A loop device shows the bytes of its backing files: it is each of them,
// and two loop devices that share one are one file too.
bool one_through_a_loop_device(const file_identity& a, const file_identity& b) {
  const auto shows = [](const file_identity& device, const file_key& key) {
    return std::ranges::find(device.backing, key) != device.backing.end();
  };
  if (shows(a, b.key) || shows(b, a.key)) return true;
  return std::ranges::any_of(a.backing,
                             [&](const file_key& key) { return shows(b, key); });
}

}  // namespace

bool same_file(const file_identity& a, const file_identity& b,
               compared_files files) {
  // An identity nobody filled in cannot be told from anything.
  if (a.kind == file_kind::unknown || b.kind == file_kind::unknown) return true;
  const auto is_nothing = [](file_kind kind) {
    return kind == file_kind::nowhere || kind == file_kind::opened_only;
  };
  if (is_nothing(a.kind) || is_nothing(b.kind)) return false;
  if (a.kind == file_kind::absent || b.kind == file_kind::absent) {
    if (a.kind != b.kind || a.absent_name != b.absent_name) return false;
    // The folders they would be made in, compared as files.
    file_identity folder_a = a;
    file_identity folder_b = b;
    folder_a.kind = folder_b.kind = file_kind::other_data;
    return a.key == b.key || one_through_a_mirror(folder_a, folder_b);
  }
  if (one_through_a_loop_device(a, b) || one_through_a_mirror(a, b)) return true;
  if (a.kind != b.kind || a.key != b.key) return false;
  switch (a.kind) {
    case file_kind::regular:
    case file_kind::other_data:
      return true;
    case file_kind::pipe:
      // Writing into the listing's own pipe feeds the run its own lines,
      // or waits for ever on a pipe that only the run reads.
      return files == compared_files::input_and_output;
    case file_kind::no_data:
    case file_kind::unknown:
    case file_kind::absent:
    case file_kind::nowhere:
    case file_kind::opened_only:
      return false;
  }
  return false;
}
