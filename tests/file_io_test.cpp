#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace {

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

TEST(OpenFailureReason, OtherCausesKeepThePlatformText) {
  for (const int error : {EISDIR, ENOSPC, EIO, EROFS}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(open_failure_reason(error), std::strerror(error));
    EXPECT_EQ(system_reason(error), std::strerror(error));
  }
}

class FileIoTest : public test_support::TempDirTest {};

TEST_F(FileIoTest, SameRegularFile) {
  namespace fs = std::filesystem;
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
      {"a folder is not a regular file", path("sub"), path("sub"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_regular_file(identify_path(c.first),
                                identify_path(c.second)),
              c.same);
  }
}

TEST_F(FileIoTest, LinksAreTheFileTheyLeadTo) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  namespace fs = std::filesystem;
  test_support::write_bytes(path("a"), "a");
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  fs::create_directory_symlink(dir_, path("dirlink"));
  EXPECT_TRUE(same_regular_file(identify_path(path("hard")),
                                identify_path(path("a"))));
  EXPECT_TRUE(same_regular_file(identify_path(path("soft")),
                                identify_path(path("a"))));
  // Absent names compare after the links of their existing part resolve.
  EXPECT_TRUE(same_regular_file(identify_path(path("dirlink/new")),
                                identify_path(path("new"))));
}

TEST_F(FileIoTest, DevicesAreNeverTheSameFile) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  EXPECT_FALSE(same_regular_file(identify_path(device),
                                 identify_path(device)));
}

TEST_F(FileIoTest, StreamIdentityMatchesItsPath) {
  test_support::write_bytes(path("a"), "a");
  const open_result opened = open_listing(path("a"));
  ASSERT_NE(opened.stream, nullptr);
  EXPECT_TRUE(same_regular_file(identify_stream(opened.stream),
                                identify_path(path("a"))));
  EXPECT_EQ(std::fclose(opened.stream), 0);
}

TEST(FinishList, ReportsAWriteThatNeverReachedTheFile) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  // /dev/full takes buffered writes and fails them at the flush.
  output_list list{create_list("/dev/full").stream};
  ASSERT_NE(list.stream, nullptr);
  EXPECT_TRUE(write_text(list, "PLAYER 5 14 6 1\r\n"));
  EXPECT_EQ(finish_list(list), ENOSPC);
  EXPECT_EQ(list.stream, nullptr);
}

TEST(FinishList, RemembersTheFirstFailure) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  output_list list{create_list("/dev/full").stream};
  ASSERT_NE(list.stream, nullptr);
  // Larger than any stream buffer: fails inside fwrite.
  EXPECT_FALSE(write_text(list, std::string(1 << 20, 'x')));
  EXPECT_EQ(list.failure_errno, ENOSPC);
  EXPECT_EQ(finish_list(list), ENOSPC);
}

TEST_F(FileIoTest, FinishListKeepsEveryByte) {
  const open_result created = create_list(path("o"));
  ASSERT_NE(created.stream, nullptr);
  output_list list{created.stream};
  EXPECT_TRUE(write_text(list, "a\r\n"));
  EXPECT_TRUE(write_text(list, std::string(100000, 'b')));
  EXPECT_EQ(finish_list(list), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")),
            "a\r\n" + std::string(100000, 'b'));
}

TEST_F(FileIoTest, CreateTruncates) {
  test_support::write_bytes(path("o"), "old contents");
  output_list list{create_list(path("o")).stream};
  ASSERT_NE(list.stream, nullptr);
  EXPECT_EQ(finish_list(list), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")), "");
}

TEST_F(FileIoTest, OpenFailuresSaveErrno) {
  EXPECT_EQ(open_listing(path("absent")).saved_errno, ENOENT);
  EXPECT_EQ(open_listing(path("absent")).stream, nullptr);
  EXPECT_EQ(create_list(path("absent/o")).saved_errno, ENOENT);
}

}  // namespace
