#include "dir_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Sources

read_result read_stream(void* context, unsigned char* buffer,
                        std::size_t capacity) {
  auto* stream = static_cast<std::FILE*>(context);
  errno = 0;
  const std::size_t count = std::fread(buffer, 1, capacity, stream);
  if (count == capacity) return {count, read_status::more, 0};
  const int saved = errno;
  if (std::ferror(stream) != 0) {
    return {count, read_status::failed, saved != 0 ? saved : EIO};
  }
  if (std::feof(stream) != 0) return {count, read_status::end_of_input, 0};
  // fread came back short with neither flag set: nothing says the input
  // ended, so it must not pass for a complete listing.
  return {count, read_status::failed, saved != 0 ? saved : EIO};
}

std::size_t next_read_size(memory_source_state& state, std::size_t capacity) {
  const std::size_t patterns = state.read_sizes.size();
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
  const std::size_t wanted = next_read_size(state, capacity);
  const std::size_t limit =
      state.fail ? std::min(state.fail_at, state.bytes.size())
                 : state.bytes.size();
  const std::size_t count = std::min(wanted, limit - state.position);
  if (count != 0) {
    std::memcpy(buffer, state.bytes.data() + state.position, count);
  }
  state.position += count;
  if (count == wanted) return {count, read_status::more, 0};
  if (state.fail) return {count, read_status::failed, state.fail_errno};
  return {count, read_status::end_of_input, 0};
}

// ---------------------------------------------------------------------------
// Matching
//
// A wanted name of length L (at most 6) matches exactly the records whose
// name bytes 0..L-1 equal it and, when L < 6, whose byte L is zero; the bytes
// after that zero do not matter. So each name becomes a (mask, key) pair over
// the first eight record bytes, loaded as one word: the record matches when
// word & mask == key. Names sharing a length share a mask, and each mask gets
// a small collision-free hash table of its keys, so examining a record costs
// one multiply and one compare per distinct name length, whatever the number
// of names.

constexpr std::size_t kWordSize = sizeof(std::uint64_t);
static_assert(kNameSize < kWordSize && kWordSize <= kDecidingPrefix,
              "the name word must cover the name and stay in the record");

// Never a key: keys keep the bytes past the name field zero.
constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

std::uint64_t load_word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, kWordSize);
  return word;
}

struct name_table {
  std::uint64_t mask = 0;
  std::uint64_t multiplier = 0;
  unsigned shift = 0;
  std::vector<std::uint64_t> slot_keys;
  std::vector<std::size_t> slot_entry;  // index into the distinct names

  [[nodiscard]] std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * multiplier) >> shift);
  }
};

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// Fills `table` with `keys` (distinct) so that no two share a slot.
void build_table(name_table& table, const std::vector<std::uint64_t>& keys,
                 const std::vector<std::size_t>& entries) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < keys.size() * 4) ++bits;
  std::uint64_t seed = 0x5EED;
  for (;; ++bits) {
    const std::size_t slots = std::size_t{1} << bits;
    for (int attempt = 0; attempt < 64; ++attempt) {
      table.multiplier = splitmix64(seed) | 1U;
      table.shift = 64U - bits;
      table.slot_keys.assign(slots, kEmptySlot);
      table.slot_entry.assign(slots, 0);
      bool collided = false;
      for (std::size_t i = 0; i < keys.size() && !collided; ++i) {
        const std::size_t slot = table.slot_of(keys[i]);
        collided = table.slot_keys[slot] != kEmptySlot;
        table.slot_keys[slot] = keys[i];
        table.slot_entry[slot] = entries[i];
      }
      if (!collided) return;
    }
  }
}

struct matcher {
  std::vector<name_table> tables;  // one per distinct name length
  std::vector<dir_record_lookup> results;  // one per distinct name
  std::size_t found = 0;

  [[nodiscard]] bool all_found() const { return found == results.size(); }

  // Examines one record whose first `available` (at least 8) bytes are
  // valid; bytes past the name field are read only when a name matches.
  // Returns true when this record completed the set of wanted names.
  bool examine(const unsigned char* record, std::size_t available) {
    const std::uint64_t word = load_word(record);
    for (name_table& table : tables) {
      const std::uint64_t key = word & table.mask;
      const std::size_t slot = table.slot_of(key);
      if (table.slot_keys[slot] != key) continue;
      // Later records of this name can no longer matter.
      table.slot_keys[slot] = kEmptySlot;
      dir_record_lookup& result = results[table.slot_entry[slot]];
      result.first_pos.group = available > kFirstGroupOffset
                                   ? record[kFirstGroupOffset]
                                   : -1;
      result.first_pos.slot =
          available > kFirstSlotOffset ? record[kFirstSlotOffset] : -1;
      result.status = available >= kDecidingPrefix ? record_status::found
                                                   : record_status::cut_short;
      return ++found == results.size();
    }
    return false;
  }

  // Examines a trailing record of fewer than 16 bytes. Name bytes that the
  // listing does not have read as 0xFF.
  void examine_tail(const unsigned char* record, std::size_t available) {
    unsigned char padded[kDirRecordSize];
    std::memset(padded, 0xFF, sizeof padded);
    std::memcpy(padded, record, available);
    examine(padded, available);
  }
};

// The (mask, key) pair of a name of `length` bytes, at most kNameSize.
void name_pattern(std::string_view name, std::uint64_t& mask,
                  std::uint64_t& key) {
  unsigned char mask_bytes[kWordSize] = {};
  unsigned char key_bytes[kWordSize] = {};
  const std::size_t compared = std::min(name.size() + 1, kNameSize);
  std::memset(mask_bytes, 0xFF, compared);
  std::memcpy(key_bytes, name.data(), name.size());
  mask = load_word(mask_bytes);
  key = load_word(key_bytes);
}

// Sets up `m` for `wanted_names` and returns, per name, the index of its
// distinct result. Names that can never match get no result and map to
// `npos`.
std::vector<std::size_t> prepare(matcher& m,
                                 std::span<const std::string_view> names) {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<std::size_t> row_entry(names.size(), npos);
  std::vector<std::string_view> distinct;
  for (std::size_t row = 0; row < names.size(); ++row) {
    // A name holding a zero byte is a C string that ends there.
    const std::string_view name = names[row].substr(0, names[row].find('\0'));
    if (name.size() > kNameSize) continue;
    const auto seen = std::find(distinct.begin(), distinct.end(), name);
    row_entry[row] = static_cast<std::size_t>(seen - distinct.begin());
    if (seen == distinct.end()) distinct.push_back(name);
  }
  m.results.assign(distinct.size(),
                   {record_status::not_seen, slot_pos{-1, -1}});
  for (std::size_t length = 0; length <= kNameSize; ++length) {
    std::vector<std::uint64_t> keys;
    std::vector<std::size_t> entries;
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (distinct[i].size() != length) continue;
      std::uint64_t key = 0;
      name_pattern(distinct[i], mask, key);
      keys.push_back(key);
      entries.push_back(i);
    }
    if (keys.empty()) continue;
    name_table table;
    table.mask = mask;
    build_table(table, keys, entries);
    m.tables.push_back(std::move(table));
  }
  return row_entry;
}

scan_result scan(byte_source source, matcher& m) {
  if (m.all_found()) return {scan_outcome::all_found, 0};
  const std::unique_ptr<unsigned char[]> buffer(
      new unsigned char[kReadBlockSize]);
  std::size_t held = 0;  // bytes of the current, incomplete record
  for (;;) {
    const read_result got =
        source.read(source.context, buffer.get() + held, kReadBlockSize - held);
    held += got.count;
    const std::size_t whole = held - held % kDirRecordSize;
    for (std::size_t offset = 0; offset < whole; offset += kDirRecordSize) {
      if (m.examine(buffer.get() + offset, kDirRecordSize)) {
        return {scan_outcome::all_found, 0};
      }
    }
    held -= whole;
    std::memmove(buffer.get(), buffer.get() + whole, held);
    switch (got.status) {
      case read_status::more:
        break;
      case read_status::end_of_input:
        if (held != 0) m.examine_tail(buffer.get(), held);
        return {m.all_found() ? scan_outcome::all_found
                              : scan_outcome::end_of_listing,
                0};
      case read_status::failed:
        // A record whose deciding bytes all arrived is as good as whole.
        if (held >= kDecidingPrefix && m.examine(buffer.get(), held)) {
          return {scan_outcome::all_found, 0};
        }
        return {scan_outcome::read_failed, got.saved_errno};
    }
  }
}

}  // namespace

byte_source file_source(std::FILE* stream) { return {read_stream, stream}; }

byte_source memory_source(memory_source_state& state) {
  return {read_memory, &state};
}

scan_result find_dir_records(byte_source source,
                             std::span<const std::string_view> wanted_names,
                             std::span<dir_record_lookup> lookups) {
  matcher m;
  const std::vector<std::size_t> row_entry = prepare(m, wanted_names);
  const scan_result result = scan(source, m);
  for (std::size_t row = 0; row < lookups.size(); ++row) {
    lookups[row] = row_entry[row] < m.results.size()
                       ? m.results[row_entry[row]]
                       : dir_record_lookup{record_status::not_seen, {-1, -1}};
  }
  return result;
}
