#include "file_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The key space is part of the key. File 0 on volume 5 and the device number 5 both carry the
// numbers 5, 0, 0, and the first field alone tells them apart; the row "a device number is not an
// inode" rests on this.
file_key on_volume(std::uint64_t device, std::uint64_t file) {
  return {key_space::volume_file, device, file, 0};
}

file_key device(std::uint64_t device_number) {
  // The unused fields are zero, so two keys made from one number are equal wherever they appear:
  // as a disk's own key or as a link below something else.
  return {key_space::device_number, device_number, 0, 0};
}

// One step down: holding only a part of what is below (a file of its file
// system, a partition of its disk), or showing all of it (a loop device's
// file, a device-mapper device's devices).
storage_link step(file_key key, bool whole) {
  storage_link link;
  link.key = key;
  link.whole = whole;
  return link;
}
storage_link part(file_key key) { return step(key, false); }
storage_link whole(file_key key) { return step(key, true); }
// A step to a file on a file system that may show another's (a loop
// device's file seen through a FUSE mirror or an overlay).
storage_link on_a_mirror(storage_link link, mirror_evidence evidence) {
  link.evidence = evidence;
  link.on_mirror = true;
  return link;
}

file_identity of_kind(file_kind kind, file_key key = {},
                      std::vector<storage_link> below = {}) {
  file_identity identity;
  identity.kind = kind;
  identity.key = key;
  identity.file_system = file_system_class::plain;
  identity.storage.read = true;
  identity.storage.links = std::move(below);
  return identity;
}

file_identity regular(std::uint64_t volume, std::uint64_t file,
                      std::vector<storage_link> below = {}) {
  return of_kind(file_kind::regular, on_volume(volume, file), std::move(below));
}

// The key is the device's own number and not that of the node leading to it, so two nodes for one
// device give equal identities.
file_identity disk(std::uint64_t device_number, std::vector<storage_link> below = {}) {
  return of_kind(file_kind::disk, device(device_number), std::move(below));
}

// The key is that of the folder, as the file has none yet. A name not made yet in folder 1/7 and a
// regular file 1/7 therefore share a key, and only the kind and the name tell them apart.
file_identity not_made_yet(file_key folder, std::string name,
                           std::vector<storage_link> below = {}) {
  file_identity identity = of_kind(file_kind::not_made_yet, folder, std::move(below));
  identity.name_in_folder = std::move(name);
  return identity;
}

file_identity on(file_identity identity, file_system_class file_system) {
  identity.file_system = file_system;
  return identity;
}

// Adds evidence but leaves the storage named. The mirror rows that match need equal evidence on
// both sides and unnamed storage on at least one; two seen() files on named disks stay different.
file_identity seen(file_identity identity, mirror_evidence mirror) {
  identity.mirror = mirror;
  return identity;
}

// A file the run made, the `order`-th file it saw.
file_identity made(file_identity identity, int order) {
  identity.made_by_run = true;
  identity.seen_at = order;
  return identity;
}

file_identity seen_at(file_identity identity, int order) {
  identity.seen_at = order;
  return identity;
}

file_identity with_gap(file_identity identity, bool disks_only = false) {
  identity.storage.gaps.push_back({"/sys/dev/block/7:0", ENOENT, disks_only});
  return identity;
}

file_identity with_part_gap(file_identity identity) {
  identity.storage.gaps.push_back({"/sys/block/loop0/loop/backing_file", ENOENT, false, false});
  return identity;
}

file_identity unread_storage(file_identity identity) {
  identity.storage = {};
  return identity;
}

file_identity unread_file_system(file_identity identity) {
  identity = unread_storage(std::move(identity));
  identity.file_system = file_system_class::not_read;
  return identity;
}

file_identity spanning(file_identity identity, std::uint8_t id) {
  identity.file_system = file_system_class::spanning;
  identity.file_system_id[0] = id;
  return identity;
}

constexpr mirror_evidence kSeen{true, 12, 4096, 1700000000, 123456789};

const char* name_of(identity_answer answer) {
  switch (answer) {
    case identity_answer::separate:
      return "separate";
    case identity_answer::same_file:
      return "same_file";
    case identity_answer::needs_file_systems:
      return "needs_file_systems";
    case identity_answer::needs_storage:
      return "needs_storage";
    case identity_answer::cannot_tell:
      return "cannot_tell";
  }
  return "?";
}

TEST(SameFile, Rules) {
  mirror_evidence later_change = kSeen;
  later_change.change_nanoseconds += 1;
  mirror_evidence other_size = kSeen;
  other_size.size += 16;
  mirror_evidence other_inode = kSeen;
  other_inode.inode += 1;
  mirror_evidence renumbered = kSeen;  // an overlay with xino: high bits set
  renumbered.inode |= 1ULL << 62U;
  // The disk 8:0 with the partitions 8:1 and 8:2. The file system of 8:1
  // (volume 0x801) holds the image 0x801/12, which the loop device 7:0
  // shows; 7:0 holds a file system (volume 0x700). 7:1 shows the same
  // image; 7:2 shows the loop device 7:0.
  const std::vector<storage_link> on_partition_1 = {part(device(0x801)), part(device(0x800))};
  const std::vector<storage_link> on_partition_2 = {part(device(0x802)), part(device(0x800))};
  const file_identity partition_2 = disk(0x802, {part(device(0x800))});
  const file_identity image = regular(0x801, 12, on_partition_1);
  const std::vector<storage_link> below_loop = {whole(on_volume(0x801, 12)),
                                                part(device(0x801)), part(device(0x800))};
  const file_identity loop = disk(0x700, below_loop);
  std::vector<storage_link> in_loop = {part(device(0x700))};
  for (const storage_link& link : below_loop) in_loop.push_back(part(link.key));
  const file_identity in_the_loop = regular(0x700, 5, in_loop);
  const file_identity second_loop = disk(0x701, below_loop);
  std::vector<storage_link> below_loop_over_loop = {whole(device(0x700))};
  below_loop_over_loop.insert(below_loop_over_loop.end(), below_loop.begin(), below_loop.end());
  const file_identity loop_over_loop = disk(0x702, below_loop_over_loop);
  // The loop device 7:3 shows the image 0x801/12 through a mirror of its
  // folder (volume 0x29); 7:3 holds a file system (volume 0x703).
  const file_identity seen_image = seen(image, kSeen);
  const file_identity loop_through_mirror =
      disk(0x703, {on_a_mirror(whole(on_volume(0x29, 12)), kSeen)});
  const file_identity in_the_loop_through_mirror = regular(
      0x703, 5, {part(device(0x703)), on_a_mirror(part(on_volume(0x29, 12)), kSeen)});
  const struct {
    const char* why;
    file_identity a;
    file_identity b;
    compared_files files;
    identity_answer answer;
  } cases[] = {
      {"an identity nobody filled in", file_identity{}, regular(1, 2),
       compared_files::two_outputs, identity_answer::same_file},
      {"one file", regular(1, 2), regular(1, 2), compared_files::two_outputs,
       identity_answer::same_file},
      // One file system: the keys tell, nothing below is asked.
      {"two files of one file system", unread_file_system(regular(1, 2)),
       unread_file_system(regular(1, 3)), compared_files::two_outputs,
       identity_answer::separate},
      {"a file and a name not made yet on its file system",
       unread_file_system(regular(1, 2)), unread_file_system(not_made_yet(on_volume(1, 7), "o")),
       compared_files::input_and_output, identity_answer::separate},
      {"a disk and a file of its own file system", unread_storage(disk(0x801)),
       unread_file_system(regular(0x801, 3)), compared_files::input_and_output,
       identity_answer::same_file},
      // Two devices: what each file system is first, then what is below.
      {"two devices, file systems not read", unread_file_system(regular(1, 2)),
       unread_file_system(regular(9, 2)), compared_files::two_outputs,
       identity_answer::needs_file_systems},
      {"two devices, storage not read", unread_storage(regular(1, 2)),
       unread_storage(regular(9, 2)), compared_files::two_outputs,
       identity_answer::needs_storage},
      {"two subvolumes of one btrfs", unread_storage(spanning(regular(1, 2), 7)),
       unread_storage(spanning(regular(9, 2), 7)), compared_files::two_outputs,
       identity_answer::separate},
      {"two btrfs file systems", unread_storage(spanning(regular(1, 2), 7)),
       unread_storage(spanning(regular(9, 2), 8)), compared_files::two_outputs,
       identity_answer::needs_storage},
      {"two devices, nothing shared below", regular(1, 2), regular(9, 2),
       compared_files::two_outputs, identity_answer::separate},

      // Mirrors: only a file system that can show another's, with the inode
      // number, size and change time of the file.
      {"a mirror of what was seen", seen(regular(1, 2), kSeen),
       seen(on(regular(9, 2), file_system_class::mirror), kSeen),
       compared_files::input_and_output, identity_answer::same_file},
      {"a mirror that renumbers in the high bits (an overlay's xino)",
       seen(regular(1, 2), kSeen),
       seen(on(regular(9, 2), file_system_class::mirror), renumbered),
       compared_files::input_and_output, identity_answer::same_file},
      {"not a mirror: another inode", seen(regular(1, 2), kSeen),
       seen(on(regular(9, 2), file_system_class::mirror), other_inode),
       compared_files::two_outputs, identity_answer::separate},
      {"not a mirror: the change time differs", seen(regular(1, 2), kSeen),
       seen(on(regular(9, 2), file_system_class::mirror), later_change),
       compared_files::input_and_output, identity_answer::separate},
      {"not a mirror: the size differs", seen(regular(1, 2), kSeen),
       seen(on(regular(9, 2), file_system_class::mirror), other_size),
       compared_files::input_and_output, identity_answer::separate},
      {"not a mirror: btrfs subvolumes show only their own files",
       seen(spanning(regular(1, 2), 7), kSeen), seen(spanning(regular(9, 2), 8), kSeen),
       compared_files::two_outputs, identity_answer::separate},
      {"not a mirror: tmpfs", seen(on(regular(1, 2), file_system_class::memory), kSeen),
       seen(regular(9, 2), kSeen), compared_files::two_outputs, identity_answer::separate},
      {"not a mirror: a list the run made after the listing",
       seen_at(seen(regular(1, 2), kSeen), 1),
       made(seen(on(regular(9, 2), file_system_class::mirror), kSeen), 2),
       compared_files::input_and_output, identity_answer::separate},
      {"a mirror: an old list opened after the list the run made",
       made(seen(regular(1, 2), kSeen), 2),
       seen_at(seen(on(regular(9, 2), file_system_class::mirror), kSeen), 3),
       compared_files::two_outputs, identity_answer::same_file},
      {"a mirror's folder: one name in both",
       seen(not_made_yet(on_volume(1, 7), "o"), kSeen),
       seen(on(not_made_yet(on_volume(9, 7), "o"), file_system_class::mirror), kSeen),
       compared_files::two_outputs, identity_answer::same_file},
      {"a mirror's folder, file systems not read",
       unread_file_system(seen(not_made_yet(on_volume(1, 7), "o"), kSeen)),
       unread_file_system(seen(not_made_yet(on_volume(9, 7), "o"), kSeen)),
       compared_files::two_outputs, identity_answer::needs_file_systems},

      // Names not made yet.
      {"one name not made yet", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 7), "o1"), compared_files::two_outputs,
       identity_answer::same_file},
      {"one name in two folders", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 8), "o1"), compared_files::two_outputs,
       identity_answer::separate},
      {"two names in one folder", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 7), "o2"), compared_files::two_outputs,
       identity_answer::separate},
      {"a name not made yet in a file system in the image", image,
       not_made_yet(on_volume(0x700, 2), "o1", in_loop), compared_files::input_and_output,
       identity_answer::same_file},
      {"a name not made yet beside the image", image,
       not_made_yet(on_volume(0x900, 2), "o1", {part(device(0x900))}),
       compared_files::input_and_output, identity_answer::separate},

      // What holds no data.
      {"names known only when opened", of_kind(file_kind::known_when_opened),
       of_kind(file_kind::known_when_opened), compared_files::input_and_output,
       identity_answer::separate},
      {"a pipe as listing and list", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::input_and_output,
       identity_answer::same_file},
      {"a pipe as both lists", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::two_outputs,
       identity_answer::separate},
      {"a character device", of_kind(file_kind::no_data, on_volume(3, 5)),
       of_kind(file_kind::no_data, on_volume(3, 5)), compared_files::input_and_output,
       identity_answer::separate},
      {"a character device and a disk", of_kind(file_kind::no_data, on_volume(3, 5)),
       disk(0x700), compared_files::input_and_output, identity_answer::separate},

      // Disks and what they stand on.
      {"one disk under two nodes", disk(0x700), disk(0x700), compared_files::two_outputs,
       identity_answer::same_file},
      {"a device number is not an inode", disk(5), regular(9, 5),
       compared_files::two_outputs, identity_answer::separate},
      {"a whole disk and a file in one of its partitions", disk(0x800), image,
       compared_files::input_and_output, identity_answer::same_file},
      {"a partition and a file in another partition of its disk", partition_2, image,
       compared_files::input_and_output, identity_answer::separate},
      {"files of two partitions of one disk", image, regular(0x802, 3, on_partition_2),
       compared_files::two_outputs, identity_answer::separate},
      {"a loop device and the file it shows", loop, image, compared_files::input_and_output,
       identity_answer::same_file},
      {"a file in a file system in an image, and the image", in_the_loop, image,
       compared_files::input_and_output, identity_answer::same_file},
      {"a file in a file system in an image, and a file beside the image", in_the_loop,
       regular(0x801, 13, on_partition_1), compared_files::two_outputs,
       identity_answer::separate},
      {"a second loop device over the image, and a file in the first's file system",
       second_loop, in_the_loop, compared_files::input_and_output,
       identity_answer::same_file},
      {"a loop device over the loop device, and a file in the first's file system",
       loop_over_loop, in_the_loop, compared_files::input_and_output,
       identity_answer::same_file},
      {"two loop devices over one image", loop, second_loop, compared_files::two_outputs,
       identity_answer::same_file},
      // What a loop device shows through a mirror is the file the mirror
      // shows, under its own name too.
      {"a loop device over a file through a mirror, and the file", loop_through_mirror,
       seen_image, compared_files::input_and_output, identity_answer::same_file},
      {"a file in its file system, and the file", in_the_loop_through_mirror,
       seen_image, compared_files::input_and_output, identity_answer::same_file},
      {"a loop device through a mirror, and a file that differs",
       loop_through_mirror, seen(image, other_size), compared_files::input_and_output,
       identity_answer::separate},
      {"a loop device through a mirror, and a file the run made alike",
       loop_through_mirror, made(seen_image, 2), compared_files::input_and_output,
       identity_answer::separate},
      {"a loop device and another file beside its image", loop,
       regular(0x801, 13, on_partition_1), compared_files::two_outputs,
       identity_answer::separate},
      {"a device-mapper device and a file on the disk below it",
       disk(0xfd00, {whole(device(0x801)), part(device(0x800))}), image,
       compared_files::input_and_output, identity_answer::same_file},
      {"a disk and a file that any disk may hold (Windows)", disk(0),
       [] {
         file_identity file = regular(0, 3);
         file.storage.on_any_disk = true;
         return file;
       }(),
       compared_files::input_and_output, identity_answer::same_file},

      // What could not be read.
      {"a gap below a file, against a file on another device", with_gap(regular(1, 2)),
       regular(9, 2), compared_files::input_and_output, identity_answer::cannot_tell},
      {"a gap below a file, against a file of its own file system",
       with_gap(regular(1, 2)), regular(1, 3), compared_files::input_and_output,
       identity_answer::separate},
      {"a gap that hides only a disk, against a file", with_gap(regular(1, 2), true),
       regular(9, 2), compared_files::input_and_output, identity_answer::separate},
      {"a gap that hides only a disk, against a disk", with_gap(regular(1, 2), true),
       disk(0x700), compared_files::input_and_output, identity_answer::cannot_tell},
      {"a gap that hides only a disk, against a loop device over a disk",
       with_gap(regular(1, 2), true), disk(0x702, {whole(device(0x900))}),
       compared_files::input_and_output, identity_answer::cannot_tell},
      {"what is known meets before the gap", with_gap(in_the_loop), image,
       compared_files::input_and_output, identity_answer::same_file},
      // A gap below a part (the file a loop device below a file system
      // shows, named outside the run's root): it can hide a file of its
      // own, not a new one.
      {"a gap below a part, against a file", with_part_gap(regular(1, 2)), regular(9, 2),
       compared_files::input_and_output, identity_answer::cannot_tell},
      {"a gap below a part, against a name not made yet", with_part_gap(regular(1, 2)),
       not_made_yet(on_volume(9, 7), "o1", {part(device(9))}), compared_files::input_and_output,
       identity_answer::separate},
      {"a gap below a part, against a file the run made", with_part_gap(regular(1, 2)),
       made(regular(9, 2), 2), compared_files::input_and_output, identity_answer::separate},
      {"a gap below a part, against a loop device that shows a file",
       with_part_gap(regular(1, 2)), disk(0x703, {whole(on_volume(9, 4))}),
       compared_files::input_and_output, identity_answer::cannot_tell},
      {"a whole gap, against a name not made yet", with_gap(regular(1, 2)),
       not_made_yet(on_volume(9, 7), "o1"), compared_files::input_and_output,
       identity_answer::cannot_tell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_STREQ(name_of(compare_identities(c.a, c.b, c.files).answer), name_of(c.answer));
    EXPECT_STREQ(name_of(compare_identities(c.b, c.a, c.files).answer), name_of(c.answer));
    EXPECT_EQ(same_file(c.a, c.b, c.files), c.answer != identity_answer::separate);
  }
}

TEST(SameFile, AGapIsNamedWithItsReason) {
  // The gap named lies in the identity compared.
  const file_identity below_a_gap = with_gap(regular(1, 2));
  const identity_comparison compared =
      compare_identities(below_a_gap, regular(9, 2), compared_files::two_outputs);
  ASSERT_EQ(compared.answer, identity_answer::cannot_tell);
  ASSERT_EQ(compared.gap, &below_a_gap.storage.gaps.front());
  EXPECT_EQ(compared.gap->what, "/sys/dev/block/7:0");
  EXPECT_EQ(compared.gap->saved_errno, ENOENT);
}

}  // namespace
