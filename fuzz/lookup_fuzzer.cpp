// Differential fuzz target: the real lookup, fed a listing from memory in
// reads of odd sizes and sometimes with a failing read, must give every
// wanted name the answer of the plain model in lookup_model.h, with every
// record scanner this CPU runs.
//
// Input layout:
//   byte 0   read sizes: 0xF0 and above, as much as the lookup asks for;
//            below, a cycle of eight sizes from 1 to 23 bytes derived from it
//   byte 1   below 0x80, no failure; otherwise one read fails at offset
//            (byte 1 - 0x80) * (listing size + 1) / 128
//   rest     the listing, read twice: as its bytes, and as the records that
//            built_listing.h builds from them
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "built_listing.h"
#include "dir_lookup.h"
#include "lookup_model.h"
#include "memory_source.h"

namespace {

// How the listing is served.
struct plan {
  std::vector<std::size_t> read_sizes;
  bool fail = false;
  unsigned fail_fraction = 0;  // where the failing read lies, in 128ths
};

plan decode(const std::uint8_t* data, std::size_t size) {
  plan p;
  if (size < 2) return p;
  if (data[0] < 0xF0) {
    std::uint32_t state = data[0];
    for (int i = 0; i < 8; ++i) {
      state = (state * 1103515245U) + 12345U;
      p.read_sizes.push_back(1 + ((state >> 16U) % 23));
    }
  }
  if (data[1] >= 0x80) {
    p.fail = true;
    p.fail_fraction = data[1] - 0x80U;
  }
  return p;
}

std::size_t fail_offset(const plan& p, const std::vector<unsigned char>& listing) {
  return p.fail_fraction * (listing.size() + 1) / 128;
}

struct outcome {
  scan_result scan;
  std::array<dir_record_lookup, kWantedRows> lookups;
};

read_block block;

outcome run_lookup(const plan& p, const std::vector<unsigned char>& listing,
                   std::size_t fail_at, record_scanner scanner) {
  memory_source_state state;
  state.bytes = listing;
  state.read_sizes = p.read_sizes;
  state.fail = p.fail;
  state.fail_at = fail_at;
  state.fail_errno = EIO;
  outcome out{};
  out.scan = find_dir_records(memory_source(state), block, out.lookups, scanner);
  return out;
}

[[noreturn]] void mismatch(const char* what, const char* name) {
  (void)std::fprintf(stderr, "lookup differs from the model: %s (%s)\n", what, name);
  std::abort();
}

void check_against_model(const plan& p, const std::vector<unsigned char>& listing,
                         std::size_t fail_at, const outcome& got) {
  if (lookup_model::table().size() != kWantedRows) mismatch("table size", "-");
  bool every_name_known = true;
  for (std::size_t i = 0; i < kWantedRows; ++i) {
    const char* name = lookup_model::table()[i].name;
    const lookup_model::result want = lookup_model::find(listing, name);
    const dir_record_lookup& have = got.lookups[i];
    // After a failure only records whose bytes 0 to 13 came before it
    // count; everything else is unknown.
    const bool readable = !p.fail || (want.kind != lookup_model::answer::absent &&
                                      want.offset + 14 <= fail_at);
    if (want.kind == lookup_model::answer::absent || !readable) {
      every_name_known = false;
      if (have.status != record_status::not_seen) mismatch("not seen", name);
      continue;
    }
    const record_status status = want.kind == lookup_model::answer::found
                                     ? record_status::found
                                     : record_status::cut_short;
    if (have.status != status) mismatch("status", name);
    if (status == record_status::found) {
      if (have.first_pos.group != want.group) mismatch("group", name);
      if (have.first_pos.slot != want.slot) mismatch("slot", name);
    }
  }
  scan_outcome expected = scan_outcome::end_of_listing;
  if (every_name_known) {
    expected = scan_outcome::all_met;
  } else if (p.fail) {
    expected = scan_outcome::read_failed;
  }
  if (got.scan.outcome != expected) mismatch("scan outcome", "-");
  if (expected == scan_outcome::read_failed && got.scan.saved_errno != EIO) {
    mismatch("saved errno", "-");
  }
}

bool same(const outcome& a, const outcome& b) {
  if (a.scan.outcome != b.scan.outcome) return false;
  for (std::size_t i = 0; i < a.lookups.size(); ++i) {
    if (a.lookups[i].status != b.lookups[i].status) return false;
    if (a.lookups[i].status == record_status::found &&
        (a.lookups[i].first_pos.group != b.lookups[i].first_pos.group ||
         a.lookups[i].first_pos.slot != b.lookups[i].first_pos.slot)) {
      return false;
    }
  }
  return true;
}

void check_listing(const plan& p, const std::vector<unsigned char>& listing) {
  const std::size_t fail_at = fail_offset(p, listing);
  // Bytes 6 to 11 and 14 to 15 of a record never change a result.
  std::vector<unsigned char> altered = listing;
  for (std::size_t i = 0; i < altered.size(); ++i) {
    const std::size_t in_record = i % 16;
    if ((in_record >= 6 && in_record <= 11) || in_record >= 14) {
      altered[i] = static_cast<unsigned char>(altered[i] ^ (0xA5U + i));
    }
  }
  for (const record_scanner scanner : kRecordScanners) {
    if (!record_scanner_available(scanner)) continue;
    const outcome got = run_lookup(p, listing, fail_at, scanner);
    check_against_model(p, listing, fail_at, got);
    if (!same(got, run_lookup(p, altered, fail_at, scanner))) {
      mismatch("ignored bytes changed a result", "-");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const plan p = decode(data, size);
  const std::span<const std::uint8_t> rest =
      size < 2 ? std::span<const std::uint8_t>() : std::span(data + 2, size - 2);
  check_listing(p, std::vector<unsigned char>(rest.begin(), rest.end()));
  check_listing(p, built_listing::build(rest));
  return 0;
}
