// The kernel's rules for sticky folders, as the run applies them: a table
// of folders, files and links made by hand, with the level each switch is
// set to, and what the kernel's own creating open or walk would answer.
#ifndef _WIN32
#include "posix/kernel_protections.h"
#endif

#include <gtest/gtest.h>

namespace {

#ifndef _WIN32
using posix::file_status;
using posix::protection_switch;

// Root owns most of the folders, so a file of kOther belongs to neither the opener nor the
// folder's owner, and no ownership exemption applies to it.
constexpr uid_t kOpener = 1000;
constexpr uid_t kOther = 1001;
constexpr uid_t kRoot = 0;

file_status status(mode_t mode, uid_t owner) {
  file_status made;
  made.mode = mode;
  made.owner = owner;
  return made;
}

// Levels of the three switches, and which were asked.
struct switches {
  // The tables' braces fill these in order: {1, 0, 1} leaves links and FIFOs at level 1 and turns
  // the rule for regular files off.
  int symlinks = 1;
  int regular = 1;
  int fifos = 1;
  // Mutable because the call operator and the tables are const. The tests read it after the call,
  // so the switches must be reached by reference: a copy would take the mark with it.
  mutable bool asked = false;
  int operator()(protection_switch which) const {
    asked = true;
    switch (which) {
      case protection_switch::symlinks:
        return symlinks;
      case protection_switch::regular:
        return regular;
      case protection_switch::fifos:
        return fifos;
    }
    // Reached only by a value outside the three enumerators; it answers with the strictest level
    // the tables use.
    return 2;
  }
};

#endif

TEST(KernelProtections, PlantedFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "sticky folders are a POSIX matter";
#else
  // 01777 is sticky and writable by anyone, 01770 sticky and writable by owner and group only,
  // 0777 writable by anyone without the sticky bit. The last folder belongs to kOther, which makes
  // a file of kOther the folder owner's own.
  const file_status world_sticky = status(S_IFDIR | 01777, kRoot);
  const file_status group_sticky = status(S_IFDIR | 01770, kRoot);
  const file_status plain = status(S_IFDIR | 0777, kRoot);
  const file_status others_sticky = status(S_IFDIR | 01777, kOther);
  // Neighbouring rows often differ in one thing. Another's regular file in a group's sticky folder
  // is allowed at level 1 and refused at level 2. Another's FIFO is refused under {1, 0, 1}, since
  // the level for regular files has no say over it.
  const struct {
    const char* why;
    file_status folder;
    file_status file;
    switches levels;
    bool allowed;
    bool asks;  // whether the answer needs a switch
  } cases[] = {
      {"another's file, world-writable sticky folder", world_sticky,
       status(S_IFREG | 0666, kOther), {1, 1, 1}, false, true},
      {"the switch off", world_sticky, status(S_IFREG | 0666, kOther), {1, 0, 1}, true,
       true},
      {"one's own file", world_sticky, status(S_IFREG | 0666, kOpener), {1, 2, 2}, true,
       false},
      {"the folder owner's file", others_sticky, status(S_IFREG | 0666, kOther),
       {1, 2, 2}, true, false},
      {"not sticky", plain, status(S_IFREG | 0666, kOther), {1, 2, 2}, true, false},
      {"a group's sticky folder, level 1", group_sticky, status(S_IFREG | 0666, kOther),
       {1, 1, 1}, true, true},
      {"a group's sticky folder, level 2", group_sticky, status(S_IFREG | 0666, kOther),
       {1, 2, 1}, false, true},
      {"another's FIFO", world_sticky, status(S_IFIFO | 0666, kOther), {1, 0, 1}, false,
       true},
      {"another's FIFO, its switch off", world_sticky, status(S_IFIFO | 0666, kOther),
       {1, 1, 0}, true, true},
      {"another's FIFO in a group's folder, level 2", group_sticky,
       status(S_IFIFO | 0666, kOther), {1, 0, 2}, false, true},
      {"another's device, whatever the switches", world_sticky,
       status(S_IFCHR | 0666, kOther), {0, 0, 0}, false, false},
      {"another's socket, whatever the switches", world_sticky,
       status(S_IFSOCK | 0666, kOther), {0, 0, 0}, false, false},
      {"another's device in a group's folder", group_sticky,
       status(S_IFCHR | 0666, kOther), {2, 2, 2}, true, false},
      {"a folder is left to the open", world_sticky, status(S_IFDIR | 0777, kOther),
       {2, 2, 2}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    bool folder_asked = false;
    const auto folder_of = [&]() -> const file_status* {
      folder_asked = true;
      return &c.folder;
    };
    EXPECT_EQ(posix::may_open_planted(c.file, kOpener, folder_of, c.levels), c.allowed);
    // Each row has its own switches with the mark still false, so a true here can come only from
    // the call above.
    EXPECT_EQ(c.levels.asked, c.asks);
    // One's own file needs nothing of the folder.
    if (c.file.owner == kOpener) {
      EXPECT_FALSE(folder_asked);
    }
  }
#endif
}

TEST(KernelProtections, AFolderThatCannotBeReadRefusesAnothersFile) {
#ifdef _WIN32
  GTEST_SKIP() << "sticky folders are a POSIX matter";
#else
  // A null answer stands for a folder whose status cannot be had. The return type is spelled out
  // because a bare nullptr would make the lambda return std::nullptr_t.
  const auto unreadable = []() -> const file_status* { return nullptr; };
  EXPECT_FALSE(posix::may_open_planted(status(S_IFREG | 0666, kOther), kOpener,
                                       unreadable, switches{}));
  EXPECT_TRUE(posix::may_open_planted(status(S_IFREG | 0666, kOpener), kOpener,
                                      unreadable, switches{}));
#endif
}

TEST(KernelProtections, Links) {
#ifdef _WIN32
  GTEST_SKIP() << "sticky folders are a POSIX matter";
#else
  const file_status world_sticky = status(S_IFDIR | 01777, kRoot);
  // Unlike files, links are held to the rule only in a sticky folder that anyone may write: the
  // group's folder lets another's link through even at level 2, and without asking the switch.
  const struct {
    const char* why;
    file_status folder;
    file_status link;
    switches levels;
    bool followed;
    bool asks;
  } cases[] = {
      {"another's link in a world-writable sticky folder", world_sticky,
       status(S_IFLNK | 0777, kOther), {1, 1, 1}, false, true},
      {"the switch off", world_sticky, status(S_IFLNK | 0777, kOther), {0, 1, 1}, true,
       true},
      {"one's own link", world_sticky, status(S_IFLNK | 0777, kOpener), {2, 2, 2}, true,
       false},
      {"the folder owner's link", status(S_IFDIR | 01777, kOther),
       status(S_IFLNK | 0777, kOther), {2, 2, 2}, true, false},
      {"a group's sticky folder", status(S_IFDIR | 01770, kRoot),
       status(S_IFLNK | 0777, kOther), {2, 2, 2}, true, false},
      {"a folder anyone may write, not sticky", status(S_IFDIR | 0777, kRoot),
       status(S_IFLNK | 0777, kOther), {2, 2, 2}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(posix::may_follow_link(c.folder, c.link, kOpener, c.levels), c.followed);
    EXPECT_EQ(c.levels.asked, c.asks);
  }
#endif
}

}  // namespace
