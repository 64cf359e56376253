// The one-pass scan of a listing for the first records of the wanted names.
//
// Why it has this shape. The run is a read loop with a record test inside,
// and reading costs the most, so the test must cost next to nothing:
// - Every read lands at the start of the block's page-aligned area. On some
//   CPUs the kernel copies into a destination a few bytes past a page
//   boundary several times slower, and that copy is most of the run. The few
//   bytes of a record cut by a read wait just before the area, so the next
//   read still lands aligned.
// - A cheap prefilter comes before the exact test. Nearly every record of a
//   listing is unwanted; comparing four of its name bytes (the window) with
//   what the names still missing hold there turns almost all of them away,
//   and only what passes is compared in full. The window lies as far back in
//   the name as it can, where names in a series differ.
// - The prefilter is compiled for each shape the built-in table forms (where
//   the window lies, how many values it compares), and for no other: the
//   compiler keeps the values in registers and unrolls the compares.
// - Each step tests several records and branches once. Candidates are rare,
//   so that branch is predicted right nearly always; the plain loop takes two
//   records a step, the AVX2 loop eight, the AVX-512 loop sixteen.
#include "dir_lookup.h"

#include "cpu_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(DIRSPLIT_NO_AVX2)
#define DIRSPLIT_HAVE_AVX2 1
#include <immintrin.h>
#ifndef DIRSPLIT_NO_AVX512
#define DIRSPLIT_HAVE_AVX512 1
#endif
#endif

namespace {

// The prefilter looks at four name bytes of every record: a window at
// offset 0, 1 or 2 of the name, compared with at most four values.
constexpr std::size_t kWindowSize = 4;
constexpr std::size_t kMaxWindowOffset = kNameSize - kWindowSize;
constexpr std::size_t kMaxWindowValues = 4;

using window_values = std::array<std::uint32_t, kMaxWindowValues>;

// The window of a record, in the byte order of the machine.
std::uint32_t load_window(const unsigned char* record, std::size_t offset) {
  std::uint32_t window = 0;
  std::memcpy(&window, record + kNameOffset + offset, kWindowSize);
  return window;
}

// The window of a wanted name, as load_window gives it for a record that
// holds the name.
constexpr std::uint32_t name_window(std::string_view name, std::size_t offset) {
  std::array<unsigned char, kWindowSize> bytes{};
  for (std::size_t i = 0; i < kWindowSize; ++i) {
    bytes[i] = static_cast<unsigned char>(name[offset + i]);
  }
  return std::bit_cast<std::uint32_t>(bytes);
}

// A set of table rows: bit i stands for row i.
using row_set = std::uint32_t;
constexpr row_set kAllRows = (row_set{1} << kWantedRows) - 1;

// The different values the table's names have in the window at each
// offset, and for each name the bit of its value among them: placing the
// window then only gathers bits, cheap enough to be done for every set of
// names when this is compiled (plain arrays cost the compiler the fewest
// steps there).
struct window_classes {
  std::uint32_t values[kMaxWindowOffset + 1][kWantedRows]{};
  row_set class_bit[kMaxWindowOffset + 1][kWantedRows]{};
};

constexpr window_classes kWindowClasses = [] {
  window_classes classes;
  for (std::size_t offset = 0; offset <= kMaxWindowOffset; ++offset) {
    std::size_t count = 0;
    for (std::size_t row = 0; row < kWantedRows; ++row) {
      const std::uint32_t value = name_window(wanted_names[row], offset);
      std::size_t index = 0;
      while (index < count && classes.values[offset][index] != value) ++index;
      if (index == count) classes.values[offset][count++] = value;
      classes.class_bit[offset][row] = row_set{1} << index;
    }
  }
  return classes;
}();

// Where the window lies and the `count` different values that a set of
// names has there; a count of 0 when no offset takes few enough.
struct window_placement {
  std::size_t offset;
  window_values values;
  std::size_t count;
};

// Places the window for the names of `rows` (not empty) as near the end of
// the names as it can lie with few enough values: names in a series, and
// the unwanted names among them, share their beginning and differ at the
// end.
constexpr window_placement place_window(row_set rows) {
  for (std::size_t offset = kMaxWindowOffset + 1; offset-- > 0;) {
    // Bit c: a name of `rows` has value c at this offset.
    row_set classes = 0;
    for (std::size_t row = 0; row < kWantedRows; ++row) {
      if ((rows >> row & 1U) != 0) {
        classes |= kWindowClasses.class_bit[offset][row];
      }
    }
    if (std::popcount(classes) > static_cast<int>(kMaxWindowValues)) continue;
    window_placement placed{offset, {}, 0};
    for (; classes != 0; classes &= classes - 1) {
      placed.values[placed.count++] =
          kWindowClasses.values[offset][static_cast<std::size_t>(
              std::countr_zero(classes))];
    }
    return placed;
  }
  return {0, {}, 0};
}

// What a prefilter is compiled for: the window's offset and how many
// values it compares.
struct window_shape {
  std::size_t offset;
  std::size_t count;
};

// The shapes the built-in table forms, whatever the order its names are
// met in. While five or more names are missing the window lies at bytes 1
// to 4, with "LAYE" and ".000", or ".000" alone once PLAYER is met; with four
// or fewer it moves to bytes 2 to 5, where each name has its own value.
constexpr std::array<window_shape, 6> kShapes{{
    {1, 2}, {1, 1}, {2, 4}, {2, 3}, {2, 2}, {2, 1}}};

// The index in kShapes of each shape, by offset and count; kShapes.size()
// for a shape it lacks.
struct shape_indexes {
  std::size_t of[kMaxWindowOffset + 1][kMaxWindowValues + 1];
};

constexpr shape_indexes kShapeIndexes = [] {
  shape_indexes indexes{};
  for (auto& by_count : indexes.of) {
    for (std::size_t& index : by_count) index = kShapes.size();
  }
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    indexes.of[kShapes[i].offset][kShapes[i].count] = i;
  }
  return indexes;
}();

constexpr std::size_t shape_index(const window_placement& placed) {
  return kShapeIndexes.of[placed.offset][placed.count];
}

// Which shapes of kShapes the table forms, and whether it forms any other,
// over every set of names that can be missing.
struct shapes_formed {
  std::array<bool, kShapes.size()> listed{};
  bool unlisted = false;
};

constexpr shapes_formed shapes_the_table_forms() {
  shapes_formed formed;
  for (row_set missing = 1; missing <= kAllRows; ++missing) {
    const window_placement placed = place_window(missing);
    const std::size_t index = shape_index(placed);
    if (placed.count == 0 || index == kShapes.size()) {
      formed.unlisted = true;
    } else {
      formed.listed[index] = true;
    }
  }
  return formed;
}

// What the lookup relies on in the built-in table.
namespace table_checks {

constexpr bool names_fill_the_field() {
  return std::ranges::all_of(wanted_names, [](std::string_view name) {
    return name.size() == kNameSize &&
           name.find('\0') == std::string_view::npos;
  });
}

constexpr bool names_differ() {
  for (std::size_t a = 0; a < kWantedRows; ++a) {
    for (std::size_t b = a + 1; b < kWantedRows; ++b) {
      if (wanted_names[a] == wanted_names[b]) return false;
    }
  }
  return true;
}

// Every set of names that can be missing is checked below, 2 to the number
// of rows: beyond 12 rows that takes more steps than clang allows.
static_assert(kWantedRows >= 1 && kWantedRows <= 12,
              "the wanted table must have 1 to 12 rows");
// (The AVX-512 prefilter also relies on it: a zeroed lane is no window.)
static_assert(names_fill_the_field(),
              "every wanted name must be exactly six characters, without a "
              "zero byte");
static_assert(names_differ(), "a wanted name appears twice");
constexpr shapes_formed kFormed = shapes_the_table_forms();
static_assert(!kFormed.unlisted,
              "the wanted table forms a window shape that kShapes lacks");
static_assert(std::ranges::all_of(kFormed.listed, std::identity{}),
              "kShapes holds a window shape the wanted table never forms");

}  // namespace table_checks

// The names still missing and what was learnt of the others.
struct wanted_state {
  std::span<dir_record_lookup, kWantedRows> lookups;
  row_set missing = kAllRows;
  // The window's values for the missing names, and its shape in kShapes.
  window_values windows{};
  std::size_t shape = 0;
};

void place_window(wanted_state& state) {
  const window_placement placed = place_window(state.missing);
  state.windows = placed.values;
  state.shape = shape_index(placed);
  assert(state.shape < kShapes.size());
}

// Compares a record whose first `available` bytes are valid (at least the
// name) with the missing names, and records a match. Returns true when that
// match was the last name missing.
bool examine(wanted_state& state, const unsigned char* record,
             std::size_t available) {
  for (std::size_t row = 0; row < kWantedRows; ++row) {
    if ((state.missing >> row & 1U) == 0 ||
        std::memcmp(record + kNameOffset, wanted_names[row].data(),
                    kNameSize) != 0) {
      continue;
    }
    dir_record_lookup& lookup = state.lookups[row];
    if (available >= kDecidingPrefix) {
      lookup.status = record_status::found;
      lookup.first_pos = {record[kFirstGroupOffset], record[kFirstSlotOffset]};
    } else {
      lookup.status = record_status::cut_short;
    }
    // Later records of this name no longer matter.
    state.missing &= ~(row_set{1} << row);
    if (state.missing != 0) place_window(state);
    return state.missing == 0;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Prefilters: each returns the first whole record in [begin, end) whose
// window at kOffset holds one of the first kCompares entries of `windows`,
// or `end`. Only what passes is compared in full.

template <std::size_t kOffset, std::size_t kCompares>
unsigned window_hit(const unsigned char* record, const window_values& windows) {
  const std::uint32_t window = load_window(record, kOffset);
  unsigned hit = 0;
  for (std::size_t i = 0; i < kCompares; ++i) {
    hit |= window == windows[i] ? 1U : 0U;
  }
  return hit;
}

template <std::size_t kOffset, std::size_t kCompares>
const unsigned char* next_candidate_plain(const unsigned char* record,
                                          const unsigned char* end,
                                          const window_values& windows_in) {
  // A copy the compiler can keep in registers for the whole loop.
  const window_values windows = windows_in;
  constexpr std::ptrdiff_t kStep = 2 * std::ptrdiff_t{kDirRecordSize};
  for (; end - record >= kStep; record += kStep) {
    const unsigned first = window_hit<kOffset, kCompares>(record, windows);
    const unsigned second =
        window_hit<kOffset, kCompares>(record + kDirRecordSize, windows);
    if ((first | second) != 0) {
      return first != 0 ? record : record + kDirRecordSize;
    }
  }
  if (record != end && window_hit<kOffset, kCompares>(record, windows) != 0) {
    return record;
  }
  return end;
}

#ifdef DIRSPLIT_HAVE_AVX2
// Bits 0..3 of the index spread to bits 0, 2, 4 and 6.
constexpr std::array<unsigned, 16> kSpreadToEvenBits = [] {
  std::array<unsigned, 16> table{};
  for (unsigned m = 0; m < 16; ++m) {
    for (unsigned bit = 0; bit < 4; ++bit) {
      if ((m >> bit & 1U) != 0) table[m] |= 1U << (2 * bit);
    }
  }
  return table;
}();

template <std::size_t kOffset, std::size_t kCompares>
__attribute__((target("avx2"))) const unsigned char* next_candidate_avx2(
    const unsigned char* record, const unsigned char* end,
    const window_values& windows) {
  __m256i wanted[kCompares];
  for (std::size_t i = 0; i < kCompares; ++i) {
    wanted[i] = _mm256_set1_epi32(static_cast<int>(windows[i]));
  }
  constexpr std::ptrdiff_t kStep = 8 * std::ptrdiff_t{kDirRecordSize};
  for (; end - record >= kStep; record += kStep) {
    // Two records a load, one in each 128-bit half.
    const auto* const pairs = reinterpret_cast<const __m256i*>(record);
    const __m256i r01 = _mm256_loadu_si256(pairs);
    const __m256i r23 = _mm256_loadu_si256(pairs + 1);
    const __m256i r45 = _mm256_loadu_si256(pairs + 2);
    const __m256i r67 = _mm256_loadu_si256(pairs + 3);
    // Shift each record's window into 32-bit lane 0, 1, 2 or 3 of its half
    // and gather the eight into one register: r0 r2 r4 r6 | r1 r3 r5 r7.
    const __m256i r0213 = _mm256_blend_epi32(
        _mm256_srli_si256(r01, kOffset), _mm256_slli_si256(r23, 4 - kOffset),
        0x22);
    const __m256i r4657 = _mm256_blend_epi32(
        _mm256_slli_si256(r45, 8 - kOffset),
        _mm256_slli_si256(r67, 12 - kOffset), 0x88);
    const __m256i all = _mm256_blend_epi32(r0213, r4657, 0xCC);
    __m256i hit = _mm256_cmpeq_epi32(all, wanted[0]);
    for (std::size_t i = 1; i < kCompares; ++i) {
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(all, wanted[i]));
    }
    const auto lanes_hit = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(hit)));
    if (lanes_hit == 0) continue;
    // Back to record order: lanes 0..3 hold the even records, 4..7 the odd.
    const unsigned records_hit = kSpreadToEvenBits[lanes_hit & 15U] |
                                 kSpreadToEvenBits[lanes_hit >> 4U] << 1U;
    return record + (kDirRecordSize * static_cast<std::size_t>(
                                          std::countr_zero(records_hit)));
  }
  return next_candidate_plain<kOffset, kCompares>(record, end, windows);
}
#endif

#ifdef DIRSPLIT_HAVE_AVX512
// The byte each byte of a 64-byte register takes from 128 bytes (eight
// records) in a two-table permute: 32-bit lane i gets the window at
// kOffset of record i % 8, so that both halves hold the eight windows.
template <std::size_t kOffset>
constexpr std::array<unsigned char, 64> kWindowGather = [] {
  std::array<unsigned char, 64> index{};
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::size_t record = i / kWindowSize % 8;
    index[i] = static_cast<unsigned char>((record * kDirRecordSize) +
                                          kNameOffset + kOffset +
                                          (i % kWindowSize));
  }
  return index;
}();

// The records among sixteen whose window holds a wanted value: bit i for
// record i. `records` holds the sixteen, four a register.
template <std::size_t kCompares>
__attribute__((target("avx512f,avx512vbmi"), always_inline)) inline __mmask16
windows_hit(const __m512i (&records)[4], __m512i gather,
            const __m512i (&wanted)[kCompares]) {
  // A permute gathers the windows of eight records from two registers.
  const __m512i first = _mm512_permutex2var_epi8(records[0], gather, records[1]);
  const __m512i second = _mm512_permutex2var_epi8(records[2], gather, records[3]);
  // Lane i holds the window of record i.
  const __m512i all = _mm512_mask_blend_epi64(0xF0, first, second);
  __mmask16 hit = _mm512_cmpeq_epi32_mask(all, wanted[0]);
  for (std::size_t i = 1; i < kCompares; ++i) {
    hit = _mm512_kor(hit, _mm512_cmpeq_epi32_mask(all, wanted[i]));
  }
  return hit;
}

// The first record that `hit` marks among sixteen from `record`.
inline const unsigned char* record_hit(const unsigned char* record,
                                       __mmask16 hit) {
  return record + (kDirRecordSize * static_cast<std::size_t>(std::countr_zero(
                                        static_cast<unsigned>(hit))));
}

template <std::size_t kOffset, std::size_t kCompares>
__attribute__((target("avx512f,avx512vbmi"))) const unsigned char*
next_candidate_avx512(const unsigned char* record, const unsigned char* end,
                      const window_values& windows) {
  const __m512i gather = _mm512_loadu_si512(kWindowGather<kOffset>.data());
  __m512i wanted[kCompares];
  for (std::size_t i = 0; i < kCompares; ++i) {
    wanted[i] = _mm512_set1_epi32(static_cast<int>(windows[i]));
  }
  constexpr std::ptrdiff_t kStep = 16 * std::ptrdiff_t{kDirRecordSize};
  constexpr std::size_t kLoad = 64;  // bytes a register holds: four records
  __m512i records[4];
  // Counted down, so that a step costs one instruction of its own.
  for (auto steps = (end - record) / kStep; steps > 0; --steps, record += kStep) {
    for (std::size_t i = 0; i < 4; ++i) {
      records[i] = _mm512_loadu_si512(record + (kLoad * i));
    }
    const __mmask16 hit = windows_hit(records, gather, wanted);
    if (hit != 0) return record_hit(record, hit);
  }
  // Fewer than sixteen records left: the loads stop where they end. A lane
  // past them is not read but zeroed, and no window is zero (no name holds
  // a zero byte), so it never hits.
  constexpr unsigned kLaneBytes = 4;
  const auto lanes_left = static_cast<unsigned>(end - record) / kLaneBytes;
  if (lanes_left == 0) return end;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned before = 16 * static_cast<unsigned>(i);
    const unsigned lanes = lanes_left > before ? lanes_left - before : 0;
    const auto loaded =
        static_cast<__mmask16>(lanes >= 16 ? 0xFFFFU : (1U << lanes) - 1);
    records[i] = _mm512_maskz_loadu_epi32(loaded, record + (kLoad * i));
  }
  const __mmask16 hit = windows_hit(records, gather, wanted);
  return hit != 0 ? record_hit(record, hit) : end;
}
#endif

using prefilter = const unsigned char* (*)(const unsigned char*,
                                           const unsigned char*,
                                           const window_values&);
using prefilter_table = std::array<prefilter, kShapes.size()>;

// The prefilters of one scanner, made from its prefilter template
// `function`: one for each shape of kShapes, in its order. (A macro: a
// function template cannot be a template's argument, nor be put in
// parentheses.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DIRSPLIT_PREFILTERS(function)                                  \
  []<std::size_t... kShape>(std::index_sequence<kShape...>) {          \
    return prefilter_table{                                            \
        function<kShapes[kShape].offset, kShapes[kShape].count>...};   \
  }(std::make_index_sequence<kShapes.size()>{})
// NOLINTEND(bugprone-macro-parentheses)

constexpr prefilter_table kPlainPrefilters =
    DIRSPLIT_PREFILTERS(next_candidate_plain);
#ifdef DIRSPLIT_HAVE_AVX2
constexpr prefilter_table kAvx2Prefilters =
    DIRSPLIT_PREFILTERS(next_candidate_avx2);
#endif
#ifdef DIRSPLIT_HAVE_AVX512
constexpr prefilter_table kAvx512Prefilters =
    DIRSPLIT_PREFILTERS(next_candidate_avx512);
#endif
#undef DIRSPLIT_PREFILTERS

// What the prefilters rely on in the shapes of kShapes, checked for each
// scanner this build has.
namespace prefilter_checks {

constexpr bool every_shape_has_one(const prefilter_table& table) {
  return std::ranges::none_of(table,
                              [](prefilter run) { return run == nullptr; });
}

// Each shape's window lies within the name and compares at most as many
// values as window_values holds.
constexpr bool windows_lie_in_the_name() {
  return std::ranges::all_of(kShapes, [](const window_shape& shape) {
    return shape.offset <= kMaxWindowOffset && shape.count >= 1 &&
           shape.count <= kMaxWindowValues;
  });
}

static_assert(windows_lie_in_the_name(),
              "a shape of kShapes puts its window outside the name");
static_assert(every_shape_has_one(kPlainPrefilters),
              "the plain scanner lacks a prefilter for a shape");
#ifdef DIRSPLIT_HAVE_AVX2
static_assert(every_shape_has_one(kAvx2Prefilters),
              "the AVX2 scanner lacks a prefilter for a shape");
#endif
#ifdef DIRSPLIT_HAVE_AVX512
static_assert(every_shape_has_one(kAvx512Prefilters),
              "the AVX-512 scanner lacks a prefilter for a shape");

// The AVX-512 gather takes each lane's four bytes from the name of its own
// record, within the 128 bytes of the permute's two tables.
template <std::size_t... kShape>
constexpr bool gathers_read_the_names(std::index_sequence<kShape...> /*shapes*/) {
  const auto reads_names = [](const std::array<unsigned char, 64>& index) {
    for (std::size_t i = 0; i < index.size(); ++i) {
      const std::size_t record = i / kWindowSize % 8;
      const std::size_t in_record = index[i] - (record * kDirRecordSize);
      if (index[i] >= 2 * 64 || index[i] < record * kDirRecordSize ||
          in_record < kNameOffset || in_record >= kNameOffset + kNameSize) {
        return false;
      }
    }
    return true;
  };
  return (reads_names(kWindowGather<kShapes[kShape].offset>) && ...);
}
static_assert(gathers_read_the_names(std::make_index_sequence<kShapes.size()>{}),
              "an AVX-512 gather reads outside the names of its records");
#endif

}  // namespace prefilter_checks

prefilter choose_prefilter(record_scanner scanner, const wanted_state& state) {
  switch (scanner) {
#ifdef DIRSPLIT_HAVE_AVX512
    case record_scanner::avx512_vbmi:
      return kAvx512Prefilters[state.shape];
#endif
#ifdef DIRSPLIT_HAVE_AVX2
    case record_scanner::avx2:
      return kAvx2Prefilters[state.shape];
#endif
    default:  // the plain scanner, and any this build leaves out
      return kPlainPrefilters[state.shape];
  }
}

// Examines the whole records in [begin, end). Returns true as soon as a
// record completes the set of wanted names.
bool examine_records(wanted_state& state, const unsigned char* begin,
                     const unsigned char* end, record_scanner scanner) {
  prefilter next_candidate = choose_prefilter(scanner, state);
  for (const unsigned char* record = begin;; record += kDirRecordSize) {
    record = next_candidate(record, end, state.windows);
    if (record == end) return false;
    const row_set missing = state.missing;
    if (examine(state, record, kDirRecordSize)) return true;
    // The window changes only when a name is met, so the prefilter is
    // chosen again only then.
    if (state.missing != missing) {
      next_candidate = choose_prefilter(scanner, state);
    }
  }
}

// Examines a trailing record of fewer than 16 bytes, whose missing bytes
// read as 0xFF. Returns true when it completed the set.
bool examine_tail(wanted_state& state, const unsigned char* record,
                  std::size_t available) {
  unsigned char padded[kDirRecordSize];
  std::memset(padded, 0xFF, sizeof padded);
  std::memcpy(padded, record, available);
  return examine(state, padded, available);
}

scan_result scan(byte_source source, read_block& block, wanted_state& state,
                 record_scanner scanner) {
  // The first page boundary with room for a cut record before it.
  const auto room = reinterpret_cast<std::uintptr_t>(block.bytes) + kDirRecordSize;
  unsigned char* const area =
      block.bytes + (kDirRecordSize + ((kPageSize - (room % kPageSize)) % kPageSize));
  std::size_t held = 0;  // bytes of a cut record, just before `area`
  for (;;) {
    const read_result got = source.read(source.context, area, kReadBlockSize);
    unsigned char* const begin = area - held;
    const std::size_t total = held + got.count;
    const std::size_t whole = total - (total % kDirRecordSize);
    if (examine_records(state, begin, begin + whole, scanner)) {
      return {scan_outcome::all_met, 0};
    }
    held = total - whole;
    std::memmove(area - held, begin + whole, held);
    switch (got.status) {
      case read_status::more:
        break;
      case read_status::end_of_input:
        if (held != 0 && examine_tail(state, area - held, held)) {
          return {scan_outcome::all_met, 0};
        }
        return {scan_outcome::end_of_listing, 0};
      case read_status::failed:
        // A record whose deciding bytes all arrived is as good as whole.
        if (held >= kDecidingPrefix && examine(state, area - held, held)) {
          return {scan_outcome::all_met, 0};
        }
        return {scan_outcome::read_failed, got.saved_errno};
    }
  }
}

}  // namespace

const char* record_scanner_name(record_scanner scanner) {
  switch (scanner) {
    case record_scanner::plain:
      return "plain";
    case record_scanner::avx2:
      return "avx2";
    case record_scanner::avx512_vbmi:
      return "avx512_vbmi";
  }
  return "unknown";
}

bool record_scanner_available(record_scanner scanner) {
#ifdef DIRSPLIT_HAVE_AVX2
  constexpr bool kBuiltWithAvx2 = true;
#else
  constexpr bool kBuiltWithAvx2 = false;
#endif
#ifdef DIRSPLIT_HAVE_AVX512
  constexpr bool kBuiltWithAvx512 = true;
#else
  constexpr bool kBuiltWithAvx512 = false;
#endif
  switch (scanner) {
    case record_scanner::plain:
      return true;
    case record_scanner::avx2:
      return kBuiltWithAvx2 && cpu_vectors_of_process().avx2;
    case record_scanner::avx512_vbmi:
      return kBuiltWithAvx512 && cpu_vectors_of_process().avx512_vbmi;
  }
  return false;
}

record_scanner best_record_scanner() {
  record_scanner best = record_scanner::plain;
  for (const record_scanner scanner : kRecordScanners) {
    if (record_scanner_available(scanner)) best = scanner;
  }
  return best;
}

scan_result find_dir_records(byte_source source, read_block& block,
                             std::span<dir_record_lookup, kWantedRows> lookups,
                             record_scanner scanner) {
  wanted_state state{lookups};
  std::ranges::fill(lookups,
                    dir_record_lookup{record_status::not_seen, {-1, -1}});
  place_window(state);
  return scan(source, block, state, scanner);
}
