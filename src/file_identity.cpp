#include "file_identity.h"

#include <algorithm>

namespace {

bool holds_data(file_kind kind) {
  return kind == file_kind::regular || kind == file_kind::folder ||
         kind == file_kind::disk || kind == file_kind::not_made_yet;
}

// Whether the key is a file's (or a folder's) on a file system, whose
// device is that file system's.
bool on_a_volume(const file_identity& identity) {
  return identity.key.space == key_space::volume_file && identity.kind != file_kind::disk;
}

// Whether the inode numbers of a file and what a mirror shows of it agree:
// equal, or (an overlay with xino) equal in their low bits.
bool inodes_agree(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLowBits = 0xffffffffU;
  return (a & kLowBits) == (b & kLowBits);
}

// Whether what a mirror keeps of two files agrees: one of them may be what
// a mirror shows of the other.
bool evidence_agrees(const mirror_evidence& a, const mirror_evidence& b) {
  return a.known && b.known && inodes_agree(a.inode, b.inode) && a.size == b.size &&
         a.change_seconds == b.change_seconds && a.change_nanoseconds == b.change_nanoseconds;
}

// Whether `later` is a file the run made after it saw `earlier`.
bool made_after(const file_identity& later, const file_identity& earlier) {
  return later.made_by_run && later.seen_at > earlier.seen_at;
}

// Whether one of two files (or folders) on two devices is what a mirror
// shows of the other.
bool one_through_a_mirror(const file_identity& a, const file_identity& b) {
  return (a.file_system == file_system_class::mirror ||
          b.file_system == file_system_class::mirror) &&
         evidence_agrees(a.mirror, b.mirror) && !made_after(a, b) && !made_after(b, a);
}

// Whether some step below `a` or `a` itself is also below `b` or `b`
// itself, shown whole by either: the two then share bytes. A file holds
// only its own part of its file system, a partition its own part of its
// disk; a loop device shows all of what it shows. A step is also met by
// the file a mirror shows there, on another device.
bool meet_in_storage(const file_identity& a, const file_identity& b) {
  const auto with_self = [](const file_identity& identity) {
    std::vector<storage_link> nodes;
    // A name not made yet has no bytes of its own yet; a file the run
    // made is new, so no mirror below the other shows it.
    if (identity.kind != file_kind::not_made_yet) {
      nodes.push_back({identity.key, true,
                       identity.made_by_run ? mirror_evidence{} : identity.mirror,
                       identity.file_system == file_system_class::mirror});
    }
    nodes.insert(nodes.end(), identity.storage.links.begin(), identity.storage.links.end());
    return nodes;
  };
  const auto meet = [](const storage_link& x, const storage_link& y) {
    if (!x.whole && !y.whole) return false;
    return x.key == y.key || ((x.on_mirror || y.on_mirror) && x.key.device != y.key.device &&
                              evidence_agrees(x.evidence, y.evidence));
  };
  const std::vector<storage_link> below_a = with_self(a);
  const std::vector<storage_link> below_b = with_self(b);
  return std::ranges::any_of(below_a, [&](const storage_link& x) {
    return std::ranges::any_of(below_b, [&](const storage_link& y) { return meet(x, y); });
  });
}

// Whether `other` could be what `gap` hides, or stand on it.
bool gap_could_hold(const storage_gap& gap, const file_identity& other) {
  if (gap.disks_only) {
    // The disk a partition belongs to meets only what shows a disk whole.
    return other.kind == file_kind::disk ||
           std::ranges::any_of(other.storage.links, [](const storage_link& link) {
             return link.whole && link.key.space == key_space::device_number;
           });
  }
  if (gap.whole) return true;
  // Below a part, only what shows something whole can be met: a file or
  // disk itself, or what it shows. A name not made yet shows nothing, and
  // a file the run made was not there when what lies in the gap was.
  return (other.kind != file_kind::not_made_yet && !other.made_by_run) ||
         std::ranges::any_of(other.storage.links,
                             [](const storage_link& link) { return link.whole; });
}

constexpr identity_comparison answer(identity_answer value) { return {value, nullptr}; }

// The two folders of names not made yet, on two devices.
identity_comparison compare_new_names(const file_identity& a, const file_identity& b) {
  if (a.name_in_folder != b.name_in_folder || a.full_path != b.full_path) {
    return answer(identity_answer::separate);
  }
  if (a.key == b.key) return answer(identity_answer::same_file);
  if (a.key.device == b.key.device) return answer(identity_answer::separate);
  if (a.file_system == file_system_class::not_read ||
      b.file_system == file_system_class::not_read) {
    return answer(identity_answer::needs_file_systems);
  }
  return answer(one_through_a_mirror(a, b) ? identity_answer::same_file
                                           : identity_answer::separate);
}

}  // namespace

identity_comparison compare_identities(const file_identity& a, const file_identity& b,
                                       compared_files files) {
  // An identity nobody filled in cannot be told from anything.
  if (a.kind == file_kind::unknown || b.kind == file_kind::unknown) {
    return answer(identity_answer::same_file);
  }
  if (a.kind == file_kind::pipe && b.kind == file_kind::pipe) {
    // Writing into the listing's own pipe feeds the run its own lines, or
    // waits for ever on a pipe that only the run reads.
    return answer(a.key == b.key && files == compared_files::input_and_output
                      ? identity_answer::same_file
                      : identity_answer::separate);
  }
  if (!holds_data(a.kind) || !holds_data(b.kind)) return answer(identity_answer::separate);
  if (a.kind == file_kind::not_made_yet && b.kind == file_kind::not_made_yet) {
    return compare_new_names(a, b);
  }
  if (a.kind != file_kind::not_made_yet && b.kind != file_kind::not_made_yet &&
      a.key == b.key) {
    return answer(identity_answer::same_file);
  }
  // No file system lies inside one of its own files: on one device, the
  // keys alone tell files apart.
  if (on_a_volume(a) && on_a_volume(b) && a.key.device == b.key.device) {
    return answer(identity_answer::separate);
  }
  // A file on a disk's own file system.
  const auto on_the_disk = [](const file_identity& disk, const file_identity& file) {
    return disk.kind == file_kind::disk && on_a_volume(file) &&
           file.key.device == disk.key.device;
  };
  if (on_the_disk(a, b) || on_the_disk(b, a)) return answer(identity_answer::same_file);
  if ((on_a_volume(a) && a.file_system == file_system_class::not_read) ||
      (on_a_volume(b) && b.file_system == file_system_class::not_read)) {
    return answer(identity_answer::needs_file_systems);
  }
  if (a.file_system == file_system_class::spanning &&
      b.file_system == file_system_class::spanning &&
      a.file_system_id == b.file_system_id) {
    return answer(identity_answer::separate);
  }
  if (a.kind == b.kind && a.kind != file_kind::disk && a.kind != file_kind::not_made_yet &&
      one_through_a_mirror(a, b)) {
    return answer(identity_answer::same_file);
  }
  if (!a.storage.read || !b.storage.read) return answer(identity_answer::needs_storage);
  if (meet_in_storage(a, b)) return answer(identity_answer::same_file);
  if ((a.kind == file_kind::disk && b.storage.on_any_disk) ||
      (b.kind == file_kind::disk && a.storage.on_any_disk)) {
    return answer(identity_answer::same_file);
  }
  for (const storage_gap& gap : a.storage.gaps) {
    if (gap_could_hold(gap, b)) return {identity_answer::cannot_tell, &gap};
  }
  for (const storage_gap& gap : b.storage.gaps) {
    if (gap_could_hold(gap, a)) return {identity_answer::cannot_tell, &gap};
  }
  return answer(identity_answer::separate);
}

bool same_file(const file_identity& a, const file_identity& b, compared_files files) {
  return compare_identities(a, b, files).answer != identity_answer::separate;
}
