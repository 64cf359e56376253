#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "test_support.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class FileIoTest : public test_support::TempDirTest {
 protected:
  // Whether the lists named `a` and `b` are one file by their names.
  static bool same_names(const std::string& a, const std::string& b) {
    const identity_result first = identify_output_name(a);
    const identity_result second = identify_output_name(b);
    EXPECT_EQ(first.saved_errno, 0) << a;
    EXPECT_EQ(second.saved_errno, 0) << b;
    return same_file(first.identity, second.identity,
                     compared_files::two_outputs);
  }
};

TEST_F(FileIoTest, SameFileByName) {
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
#ifndef _WIN32
      // No file can be made under a missing folder: such a name is the
      // same as nothing, and opening it says why. The system resolves ..
      // after the folder before it, which must exist. (Windows compares
      // names by the full path it makes of them, folding .. away before it
      // looks at the disk.)
      {"a missing folder", path("nodir/new"), path("nodir/new"), false},
      {"a missing folder before ..", path("nodir/../new"), path("new"), false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_names(c.first, c.second), c.same);
  }
}

TEST_F(FileIoTest, LinksAreTheFileTheyLeadTo) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  test_support::write_bytes(path("a"), "a");
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  fs::create_directory_symlink(dir_, path("dirlink"));
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("target", path("dangling"));
  fs::create_symlink("dangling", path("to_dangling"));
  fs::create_symlink("../target", path("sub/up"));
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
      {"a relative link from another folder", "sub/up", "target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(same_names(path(c.first), path(c.second)));
  }
}

TEST_F(FileIoTest, DevicesHoldNoDataAndOnlyTheListingsPipeCounts) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const file_identity fifo = identify_output_name(path("fifo")).identity;
  EXPECT_EQ(fifo.kind, file_kind::pipe);
  EXPECT_FALSE(same_file(fifo, fifo, compared_files::two_outputs));
  EXPECT_TRUE(same_file(fifo, fifo, compared_files::input_and_output));
  // A socket is a pipe too.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const identity_result socket = identify_open_file(ends[0]);
  EXPECT_EQ(socket.identity.kind, file_kind::pipe);
  EXPECT_FALSE(
      same_file(socket.identity, socket.identity, compared_files::two_outputs));
  close(ends[0]);
  close(ends[1]);
#endif
  const output_file opened = open_output(device);
  ASSERT_GE(opened.fd, 0);
  const file_identity null = identify_open_file(opened.fd).identity;
  EXPECT_EQ(null.kind, file_kind::no_data);
  for (const compared_files files :
       {compared_files::two_outputs, compared_files::input_and_output}) {
    EXPECT_FALSE(same_file(null, null, files));
  }
  output_file closing = opened;
  EXPECT_EQ(finish_output(closing, ""), 0);
}

TEST_F(FileIoTest, OpenFileIdentityMatchesItsOtherNames) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  const input_file input = open_input(path("a"));
  ASSERT_GE(input.fd, 0);
  const identity_result read = identify_open_file(input.fd);
  EXPECT_EQ(read.saved_errno, 0);
  EXPECT_EQ(read.identity.kind, file_kind::regular);
  for (const auto& [name, same] : {std::pair{"a", true}, std::pair{"b", false}}) {
    SCOPED_TRACE(name);
    output_file output = open_output(path(name));
    ASSERT_GE(output.fd, 0);
    EXPECT_EQ(same_file(read.identity, identify_open_file(output.fd).identity,
                        compared_files::input_and_output),
              same);
    discard_output(output);
  }
#ifndef _WIN32
  // Before any list is opened, an existing file is known by its name.
  // (Windows compares names by their text only.)
  EXPECT_TRUE(same_file(read.identity, identify_output_name(path("a")).identity,
                        compared_files::input_and_output));
#endif
  close_input(input.fd);
  EXPECT_EQ(test_support::read_bytes(path("a")), "a");
}

TEST_F(FileIoTest, OpenOutputMakesButNeverTruncates) {
  test_support::write_bytes(path("old"), "old contents");
  output_file existing = open_output(path("old"));
  ASSERT_GE(existing.fd, 0);
  EXPECT_FALSE(existing.made);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  EXPECT_EQ(empty_output(existing, file_kind::regular), 0);
  EXPECT_EQ(test_support::read_bytes(path("old")), "");
  EXPECT_EQ(finish_output(existing, "new\r\n"), 0);
  EXPECT_EQ(existing.fd, -1);
  EXPECT_EQ(test_support::read_bytes(path("old")), "new\r\n");

  output_file made = open_output(path("new"));
  ASSERT_GE(made.fd, 0);
  EXPECT_TRUE(made.made);
  EXPECT_EQ(finish_output(made, ""), 0);
  EXPECT_TRUE(fs::exists(path("new")));
}

TEST_F(FileIoTest, DiscardRemovesOnlyWhatTheRunMade) {
  test_support::write_bytes(path("old"), "old contents");
  output_file existing = open_output(path("old"));
  discard_output(existing);
  EXPECT_EQ(existing.fd, -1);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");

  output_file made = open_output(path("new"));
  discard_output(made);
  EXPECT_FALSE(fs::exists(path("new")));

  // Another file put in its name since is not the file the run made.
  output_file replaced = open_output(path("new"));
  ASSERT_TRUE(replaced.made);
  fs::rename(path("new"), path("moved"));
  test_support::write_bytes(path("new"), "other");
  discard_output(replaced);
  EXPECT_EQ(test_support::read_bytes(path("new")), "other");
#ifdef _WIN32
  // Removed through its handle, wherever it is now. (Wine removes a file
  // by the name it was opened as.)
  if (!test_support::running_under_wine()) {
    EXPECT_FALSE(fs::exists(path("moved")));
  }
#else
  // Removed only by the name it was made as.
  EXPECT_TRUE(fs::exists(path("moved")));
#endif
}

TEST_F(FileIoTest, DanglingLinkHasItsFileMadeAndRemovedThroughIt) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  fs::create_symlink("target", path("link"));
  output_file made = open_output(path("link"));
  ASSERT_GE(made.fd, 0);
  EXPECT_TRUE(made.made);
  EXPECT_TRUE(fs::exists(path("target")));
  discard_output(made);
  EXPECT_FALSE(fs::exists(path("target")));
  EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST_F(FileIoTest, DiscardActsInTheFolderTheFileWasMadeIn) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  // The folder is moved away and a link to another folder put in its name
  // before the list made in it is discarded.
  fs::create_directory(dir_ / "d");
  fs::create_directory(dir_ / "victim");
  test_support::write_bytes(path("victim/o1"), "keep");
  output_file made = open_output(path("d/o1"));
  ASSERT_TRUE(made.made);
  fs::rename(path("d"), path("d.moved"));
  fs::create_directory_symlink("victim", path("d"));
  discard_output(made);
  EXPECT_EQ(test_support::read_bytes(path("victim/o1")), "keep");
  EXPECT_FALSE(fs::exists(path("d.moved/o1")));
}

TEST(FinishOutput, ReportsAWriteThatNeverReachedTheFile) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  output_file full = open_output("/dev/full");
  ASSERT_GE(full.fd, 0);
  EXPECT_EQ(finish_output(full, "PLAYER 5 14 6 1\r\n"), ENOSPC);
  EXPECT_EQ(full.fd, -1);
}

TEST_F(FileIoTest, FinishOutputKeepsEveryByte) {
  output_file list = open_output(path("o"));
  ASSERT_GE(list.fd, 0);
  const std::string text = "a\r\n" + std::string(300000, 'b') + "c";
  EXPECT_EQ(finish_output(list, text), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")), text);
}

TEST_F(FileIoTest, OpenFailuresSaveErrno) {
  EXPECT_EQ(open_input(path("absent")).saved_errno, ENOENT);
  EXPECT_EQ(open_input(path("absent")).fd, -1);
  EXPECT_EQ(open_output(path("absent/o")).saved_errno, ENOENT);
  EXPECT_FALSE(fs::exists(path("absent")));
}

TEST_F(FileIoTest, NamesThatAreNoValidPathNameNoFile) {
#ifndef _WIN32
  GTEST_SKIP() << "every such name is a valid path on POSIX systems";
#endif
  for (const char* name : {"a<b", "a|b", "a?b", "a*b", "a\"b", "o1/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_input(path(name)).saved_errno, ENOENT);
    EXPECT_EQ(open_output(path(name)).saved_errno, ENOENT);
  }
}

}  // namespace
