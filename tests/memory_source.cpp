/*
 * Serves the bytes of a memory_source_state as a byte_source: each read takes its size from the
 * state's pattern, copies up to the end or the failure point, and moves the position on in that
 * same state.
 */
#include "memory_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::size_t next_read_size(memory_source_state& state, std::size_t capacity) {
  const std::size_t patterns = state.read_sizes.size();
  // Goes round the pattern once at most, so a pattern of zeros alone ends in the full capacity and
  // not in an endless loop.
  for (std::size_t tried = 0; tried < patterns; ++tried) {
    const std::size_t size = state.read_sizes[state.reads % patterns];
    ++state.reads;
    if (size != 0) return std::min(size, capacity);
  }
  if (patterns == 0) ++state.reads;
  return capacity;
}

read_result read_memory(void* context, unsigned char* buffer,
                        std::size_t capacity) {
  auto& state = *static_cast<memory_source_state*>(context);
  if (state.ended) {
    (void)std::fputs("memory_source: read after the end of the input or a failure\n",
                     stderr);
    std::abort();
  }
  const std::size_t wanted = next_read_size(state, capacity);
  const std::size_t limit =
      state.fail ? std::min(state.fail_at, state.bytes.size())
                 : state.bytes.size();
  const std::size_t count = std::min(wanted, limit - state.position);
  if (count != 0) {
    std::memcpy(buffer, state.bytes.data() + state.position, count);
  }
  state.position += count;
  // A full read answers more even when it took the last byte: 8 bytes read by fours give 4, 4,
  // then 0 with the end.
  if (count == wanted) return {count, read_status::more, 0};
  state.ended = true;
  if (state.fail) return {count, read_status::failed, state.fail_errno};
  return {count, read_status::end_of_input, 0};
}

}  // namespace

byte_source memory_source(memory_source_state& state) {
  return {read_memory, &state};
}
