// The system's own files, as the driver uses them: what names and open
// files are, how lists are opened, kept, emptied, finished and discarded,
// and the system's own protections.
#include "system_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

file_system& files() { return system_file_system(); }

// What the list's name `path` denotes, looked at.
std::unique_ptr<outlist_name> looked_at(const std::string& path) {
  name_lookup looked = files().look_at_outlist(path);
  EXPECT_EQ(looked.saved_errno, 0) << path;
  return std::move(looked.name);
}

outlist_opening open_list(const std::string& path) {
  std::unique_ptr<outlist_name> name = looked_at(path);
  if (!name) return {};
  return files().open_outlist(std::move(name));
}

// The list opened at `path`, which the test needs.
std::unique_ptr<outlist_file> opened_list(const std::string& path) {
  outlist_opening opening = open_list(path);
  EXPECT_EQ(opening.outcome, outlist_outcome::opened) << path << ": " << opening.saved_errno;
  return std::move(opening.file);
}

// Whether the file system takes `a` and `b` for one file.
bool same(const checked_file& a, const checked_file& b, compared_files compared) {
  return files().compare(a, b, compared).verdict != pairing_verdict::separate;
}

class SystemFilesTest : public test_support::TempFolderTest {
 protected:
  // Whether the lists named `a` and `b` are one file by their names.
  static bool same_names(const std::string& a, const std::string& b) {
    const std::unique_ptr<outlist_name> first = looked_at(a);
    const std::unique_ptr<outlist_name> second = looked_at(b);
    if (!first || !second) return false;
    return same(*first, *second, compared_files::two_outputs);
  }
};

TEST_F(SystemFilesTest, SameFileByName) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  fs::create_directory(folder_ / "sub");
  const struct {
    const char* why;
    std::string first;
    std::string second;
    bool same;
  } cases[] = {
      {"two files", path("a"), path("b"), false},
      {"absent and present", path("new"), path("a"), false},
      {"one absent name twice", path("new"), path("./new"), true},
      {"one absent name through ..", path("new"), path("sub/../new"), true},
      {"two absent names", path("new"), path("other"), false},
      {"an empty name is no file", "", "", false},
#ifndef _WIN32
      // (Windows leaves existing names to the check of what was opened.)
      {"one file", path("a"), path("a"), true},
      {"one file through ..", path("a"), path("sub/../a"), true},
      {"a folder holds data too", path("sub"), path("sub"), true},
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

TEST_F(SystemFilesTest, LinksAreTheFileTheyLeadTo) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  test_support::write_bytes(path("a"), "a");
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  fs::create_directory_symlink(folder_, path("dirlink"));
  fs::create_directory(folder_ / "sub");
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

TEST_F(SystemFilesTest, DevicesHoldNoDataAndOnlyTheListingsPipeCounts) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::unique_ptr<outlist_name> fifo = looked_at(path("fifo"));
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(fifo->identity().kind, file_kind::pipe);
  EXPECT_FALSE(same(*fifo, *fifo, compared_files::two_outputs));
  EXPECT_TRUE(same(*fifo, *fifo, compared_files::input_and_output));
#endif
  const std::unique_ptr<outlist_file> null = opened_list(device);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->identity().kind, file_kind::no_data);
  for (const compared_files compared :
       {compared_files::two_outputs, compared_files::input_and_output}) {
    EXPECT_FALSE(same(*null, *null, compared));
  }
  ASSERT_EQ(null->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(null->finish(""), 0);
}

TEST_F(SystemFilesTest, OpenFileIdentityMatchesItsOtherNames) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  const listdata_opening input = files().open_listdata(path("a"));
  ASSERT_EQ(input.outcome, listdata_outcome::opened);
  EXPECT_EQ(input.file->identity().kind, file_kind::regular);
  for (const auto& [name, same_file] : {std::pair{"a", true}, std::pair{"b", false}}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<outlist_file> output = opened_list(path(name));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(same(*input.file, *output, compared_files::input_and_output), same_file);
  }
#ifndef _WIN32
  // Before any list is opened, an existing file is known by its name.
  // (Windows leaves existing names to the check of what was opened.)
  const std::unique_ptr<outlist_name> named = looked_at(path("a"));
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(same(*named, *input.file, compared_files::input_and_output));
#endif
  EXPECT_EQ(test_support::read_bytes(path("a")), "a");
}

TEST_F(SystemFilesTest, AFolderIsNoListing) {
  const listdata_opening opening = files().open_listdata(folder_.string());
  EXPECT_EQ(opening.outcome, listdata_outcome::cannot_open);
  EXPECT_EQ(opening.saved_errno, EISDIR);
}

TEST_F(SystemFilesTest, OpenListNeverTruncatesAndNamesWhatItMakesOnlyWhenKept) {
  test_support::write_bytes(path("old"), "old contents");
  const std::unique_ptr<outlist_file> existing = opened_list(path("old"));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->origin(), outlist_origin::existing);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  // Lines reach only a kept list.
  EXPECT_EQ(existing->finish("early\r\n"), EBADF);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  ASSERT_EQ(existing->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(existing->empty(), 0);
  EXPECT_EQ(test_support::read_bytes(path("old")), "");
  EXPECT_EQ(existing->finish("new\r\n"), 0);
  EXPECT_EQ(test_support::read_bytes(path("old")), "new\r\n");
  EXPECT_EQ(existing->finish("again\r\n"), EBADF);

  const std::unique_ptr<outlist_file> made = opened_list(path("new"));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->origin(), outlist_origin::existing);
  // A file made without a name has none until it is kept.
  EXPECT_EQ(fs::exists(path("new")), made->origin() == outlist_origin::made_named);
  ASSERT_EQ(made->keep().outcome, keep_outcome::kept);
  EXPECT_TRUE(fs::exists(path("new")));
  // Kept once, a list is kept: keeping it again changes nothing.
  EXPECT_EQ(made->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(made->finish("x"), 0);
  EXPECT_EQ(test_support::read_bytes(path("new")), "x");
}

TEST_F(SystemFilesTest, AFileThatTookTheNameBecomesTheList) {
  const std::unique_ptr<outlist_file> made = opened_list(path("new"));
  ASSERT_NE(made, nullptr);
  if (made->origin() != outlist_origin::made_unnamed) {
    GTEST_SKIP() << "this file system makes no unnamed files";
  }
  test_support::write_bytes(path("new"), "other");
  const std::unique_ptr<outlist_file> other = opened_list(path("new"));
  ASSERT_NE(other, nullptr);
  // The list is now that file, as one that was there: not yet emptied,
  // and to be compared again.
  EXPECT_EQ(made->keep().outcome, keep_outcome::replaced);
  EXPECT_EQ(made->origin(), outlist_origin::existing);
  EXPECT_TRUE(same(*made, *other, compared_files::two_outputs));
  EXPECT_EQ(test_support::read_bytes(path("new")), "other");
  ASSERT_EQ(made->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(made->empty(), 0);
  EXPECT_EQ(made->finish("mine"), 0);
  EXPECT_EQ(test_support::read_bytes(path("new")), "mine");
}

TEST_F(SystemFilesTest, DiscardRemovesOnlyWhatTheRunMade) {
  test_support::write_bytes(path("old"), "old contents");
  { const std::unique_ptr<outlist_file> existing = opened_list(path("old")); }
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");

  { const std::unique_ptr<outlist_file> made = opened_list(path("new")); }
  EXPECT_FALSE(fs::exists(path("new")));

  // Another file put in its name since is not the file the run made.
  {
    const std::unique_ptr<outlist_file> replaced = opened_list(path("new"));
    ASSERT_NE(replaced, nullptr);
    if (fs::exists(path("new"))) fs::rename(path("new"), path("moved"));
    test_support::write_bytes(path("new"), "other");
  }
  EXPECT_EQ(test_support::read_bytes(path("new")), "other");
}

TEST_F(SystemFilesTest, DanglingLinkHasItsFileMadeThroughIt) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  fs::create_symlink("target", path("link"));
  { const std::unique_ptr<outlist_file> discarded = opened_list(path("link")); }
  EXPECT_FALSE(fs::exists(path("target")));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  const std::unique_ptr<outlist_file> made = opened_list(path("link"));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(made->finish("x"), 0);
  EXPECT_EQ(test_support::read_bytes(path("target")), "x");
  EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST(FinishList, ReportsAWriteThatNeverReachedTheFile) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  const std::unique_ptr<outlist_file> full = opened_list("/dev/full");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(full->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(full->finish("PLAYER 5 14 6 1\r\n"), ENOSPC);
}

TEST_F(SystemFilesTest, FinishListKeepsEveryByte) {
  const std::unique_ptr<outlist_file> list = opened_list(path("o"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->keep().outcome, keep_outcome::kept);
  const std::string text = "a\r\n" + std::string(300000, 'b') + "c";
  EXPECT_EQ(list->finish(text), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")), text);
}

TEST_F(SystemFilesTest, OpenFailuresSaveErrno) {
  const listdata_opening input = files().open_listdata(path("absent"));
  EXPECT_EQ(input.outcome, listdata_outcome::cannot_open);
  EXPECT_EQ(input.saved_errno, ENOENT);
  const outlist_opening output = open_list(path("absent/o"));
  EXPECT_EQ(output.outcome, outlist_outcome::cannot_open);
  EXPECT_EQ(output.saved_errno, ENOENT);
  EXPECT_EQ(open_list("").saved_errno, ENOENT);
  EXPECT_FALSE(fs::exists(path("absent")));
}

TEST_F(SystemFilesTest, TheRunsOwnDescriptorsAreNoName) {
  SKIP_ON_WINDOWS("no /proc/self/fd on Windows");
#ifndef _WIN32
  // A descriptor this run opened was not open when it began: a name
  // through it leads nowhere. One the run was given leads where it leads.
  fs::create_directory(folder_ / "own");
  fs::create_directory(folder_ / "given");
  const std::unique_ptr<outlist_file> held = opened_list(path("own/o1"));
  ASSERT_NE(held, nullptr);
  const int given = open(path("given").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(given, 0);
  // The folder the run holds for the list it made.
  struct stat own {};
  ASSERT_EQ(stat(path("own").c_str(), &own), 0);
  int held_folder = -1;
  for (int fd = 3; fd < given + 16 && held_folder < 0; ++fd) {
    struct stat status {};
    if (fd != given && fstat(fd, &status) == 0 && status.st_ino == own.st_ino &&
        status.st_dev == own.st_dev) {
      held_folder = fd;
    }
  }
  ASSERT_GE(held_folder, 0) << "the run holds no descriptor of the list's folder";
  const std::string through_held = "/proc/self/fd/" + std::to_string(held_folder) + "/x";
  EXPECT_EQ(looked_at(through_held)->identity().kind, file_kind::known_when_opened);
  const outlist_opening refused = open_list(through_held);
  EXPECT_EQ(refused.outcome, outlist_outcome::cannot_open);
  EXPECT_EQ(refused.saved_errno, ENOENT);
  const std::string through_given = "/proc/self/fd/" + std::to_string(given) + "/x";
  EXPECT_EQ(looked_at(through_given)->identity().kind, file_kind::not_made_yet);
  const std::unique_ptr<outlist_file> made = opened_list(through_given);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->keep().outcome, keep_outcome::kept);
  EXPECT_EQ(made->finish("x"), 0);
  EXPECT_EQ(test_support::read_bytes(path("given/x")), "x");
  EXPECT_FALSE(fs::exists(path("own/x")));
  close(given);
#endif
}

#ifndef _WIN32
// What a creating open of `path` answers: the kernel's own verdict on a
// file planted in a sticky folder.
int creating_open_error(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}
#endif

TEST_F(SystemFilesTest, PlantedFilesAndLinksGetTheKernelsAnswer) {
  SKIP_ON_WINDOWS("sticky folders are a POSIX matter");
#ifndef _WIN32
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  // Another user's file, and another user's link, in a sticky folder that
  // anyone may write: the list is refused exactly where the kernel's own
  // creating open and link walk refuse.
  const std::string sticky = path("st");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  test_support::write_bytes(path("st/planted"), "planted");
  ASSERT_EQ(chmod(path("st/planted").c_str(), 0666), 0);
  ASSERT_EQ(chown(path("st/planted").c_str(), 1001, 1001), 0);
  ASSERT_EQ(symlink("../target", path("st/link").c_str()), 0);
  ASSERT_EQ(lchown(path("st/link").c_str(), 1001, 1001), 0);
  const int planted_answer = creating_open_error(path("st/planted"));
  struct stat followed {};
  const int link_answer =
      stat(path("st/link").c_str(), &followed) == 0 || errno == ENOENT ? 0 : errno;

  EXPECT_EQ(open_list(path("st/planted")).saved_errno, planted_answer);
  EXPECT_EQ(open_list(path("st/link")).saved_errno, link_answer);
  // The name check leaves a link the system would not follow to the open,
  // which says why.
  EXPECT_EQ(looked_at(path("st/link"))->identity().kind,
            link_answer == 0 ? file_kind::not_made_yet : file_kind::known_when_opened);
  EXPECT_EQ(test_support::read_bytes(path("st/planted")), "planted");
  EXPECT_FALSE(fs::exists(path("target")));
#endif
}

TEST_F(SystemFilesTest, TimesThatChangeDoNotMakeAnotherFile) {
#ifndef _WIN32
  GTEST_SKIP() << "file ids and creation times are a Windows matter";
#else
  // The listing's times change between its look and the list's (under
  // wine any write moves its creation time): a hard link to it is still
  // the listing.
  test_support::write_bytes(path("a"), "a");
  ASSERT_TRUE(CreateHardLinkW(fs::path(path("hard")).c_str(),
                              fs::path(path("a")).c_str(), nullptr));
  const listdata_opening input = files().open_listdata(path("a"));
  ASSERT_EQ(input.outcome, listdata_outcome::opened);
  const HANDLE writer = CreateFileW(fs::path(path("a")).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  FILETIME moved{};
  moved.dwHighDateTime = 0x01000000;
  ASSERT_TRUE(SetFileTime(writer, &moved, &moved, &moved));
  CloseHandle(writer);
  const std::unique_ptr<outlist_file> output = opened_list(path("hard"));
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(same(*input.file, *output, compared_files::input_and_output));
#endif
}

TEST_F(SystemFilesTest, NamesThatAreNoValidPathNameNoFile) {
#ifndef _WIN32
  GTEST_SKIP() << "every such name is a valid path on POSIX systems";
#endif
  for (const char* name : {"a<b", "a|b", "a?b", "a*b", "a\"b", "o1/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files().open_listdata(path(name)).saved_errno, ENOENT);
    EXPECT_EQ(open_list(path(name)).saved_errno, ENOENT);
  }
}

}  // namespace
