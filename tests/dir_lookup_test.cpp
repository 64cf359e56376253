#include "dir_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "memory_source.h"
#include "system_files.h"
#include "test_support.h"
#include "wanted_table.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using test_support::filler_record;
using test_support::fillers;
using test_support::record;

constexpr auto& kWanted = wanted_names;

using lookup_array = std::array<dir_record_lookup, kWantedRows>;

struct lookup_run {
  scan_result scan;
  lookup_array lookups;
  std::size_t bytes_read;
};

// Every test below runs once with each scanner this machine has.
class FindDirRecords : public ::testing::TestWithParam<record_scanner> {
 protected:
  void SetUp() override {
    if (!record_scanner_available(GetParam())) {
      GTEST_SKIP() << "this CPU cannot run the scanner";
    }
  }

  // Looks the wanted names up in `listing`, served by a memory source with
  // the read sizes and failure that `state` sets.
  lookup_run run_lookup(const std::string& listing,
                        memory_source_state state = {}) {
    state.bytes = {reinterpret_cast<const unsigned char*>(listing.data()),
                   listing.size()};
    lookup_run run{};
    run.scan = find_dir_records(memory_source(state), *block_, run.lookups,
                                GetParam());
    run.bytes_read = state.position;
    return run;
  }

  std::unique_ptr<read_block> block_ = std::make_unique<read_block>();
};

// The vector scanners exist only in x86-64 builds; there each is skipped on
// a CPU without its instructions.
#ifdef __x86_64__
const auto kScanners = ::testing::ValuesIn(kRecordScanners);
#else
const auto kScanners = ::testing::Values(record_scanner::plain);
#endif
INSTANTIATE_TEST_SUITE_P(
    Scanners, FindDirRecords, kScanners,
    [](const ::testing::TestParamInfo<record_scanner>& info) {
      return std::string(record_scanner_name(info.param));
    });

void expect_found(const dir_record_lookup& lookup, int group, int slot) {
  EXPECT_EQ(lookup.status, record_status::found);
  EXPECT_EQ(lookup.first_pos.group, group);
  EXPECT_EQ(lookup.first_pos.slot, slot);
}

// A listing holding every wanted name; name i sits at record index[i] with
// group i + 1 and slot 16 - i, and fillers everywhere else.
std::string full_listing(const std::vector<std::size_t>& index,
                         std::size_t records) {
  std::string listing = fillers(records);
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    const std::string placed =
        record(kWanted[i], static_cast<unsigned char>(i + 1),
               static_cast<unsigned char>(16 - i));
    std::copy(placed.begin(), placed.end(),
              listing.begin() + static_cast<std::ptrdiff_t>(index[i] * 16));
  }
  return listing;
}

void expect_full_listing_found(const lookup_run& run) {
  EXPECT_EQ(run.scan.outcome, scan_outcome::all_met);
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    SCOPED_TRACE(kWanted[i]);
    expect_found(run.lookups[i], static_cast<int>(i + 1),
                 static_cast<int>(16 - i));
  }
}

// The records of one block the lookup reads.
constexpr std::size_t kBlockRecords = kReadBlockSize / kDirRecordSize;

TEST_P(FindDirRecords, FindsTheRecordAtAnyAlignedIndex) {
  // Indexes around the first block edge too.
  for (const std::size_t index :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{100},
        kBlockRecords - 1, kBlockRecords, kBlockRecords + 1,
        (2 * kBlockRecords) + 3715}) {
    SCOPED_TRACE(index);
    std::string listing = fillers(index) + record("PLAYER", 5, 14) +
                          fillers(3);
    const lookup_run run = run_lookup(listing);
    EXPECT_EQ(run.scan.outcome, scan_outcome::end_of_listing);
    expect_found(run.lookups[0], 5, 14);
    for (std::size_t i = 1; i < kWanted.size(); ++i) {
      EXPECT_EQ(run.lookups[i].status, record_status::not_seen) << i;
    }
  }
}

TEST_P(FindDirRecords, EmptyListingFindsNothing) {
  const lookup_run run = run_lookup("");
  EXPECT_EQ(run.scan.outcome, scan_outcome::end_of_listing);
  for (const dir_record_lookup& lookup : run.lookups) {
    EXPECT_EQ(lookup.status, record_status::not_seen);
  }
}

TEST_P(FindDirRecords, LowestOffsetWins) {
  const std::string listing = filler_record() + record("d.0003", 1, 2) +
                              record("PLAYER", 7, 7) + record("d.0003", 3, 4) +
                              record("PLAYER", 8, 8);
  const lookup_run run = run_lookup(listing);
  expect_found(run.lookups[0], 7, 7);
  expect_found(run.lookups[4], 1, 2);
}

TEST_P(FindDirRecords, OnlyExactNameBytesMatch) {
  const struct {
    const char* why;
    std::string name_bytes;  // the record's six name bytes
    bool matches;
  } cases[] = {
      {"exact", "PLAYER", true},
      {"lower case", "player", false},
      {"one letter in lower case", "PLAYEr", false},
      {"zero ends the name early", std::string("PLAYE\0", 6), false},
      {"leading zero is an empty name", std::string("\0LAYER", 6), false},
      {"shifted by one byte", " PLAYE", false},
      {"0xFF in the last byte", "PLAYE\xFF", false},
      {"high bit set on a letter", "PLAYE\xD2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const lookup_run run = run_lookup(record(c.name_bytes, 3, 4));
    EXPECT_EQ(run.lookups[0].status,
              c.matches ? record_status::found : record_status::not_seen);
  }
}

TEST_P(FindDirRecords, BytesOutsideNameAndPositionAreIgnored) {
  const struct {
    const char* why;
    std::string middle;  // bytes 6 to 11
    std::string tail;    // bytes 14 and 15
  } cases[] = {
      {"zeros", std::string(6, '\0'), std::string(2, '\0')},
      {"0xFF", std::string(6, '\xFF'), std::string(2, '\xFF')},
      {"the name again", "PLAYER", "PL"},
      {"another wanted name", "d.0000", "d."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const lookup_run run = run_lookup(record("PLAYER", 5, 14, c.middle, c.tail));
    expect_found(run.lookups[0], 5, 14);
    EXPECT_EQ(run.lookups[1].status, record_status::not_seen);
  }
}

TEST_P(FindDirRecords, ExtremeByteValuesPassThrough) {
  const lookup_run run =
      run_lookup(record("PLAYER", 0, 0) + record("d.0000", 255, 255));
  expect_found(run.lookups[0], 0, 0);
  expect_found(run.lookups[1], 255, 255);
}

TEST_P(FindDirRecords, MisalignedRecordIsNotFound) {
  const std::string listing =
      std::string(8, 'x') + record("PLAYER", 5, 14) + std::string(8, 'x');
  const lookup_run run = run_lookup(listing);
  EXPECT_EQ(run.lookups[0].status, record_status::not_seen);
  EXPECT_EQ(run.scan.outcome, scan_outcome::end_of_listing);
}

TEST_P(FindDirRecords, TrailingRecordAtEveryLength) {
  const std::string whole = record("PLAYER", 5, 14);
  for (std::size_t length = 0; length <= 16; ++length) {
    SCOPED_TRACE(length);
    const lookup_run run =
        run_lookup(record("d.0000", 2, 1) + whole.substr(0, length));
    expect_found(run.lookups[1], 2, 1);
    const dir_record_lookup& player = run.lookups[0];
    if (length < 6) {
      // The name itself is incomplete: no match.
      EXPECT_EQ(player.status, record_status::not_seen);
    } else if (length < 14) {
      EXPECT_EQ(player.status, record_status::cut_short);
    } else {
      // Bytes 14 and 15 are never needed.
      expect_found(player, 5, 14);
    }
    EXPECT_EQ(run.scan.outcome, scan_outcome::end_of_listing);
  }
}

TEST_P(FindDirRecords, CutShortRecordDoesNotHideAnEarlierOne) {
  const std::string listing =
      record("PLAYER", 1, 2) + record("PLAYER", 3, 4).substr(0, 9);
  expect_found(run_lookup(listing).lookups[0], 1, 2);
}

TEST_P(FindDirRecords, NamesMetInAnyOrder) {
  // The window moves and changes its values as names are met, through every
  // shape the table forms: table order meets PLAYER first, reverse order
  // last, and the others lie between. Before each wanted record stand its
  // near names, one byte off at each position: off outside the window they
  // pass the prefilter and fail the exact test, off inside it they do not
  // pass.
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {3, 8, 1, 10, 0, 5, 9, 2, 7, 4, 6},
      {5, 6, 7, 8, 9, 10, 1, 2, 3, 0, 4},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::string listing;
    for (const std::size_t row : order) {
      for (std::size_t pos = 0; pos < kNameSize; ++pos) {
        std::string near_name(kWanted[row]);
        near_name[pos] = static_cast<char>(near_name[pos] ^ 0x20);
        listing += record(near_name, 0, 0);
      }
      listing += record(kWanted[row], static_cast<unsigned char>(row), 7);
    }
    const lookup_run run = run_lookup(listing);
    EXPECT_EQ(run.scan.outcome, scan_outcome::all_met);
    for (std::size_t row = 0; row < kWantedRows; ++row) {
      SCOPED_TRACE(kWanted[row]);
      expect_found(run.lookups[row], static_cast<int>(row), 7);
    }
  }
}

std::size_t row_of(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(kWanted, name) -
                                  kWanted.begin());
}

TEST_P(FindDirRecords, CandidatesThatFailTheExactTestAtEveryPosition) {
  // For each shape of the window: the names met first set it; then a record
  // that passes the prefilter but is not wanted (the decoy) stands at every
  // position of two steps of sixteen (the widest scanner's) before the
  // wanted one, which must still be found wherever it follows.
  const struct {
    const char* shape;
    std::vector<std::string_view> met;
    std::string decoy;
    std::string_view wanted;
  } cases[] = {
      {"bytes 1-4, two values", {}, "PLAYEx", "PLAYER"},
      {"bytes 1-4, two values", {}, "x.0003", "d.0003"},
      {"bytes 1-4, one value", {"PLAYER"}, "d.000x", "d.0004"},
      {"bytes 2-5, four values",
       {"PLAYER", "d.0000", "d.0001", "d.0002", "d.0003", "d.0004", "d.0005"},
       "x.0008", "d.0008"},
      {"bytes 2-5, four values",
       {"d.0000", "d.0001", "d.0002", "d.0003", "d.0004", "d.0005", "d.0006"},
       "xxAYER", "PLAYER"},
      {"bytes 2-5, three values",
       {"PLAYER", "d.0000", "d.0001", "d.0002", "d.0003", "d.0004", "d.0005",
        "d.0006"},
       "..0007", "d.0007"},
      {"bytes 2-5, two values",
       {"d.0000", "d.0001", "d.0002", "d.0003", "d.0004", "d.0005", "d.0006",
        "d.0007", "d.0008"},
       "\xFF\xFF" "AYER", "PLAYER"},
      {"bytes 2-5, one value",
       {"PLAYER", "d.0000", "d.0001", "d.0003", "d.0004", "d.0005", "d.0006",
        "d.0007", "d.0008", "d.0009"},
       "PL0002", "d.0002"},
  };
  for (const auto& c : cases) {
    std::string met;
    for (const std::string_view name : c.met) met += record(name, 9, 9);
    for (std::size_t decoy = 0; decoy < 33; ++decoy) {
      for (std::size_t real = decoy + 1; real < 34; ++real) {
        SCOPED_TRACE(std::string(c.shape) + ", " + c.decoy + " at " +
                     std::to_string(decoy) + ", " + std::string(c.wanted) +
                     " at " + std::to_string(real));
        std::string tail = fillers(36);
        tail.replace(decoy * 16, 16, record(c.decoy, 1, 1));
        tail.replace(real * 16, 16, record(c.wanted, 2, 3));
        const lookup_run run = run_lookup(met + tail);
        expect_found(run.lookups[row_of(c.wanted)], 2, 3);
        for (const std::string_view name : c.met) {
          expect_found(run.lookups[row_of(name)], 9, 9);
        }
      }
    }
  }
}

TEST_P(FindDirRecords, ResultsDoNotDependOnReadSizes) {
  // Three blocks and more, with names at and across block edges, met in
  // table order and in reverse.
  constexpr std::size_t kBlock = kBlockRecords;
  std::vector<std::size_t> index = {
      0,
      kBlock - 1,
      kBlock,
      kBlock + 1,
      (2 * kBlock) - 1,
      2 * kBlock,
      (3 * kBlock) - 192,
      (3 * kBlock) - 1,
      3 * kBlock,
      (3 * kBlock) + 5424,
      (3 * kBlock) + 5425};
  const std::vector<std::vector<std::size_t>> patterns = {
      {},      {1},         {7},   {15},          {16},
      {17},    {23},        {1, 23, 5}, {0, 3}, {kReadBlockSize - 1},
      {5, kReadBlockSize}, {kReadBlockSize + 9}};
  for (const char* order : {"table order", "reverse"}) {
    const std::string listing = full_listing(index, (3 * kBlock) + 5426);
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(std::string(order) + " " +
                   ::testing::PrintToString(pattern));
      expect_full_listing_found(run_lookup(listing, {.read_sizes = pattern}));
    }
    std::ranges::reverse(index);
  }
}

TEST_P(FindDirRecords, StopsReadingOnceEveryNameIsKnown) {
  std::vector<std::size_t> index(kWanted.size());
  std::iota(index.begin(), index.end(), std::size_t{0});
  const std::string listing = full_listing(index, 100000);
  const lookup_run run = run_lookup(listing, {.read_sizes = {16}});
  expect_full_listing_found(run);
  EXPECT_EQ(run.bytes_read, kWanted.size() * 16);
}

TEST_P(FindDirRecords, ReadFailureAtEveryOffset) {
  // Names at records 0, 2, 4, ...; a partial record ends the listing.
  std::vector<std::size_t> index(kWanted.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = 2 * i;
  const std::string listing = full_listing(index, 22) + "PLA";
  for (const auto& pattern : std::vector<std::vector<std::size_t>>{
           {}, {1}, {7}, {16}, {23}}) {
    for (std::size_t fail_at = 0; fail_at <= listing.size(); ++fail_at) {
      SCOPED_TRACE(::testing::PrintToString(pattern) + " fail at " +
                   std::to_string(fail_at));
      const lookup_run run = run_lookup(
          listing,
          {.read_sizes = pattern, .fail = true, .fail_at = fail_at,
           .fail_errno = EIO});
      std::size_t known = 0;
      for (std::size_t i = 0; i < kWanted.size(); ++i) {
        // A record counts once its name, group and slot bytes arrived.
        if ((index[i] * 16) + 14 <= fail_at) {
          expect_found(run.lookups[i], static_cast<int>(i + 1),
                       static_cast<int>(16 - i));
          ++known;
        } else {
          EXPECT_EQ(run.lookups[i].status, record_status::not_seen) << i;
        }
      }
      if (known == kWanted.size()) {
        EXPECT_EQ(run.scan.outcome, scan_outcome::all_met);
      } else {
        EXPECT_EQ(run.scan.outcome, scan_outcome::read_failed);
        EXPECT_EQ(run.scan.saved_errno, EIO);
      }
    }
  }
}

TEST_P(FindDirRecords, EveryReadLandsOnAPageBoundary) {
  // Reads of 7 bytes leave part of a record over nearly every time.
  memory_source_state state;
  const std::string listing = full_listing({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40},
                                           41);
  state.bytes = {reinterpret_cast<const unsigned char*>(listing.data()),
                 listing.size()};
  state.read_sizes = {7};
  struct checked {
    byte_source inner;
    std::size_t misplaced = 0;
  } source{memory_source(state)};
  const auto read = [](void* context, unsigned char* buffer,
                       std::size_t capacity) {
    auto& checked_source = *static_cast<checked*>(context);
    if (reinterpret_cast<std::uintptr_t>(buffer) % kPageSize != 0) {
      ++checked_source.misplaced;
    }
    return checked_source.inner.read(checked_source.inner.context, buffer,
                                     capacity);
  };
  lookup_array lookups{};
  const scan_result scan =
      find_dir_records({read, &source}, *block_, lookups, GetParam());
  EXPECT_EQ(scan.outcome, scan_outcome::all_met);
  EXPECT_GT(state.reads, 40U);
  EXPECT_EQ(source.misplaced, 0U);
}

// Scans the file at `file_path` through the program's own source.
lookup_run scan_file(const std::string& file_path) {
  lookup_run run{};
  const listdata_opening opening = system_file_system().open_listdata(file_path);
  if (opening.outcome != listdata_outcome::opened) {
    ADD_FAILURE() << "cannot open " << file_path;
    return run;
  }
  const auto block = std::make_unique<read_block>();
  run.scan = find_dir_records(listdata_source(*opening.file), *block, run.lookups);
  return run;
}

// The memory source holds its users to what a byte source promises: no read
// after the end of the input or a failure.
TEST(MemorySource, AReadAfterTheEndEndsTheRun) {
#if defined(__linux__) && defined(__x86_64__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const unsigned char bytes[3] = {1, 2, 3};
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "after a failure" : "after the end");
    memory_source_state state;
    state.bytes = bytes;
    state.fail = failing;
    state.fail_at = 1;
    state.fail_errno = EIO;
    const byte_source source = memory_source(state);
    unsigned char buffer[8];
    const read_result last = source.read(source.context, buffer, sizeof buffer);
    EXPECT_NE(last.status, read_status::more);
    EXPECT_DEATH((void)source.read(source.context, buffer, sizeof buffer),
                 "read after the end");
  }
#else
  GTEST_SKIP() << "death tests run in native Linux builds only";
#endif
}

class FileSourceTest : public test_support::TempFolderTest {};

TEST_F(FileSourceTest, ReadsAFileToItsEnd) {
  const std::string listing =
      fillers(9000) + record("d.0009", 200, 3) + std::string("PLAYER\1", 7);
  test_support::write_bytes(path("listdata"), listing);
  const lookup_run run = scan_file(path("listdata"));
  EXPECT_EQ(run.scan.outcome, scan_outcome::end_of_listing);
  expect_found(run.lookups[10], 200, 3);
  EXPECT_EQ(run.lookups[0].status, record_status::cut_short);
}

TEST_F(FileSourceTest, EndsOnceEveryNameArrivedThoughTheWriterStaysOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes as listings are tested end to end under wine";
#else
  std::string listing;
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    listing += record(kWanted[i], static_cast<unsigned char>(i), 1);
  }
  // The writer holds the FIFO open for writing (and reading, so that its
  // open does not wait) for the whole scan: a read that waited for a whole
  // block, or for the end of the input, would never return.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const file_descriptor writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.is_open());
  ASSERT_EQ(write(writer.get(), listing.data(), listing.size()),
            static_cast<ssize_t>(listing.size()));
  const lookup_run run = scan_file(fifo);
  EXPECT_EQ(run.scan.outcome, scan_outcome::all_met);
  expect_found(run.lookups[10], 10, 1);
#endif
}

}  // namespace
