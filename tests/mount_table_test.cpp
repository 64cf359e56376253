// What the POSIX half reads of a mount: statmount's answer as kernels of
// each age give it, the escapes of the mount table undone, and an
// overlay's layers in the forms the kernel shows them.
#include "posix/mount_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// statmount's answer as the kernel lays it out: the mask of what it gave
// at 8, the offsets of the options (4), root (104), point (108) and
// source (124) into the strings that start at 512.
struct answer_builder {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(512);
  std::uint64_t mask = 0;

  answer_builder& with(std::uint64_t bit, std::size_t offset_at, const std::string& text) {
    const auto offset = static_cast<std::uint32_t>(bytes.size() - 512);
    std::memcpy(bytes.data() + offset_at, &offset, sizeof offset);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    mask |= bit;
    return *this;
  }
  answer_builder& root_and_point() {
    return with(0x8U, 104, "/").with(0x10U, 108, "/mnt/ov");
  }
  std::vector<unsigned char> done() {
    std::memcpy(bytes.data() + 8, &mask, sizeof mask);
    return bytes;
  }
};

TEST(MountTable, StatmountAnswersTakenWhereTheyHoldWhatIsNeeded) {
  using posix::mount_detail;
  const std::string layers = "lowerdir=/l,upperdir=/u,workdir=/w";
  const struct {
    const char* why;
    std::vector<unsigned char> answer;
    bool has_layers;
    bool has_source;
  } cases[] = {
      {"Linux 6.8: neither options nor source", answer_builder().root_and_point().done(),
       false, false},
      {"Linux 6.11: the options, no source",
       answer_builder().root_and_point().with(0x80U, 4, layers).done(), true, false},
      {"Linux 6.13: both",
       answer_builder().root_and_point().with(0x80U, 4, layers).with(0x200U, 124, "overlay")
           .done(),
       true, true},
      {"a mount without options of its file system's",
       answer_builder().root_and_point().with(0x200U, 124, "/dev/vda1").done(), false, true},
      {"no root or point", answer_builder().with(0x80U, 4, layers).with(0x200U, 124, "x").done(),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    posix::mount_source found;
    EXPECT_EQ(posix::read_statmount_answer(c.answer, mount_detail::layers, found), c.has_layers);
    if (c.has_layers) {
      EXPECT_EQ(posix::overlay_layers(found.options),
                (std::vector<std::string>{"/l", "/u", "/w"}));
      EXPECT_EQ(found.mount_point, "/mnt/ov");
    }
    found = {};
    EXPECT_EQ(posix::read_statmount_answer(c.answer, mount_detail::source, found), c.has_source);
    if (c.has_source) {
      EXPECT_FALSE(found.source.empty());
    }
  }
}

TEST(MountTable, EscapesAreUndone) {
  EXPECT_EQ(posix::unescaped("/a\\040b"), "/a b");
  EXPECT_EQ(posix::unescaped("/a\\054b\\134c"), "/a,b\\c");
  // Not an escape: fewer than three octal digits, or not octal at all.
  EXPECT_EQ(posix::unescaped("/a\\04"), "/a\\04");
  EXPECT_EQ(posix::unescaped("/a\\089"), "/a\\089");
}

TEST(MountTable, OverlayLayersInEveryFormTheKernelShows) {
  const struct {
    const char* why;
    std::vector<std::string> options;
    std::vector<std::string> layers;
  } cases[] = {
      {"lower layers in one option, then upper and work",
       {"rw", "lowerdir=/l1:/l2", "upperdir=/u", "workdir=/w", "xino=on"},
       {"/l1", "/l2", "/u", "/w"}},
      {"data layers after two colons", {"lowerdir=/l1::/d1"}, {"/l1", "/d1"}},
      {"a colon and a backslash escaped in a name", {"lowerdir=/a\\:b:/c\\\\d"},
       {"/a:b", "/c\\d"}},
      {"layers added one by one", {"lowerdir+=/l1", "lowerdir+=/l2", "datadir+=/d"},
       {"/l1", "/l2", "/d"}},
      {"no layers: not an overlay's options", {"rw", "relatime"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(posix::overlay_layers(c.options), c.layers);
  }
}

}  // namespace
