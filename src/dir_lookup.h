// Finding the directory records of wanted items in a listing.
//
// A listing (`listdata`) is a run of 16-byte records from offset 0, with no
// header, count or trailer; its length need not be a multiple of 16. The
// lookup reads it once, front to back, in large blocks, through a
// `byte_source`, so that a regular file and a pipe are read the same way and
// never positioned.
#ifndef DIRSPLIT_DIR_LOOKUP_H_
#define DIRSPLIT_DIR_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "slot_pos.h"
#include "wanted_table.h"

// Layout of one directory record:
//
//   offset  size  field
//        0     6  name: compared as a string ending at the first zero byte or
//                 after the sixth byte
//        6     6  not interpreted
//       12     1  first group, unsigned
//       13     1  first slot, unsigned
//       14     2  not interpreted
inline constexpr std::size_t kDirRecordSize = 16;
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameSize = 6;
inline constexpr std::size_t kFirstGroupOffset = 12;
inline constexpr std::size_t kFirstSlotOffset = 13;
// The bytes of a record that decide a result: name through first slot.
inline constexpr std::size_t kDecidingPrefix = kFirstSlotOffset + 1;

// Size of the blocks the lookup asks its source for: large enough that the
// kernel's copy costs the least per byte, small enough that the block is
// still in the CPU's second-level cache when the scan reads it back.
inline constexpr std::size_t kReadBlockSize = std::size_t{256} * 1024;
inline constexpr std::size_t kPageSize = 4096;

// The lookup's only buffer: room for the few bytes of a record that
// straddles two reads, then the page-aligned area every read lands in,
// placed by the lookup at the first page boundary that leaves that room.
// The block itself needs no alignment, so that a static one does not start
// the program's zero-filled data on a page of its own.
struct read_block {
  unsigned char bytes[kDirRecordSize + kPageSize + kReadBlockSize];
};

// How the scan of the listing ended.
enum class scan_outcome {
  all_met,         // every wanted name's first record was met (found or cut
                   // short); the rest of the listing was not read
  end_of_listing,  // the whole listing was examined
  read_failed,     // reading stopped on an error; `saved_errno` says which
};

struct scan_result {
  scan_outcome outcome;
  int saved_errno;  // set only when outcome is `read_failed`
};

// What the scan learnt about one wanted name.
enum class record_status {
  found,      // first_pos holds bytes 12 and 13 of the first matching record
  cut_short,  // the first matching record ends before byte 12 or 13
  not_seen,   // no record examined matched: absent from the listing when the
              // scan reached its end, unknown when the scan failed
};

struct dir_record_lookup {
  record_status status;
  slot_pos first_pos;  // meaningful for found only
};

// How records are scanned. Every scanner gives the same results; they differ
// in speed and in the CPUs that run them.
enum class record_scanner {
  plain,        // portable C++, two records a step
  avx2,         // x86-64 with AVX2, eight records a step
  avx512_vbmi,  // x86-64 with AVX-512 F and VBMI, sixteen records a step
};
// The vector scanners are left out of a build with DIRSPLIT_NO_AVX2 defined
// (the benchmarks' plain program), and the AVX-512 one also of a build with
// DIRSPLIT_NO_AVX512 (the benchmarks' AVX2 program).

// Every scanner, slowest first.
inline constexpr record_scanner kRecordScanners[] = {
    record_scanner::plain, record_scanner::avx2, record_scanner::avx512_vbmi};

// The scanner's name, as the tests and benchmarks show it.
const char* record_scanner_name(record_scanner scanner);

// Returns true when this build and this CPU can run `scanner`; the CPU is
// asked once per process (cpu_features.h), so every call answers the same.
bool record_scanner_available(record_scanner scanner);

// Returns the fastest scanner available here.
record_scanner best_record_scanner();

// Scans `source` once for the first record of each name of the built-in
// table (wanted_table.h) and writes what it learnt to `lookups`, one entry
// per row, in table order. `block` is the only memory the scan uses;
// nothing is allocated. `scanner` must be available.
//
// Only records at multiples of 16 are examined; the first match, at the
// lowest offset, wins. In a trailing record shorter than 16 bytes the
// missing name bytes read as 0xFF. After a read failure, a name whose first
// match lies with its first 14 bytes before the failure is found; the
// others stay not_seen.
//
// Reading stops as soon as every name's record is met, at the end of the
// input, or on the first failure.
scan_result find_dir_records(byte_source source, read_block& block,
                             std::span<dir_record_lookup, kWantedRows> lookups,
                             record_scanner scanner = best_record_scanner());

#endif  // DIRSPLIT_DIR_LOOKUP_H_
