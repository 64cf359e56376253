// A byte source over bytes in memory, served in chosen read sizes and with
// an optional failing read: it drives the lookup through short reads and
// read errors without a device. For tests, benchmarks and fuzzing only.
#ifndef DIRSPLIT_TESTS_MEMORY_SOURCE_H_
#define DIRSPLIT_TESTS_MEMORY_SOURCE_H_

#include <cstddef>
#include <span>
#include <vector>

#include "byte_source.h"

struct memory_source_state {
  // The initializers of the first two members are not redundant: they let a
  // designated initializer leave them out without a missing-initializer
  // warning from g++ or clang.
  // NOLINTBEGIN(readability-redundant-member-init)
  std::span<const unsigned char> bytes{};
  // Successive reads deliver at most these many bytes, cycling; empty means
  // "as much as asked". Zero entries are skipped.
  std::vector<std::size_t> read_sizes{};
  // NOLINTEND(readability-redundant-member-init)
  // When set, the read that would deliver the byte at `fail_at` delivers
  // only the bytes before it and then fails with `fail_errno`.
  bool fail = false;
  std::size_t fail_at = 0;
  int fail_errno = 0;
  // Left behind for tests: how far the source was read, and how often.
  std::size_t position = 0;
  std::size_t reads = 0;
  // Set once the source has answered end_of_input or failed.
  bool ended = false;
};

// A source reading `state`, which must outlive it. A read after it has
// answered end_of_input or failed, which a byte source's user must not
// make, ends the process with a message: the test, benchmark or fuzz run
// that made it fails.
byte_source memory_source(memory_source_state& state);

#endif  // DIRSPLIT_TESTS_MEMORY_SOURCE_H_
