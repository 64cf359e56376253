// What the POSIX half reads of a mount's options: the escapes of the mount
// table undone, and an overlay's layers in the forms the kernel shows them.
#include "posix/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
