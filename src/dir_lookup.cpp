// The one-pass scan of a listing for the first records of the wanted names.
//
// Why it has this shape. The run is a read loop with a record test inside,
// and reading costs the most, so the test must cost next to nothing:
// - Every read lands at the start of the block's page-aligned area. On some
//   CPUs the kernel copies into a destination a few bytes past a page
//   boundary several times slower, and that copy is most of the run. The few
//   bytes of a record cut by a read wait in the page before the area, so the
//   next read still lands aligned.
// - A cheap first test comes before the exact one. Nearly every record of a
//   listing is unwanted; comparing its first four bytes with the prefixes of
//   the names still missing (two for the built-in table) turns almost all of
//   them away, and only what passes is compared in full.
// - Each step tests several records and branches once. Candidates are rare,
//   so that branch is predicted right nearly always; the plain loop takes two
//   records a step, the AVX2 loop eight.
#include "dir_lookup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DIRSPLIT_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kPrefixSize = 4;
static_assert(kPrefixSize <= kNameSize);

using prefix_array = std::array<std::uint32_t, kMaxNamePrefixes>;

std::uint32_t load_prefix(const unsigned char* record) {
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, record + kNameOffset, kPrefixSize);
  return prefix;
}

// The names still missing and what was learnt of the others.
struct wanted_state {
  std::span<const std::string_view> names;
  std::span<dir_record_lookup> lookups;
  std::array<bool, kMaxWantedNames> met{};
  std::size_t missing = 0;
  // The different prefixes of the missing names, the first repeated to fill
  // the array, so that a fixed number of compares covers them all.
  prefix_array prefixes{};
  std::size_t prefix_count = 0;
};

void collect_prefixes(wanted_state& state) {
  state.prefix_count = 0;
  for (std::size_t i = 0; i < state.names.size(); ++i) {
    if (state.met[i]) continue;
    const std::uint32_t prefix = load_prefix(
        reinterpret_cast<const unsigned char*>(state.names[i].data()));
    const auto first = state.prefixes.begin();
    const auto end = first + static_cast<std::ptrdiff_t>(state.prefix_count);
    if (std::find(first, end, prefix) != end) continue;
    assert(state.prefix_count < kMaxNamePrefixes);
    state.prefixes[state.prefix_count++] = prefix;
  }
  for (std::size_t i = state.prefix_count; i < kMaxNamePrefixes; ++i) {
    state.prefixes[i] = state.prefixes[0];
  }
}

// Compares a record whose first `available` bytes are valid (at least the
// name) with the missing names, and records a match. Returns true when that
// match was the last name missing.
bool examine(wanted_state& state, const unsigned char* record,
             std::size_t available) {
  for (std::size_t i = 0; i < state.names.size(); ++i) {
    if (state.met[i] ||
        std::memcmp(record + kNameOffset, state.names[i].data(), kNameSize) !=
            0) {
      continue;
    }
    dir_record_lookup& lookup = state.lookups[i];
    lookup.first_pos.group =
        available > kFirstGroupOffset ? record[kFirstGroupOffset] : -1;
    lookup.first_pos.slot =
        available > kFirstSlotOffset ? record[kFirstSlotOffset] : -1;
    lookup.status = available >= kDecidingPrefix ? record_status::found
                                                 : record_status::cut_short;
    // Later records of this name no longer matter.
    state.met[i] = true;
    --state.missing;
    if (state.missing != 0) collect_prefixes(state);
    return state.missing == 0;
  }
  return false;
}

// ---------------------------------------------------------------------------
// First tests: each returns the first whole record in [begin, end) whose
// prefix is one of the first kCompares entries of `prefixes`, or `end`.

template <std::size_t kCompares>
unsigned prefix_hit(const unsigned char* record, const prefix_array& prefixes) {
  const std::uint32_t prefix = load_prefix(record);
  unsigned hit = 0;
  for (std::size_t i = 0; i < kCompares; ++i) {
    hit |= prefix == prefixes[i] ? 1U : 0U;
  }
  return hit;
}

template <std::size_t kCompares>
const unsigned char* next_candidate_plain(const unsigned char* record,
                                          const unsigned char* end,
                                          const prefix_array& prefixes_in) {
  // A copy the compiler can keep in registers for the whole loop.
  const prefix_array prefixes = prefixes_in;
  constexpr std::ptrdiff_t kStep = 2 * std::ptrdiff_t{kDirRecordSize};
  for (; end - record >= kStep; record += kStep) {
    const unsigned first = prefix_hit<kCompares>(record, prefixes);
    const unsigned second =
        prefix_hit<kCompares>(record + kDirRecordSize, prefixes);
    if ((first | second) != 0) {
      return first != 0 ? record : record + kDirRecordSize;
    }
  }
  if (record != end && prefix_hit<kCompares>(record, prefixes) != 0) {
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

template <std::size_t kCompares>
__attribute__((target("avx2"))) const unsigned char* next_candidate_avx2(
    const unsigned char* record, const unsigned char* end,
    const prefix_array& prefixes) {
  __m256i wanted[kCompares];
  for (std::size_t i = 0; i < kCompares; ++i) {
    wanted[i] = _mm256_set1_epi32(static_cast<int>(prefixes[i]));
  }
  constexpr std::ptrdiff_t kStep = 8 * std::ptrdiff_t{kDirRecordSize};
  for (; end - record >= kStep; record += kStep) {
    // Two records a load; each record's prefix is its first 32-bit lane.
    const auto* const lanes = reinterpret_cast<const __m256i*>(record);
    const __m256i r01 = _mm256_loadu_si256(lanes);
    const __m256i r23 = _mm256_loadu_si256(lanes + 1);
    const __m256i r45 = _mm256_loadu_si256(lanes + 2);
    const __m256i r67 = _mm256_loadu_si256(lanes + 3);
    // Gather the eight prefixes into one register, lane by lane:
    // r0 r2 r4 r6 | r1 r3 r5 r7.
    const __m256i r0213 =
        _mm256_blend_epi32(r01, _mm256_slli_si256(r23, 4), 0x22);
    const __m256i r4657 = _mm256_blend_epi32(
        _mm256_slli_si256(r45, 8), _mm256_slli_si256(r67, 12), 0x88);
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
    return record + kDirRecordSize * static_cast<std::size_t>(
                                         std::countr_zero(records_hit));
  }
  return next_candidate_plain<kCompares>(record, end, prefixes);
}
#endif

using first_test = const unsigned char* (*)(const unsigned char*,
                                            const unsigned char*,
                                            const prefix_array&);

// Indexed by the number of prefixes to compare, less one.
constexpr std::array<first_test, kMaxNamePrefixes> kPlainTests = {
    next_candidate_plain<1>, next_candidate_plain<2>, next_candidate_plain<3>,
    next_candidate_plain<4>};
#ifdef DIRSPLIT_HAVE_AVX2
constexpr std::array<first_test, kMaxNamePrefixes> kAvx2Tests = {
    next_candidate_avx2<1>, next_candidate_avx2<2>, next_candidate_avx2<3>,
    next_candidate_avx2<4>};
#endif

first_test choose_first_test(record_scanner scanner,
                             std::size_t prefix_count) {
  const std::size_t index = prefix_count - 1;
#ifdef DIRSPLIT_HAVE_AVX2
  if (scanner == record_scanner::avx2) return kAvx2Tests[index];
#else
  (void)scanner;
#endif
  return kPlainTests[index];
}

// Examines the whole records in [begin, end). Returns true as soon as a
// record completes the set of wanted names.
bool examine_records(wanted_state& state, const unsigned char* begin,
                     const unsigned char* end, record_scanner scanner) {
  const unsigned char* record = begin;
  for (;;) {
    // The prefixes change only when a name is met, so the test is chosen
    // again only then.
    record = choose_first_test(scanner, state.prefix_count)(record, end,
                                                            state.prefixes);
    if (record == end) return false;
    if (examine(state, record, kDirRecordSize)) return true;
    record += kDirRecordSize;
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
  if (state.missing == 0) return {scan_outcome::all_met, 0};
  unsigned char* const area = block.bytes + kPageSize;
  std::size_t held = 0;  // bytes of a cut record, just before `area`
  for (;;) {
    const read_result got = source.read(source.context, area, kReadBlockSize);
    unsigned char* const begin = area - held;
    const std::size_t total = held + got.count;
    const std::size_t whole = total - total % kDirRecordSize;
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

bool record_scanner_available(record_scanner scanner) {
  switch (scanner) {
    case record_scanner::plain:
      return true;
    case record_scanner::avx2:
#ifdef DIRSPLIT_HAVE_AVX2
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

record_scanner best_record_scanner() {
  return record_scanner_available(record_scanner::avx2) ? record_scanner::avx2
                                                        : record_scanner::plain;
}

scan_result find_dir_records(byte_source source, read_block& block,
                             std::span<const std::string_view> wanted_names,
                             std::span<dir_record_lookup> lookups,
                             record_scanner scanner) {
  assert(wanted_names.size() <= kMaxWantedNames);
  assert(lookups.size() == wanted_names.size());
  wanted_state state;
  state.names = wanted_names;
  state.lookups = lookups;
  state.missing = wanted_names.size();
  for (std::size_t i = 0; i < wanted_names.size(); ++i) {
    assert(wanted_names[i].size() == kNameSize);
    lookups[i] = {record_status::not_seen, {-1, -1}};
  }
  if (state.missing != 0) collect_prefixes(state);
  return scan(source, block, state, scanner);
}
