// The driver run in this process over a file system held in memory: for
// every situation of the messages table, the exact bytes of standard error,
// the exit status and what is left behind (every name, with its bytes),
// in both ways a system makes lists.
#include "driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_file_system.h"
#include "test_support.h"

namespace {

using contents = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// The listing and its lines.

// Each row of the table at a position of its own, with its lines worked out
// by hand: carries into the next group, and a group past 255.
struct row_fixture {
  std::string_view name;
  unsigned char group;
  unsigned char slot;
  std::string_view line1;
  std::string_view line2;
};
constexpr row_fixture kRows[] = {
    {"PLAYER", 5, 14, "PLAYER 5 14 6 1", "PLAYER 0 5 14"},
    {"d.0000", 2, 1, "d.0000 2 1 3 12", "d.0000 0 2 1"},
    {"d.0001", 3, 2, "d.0001 3 2 4 13", "d.0001 0 3 2"},
    {"d.0002", 4, 3, "d.0002 4 3 5 14", "d.0002 0 4 3"},
    {"d.0003", 5, 4, "d.0003 5 4 6 15", "d.0003 0 5 4"},
    {"d.0004", 6, 5, "d.0004 6 5 7 16", "d.0004 0 6 5"},
    {"d.0005", 7, 6, "d.0005 7 6 9 1", "d.0005 0 7 6"},
    {"d.0006", 8, 7, "d.0006 8 7 10 2", "d.0006 0 8 7"},
    {"d.0007", 9, 8, "d.0007 9 8 11 3", "d.0007 0 9 8"},
    {"d.0008", 10, 9, "d.0008 10 9 12 4", "d.0008 0 10 9"},
    {"d.0009", 255, 32, "d.0009 255 32 257 27", "d.0009 0 255 32"},
};
constexpr std::size_t kRowCount = std::size(kRows);
constexpr std::size_t kRecordSize = 16;

std::string row_record(std::size_t row) {
  return test_support::record(kRows[row].name, kRows[row].group, kRows[row].slot);
}

// The records of the first `rows` rows, in table order.
std::string rows_in_order(std::size_t rows) {
  std::string bytes;
  for (std::size_t row = 0; row < rows; ++row) bytes += row_record(row);
  return bytes;
}

// Every row but `missing`, in table order.
std::string listing_without(std::size_t missing) {
  std::string bytes;
  for (std::size_t row = 0; row < kRowCount; ++row) {
    if (row != missing) bytes += row_record(row);
  }
  return bytes;
}

// Every row, in the reverse of table order, between fillers, with a later
// record of PLAYER that does not count.
const std::string kListing = [] {
  std::string bytes = test_support::fillers(2);
  for (std::size_t row = kRowCount; row-- > 0;) {
    bytes += row_record(row) + test_support::filler_record();
  }
  return bytes + test_support::record("PLAYER", 1, 1);
}();

// The first `rows` lines of a list.
std::string lines1(std::size_t rows) {
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) text.append(kRows[row].line1).append("\r\n");
  return text;
}
std::string lines2(std::size_t rows) {
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) text.append(kRows[row].line2).append("\r\n");
  return text;
}
const std::string kList1 = lines1(kRowCount);
const std::string kList2 = lines2(kRowCount);

// ---------------------------------------------------------------------------
// Messages.

std::string line(std::string_view text) { return std::string(text) + "\r\n"; }

// The system's own text for `error`.
std::string text_of(int error) { return std::strerror(error); }

std::string file_line(std::string_view path, std::string_view reason) {
  return line(std::string(path) + ": " + std::string(reason));
}

// The errnos of a failed open, and the text each is reported with.
struct open_reason {
  int error;
  std::string text;
};
const std::vector<open_reason> kOpenReasons = {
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
    {ENOSPC, text_of(ENOSPC)},
    {EIO, text_of(EIO)},
    {EISDIR, text_of(EISDIR)},
};

// ---------------------------------------------------------------------------
// Running the driver.

constexpr list_making kBothMakings[] = {list_making::unnamed, list_making::under_name};
// Only a list made without a name is named when it is kept.
constexpr list_making kUnnamedOnly[] = {list_making::unnamed};

const char* making_name(list_making making) {
  return making == list_making::unnamed ? "lists made unnamed" : "lists made under their names";
}

// A file system that holds the listing at "listdata".
struct fake_disk {
  explicit fake_disk(list_making making) : files(making) {
    files.add_file("listdata", kListing);
  }
  fake_file_system files;
};

// What every run keeps to, whatever happened: nothing left open, every
// fault came to pass, the interface used as it must be, and each message
// written as one line in one call.
void expect_clean_end(const fake_file_system& files) {
  EXPECT_EQ(files.open_files(), 0) << "files left open";
  for (const std::string& problem : files.problems()) ADD_FAILURE() << problem;
  for (const std::string& written : files.standard_error_writes()) {
    EXPECT_TRUE(written.ends_with("\r\n") && written.find('\n') == written.size() - 1)
        << "not one line in one call: " << written;
  }
}

// Runs the driver as `dirsplit arguments...`.
int run(fake_file_system& files, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "dirsplit");
  const int status = run_converter(arguments, files);
  expect_clean_end(files);
  return status;
}

const std::vector<std::string> kArguments = {"listdata", "o1", "o2"};

// One run: the files and faults it meets, what it must say, the names it
// must leave with other bytes than before (a name not there before is one
// that is new), and its status.
struct run_case {
  const char* why;
  std::function<void(fake_file_system&)> set_up;
  std::string errors;
  contents changes;
  int status = kExitFailure;
  std::vector<std::string> arguments = kArguments;
};

// A case for each errno of a failed open of `path` at `step`, with
// `set_up` before it, and the other names that change.
std::vector<run_case> failed_opens(fake_step step, const std::string& path,
                                   const std::function<void(fake_file_system&)>& set_up,
                                   const contents& changes) {
  std::vector<run_case> cases;
  cases.reserve(kOpenReasons.size());
  for (const open_reason& reason : kOpenReasons) {
    cases.push_back({"a failed open",
                     [=, error = reason.error](fake_file_system& files) {
                       if (set_up) set_up(files);
                       files.when(step, path).fails(error);
                     },
                     file_line(path, reason.text), changes});
  }
  return cases;
}

// Runs each case once for each way of making lists in `makings`, and
// `also` after each.
void check(std::span<const run_case> cases,
           std::span<const list_making> makings = kBothMakings,
           const std::function<void(const fake_file_system&)>& also = nullptr) {
  for (const list_making making : makings) {
    SCOPED_TRACE(making_name(making));
    for (const run_case& c : cases) {
      SCOPED_TRACE(c.why);
      fake_disk disk(making);
      if (c.set_up) c.set_up(disk.files);
      contents expected = disk.files.contents();
      for (const auto& [name, bytes] : c.changes) expected[name] = bytes;
      EXPECT_EQ(run(disk.files, c.arguments), c.status);
      EXPECT_EQ(disk.files.standard_error(), c.errors);
      EXPECT_EQ(disk.files.contents(), expected);
      if (also) also(disk.files);
    }
  }
}

// Whether the driver opened or made any list.
bool opened_a_list(const fake_file_system& files) {
  return std::ranges::any_of(files.steps(), [](const fake_step_taken& taken) {
    return taken.step == fake_step::open_outlist;
  });
}

file_identity known_when_opened() {
  file_identity identity;
  identity.kind = file_kind::known_when_opened;
  return identity;
}

// Old bytes of lists that were there before, longer than the new lines.
const std::string kOld1(1000, 'x');
const std::string kOld2(1000, 'y');

void old_lists(fake_file_system& files) {
  files.add_file("o1", kOld1);
  files.add_file("o2", kOld2);
}

// ---------------------------------------------------------------------------
// The command line.

TEST(Driver, UsageUnlessThreePathsTouchesNothing) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"listdata", "o1"}, {"listdata", "o1", "o2", "o3"}, {"-h"}};
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE(arguments.size());
    fake_disk disk(list_making::unnamed);
    old_lists(disk.files);
    const contents before = disk.files.contents();
    EXPECT_EQ(run(disk.files, arguments), kExitFailure);
    EXPECT_EQ(disk.files.standard_error(),
              "Usage: dirsplit listdata outlist1 outlist2\r\n");
    EXPECT_TRUE(disk.files.steps().empty());
    EXPECT_EQ(disk.files.contents(), before);
  }
  // Not even a program name.
  fake_file_system files;
  EXPECT_EQ(run_converter({}, files), kExitFailure);
  EXPECT_EQ(files.standard_error(), "Usage: dirsplit listdata outlist1 outlist2\r\n");
}

// ---------------------------------------------------------------------------
// The listing.

TEST(Driver, ListingThatCannotBeOpenedMakesNothing) {
  std::vector<run_case> cases =
      failed_opens(fake_step::open_listdata, "listdata", old_lists, {});
  const run_case found_so[] = {
      {"no such file", [](fake_file_system& files) { files.remove("listdata"); },
       file_line("listdata", "No such file or directory"), {}},
      {"a folder", [](fake_file_system& files) { files.add_folder("listdata"); },
       file_line("listdata", text_of(EISDIR)), {}},
      {"under a file, as if a folder", nullptr,
       file_line("listdata/x", "No such file or directory"), {}, kExitFailure,
       {"listdata/x", "o1", "o2"}},
      {"an empty path: the reason alone", nullptr, line("No such file or directory"), {},
       kExitFailure, {"", "o1", "o2"}},
      {"old lists stay as they are", old_lists,
       file_line("absent", "No such file or directory"),
       {}, kExitFailure, {"absent", "o1", "o2"}},
  };
  cases.insert(cases.end(), std::begin(found_so), std::end(found_so));
  check(cases);
}

TEST(Driver, StandardDescriptorThatCannotBeFilledMakesNothing) {
  const struct {
    int error;
    std::string text;
  } reasons[] = {
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {ENOENT, "No such file or directory"},
      {EPERM, "Permission denied"},
      {EIO, text_of(EIO)},
  };
  std::vector<run_case> cases;
  for (const auto& reason : reasons) {
    cases.push_back({"the null device cannot be opened",
                     [error = reason.error](fake_file_system& files) {
                       old_lists(files);
                       files.close_a_standard_descriptor();
                       files.when(fake_step::fill_standard, "listdata").fails(error);
                     },
                     file_line("/dev/null", reason.text),
                     {}});
  }
  cases.push_back({"the system's own null device",
                   [](fake_file_system& files) {
                     files.set_null_device("NUL");
                     files.close_a_standard_descriptor();
                     files.when(fake_step::fill_standard, "listdata").fails(EMFILE);
                   },
                   file_line("NUL", "Too many open files"),
                   {}});
  cases.push_back({"filled, the run goes on",
                   [](fake_file_system& files) { files.close_a_standard_descriptor(); },
                   "",
                   {{"o1", kList1}, {"o2", kList2}},
                   kExitSuccess});
  check(cases);
}

// ---------------------------------------------------------------------------
// What the files are.

TEST(Driver, WhatAFileIsThatCannotBeReadRefusesTheRun) {
  const auto fail = [](fake_step step, const std::string& path, int error, int at = 1) {
    return [=](fake_file_system& files) { files.when(step, path, at).fails(error); };
  };
  const auto with_old_lists = [](const std::function<void(fake_file_system&)>& set_up) {
    return [set_up](fake_file_system& files) {
      old_lists(files);
      set_up(files);
    };
  };
  // The system's text, not the texts of a failed open.
  const run_case cases[] = {
      {"the listing", fail(fake_step::identify_listdata, "listdata", EPERM),
       file_line("listdata", text_of(EPERM)), {}},
      {"the listing, with old lists",
       with_old_lists(fail(fake_step::identify_listdata, "listdata", EIO)),
       file_line("listdata", text_of(EIO)), {}},
      {"outlist1's name", fail(fake_step::identify_outlist_name, "o1", EPERM),
       file_line("o1", text_of(EPERM)), {}},
      {"outlist2's name", with_old_lists(fail(fake_step::identify_outlist_name, "o2",
                                              ENAMETOOLONG)),
       file_line("o2", text_of(ENAMETOOLONG)), {}},
      {"outlist1 opened", fail(fake_step::identify_outlist, "o1", EIO),
       file_line("o1", text_of(EIO)), {}},
      {"outlist2 opened: outlist1 is not left behind",
       fail(fake_step::identify_outlist, "o2", EPERM), file_line("o2", text_of(EPERM)), {}},
      {"outlist2 opened, with old lists",
       with_old_lists(fail(fake_step::identify_outlist, "o2", EPERM)),
       file_line("o2", text_of(EPERM)), {}},
  };
  check(cases);
}

// The file at `name` on a device of its own, whose storage is left for the
// check to read.
void on_another_device(fake_file_system& files, const std::string& name) {
  file_identity& identity = files.file_at(name)->identity;
  identity.key.device = 2;
  identity.storage.read = false;
}

TEST(Driver, StorageIsReadOnlyWhereItCanTellAndRefusesWhereItCannotBeRead) {
  const auto read_fails = [](const std::string& path, int error) {
    return [=](fake_file_system& files) {
      old_lists(files);
      on_another_device(files, path);
      files.when(fake_step::read_storage, path).fails(error);
    };
  };
  const run_case cases[] = {
      // On one device the keys tell files apart: nothing below is read
      // (without /sys, say), and the run goes on.
      {"lists beside the listing", [](fake_file_system& files) {
         files.file_at("listdata")->identity.storage.read = false;
       }, "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      // On two devices, what one stands on could hold the other.
      {"what the listing stands on cannot be read", read_fails("listdata", ENXIO),
       file_line("o1", "cannot be told apart from listdata: storage of listdata: " +
                           text_of(ENXIO)),
       {}},
      {"what an old outlist1 stands on cannot be read", read_fails("o1", EACCES),
       file_line("o1", "cannot be told apart from listdata: storage of o1: " + text_of(EACCES)),
       {}},
      {"what an old outlist2 stands on cannot be read", read_fails("o2", EIO),
       file_line("o2", "cannot be told apart from listdata: storage of o2: " + text_of(EIO)),
       {}},
      // Storage read whole, with a part the system would not say.
      {"a gap below the listing",
       [](fake_file_system& files) {
         file_identity& listing = files.file_at("listdata")->identity;
         listing.key.device = 2;
         listing.storage.gaps.push_back({"/sys/block/loop0/loop/backing_file", ENOENT, false});
       },
       file_line("o1", "cannot be told apart from listdata: "
                       "/sys/block/loop0/loop/backing_file: No such file or directory"),
       {}},
      {"a gap that hides only a disk, against files",
       [](fake_file_system& files) {
         file_identity& listing = files.file_at("listdata")->identity;
         listing.key.device = 2;
         listing.storage.gaps.push_back({"/sys/dev/block/254:0", ENOENT, true});
       },
       "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
  };
  check(cases);
}

TEST(Driver, ADiskIsNeverAList) {
  const auto a_disk = [](const std::string& name, bool old) {
    return [=](fake_file_system& files) {
      if (old) old_lists(files);
      files.add_file(name, "disk bytes", file_kind::disk);
    };
  };
  const std::string refused = ": is a disk: writing a list there would destroy what it holds";
  const run_case cases[] = {
      {"outlist1", a_disk("disk", false), line("disk" + refused), {}, kExitFailure,
       {"listdata", "disk", "o2"}},
      {"outlist2, with an old outlist1", a_disk("disk", true), line("disk" + refused), {},
       kExitFailure, {"listdata", "o1", "disk"}},
      {"the listing as well", a_disk("disk", false), line("disk" + refused), {}, kExitFailure,
       {"disk", "disk", "o2"}},
      // Known only once opened: refused before anything is emptied.
      {"outlist2 that is a disk only once opened",
       [a_disk](fake_file_system& files) {
         a_disk("disk", true)(files);
         files.look_as("disk", known_when_opened());
       },
       line("disk" + refused), {}, kExitFailure, {"listdata", "o1", "disk"}},
  };
  check(cases);
}

// ---------------------------------------------------------------------------
// The same file.

TEST(Driver, SameFileByNameIsRefusedBeforeAnyListIsOpened) {
  const auto link_listing = [](const std::string& name) {
    return [name](fake_file_system& files) { files.link(name, files.file_at("listdata")); };
  };
  const run_case cases[] = {
      {"outlist1 is the listing's name", nullptr,
       file_line("listdata", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "listdata", "o2"}},
      {"outlist1 is another name of the listing", link_listing("hard"),
       file_line("hard", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "hard", "o2"}},
      {"outlist2 is another name of the listing", link_listing("hard"),
       file_line("hard", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "o1", "hard"}},
      {"outlist2 names the run's own listing",
       [](fake_file_system& files) { files.name_the_held("/proc/self/fd/3", "listdata"); },
       file_line("/proc/self/fd/3", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "o1", "/proc/self/fd/3"}},
      {"one name not made yet, twice", nullptr, file_line("o", "is the same file as o"), {},
       kExitFailure, {"listdata", "o", "o"}},
      {"two names of an old list",
       [](fake_file_system& files) { files.link("again", files.add_file("old", kOld1)); },
       file_line("again", "is the same file as old"), {}, kExitFailure,
       {"listdata", "old", "again"}},
      {"a FIFO as listing and list",
       [](fake_file_system& files) {
         files.link("fifo2", files.add_file("fifo", kListing, file_kind::pipe));
       },
       file_line("fifo2", "is the same file as fifo"), {}, kExitFailure,
       {"fifo", "o1", "fifo2"}},
  };
  check(cases, kBothMakings, [](const fake_file_system& files) {
    // Nothing made, no pipe waited on.
    EXPECT_FALSE(opened_a_list(files));
  });
}

TEST(Driver, SameFileOnlyOnceOpenedIsRefusedBeforeAnyListIsEmptied) {
  // A name that, looked at, leads nowhere, and opened is the listing.
  const auto opens_the_listing = [](fake_file_system& files) {
    files.name_the_held("/proc/self/fd/3", "listdata");
    files.look_as("/proc/self/fd/3", known_when_opened());
  };
  // A name of the run's own outlist1, which is nothing until it is open.
  const auto names_outlist1 = [](fake_file_system& files) {
    files.name_the_held("/proc/self/fd/4", "o1");
  };
  const run_case cases[] = {
      {"outlist1 opened is the listing", opens_the_listing,
       file_line("/proc/self/fd/3", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "/proc/self/fd/3", "o2"}},
      {"outlist2 opened is the listing", opens_the_listing,
       file_line("/proc/self/fd/3", "is the same file as listdata"), {}, kExitFailure,
       {"listdata", "o1", "/proc/self/fd/3"}},
      {"outlist2 opened is the outlist1 the run made", names_outlist1,
       file_line("/proc/self/fd/4", "is the same file as o1"), {}, kExitFailure,
       {"listdata", "o1", "/proc/self/fd/4"}},
      {"outlist2 opened is an old outlist1",
       [names_outlist1](fake_file_system& files) {
         old_lists(files);
         names_outlist1(files);
       },
       file_line("/proc/self/fd/4", "is the same file as o1"), {}, kExitFailure,
       {"listdata", "o1", "/proc/self/fd/4"}},
  };
  check(cases);
}

TEST(Driver, OutputsThatHoldNoDataMayBeOneFile) {
  const run_case cases[] = {
      {"one FIFO under two names as both lists",
       [](fake_file_system& files) {
         files.link("p2", files.add_file("p", "", file_kind::pipe));
       },
       "", {{"p", kList1 + kList2}, {"p2", kList1 + kList2}}, kExitSuccess,
       {"listdata", "p", "p2"}},
      {"the null device as both lists",
       [](fake_file_system& files) { files.add_file("/dev/null", "", file_kind::no_data); },
       "", {}, kExitSuccess, {"listdata", "/dev/null", "/dev/null"}},
      {"the null device as the listing and both lists",
       [](fake_file_system& files) { files.add_file("/dev/null", "", file_kind::no_data); },
       line("File not found! PLAYER"), {}, kExitFailure,
       {"/dev/null", "/dev/null", "/dev/null"}},
  };
  check(cases);
}

TEST(Driver, ListsTheRunMadeAreNewFilesWhateverAMirrorShows) {
  // Every list the run makes shows one inode number, size and change time,
  // as files made empty in one tick of the clock can; the first lies on a
  // file system that can show another's files, on a device of its own, as
  // a mirror's files do.
  const mirror_evidence tick{true, 7, 0, 1700000000, 0};
  const auto made_alike = [tick](fake_file_system& files) {
    files.shape_made_files([tick, made = 0](file_identity& identity) mutable {
      identity.mirror = tick;
      if (made++ == 0) {
        identity.key.device = 2;
        identity.file_system = file_system_class::mirror;
      }
    });
  };
  const run_case cases[] = {
      {"two new lists", made_alike, "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"an old file opened after the new list, as a mirror shows it",
       [made_alike, tick](fake_file_system& files) {
         made_alike(files);
         files.add_file("o2", kOld2)->identity.mirror = tick;
       },
       file_line("o2", "is the same file as o1"), {}},
  };
  check(cases);
}

// ---------------------------------------------------------------------------
// The lists that cannot be had.

TEST(Driver, Outlist1ThatCannotBeOpenedMakesNothing) {
  std::vector<run_case> cases = failed_opens(
      fake_step::open_outlist, "o1",
      [](fake_file_system& files) { files.add_file("o2", kOld2); }, {});
  const run_case found_so[] = {
      {"a folder", [](fake_file_system& files) { files.add_folder("o1"); },
       file_line("o1", text_of(EISDIR)), {}},
      {"a missing folder", nullptr, file_line("nodir/o1", "No such file or directory"), {},
       kExitFailure, {"listdata", "nodir/o1", "o2"}},
      {"under a file, as if a folder", nullptr,
       file_line("listdata/o1", "No such file or directory"), {}, kExitFailure,
       {"listdata", "listdata/o1", "o2"}},
      {"an empty path: the reason alone", nullptr, line("No such file or directory"), {},
       kExitFailure, {"listdata", "", "o2"}},
  };
  cases.insert(cases.end(), std::begin(found_so), std::end(found_so));
  check(cases);
}

TEST(Driver, Outlist2ThatCannotBeOpenedLeavesOutlist1Empty) {
  std::vector<run_case> cases =
      failed_opens(fake_step::open_outlist, "o2", nullptr, {{"o1", ""}});
  const run_case found_so[] = {
      {"a folder", [](fake_file_system& files) { files.add_folder("o2"); },
       file_line("o2", text_of(EISDIR)), {{"o1", ""}}},
      {"a name that leads nowhere", nullptr,
       file_line("nodir/o2", "No such file or directory"), {{"o1", ""}}, kExitFailure,
       {"listdata", "o1", "nodir/o2"}},
      {"an empty path: the reason alone", nullptr, line("No such file or directory"),
       {{"o1", ""}}, kExitFailure, {"listdata", "o1", ""}},
      {"an old outlist1 is emptied",
       [](fake_file_system& files) { files.add_file("o1", kOld1); },
       file_line("nodir/o2", "No such file or directory"), {{"o1", ""}}, kExitFailure,
       {"listdata", "o1", "nodir/o2"}},
      {"an old outlist1 that cannot be emptied keeps its bytes",
       [](fake_file_system& files) {
         files.add_file("o1", kOld1);
         files.when(fake_step::empty_outlist, "o1").fails(EIO);
       },
       file_line("nodir/o2", "No such file or directory") + file_line("o1", text_of(EIO)), {},
       kExitFailure, {"listdata", "o1", "nodir/o2"}},
      {"outlist1 that cannot be closed",
       [](fake_file_system& files) { files.when(fake_step::close_outlist, "o1").fails(EIO); },
       file_line("nodir/o2", "No such file or directory") + file_line("o1", text_of(EIO)),
       {{"o1", ""}}, kExitFailure, {"listdata", "o1", "nodir/o2"}},
  };
  cases.insert(cases.end(), std::begin(found_so), std::end(found_so));
  check(cases);

  // Only a list made without a name is named when kept.
  const run_case unkept[] = {
      {"outlist1 that cannot be kept is not left behind",
       [](fake_file_system& files) { files.when(fake_step::keep_outlist, "o1").fails(EPERM); },
       file_line("nodir/o2", "No such file or directory") +
           file_line("o1", "Permission denied"),
       {}, kExitFailure, {"listdata", "o1", "nodir/o2"}},
  };
  check(unkept, kUnnamedOnly);
}

// Another process puts `file` under `name` just before the run names the
// list it made there.
void take_name_at_keep(fake_file_system& files, const std::string& name,
                       const std::function<fake_file_ref(fake_file_system&)>& file) {
  files.when(fake_step::keep_outlist, name).meanwhile([&files, name, file] {
    files.link(name, file(files));
  });
}

// Another process's file, with bytes of its own.
fake_file_ref theirs(fake_file_system& files) { return files.new_file("theirs"); }

TEST(Driver, NameTakenWhenAListIsKept) {
  const auto the_listing = [](fake_file_system& files) { return files.file_at("listdata"); };
  const auto outlist1 = [](fake_file_system& files) { return files.file_at("o1"); };
  const run_case cases[] = {
      // Another list like any that was there: emptied and written.
      {"outlist1's: theirs is accepted",
       [](fake_file_system& files) { take_name_at_keep(files, "o1", theirs); }, "",
       {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"outlist1's: theirs is the listing",
       [the_listing](fake_file_system& files) { take_name_at_keep(files, "o1", the_listing); },
       file_line("o1", "is the same file as listdata"), {{"o1", kListing}}},
      {"outlist1's: theirs is the old outlist2",
       [](fake_file_system& files) {
         files.add_file("o2", kOld2);
         take_name_at_keep(files, "o1", [](fake_file_system& f) { return f.file_at("o2"); });
       },
       file_line("o1", "is the same file as o2"), {{"o1", kOld2}}},
      {"outlist1's: theirs cannot be identified",
       [](fake_file_system& files) {
         take_name_at_keep(files, "o1", theirs);
         files.when(fake_step::identify_outlist, "o1", 2).fails(EIO);
       },
       file_line("o1", "File exists"), {{"o1", "theirs"}}},
      {"outlist2's: theirs is accepted",
       [](fake_file_system& files) { take_name_at_keep(files, "o2", theirs); }, "",
       {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"outlist2's: theirs is the listing",
       [the_listing](fake_file_system& files) { take_name_at_keep(files, "o2", the_listing); },
       file_line("o2", "is the same file as listdata"), {{"o1", ""}, {"o2", kListing}}},
      {"outlist2's: theirs is outlist1",
       [outlist1](fake_file_system& files) { take_name_at_keep(files, "o2", outlist1); },
       file_line("o2", "is the same file as o1"), {{"o1", ""}, {"o2", ""}}},
      {"outlist2's: theirs cannot be identified",
       [](fake_file_system& files) {
         take_name_at_keep(files, "o2", theirs);
         files.when(fake_step::identify_outlist, "o2", 2).fails(EIO);
       },
       file_line("o2", "File exists"), {{"o1", ""}, {"o2", "theirs"}}},
      {"outlist2's: an old outlist1 is emptied",
       [](fake_file_system& files) {
         files.add_file("o1", kOld1);
         take_name_at_keep(files, "o2", theirs);
         files.when(fake_step::identify_outlist, "o2", 2).fails(EIO);
       },
       file_line("o2", "File exists"), {{"o1", ""}, {"o2", "theirs"}}},
      // The name is looked at again, and is free again.
      {"a name taken that is free again",
       [](fake_file_system& files) { files.when(fake_step::keep_outlist, "o1").fails(EEXIST); },
       "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      // Any other failure to keep: the reason of a failed open.
      {"outlist1 cannot be kept",
       [](fake_file_system& files) { files.when(fake_step::keep_outlist, "o1").fails(EPERM); },
       file_line("o1", "Permission denied"), {}},
      {"outlist2 cannot be kept",
       [](fake_file_system& files) { files.when(fake_step::keep_outlist, "o2").fails(ENOSPC); },
       file_line("o2", text_of(ENOSPC)), {{"o1", ""}}},
  };
  // Only a list made without a name gets one when kept.
  check(cases, kUnnamedOnly);
}

TEST(Driver, NameTakenOverAndOverGivesUp) {
  // Each time the run would name its outlist1, another file has the name;
  // each time it looks again, the name is free. The name has its looks in
  // all: one for its check, one for its opening, one for each new look.
  const auto taken = [](int times) {
    return [times](fake_file_system& files) {
      for (int time = 1; time <= times; ++time) {
        files.when(fake_step::keep_outlist, "o1", time).meanwhile([&files] {
          files.link("o1", theirs(files));
        });
        if (time < kMaxNameLooks - 1) {
          files.when(fake_step::open_outlist, "o1", time + 1).meanwhile([&files] {
            files.remove("o1");
          });
        }
      }
    };
  };
  const run_case cases[] = {
      {"one look short of giving up", taken(kMaxNameLooks - 2), "",
       {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"every look", taken(kMaxNameLooks - 1), file_line("o1", "File exists"),
       {{"o1", "theirs"}}},
  };
  check(cases, kUnnamedOnly);
}

// ---------------------------------------------------------------------------
// Rows without a usable record, and the listing's reads.

TEST(Driver, RowsWithoutAUsableRecordLeaveTheLinesBefore) {
  const auto listing = [](const std::string& bytes) {
    return [bytes](fake_file_system& files) {
      old_lists(files);
      files.add_file("listdata", bytes);
    };
  };
  const auto partial = [](std::size_t rows) {
    return contents{{"o1", lines1(rows)}, {"o2", lines2(rows)}};
  };
  const run_case cases[] = {
      {"the first row not found", listing(listing_without(0)), line("File not found! PLAYER"),
       partial(0)},
      {"a later row not found", listing(listing_without(4)), line("File not found! d.0003"),
       partial(4)},
      {"the last row not found", listing(listing_without(10)), line("File not found! d.0009"),
       partial(10)},
      {"an empty listing", listing(""), line("File not found! PLAYER"), partial(0)},
      {"the first row cut short before its first group",
       listing(row_record(0).substr(0, 12)),
       file_line("listdata", "record for PLAYER is cut short"), partial(0)},
      {"a later row cut short after its name",
       listing(rows_in_order(2) + row_record(2).substr(0, 6)),
       file_line("listdata", "record for d.0001 is cut short"), partial(2)},
      {"a later row cut short before its first slot",
       listing(rows_in_order(2) + row_record(2).substr(0, 13)),
       file_line("listdata", "record for d.0001 is cut short"), partial(2)},
      {"a record with its first slot is whole enough",
       listing(rows_in_order(2) + row_record(2).substr(0, 14)),
       line("File not found! d.0002"), partial(3)},
  };
  check(cases);
}

TEST(Driver, ListingReadFailures) {
  const auto reads = [](const std::function<void(fake_file_system&)>& faults) {
    return [faults](fake_file_system& files) {
      old_lists(files);
      files.add_file("listdata", rows_in_order(kRowCount));
      faults(files);
    };
  };
  const auto partial = [](std::size_t rows) {
    return contents{{"o1", lines1(rows)}, {"o2", lines2(rows)}};
  };
  const run_case cases[] = {
      {"the first read fails",
       reads([](fake_file_system& files) {
         files.when(fake_step::read_listdata, "listdata").fails(EIO);
       }),
       file_line("listdata", text_of(EIO)), partial(0)},
      {"the first read of a folder that opens fails",
       reads([](fake_file_system& files) {
         files.when(fake_step::read_listdata, "listdata").fails(EISDIR);
       }),
       file_line("listdata", text_of(EISDIR)), partial(0)},
      {"a later read fails",
       reads([](fake_file_system& files) {
         files.when(fake_step::read_listdata, "listdata", 1).moves(3 * kRecordSize);
         files.when(fake_step::read_listdata, "listdata", 2).fails(EIO);
       }),
       file_line("listdata", text_of(EIO)), partial(3)},
      {"a read fails after some bytes, within a record",
       reads([](fake_file_system& files) {
         files.when(fake_step::read_listdata, "listdata").moves((2 * kRecordSize) + 13).fails(EIO);
       }),
       file_line("listdata", text_of(EIO)), partial(2)},
      {"reads of a few bytes each",
       reads([](fake_file_system& files) {
          // Every row's record, and no read after.
         constexpr std::size_t kReads = ((kRowCount * kRecordSize) + 6) / 7;
         for (int read = 1; read <= static_cast<int>(kReads); ++read) {
           files.when(fake_step::read_listdata, "listdata", read).moves(7);
         }
       }),
       "", partial(kRowCount), kExitSuccess},
  };
  check(cases);
}

// ---------------------------------------------------------------------------
// Writing the lists.

TEST(Driver, ListsThatCannotBeWrittenCompletely) {
  const auto fails = [](const std::string& path, fake_step step, int error) {
    return [=](fake_file_system& files) { files.when(step, path).fails(error); };
  };
  std::vector<run_case> cases;
  for (const int error : {ENOSPC, EFBIG, EPIPE, EIO}) {
    cases.push_back({"outlist1's write", fails("o1", fake_step::write_outlist, error),
                     file_line("o1", text_of(error)), {{"o1", ""}, {"o2", kList2}}});
    cases.push_back({"outlist2's write", fails("o2", fake_step::write_outlist, error),
                     file_line("o2", text_of(error)), {{"o1", kList1}, {"o2", ""}}});
  }
  const run_case more[] = {
      {"a short write, then a failure",
       [](fake_file_system& files) {
         files.when(fake_step::write_outlist, "o1", 1).moves(10);
         files.when(fake_step::write_outlist, "o1", 2).fails(ENOSPC);
       },
       file_line("o1", text_of(ENOSPC)), {{"o1", kList1.substr(0, 10)}, {"o2", kList2}}},
      {"a write the system takes nothing of",
       [](fake_file_system& files) { files.when(fake_step::write_outlist, "o2").moves(0); },
       file_line("o2", text_of(EIO)), {{"o1", kList1}, {"o2", ""}}},
      {"outlist1's close", fails("o1", fake_step::close_outlist, EIO),
       file_line("o1", text_of(EIO)), {{"o1", kList1}, {"o2", kList2}}},
      {"outlist2's close", fails("o2", fake_step::close_outlist, ENOSPC),
       file_line("o2", text_of(ENOSPC)), {{"o1", kList1}, {"o2", kList2}}},
      {"a write's failure, not the later close's",
       [](fake_file_system& files) {
         files.when(fake_step::write_outlist, "o1").fails(ENOSPC);
         files.when(fake_step::close_outlist, "o1").fails(EIO);
       },
       file_line("o1", text_of(ENOSPC)), {{"o1", ""}, {"o2", kList2}}},
      {"both lists: outlist1's failure only",
       [](fake_file_system& files) {
         files.when(fake_step::write_outlist, "o1").fails(EFBIG);
         files.when(fake_step::write_outlist, "o2").fails(EPIPE);
       },
       file_line("o1", text_of(EFBIG)), {{"o1", ""}, {"o2", ""}}},
      {"an item missing, then a list",
       [](fake_file_system& files) {
         files.add_file("listdata", listing_without(4));
         files.when(fake_step::write_outlist, "o2").fails(EPIPE);
       },
       line("File not found! d.0003") + file_line("o2", text_of(EPIPE)),
       {{"o1", lines1(4)}, {"o2", ""}}},
      {"an item missing, then both lists",
       [](fake_file_system& files) {
         files.add_file("listdata", listing_without(0));
         files.add_file("o1", kOld1);
         files.when(fake_step::close_outlist, "o1").fails(EIO);
         files.when(fake_step::close_outlist, "o2").fails(EIO);
       },
       line("File not found! PLAYER") + file_line("o1", text_of(EIO)),
       {{"o1", ""}, {"o2", ""}}},
      {"outlist1 cannot be emptied: it takes no lines",
       [](fake_file_system& files) {
         old_lists(files);
         files.when(fake_step::empty_outlist, "o1").fails(EIO);
       },
       file_line("o1", text_of(EIO)), {{"o2", kList2}}},
      {"outlist2 cannot be emptied: it takes no lines",
       [](fake_file_system& files) {
         old_lists(files);
         files.when(fake_step::empty_outlist, "o2").fails(EROFS);
       },
       file_line("o2", text_of(EROFS)), {{"o1", kList1}}},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  check(cases);
}

// ---------------------------------------------------------------------------
// Memory.

TEST(Driver, MemoryRunningOutEndsTheRunWithWhatWasWritten) {
  const auto runs_out = [](fake_step step, const std::string& path, bool old = false) {
    return [=](fake_file_system& files) {
      if (old) old_lists(files);
      files.when(step, path).runs_out_of_memory();
    };
  };
  const std::string message = line(text_of(ENOMEM));
  const run_case cases[] = {
      {"opening the listing", runs_out(fake_step::open_listdata, "listdata"), message, {}},
      {"looking at outlist2's name", runs_out(fake_step::identify_outlist_name, "o2"), message,
       {}},
      {"opening outlist2: outlist1 is not left behind",
       runs_out(fake_step::open_outlist, "o2"), message, {}},
      {"opening outlist2: an old outlist1 keeps its bytes",
       runs_out(fake_step::open_outlist, "o2", true), message, {}},
      {"identifying outlist2", runs_out(fake_step::identify_outlist, "o2"), message, {}},
      {"reading the listing: the lists were emptied",
       runs_out(fake_step::read_listdata, "listdata", true), message, {{"o1", ""}, {"o2", ""}}},
      {"writing outlist2", runs_out(fake_step::write_outlist, "o2"), message,
       {{"o1", kList1}, {"o2", ""}}},
      {"closing outlist1", runs_out(fake_step::close_outlist, "o1"), message,
       {{"o1", kList1}, {"o2", ""}}},
  };
  check(cases);
  const run_case unnamed[] = {
      {"keeping outlist2: outlist1 is kept already",
       runs_out(fake_step::keep_outlist, "o2"), message, {{"o1", ""}}},
  };
  check(unnamed, kUnnamedOnly);
}

TEST(Driver, OutOfMemoryBeforeARun) {
  fake_file_system files;
  EXPECT_EQ(report_out_of_memory(files), kExitFailure);
  EXPECT_EQ(files.standard_error(), line(text_of(ENOMEM)));
  EXPECT_TRUE(files.steps().empty());
}

// ---------------------------------------------------------------------------
// Success.

TEST(Driver, BothListsWrittenCompletely) {
  const run_case cases[] = {
      {"new lists", nullptr, "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"old lists are emptied first", old_lists, "", {{"o1", kList1}, {"o2", kList2}},
       kExitSuccess},
      {"writes that take a few bytes each",
       [](fake_file_system& files) {
         files.take_at_most("o1", 3);
         files.take_at_most("o2", 1);
       },
       "", {{"o1", kList1}, {"o2", kList2}}, kExitSuccess},
      {"lists in a folder", [](fake_file_system& files) { files.add_folder("out"); }, "",
       {{"out/1", kList1}, {"out/2", kList2}}, kExitSuccess, {"listdata", "out/1", "out/2"}},
  };
  check(cases);
}

TEST(Driver, StepsOfARun) {
  using step = fake_step;
  const std::vector<fake_step_taken> opening = {
      // Both names are looked at before any list is opened, and each list
      // is identified as soon as it is open.
      {step::open_listdata, "listdata"},      {step::identify_listdata, "listdata"},
      {step::identify_outlist_name, "o1"},    {step::identify_outlist_name, "o2"},
      {step::open_outlist, "o1"},             {step::identify_outlist, "o1"},
      {step::open_outlist, "o2"},             {step::identify_outlist, "o2"},
  };
  // The listing is read once all lists are had, and no further once every
  // row is known; each list is finished, then the next.
  const std::vector<fake_step_taken> finishing = {
      {step::read_listdata, "listdata"},
      {step::write_outlist, "o1"},
      {step::close_outlist, "o1"},
      {step::write_outlist, "o2"},
      {step::close_outlist, "o2"},
  };
  const auto joined = [&](std::vector<fake_step_taken> middle) {
    std::vector<fake_step_taken> steps = opening;
    steps.insert(steps.end(), middle.begin(), middle.end());
    steps.insert(steps.end(), finishing.begin(), finishing.end());
    return steps;
  };
  // Both lists are locked, in the order of their keys, before either is
  // emptied.
  const std::vector<fake_step_taken> locked = {{step::lock_outlist, "o1"},
                                               {step::lock_outlist, "o2"}};
  const auto then = [](std::vector<fake_step_taken> first,
                       const std::vector<fake_step_taken>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  const struct {
    const char* why;
    list_making making;
    bool old;
    std::vector<fake_step_taken> steps;
  } cases[] = {
      // Lists the run made are empty already: never emptied.
      {"made unnamed", list_making::unnamed, false,
       joined(then({{step::keep_outlist, "o1"}, {step::keep_outlist, "o2"}}, locked))},
      {"made under their names", list_making::under_name, false, joined(locked)},
      // Both are kept before either is emptied.
      {"old lists", list_making::unnamed, true,
       joined(then(locked, {{step::empty_outlist, "o1"}, {step::empty_outlist, "o2"}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fake_disk disk(c.making);
    if (c.old) old_lists(disk.files);
    EXPECT_EQ(run(disk.files, kArguments), kExitSuccess);
    EXPECT_EQ(disk.files.steps(), c.steps);
  }
}

// ---------------------------------------------------------------------------
// How messages show paths.

TEST(Driver, MessagesShowPathsAsTheFileSystemDoes) {
  const auto shown = [](const std::function<void(fake_file_system&)>& more) {
    return [more](fake_file_system& files) {
      files.show_paths_as([](const std::string& path) { return "<" + path + ">"; });
      if (more) more(files);
    };
  };
  const run_case cases[] = {
      {"the listing", shown([](fake_file_system& files) { files.remove("listdata"); }),
       file_line("<listdata>", "No such file or directory"), {}},
      {"both paths of the same file", shown(nullptr),
       file_line("<o>", "is the same file as <o>"), {}, kExitFailure, {"listdata", "o", "o"}},
      {"a record cut short",
       shown([](fake_file_system& files) { files.add_file("listdata", "PLAYER"); }),
       file_line("<listdata>", "record for PLAYER is cut short"), {{"o1", ""}, {"o2", ""}}},
      {"a list",
       shown([](fake_file_system& files) {
         files.when(fake_step::write_outlist, "o2").fails(EIO);
       }),
       file_line("<o2>", text_of(EIO)), {{"o1", kList1}, {"o2", ""}}},
  };
  check(cases, kUnnamedOnly);
}

TEST(Driver, LongMessagesAreWholeLines) {
  // Messages of 511, 512 and 513 bytes with their line end, and far more.
  const std::string_view reason = ": No such file or directory\r\n";
  std::vector<run_case> cases;
  for (const std::size_t size : {511, 512, 513, 5000}) {
    const std::string path(size - reason.size(), 'p');
    cases.push_back({"a long path", nullptr, path + std::string(reason), {}, kExitFailure,
                     {path, "o1", "o2"}});
  }
  check(cases, kUnnamedOnly);
}

// ---------------------------------------------------------------------------
// The fake's own checks, which every case above leans on.

TEST(FakeFileSystem, ReportsAFaultThatNeverCameToPassAndAForbiddenUse) {
  fake_file_system files;
  files.add_file("listdata", "");
  files.when(fake_step::write_outlist, "o1").fails(EIO);
  const listdata_opening opening = files.open_listdata("listdata");
  ASSERT_EQ(opening.outcome, listdata_outcome::opened);
  EXPECT_EQ(files.open_files(), 1);
  unsigned char byte = 0;
  EXPECT_EQ(opening.file->read(&byte, 1).status, read_status::end_of_input);
  (void)opening.file->read(&byte, 1);
  EXPECT_EQ(files.problems(),
            (std::vector<std::string>{"a read of listdata after its end or failure",
                                      "write_outlist of o1, time 1, never came to pass"}));
}

}  // namespace
