#include "file_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

file_key on_volume(std::uint64_t device, std::uint64_t file) {
  return {key_space::volume_file, device, file, 0};
}

file_key disk(std::uint64_t device_number) {
  return {key_space::device_number, device_number, 0, 0};
}

file_identity of_kind(file_kind kind, file_key key = {}) {
  file_identity identity;
  identity.kind = kind;
  identity.key = key;
  return identity;
}

file_identity regular(std::uint64_t device, std::uint64_t file,
                      mirror_evidence mirror = {}) {
  file_identity identity = of_kind(file_kind::regular, on_volume(device, file));
  identity.mirror = mirror;
  return identity;
}

file_identity absent(file_key folder, std::string name,
                     mirror_evidence mirror = {}) {
  file_identity identity = of_kind(file_kind::absent, folder);
  identity.absent_name = std::move(name);
  identity.mirror = mirror;
  return identity;
}

file_identity loop_device(std::uint64_t device_number,
                          std::vector<file_key> backing) {
  file_identity identity = of_kind(file_kind::other_data, disk(device_number));
  identity.backing = std::move(backing);
  return identity;
}

constexpr mirror_evidence kSeen{true, 4096, 1700000000, 123456789};

TEST(SameFile, Rules) {
  mirror_evidence later_change = kSeen;
  later_change.change_nanoseconds += 1;
  mirror_evidence other_size = kSeen;
  other_size.size += 16;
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
      {"a mirror: another device, same inode, size and change time",
       regular(1, 2, kSeen), regular(9, 2, kSeen), compared_files::input_and_output, true},
      {"not a mirror: the change time differs", regular(1, 2, kSeen),
       regular(9, 2, later_change), compared_files::input_and_output, false},
      {"not a mirror: the size differs", regular(1, 2, kSeen),
       regular(9, 2, other_size), compared_files::input_and_output, false},
      {"not a mirror: another inode", regular(1, 2, kSeen), regular(9, 3, kSeen),
       compared_files::input_and_output, false},
      {"one absent name", absent(on_volume(1, 7), "o1"), absent(on_volume(1, 7), "o1"),
       compared_files::two_outputs, true},
      {"one name in two folders", absent(on_volume(1, 7), "o1"),
       absent(on_volume(1, 8), "o1"), compared_files::two_outputs, false},
      {"two names in one folder", absent(on_volume(1, 7), "o1"),
       absent(on_volume(1, 7), "o2"), compared_files::two_outputs, false},
      {"one name in a folder and its mirror", absent(on_volume(1, 7), "o", kSeen),
       absent(on_volume(9, 7), "o", kSeen), compared_files::two_outputs, true},
      {"an absent name and a file", absent(on_volume(1, 7), "o1"), regular(1, 7),
       compared_files::two_outputs, false},
      {"nowhere is nothing", of_kind(file_kind::nowhere), of_kind(file_kind::nowhere),
       compared_files::two_outputs, false},
      {"a device known once opened", of_kind(file_kind::opened_only),
       of_kind(file_kind::opened_only), compared_files::input_and_output, false},
      {"a pipe as listing and list", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::input_and_output, true},
      {"a pipe as both lists", of_kind(file_kind::pipe, on_volume(3, 4)),
       of_kind(file_kind::pipe, on_volume(3, 4)), compared_files::two_outputs, false},
      {"a character device", of_kind(file_kind::no_data, on_volume(3, 5)),
       of_kind(file_kind::no_data, on_volume(3, 5)), compared_files::input_and_output, false},
      {"one disk under two nodes", of_kind(file_kind::other_data, disk(0x700)),
       of_kind(file_kind::other_data, disk(0x700)), compared_files::two_outputs, true},
      {"a device number is not an inode", of_kind(file_kind::other_data, disk(5)),
       of_kind(file_kind::other_data, on_volume(5, 0)), compared_files::two_outputs, false},
      {"a loop device and its file", loop_device(0x700, {on_volume(1, 2)}),
       regular(1, 2), compared_files::input_and_output, true},
      {"a file and its loop device", regular(1, 2),
       loop_device(0x700, {on_volume(1, 2)}), compared_files::input_and_output, true},
      {"two loop devices over one file", loop_device(0x700, {on_volume(1, 2)}),
       loop_device(0x701, {on_volume(1, 2)}), compared_files::two_outputs, true},
      {"a loop over a loop over a file", loop_device(0x701, {disk(0x700), on_volume(1, 2)}),
       regular(1, 2), compared_files::input_and_output, true},
      {"a loop over a loop and the loop below", loop_device(0x701, {disk(0x700), on_volume(1, 2)}),
       of_kind(file_kind::other_data, disk(0x700)), compared_files::two_outputs, true},
      {"loop devices over two files", loop_device(0x700, {on_volume(1, 2)}),
       loop_device(0x701, {on_volume(1, 3)}), compared_files::two_outputs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_file(c.a, c.b, c.files), c.same);
    EXPECT_EQ(same_file(c.b, c.a, c.files), c.same);
  }
}

}  // namespace
