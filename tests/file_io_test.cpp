#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

TEST(OpenFailureReason, GroupsCausesAUserActsOnAlike) {
  const struct {
    int error;
    const char* reason;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {ENOTDIR, "No such file or directory"},
      {ENAMETOOLONG, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EPERM, "Permission denied"},
#ifdef ETXTBSY
      {ETXTBSY, "Permission denied"},
#endif
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(open_failure_reason(c.error), c.reason);
  }
}

TEST(SystemReason, GivesThePlatformsWords) {
  const struct {
    int error;
    const char* reason;
  } cases[] = {
      {EISDIR, "Is a directory"},
      {ENOSPC, "No space left on device"},
      {EIO, "Input/output error"},
      {EFBIG, "File too large"},
      {EPIPE, "Broken pipe"},
      {EINVAL, "Invalid argument"},
#ifndef _WIN32
      // Windows C runtimes differ here; each keeps its own text.
      {ENOMEM, "Cannot allocate memory"},
      {EROFS, "Read-only file system"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(system_reason(c.error), c.reason);
    // Other causes of a failed open keep the platform's text.
    EXPECT_EQ(open_failure_reason(c.error), c.reason);
  }
  // An error the platform has no text for.
  EXPECT_EQ(std::string(system_reason(99999)).rfind("Unknown error", 0), 0U);
}

class FileIoTest : public test_support::TempDirTest {};

TEST_F(FileIoTest, SameFile) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  fs::create_directory(dir_ / "sub");
  const struct {
    const char* why;
    std::string first;
    std::string second;
    bool same;
  } cases[] = {
      {"one file", path("a"), path("a"), true},
      {"one file through ..", path("a"), path("sub/../a"), true},
      {"two files", path("a"), path("b"), false},
      {"absent and present", path("new"), path("a"), false},
      {"one absent name twice", path("new"), path("./new"), true},
      {"one absent name through ..", path("new"), path("sub/../new"), true},
      {"two absent names", path("new"), path("other"), false},
      {"an empty name is no file", "", "", false},
      {"a folder holds data too", path("sub"), path("sub"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_file(identify_path(c.first), identify_path(c.second)),
              c.same);
  }
}

TEST_F(FileIoTest, LinksAreTheFileTheyLeadTo) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  test_support::write_bytes(path("a"), "a");
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  fs::create_directory_symlink(dir_, path("dirlink"));
  fs::create_symlink("target", path("dangling"));
  fs::create_symlink("dangling", path("to_dangling"));
  const struct {
    const char* why;
    const char* first;
    const char* second;
  } cases[] = {
      {"a hard link", "hard", "a"},
      {"a symbolic link", "soft", "a"},
      {"an absent name behind a linked folder", "dirlink/new", "new"},
      {"a link to a file not made yet", "dangling", "target"},
      {"a chain of links to a file not made yet", "to_dangling", "target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_file(identify_path(path(c.first)),
                          identify_path(path(c.second))));
  }
}

TEST_F(FileIoTest, DevicesAndPipesHoldNoData) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(same_file(identify_path(path("fifo")),
                         identify_path(path("fifo"))));
#endif
  EXPECT_FALSE(same_file(identify_path(device), identify_path(device)));
}

TEST_F(FileIoTest, OpenFileIdentityMatchesItsPath) {
  test_support::write_bytes(path("a"), "a");
  const opened_file opened = open_listing(path("a"));
  ASSERT_GE(opened.fd, 0);
  EXPECT_TRUE(
      same_file(identify_open_file(opened.fd), identify_path(path("a"))));
  close_listing(opened.fd);
}

TEST_F(FileIoTest, OpenListCreatesButNeverTruncates) {
  test_support::write_bytes(path("old"), "old contents");
  const opened_file existing = open_list(path("old"));
  ASSERT_GE(existing.fd, 0);
  EXPECT_FALSE(existing.created);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  EXPECT_EQ(truncate_list(existing.fd), 0);
  EXPECT_EQ(test_support::read_bytes(path("old")), "");
  output_list list;
  list.fd = existing.fd;
  EXPECT_EQ(finish_list(list), 0);

  const opened_file made = open_list(path("new"));
  ASSERT_GE(made.fd, 0);
  EXPECT_TRUE(made.created);
  list.fd = made.fd;
  EXPECT_EQ(finish_list(list), 0);
  EXPECT_TRUE(fs::exists(path("new")));
}

TEST_F(FileIoTest, DiscardRemovesOnlyWhatTheRunMade) {
  test_support::write_bytes(path("old"), "old contents");
  discard_list(path("old"), open_list(path("old")));
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  discard_list(path("new"), open_list(path("new")));
  EXPECT_FALSE(fs::exists(path("new")));
}

TEST_F(FileIoTest, DanglingLinkHasItsFileMadeAndRemovedThroughIt) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  fs::create_symlink("target", path("link"));
  const opened_file made = open_list(path("link"));
  ASSERT_GE(made.fd, 0);
  EXPECT_TRUE(made.created);
  EXPECT_TRUE(fs::exists(path("target")));
  discard_list(path("link"), made);
  EXPECT_FALSE(fs::exists(path("target")));
  EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST(FinishList, ReportsAWriteThatNeverReachedTheFile) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  output_list list;
  list.fd = open_list("/dev/full").fd;
  ASSERT_GE(list.fd, 0);
  // Small enough to wait in the list's buffer: it fails when finished.
  EXPECT_TRUE(write_text(list, "PLAYER 5 14 6 1\r\n"));
  EXPECT_EQ(finish_list(list), ENOSPC);
  EXPECT_EQ(list.fd, -1);
}

TEST(FinishList, RemembersTheFirstFailure) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  output_list list;
  list.fd = open_list("/dev/full").fd;
  ASSERT_GE(list.fd, 0);
  // Larger than the list's buffer: handed over, and failing, at once.
  EXPECT_FALSE(write_text(list, std::string(kListBufferSize * 3, 'x')));
  EXPECT_EQ(list.failure_errno, ENOSPC);
  EXPECT_FALSE(write_text(list, "more"));
  EXPECT_EQ(finish_list(list), ENOSPC);
}

TEST_F(FileIoTest, FinishListKeepsEveryByte) {
  output_list list;
  list.fd = open_list(path("o")).fd;
  ASSERT_GE(list.fd, 0);
  const std::string big(100000, 'b');
  EXPECT_TRUE(write_text(list, "a\r\n"));
  EXPECT_TRUE(write_text(list, big));
  EXPECT_TRUE(write_text(list, "c"));
  EXPECT_EQ(finish_list(list), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")), "a\r\n" + big + "c");
}

TEST_F(FileIoTest, OpenFailuresSaveErrno) {
  EXPECT_EQ(open_listing(path("absent")).saved_errno, ENOENT);
  EXPECT_EQ(open_listing(path("absent")).fd, -1);
  EXPECT_EQ(open_list(path("absent/o")).saved_errno, ENOENT);
  EXPECT_FALSE(fs::exists(path("absent")));
}

TEST_F(FileIoTest, NamesThatAreNoValidPathNameNoFile) {
#ifndef _WIN32
  GTEST_SKIP() << "every such name is a valid path on POSIX systems";
#endif
  for (const char* name : {"a<b", "a|b", "a?b", "a*b", "a\"b", "o1/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_listing(path(name)).saved_errno, ENOENT);
    EXPECT_EQ(open_list(path(name)).saved_errno, ENOENT);
  }
}

}  // namespace
