/*
 * Runs the file functions on real files, mostly in a temporary folder, and then looks at what is
 * left on the disk. A list goes through open_list, keep_list, empty_list where the file was there
 * before, and finish_list, which writes the text and closes the file; a list that goes out of
 * scope without being kept is discarded. Identities come either from a name, before anything is
 * opened, or from an open file, and same_file compares the two sorts with each other. What one
 * platform lacks is skipped or compiled out.
 */
#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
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

// Adds a comparison by name to the temporary folder. Nothing is opened by it, so it also works for
// names that have no file yet.
class FileIoTest : public test_support::TempFolderTest {
 protected:
  // Whether the lists named `a` and `b` are one file by their names.
  static bool same_names(const std::string& a, const std::string& b) {
    const identity_result first = identify_list_name(a);
    const identity_result second = identify_list_name(b);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failed look is reported with its name and the comparison still runs.
    EXPECT_EQ(first.saved_errno, 0) << a;
    EXPECT_EQ(second.saved_errno, 0) << b;
    return same_file(first.identity, second.identity,
                     compared_files::two_outputs);
  }
};

// An absent name is known by its folder and its last part: "new" and "sub/../new" both come to
// "new" in the temporary folder and are one, while "new" and "other" differ in the last part.
TEST_F(FileIoTest, SameFileByName) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  fs::create_directory(folder_ / "sub");
  // The names are stored ready to use, so that the empty name reaches same_names as it is and not
  // joined to the folder.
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
  // This link leads to the folder that holds it, so "dirlink/new" and "new" are one name in one
  // folder although their texts differ.
  fs::create_directory_symlink(folder_, path("dirlink"));
  fs::create_directory(folder_ / "sub");
  // "target" is never made, so the links to it dangle. The look must follow them to the name they
  // end at: "to_dangling" takes two steps, to "dangling" and then to "target".
  fs::create_symlink("target", path("dangling"));
  fs::create_symlink("dangling", path("to_dangling"));
  // A link's text is resolved from the folder the link is in. From "sub", "../target" is the same
  // "target" as above; resolved from the temporary folder it would lead outside it.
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
  // The pipe is looked at by name and never opened, as a plain open for writing waits until there
  // is a reader.
  const file_identity fifo = identify_list_name(path("fifo")).identity;
  EXPECT_EQ(fifo.kind, file_kind::pipe);
  EXPECT_FALSE(same_file(fifo, fifo, compared_files::two_outputs));
  EXPECT_TRUE(same_file(fifo, fifo, compared_files::input_and_output));
#endif
  list_opening opened = open_list(device);
  ASSERT_EQ(opened.outcome, list_outcome::opened);
  const file_identity& null = opened.list.identity;
  EXPECT_EQ(null.kind, file_kind::no_data);
  // The null device may be listing and list, or both lists, at once: nothing written to it can
  // spoil anything else.
  for (const compared_files files :
       {compared_files::two_outputs, compared_files::input_and_output}) {
    EXPECT_FALSE(same_file(null, null, files));
  }
  // A device goes through the same steps as a file, in the same order, and each must succeed
  // although there is nothing to name and no text to write.
  ASSERT_EQ(keep_list(opened.list), 0);
  EXPECT_EQ(finish_list(opened.list, ""), 0);
}

TEST_F(FileIoTest, OpenFileIdentityMatchesItsOtherNames) {
  test_support::write_bytes(path("a"), "a");
  test_support::write_bytes(path("b"), "b");
  // The listing stays open through the whole test, so its identity is compared with that of a
  // second, separate opening of the same file.
  const listing_opening input = open_listing(path("a"));
  ASSERT_EQ(input.outcome, listing_outcome::opened);
  EXPECT_EQ(input.listing.identity.kind, file_kind::regular);
  for (const auto& [name, same] : {std::pair{"a", true}, std::pair{"b", false}}) {
    SCOPED_TRACE(name);
    // This list is not kept, so it is discarded at the end of each turn. For "a" it is the
    // listing's own file, which must come through that unharmed.
    const list_opening output = open_list(path(name));
    ASSERT_EQ(output.outcome, list_outcome::opened);
    EXPECT_EQ(same_file(input.listing.identity, output.list.identity,
                        compared_files::input_and_output),
              same);
  }
#ifndef _WIN32
  // Before any list is opened, an existing file is known by its name.
  // (Windows compares names by their text only.)
  EXPECT_TRUE(same_file(input.listing.identity,
                        identify_list_name(path("a")).identity,
                        compared_files::input_and_output));
#endif
  // The listing was opened as a list above. Its byte is still there because opening does not empty
  // a file, which leaves time to compare identities before anything is lost.
  EXPECT_EQ(test_support::read_bytes(path("a")), "a");
}

// Follows both sorts of list through their steps: first a file that was there before, then one
// that the run makes.
TEST_F(FileIoTest, OpenListNeverTruncatesAndNamesWhatItMakesOnlyWhenKept) {
  test_support::write_bytes(path("old"), "old contents");
  list_opening existing = open_list(path("old"));
  ASSERT_EQ(existing.outcome, list_outcome::opened);
  EXPECT_EQ(existing.list.origin, list_origin::existing);
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");
  ASSERT_EQ(keep_list(existing.list), 0);
  // Emptying is a step of its own, after keeping. Until this call the old contents are still in
  // the file, as the read before it shows.
  EXPECT_EQ(empty_list(existing.list), 0);
  EXPECT_EQ(test_support::read_bytes(path("old")), "");
  // The text ends in both line-end bytes to show that it is written as it stands; a stream in text
  // mode on Windows would turn the "\n" into a second "\r\n".
  EXPECT_EQ(finish_list(existing.list, "new\r\n"), 0);
  EXPECT_FALSE(existing.list.fd.is_open());
  EXPECT_EQ(test_support::read_bytes(path("old")), "new\r\n");

  list_opening made = open_list(path("new"));
  ASSERT_EQ(made.outcome, list_outcome::opened);
  // Either way of making a file will do here, named at once or when kept, as that depends on the
  // file system under the temporary folder.
  EXPECT_NE(made.list.origin, list_origin::existing);
  // A file made without a name has none until it is kept.
  EXPECT_EQ(fs::exists(path("new")), made.list.origin == list_origin::made_named);
  ASSERT_EQ(keep_list(made.list), 0);
  EXPECT_TRUE(fs::exists(path("new")));
  EXPECT_EQ(finish_list(made.list, "x"), 0);
  EXPECT_EQ(test_support::read_bytes(path("new")), "x");
}

TEST_F(FileIoTest, KeepingFailsWhenAnotherFileTookTheName) {
  list_opening made = open_list(path("new"));
  ASSERT_EQ(made.outcome, list_outcome::opened);
  // A list made under its name holds that name from the start, so no other file can take it in the
  // way this test needs.
  if (made.list.origin != list_origin::made_unnamed) {
    GTEST_SKIP() << "this file system makes no unnamed files";
  }
  test_support::write_bytes(path("new"), "other");
  // The name was free when the list was opened and is taken now. Keeping must report that and not
  // replace the other file, whose bytes are checked next.
  EXPECT_EQ(keep_list(made.list), EEXIST);
  EXPECT_EQ(test_support::read_bytes(path("new")), "other");
}

TEST_F(FileIoTest, DiscardRemovesOnlyWhatTheRunMade) {
  test_support::write_bytes(path("old"), "old contents");
  { const list_opening existing = open_list(path("old")); }
  // The list went out of scope in the block above, which discards it. An existing file is not the
  // run's to remove, so it stays with its bytes; the file made in the next block must be gone.
  EXPECT_EQ(test_support::read_bytes(path("old")), "old contents");

  { const list_opening made = open_list(path("new")); }
  EXPECT_FALSE(fs::exists(path("new")));

  // Another file put in its name since is not the file the run made.
  {
    const list_opening replaced = open_list(path("new"));
    ASSERT_EQ(replaced.outcome, list_outcome::opened);
    // Where the list was made under its name, its file is moved away first. Otherwise the write
    // below would go into the run's own file, and discarding would rightly remove it. An unnamed
    // file has left the name free.
    if (fs::exists(path("new"))) fs::rename(path("new"), path("moved"));
    test_support::write_bytes(path("new"), "other");
  }
  EXPECT_EQ(test_support::read_bytes(path("new")), "other");
}

TEST_F(FileIoTest, DanglingLinkHasItsFileMadeThroughIt) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  fs::create_symlink("target", path("link"));
  {
    // Never kept, so the block's end discards it. What goes is the file the link leads to, not the
    // link.
    const list_opening discarded = open_list(path("link"));
    ASSERT_EQ(discarded.outcome, list_outcome::opened);
  }
  // fs::exists follows links and fs::is_symlink does not, so the two lines look at different
  // things: the target is gone and the link is still a link.
  EXPECT_FALSE(fs::exists(path("target")));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  list_opening made = open_list(path("link"));
  ASSERT_EQ(made.outcome, list_outcome::opened);
  ASSERT_EQ(keep_list(made.list), 0);
  EXPECT_EQ(finish_list(made.list, "x"), 0);
  EXPECT_EQ(test_support::read_bytes(path("target")), "x");
  // The list was written through the link; had it been put in the link's place, this would be a
  // regular file.
  EXPECT_TRUE(fs::is_symlink(path("link")));
}

TEST(FinishList, ReportsAWriteThatNeverReachedTheFile) {
  SKIP_ON_WINDOWS("no /dev/full on Windows");
  // On Linux this device opens like any other, but each write to it fails with ENOSPC, so the
  // error can only come to light when the list is finished.
  list_opening full = open_list("/dev/full");
  ASSERT_EQ(full.outcome, list_outcome::opened);
  ASSERT_EQ(keep_list(full.list), 0);
  EXPECT_EQ(finish_list(full.list, "PLAYER 5 14 6 1\r\n"), ENOSPC);
  // The descriptor is closed after a failed write too, so a caller need not close it on the error
  // path.
  EXPECT_FALSE(full.list.fd.is_open());
}

TEST_F(FileIoTest, FinishListKeepsEveryByte) {
  list_opening list = open_list(path("o"));
  ASSERT_EQ(list.outcome, list_outcome::opened);
  ASSERT_EQ(keep_list(list.list), 0);
  // 3 + 300000 + 1 = 300004 bytes, more than common buffer sizes. The first and last bytes differ
  // from the filling, so a lost start or end shows as well as a short count.
  const std::string text = "a\r\n" + std::string(300000, 'b') + "c";
  EXPECT_EQ(finish_list(list.list, text), 0);
  EXPECT_EQ(test_support::read_bytes(path("o")), text);
}

TEST_F(FileIoTest, OpenFailuresSaveErrno) {
  const listing_opening input = open_listing(path("absent"));
  EXPECT_EQ(input.outcome, listing_outcome::cannot_open);
  EXPECT_EQ(input.saved_errno, ENOENT);
  // The folder is what is missing here, not just the file. The list must fail with the system's
  // reason, and the last line checks that no folder was made on the way.
  const list_opening output = open_list(path("absent/o"));
  EXPECT_EQ(output.outcome, list_outcome::cannot_open);
  EXPECT_EQ(output.saved_errno, ENOENT);
  EXPECT_EQ(open_list("").saved_errno, ENOENT);
  EXPECT_FALSE(fs::exists(path("absent")));
}

#ifndef _WIN32
// What a creating open of `path` answers: the kernel's own verdict on a
// file planted in a sticky folder.
int creating_open_error(const std::string& path) {
  // O_CREAT matters even though the file exists: the kernel applies its rule for sticky folders to
  // opens that may create. There is no O_TRUNC, so the planted bytes survive for the check at the
  // end, and O_NONBLOCK keeps the open from waiting on a pipe.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}
#endif

TEST_F(FileIoTest, PlantedFilesAndLinksGetTheKernelsAnswer) {
  SKIP_ON_WINDOWS("sticky folders are a POSIX matter");
#ifndef _WIN32
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  // Another user's file, and another user's link, in a sticky folder that
  // anyone may write: the list is refused exactly where the kernel's own
  // creating open and link walk refuse.
  const std::string sticky = path("st");
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  // The mode given to mkdir is cut by the umask (with 022, 0777 becomes 0755), so the full mode
  // and the sticky bit are set here.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  test_support::write_bytes(path("st/planted"), "planted");
  ASSERT_EQ(chmod(path("st/planted").c_str(), 0666), 0);
  ASSERT_EQ(chown(path("st/planted").c_str(), 1001, 1001), 0);
  ASSERT_EQ(symlink("../target", path("st/link").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it to "target", which does not
  // exist, and fail.
  ASSERT_EQ(lchown(path("st/link").c_str(), 1001, 1001), 0);
  // The expected value is measured, not written down, because the answer depends on the kernel's
  // settings: it may be 0 or an error.
  const int planted_answer = creating_open_error(path("st/planted"));
  struct stat followed {};
  // stat walks the link. ENOENT means that the walk was allowed and only the target is missing,
  // where a list can still be made, so it counts as 0; any other error is the kernel refusing the
  // link.
  const int link_answer =
      stat(path("st/link").c_str(), &followed) == 0 || errno == ENOENT ? 0 : errno;

  const list_opening planted = open_list(path("st/planted"));
  EXPECT_EQ(planted.saved_errno, planted_answer);
  const list_opening link = open_list(path("st/link"));
  EXPECT_EQ(link.saved_errno, link_answer);
  EXPECT_EQ(identify_list_name(path("st/link")).saved_errno, link_answer);
  EXPECT_EQ(test_support::read_bytes(path("st/planted")), "planted");
  EXPECT_FALSE(fs::exists(path("target")));
#endif
}

TEST_F(FileIoTest, TimesThatChangeDoNotMakeAnotherFile) {
#ifndef _WIN32
  GTEST_SKIP() << "file ids and creation times are a Windows matter";
#else
  // The listing's times change between its look and the list's (under
  // wine any write moves its creation time): a hard link to it is still
  // the listing.
  test_support::write_bytes(path("a"), "a");
  // The new name comes first and the existing file second. Both then lead to one file with one
  // file id.
  ASSERT_TRUE(CreateHardLinkW(fs::path(path("hard")).c_str(),
                              fs::path(path("a")).c_str(), nullptr));
  const listing_opening input = open_listing(path("a"));
  ASSERT_EQ(input.outcome, listing_outcome::opened);
  // Access is asked for the attributes alone and all sharing is allowed, so this handle can be
  // opened beside the listing, which is still open.
  const HANDLE writer = CreateFileW(fs::path(path("a")).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  FILETIME moved{};
  moved.dwHighDateTime = 0x01000000;
  // Moves the creation, access and write times together, after the listing was looked at and
  // before the list is, so an identity that relied on one of them would no longer match.
  ASSERT_TRUE(SetFileTime(writer, &moved, &moved, &moved));
  CloseHandle(writer);
  const list_opening output = open_list(path("hard"));
  ASSERT_EQ(output.outcome, list_outcome::opened);
  EXPECT_TRUE(same_file(input.listing.identity, output.list.identity,
                        compared_files::input_and_output));
#endif
}

TEST_F(FileIoTest, NamesThatAreNoValidPathNameNoFile) {
#ifndef _WIN32
  // The skip returns from the test, so on POSIX the loop below is compiled but not run.
  GTEST_SKIP() << "every such name is a valid path on POSIX systems";
#endif
  // The first five hold a character that Windows allows in no file name; the last ends in a
  // separator, so it names no file. Both openings must answer as for an absent file.
  for (const char* name : {"a<b", "a|b", "a?b", "a*b", "a\"b", "o1/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_listing(path(name)).saved_errno, ENOENT);
    EXPECT_EQ(open_list(path(name)).saved_errno, ENOENT);
  }
}

}  // namespace
