/*
 * Checks same_file against a table of identities built by hand, so that no disk, loop device or
 * mount is needed. Small builders make a key and an identity of one kind around it, and wrappers
 * then change one trait; all return by value, so they nest inside a table row. A row holds two
 * identities, the use the two files are put to, and the expected verdict. The loop at the end asks
 * for the verdict in both orders, so each row also checks that the order of the arguments does not
 * matter.
 */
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

// One step down: through a file system (a file on its disk), or showing
// the very bytes below (a loop device's file, a partition's disk).
storage_link through_file_system(file_key key) { return {key, true}; }
// The flag decides rows. Two disks that both show 0x800 count as one file, while two files that
// both reach 0x800 through a file system do not.
storage_link shows(file_key key) { return {key, false}; }

// Fields not given here keep their defaults, so a row states just what its verdict depends on.
// `below` lists the storage from the nearest down: for a file on the partition 0x801 that is 0x801
// first, then its disk 0x800.
file_identity of_kind(file_kind kind, file_key key = {},
                      std::vector<storage_link> below = {}) {
  file_identity identity;
  identity.kind = kind;
  identity.key = key;
  identity.stands_on = std::move(below);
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

// `identity` on storage the system does not name, seen with `mirror`.
file_identity unnamed(file_identity identity, mirror_evidence mirror = {}) {
  identity.storage_unnamed = true;
  // This replaces evidence set earlier: with `mirror` left out, wrapping a seen() identity would
  // clear what seen() had put there.
  identity.mirror = mirror;
  return identity;
}

// Marks the links below as not known. Two files with different keys then compare as the same,
// since nothing rules out shared storage; a character device still differs, because it holds no
// data.
file_identity unread(file_identity identity) {
  identity.storage_read = false;
  return identity;
}

// Adds evidence but leaves the storage named. The mirror rows that match need equal evidence on
// both sides and unnamed storage on at least one; two seen() files on named disks stay different.
file_identity seen(file_identity identity, mirror_evidence mirror) {
  identity.mirror = mirror;
  return identity;
}

// The evidence shared by the mirror rows. The test derives its near misses from it, so the rows
// differ from a match in one field at a time.
constexpr mirror_evidence kSeen{true, 4096, 1700000000, 123456789};

TEST(SameFile, Rules) {
  // One nanosecond later (123456790) is enough to deny a mirror, and so is a size of 4112 instead
  // of 4096 below. Each variant changes a single field, so a comparison that forgot that field
  // would fail its row.
  mirror_evidence later_change = kSeen;
  later_change.change_nanoseconds += 1;
  mirror_evidence other_size = kSeen;
  other_size.size += 16;
  // The disk 8:0 with the partition 8:1; the file system of 8:1 (volume
  // 0x801) holds the image 0x801/12, which the loop device 7:0 shows;
  // 7:0 holds a file system (volume 0x700).
  const std::vector<storage_link> on_the_partition = {through_file_system(device(0x801)),
                                                      through_file_system(device(0x800))};
  // Device numbers here are the major number times 256 plus the minor: 8:1 is 0x801 and 7:0 is
  // 0x700. The link to the disk is one that shows its bytes, so a second partition of 0x800
  // matches this one through the disk they share; a link carries no range of bytes to compare.
  const file_identity partition = disk(0x801, {shows(device(0x800))});
  const file_identity image = regular(0x801, 12, on_the_partition);
  // Only the first link shows bytes; the others are where the image's file system lies. So the
  // loop device is the same as image 0x801/12 by that link's key, but not the same as file
  // 0x801/13, with which it shares just the storage underneath.
  const file_identity loop = disk(0x700, {shows(on_volume(0x801, 12)),
                                          through_file_system(device(0x801)),
                                          through_file_system(device(0x800))});
  // The image is reached through the file system on 7:0, so its link is of that sort too. The file
  // still counts as the image, because the link's key 0x801/12 is the image's own key; file
  // 0x801/13 beside it appears nowhere in the chain and stays different.
  const file_identity in_the_loop =
      regular(0x700, 5, {through_file_system(device(0x700)),
                         through_file_system(on_volume(0x801, 12)),
                         through_file_system(device(0x801)),
                         through_file_system(device(0x800))});
  // `files` matters most for a pipe: one pipe is a conflict as listing and list, but not as both
  // lists. Keep `why` distinct from row to row, as it is what a failure prints to tell which row
  // broke.
  const struct {
    const char* why;
    file_identity a;
    file_identity b;
    compared_files files;
    bool same;
  } cases[] = {
      {"an identity nobody filled in", file_identity{}, regular(1, 2),
       compared_files::two_outputs, true},
      {"an identity nobody filled in, second", regular(1, 2), file_identity{},
       compared_files::input_and_output, true},
      {"one file", regular(1, 2), regular(1, 2), compared_files::two_outputs, true},
      {"another inode", regular(1, 2), regular(1, 3), compared_files::two_outputs, false},
      {"another device", regular(1, 2), regular(9, 2), compared_files::two_outputs, false},

      // Mirrors: another device without a disk of its own, showing a file
      // with its size and change time.
      {"no mirror without the size and change time seen", regular(1, 2), unnamed(regular(9, 2), kSeen),
       compared_files::input_and_output, false},
      {"a mirror of what was seen", seen(regular(1, 2), kSeen),
       unnamed(regular(9, 2), kSeen), compared_files::input_and_output, true},
      {"a mirror that numbers its files anew (an overlay's xino)",
       seen(regular(1, 2), kSeen), unnamed(regular(9, (1ULL << 63U) + 2), kSeen),
       compared_files::input_and_output, true},
      {"not a mirror: the change time differs", seen(regular(1, 2), kSeen),
       unnamed(regular(9, 2), later_change), compared_files::input_and_output, false},
      {"not a mirror: the size differs", seen(regular(1, 2), kSeen),
       unnamed(regular(9, 2), other_size), compared_files::input_and_output, false},
      {"not a mirror: both on disks the system names", seen(regular(1, 2), kSeen),
       seen(regular(9, 2), kSeen), compared_files::input_and_output, false},
      {"not a mirror: two files of one file system, made at once",
       unnamed(regular(9, 2), kSeen), unnamed(regular(9, 3), kSeen),
       compared_files::two_outputs, false},

      // Names not made yet.
      {"one name not made yet", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 7), "o1"), compared_files::two_outputs, true},
      {"one name in two folders", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 8), "o1"), compared_files::two_outputs, false},
      {"two names in one folder", not_made_yet(on_volume(1, 7), "o1"),
       not_made_yet(on_volume(1, 7), "o2"), compared_files::two_outputs, false},
      {"one name in a folder and its mirror",
       seen(not_made_yet(on_volume(1, 7), "o"), kSeen),
       unnamed(not_made_yet(on_volume(9, 7), "o"), kSeen), compared_files::two_outputs,
       true},
      {"a name not made yet and a file", not_made_yet(on_volume(1, 7), "o1"),
       regular(1, 7), compared_files::two_outputs, false},
      {"a name not made yet in a file system of the disk", disk(0x700),
       not_made_yet(on_volume(0x700, 2), "o1", {through_file_system(device(0x700))}),
       compared_files::input_and_output, true},
      {"a name not made yet on a file system in the image", image,
       not_made_yet(on_volume(0x700, 2), "o1", in_the_loop.stands_on),
       compared_files::input_and_output, true},

      // What holds no data.
      {"nowhere is nothing", of_kind(file_kind::nowhere), of_kind(file_kind::nowhere),
       compared_files::two_outputs, false},
      {"a name known when opened", of_kind(file_kind::known_when_opened),
       of_kind(file_kind::known_when_opened), compared_files::input_and_output, false},
      {"a pipe as listing and list", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::input_and_output, true},
      {"a pipe as both lists", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::two_outputs, false},
      {"a character device", of_kind(file_kind::no_data, on_volume(3, 5)),
       of_kind(file_kind::no_data, on_volume(3, 5)), compared_files::input_and_output, false},
      {"a character device and a disk", of_kind(file_kind::no_data, on_volume(3, 5)),
       unnamed(disk(0x700)), compared_files::input_and_output, false},

      // Disks and what they stand on.
      {"one disk under two nodes", disk(0x700), disk(0x700), compared_files::two_outputs,
       true},
      {"a device number is not an inode", disk(5),
       of_kind(file_kind::regular, on_volume(5, 0)), compared_files::two_outputs, false},
      {"a partition and its disk", partition, disk(0x800), compared_files::two_outputs,
       true},
      {"two partitions of one disk show its bytes", partition,
       disk(0x802, {shows(device(0x800))}), compared_files::two_outputs, true},
      {"a file and the disk of its file system", image, disk(0x800),
       compared_files::input_and_output, true},
      {"a file and the partition of its file system", image, partition,
       compared_files::input_and_output, true},
      {"two files of one file system", image, regular(0x801, 13, on_the_partition),
       compared_files::two_outputs, false},
      {"a loop device and the file it shows", loop, image,
       compared_files::input_and_output, true},
      {"two loop devices over one file", loop,
       disk(0x701, {shows(on_volume(0x801, 12))}), compared_files::two_outputs, true},
      {"a loop over a loop over a file",
       disk(0x702, {shows(device(0x700)), shows(on_volume(0x801, 12))}), image,
       compared_files::input_and_output, true},
      {"loop devices over two files", loop, disk(0x701, {shows(on_volume(0x801, 13))}),
       compared_files::two_outputs, false},
      {"a loop device and another file beside its image", loop,
       regular(0x801, 13, on_the_partition), compared_files::two_outputs, false},
      {"a file in a file system in an image, and the image", in_the_loop, image,
       compared_files::input_and_output, true},
      {"a file in a file system in an image, and the loop device", in_the_loop, loop,
       compared_files::input_and_output, true},
      {"a file in a file system in an image, and a file beside the image", in_the_loop,
       regular(0x801, 13, on_the_partition), compared_files::two_outputs, false},
      {"a device-mapper device and the disk below it",
       disk(0xfd00, {shows(device(0x801)), shows(device(0x800))}), disk(0x800),
       compared_files::two_outputs, true},
      {"a disk and a file on storage the system does not name", disk(0x700),
       unnamed(regular(0x2a, 3)), compared_files::input_and_output, true},
      {"a disk over storage the system does not name, and a folder",
       unnamed(disk(0x700)), of_kind(file_kind::folder, on_volume(0x2a, 3)),
       compared_files::input_and_output, true},
      {"a disk and a file in memory", disk(0x700), regular(0x2a, 3),
       compared_files::input_and_output, false},
      {"two files, the storage of one not read", unread(regular(1, 2)), regular(1, 3),
       compared_files::two_outputs, true},
      {"a disk whose storage was not read, and a name not made yet",
       unread(disk(0x700)), not_made_yet(on_volume(1, 7), "o1"),
       compared_files::input_and_output, true},
      {"a file whose storage was not read, and a character device",
       unread(regular(1, 2)), of_kind(file_kind::no_data, on_volume(3, 5)),
       compared_files::input_and_output, false},
      {"two files on storage the system does not name",
       unnamed(regular(0x2a, 3)), unnamed(regular(0x2b, 3)),
       compared_files::two_outputs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both orders are asked with the same `files`, so a rule that looks at the links or flags of
    // its first argument alone fails here even if the row's own order passes.
    EXPECT_EQ(same_file(c.a, c.b, c.files), c.same);
    EXPECT_EQ(same_file(c.b, c.a, c.files), c.same);
  }
}

}  // namespace
