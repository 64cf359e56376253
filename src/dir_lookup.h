// Finding the directory records of wanted items in a listing.
//
// A listing (`listdata`) is a run of 16-byte records from offset 0, with no
// header, count or trailer; its length need not be a multiple of 16. The
// lookup reads it once, front to back, in large blocks, through a
// `byte_source`, so that a regular file, a pipe and bytes in memory are all
// read the same way and never positioned.
#ifndef DIRSPLIT_DIR_LOOKUP_H_
#define DIRSPLIT_DIR_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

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

// A two-level position: `slot` counts 1 to 16 within `group`.
struct slot_pos {
  std::int32_t group;
  std::int32_t slot;
};

// What one call to a byte source delivered.
enum class read_status {
  more,          // `count` bytes arrived; the source may have more
  end_of_input,  // `count` bytes arrived (possibly 0) and the input ends there
  failed,        // `count` bytes arrived, then reading failed with `saved_errno`
};

struct read_result {
  std::size_t count;
  read_status status;
  int saved_errno;  // set only when status is `failed`
};

// Where the lookup gets its bytes: `read` fills at most `capacity` bytes of
// `buffer` and says what happened. Once it has answered `end_of_input` or
// `failed` it is not called again.
struct byte_source {
  read_result (*read)(void* context, unsigned char* buffer,
                      std::size_t capacity);
  void* context;
};

// A source reading an open stream with fread. Reads that deliver nothing
// more are told apart by feof/ferror, so end of file never passes for an
// error or the reverse. `stream` must outlive the source.
byte_source file_source(std::FILE* stream);

// Bytes in memory served in chosen read sizes, with an optional failure, for
// driving the lookup through short reads and read errors without a device.
struct memory_source_state {
  std::span<const unsigned char> bytes;
  // Successive reads deliver at most these many bytes, cycling; empty means
  // "as much as asked". Zero entries are skipped.
  std::vector<std::size_t> read_sizes;
  // When set, the read that would deliver the byte at `fail_at` delivers
  // only the bytes before it and then fails with `fail_errno`.
  bool fail = false;
  std::size_t fail_at = 0;
  int fail_errno = 0;
  // Left behind for tests: how far the source was read, and how often.
  std::size_t position = 0;
  std::size_t reads = 0;
};

byte_source memory_source(memory_source_state& state);

// How the scan of the listing ended.
enum class scan_outcome {
  all_found,       // every wanted name's first record was met (found or cut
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
  cut_short,  // the first matching record ends before byte 12 or 13; the
              // missing byte reads as -1 in first_pos
  not_seen,   // no record examined matched: absent from the listing when the
              // scan reached its end, unknown when the scan failed
};

struct dir_record_lookup {
  record_status status;
  slot_pos first_pos;  // meaningful for found and cut_short only
};

// Size of the blocks the lookup asks its source for.
inline constexpr std::size_t kReadBlockSize = std::size_t{128} * 1024;

// Scans `source` once for the first record of each of `wanted_names` and
// writes what it learnt to `lookups`, one entry per name, in the same order
// (`lookups.size()` must equal `wanted_names.size()`).
//
// Only records at multiples of 16 are examined; the first match, at the
// lowest offset, wins. A record's six name bytes match a wanted name when,
// taken as a string that ends at the first zero byte or after the sixth
// byte, they equal it byte for byte; a name longer than six bytes never
// matches. In a trailing record shorter than 16 bytes the missing name bytes
// read as 0xFF. After a read failure, a name whose first match lies with its
// first 14 bytes before the failure is found; the others stay not_seen.
//
// Reading stops as soon as every name is found, at the end of the input, or
// on the first failure. Memory use does not depend on the listing's size.
scan_result find_dir_records(byte_source source,
                             std::span<const std::string_view> wanted_names,
                             std::span<dir_record_lookup> lookups);

#endif  // DIRSPLIT_DIR_LOOKUP_H_
