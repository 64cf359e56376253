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
// word & mask == key. Names sharing a length share a mask, and their keys go
// into small collision-free hash tables, so that examining a record costs one
// multiply, one load and one compare per table. The built-in names need a
// single table.

constexpr std::size_t kWordSize = sizeof(std::uint64_t);
static_assert(kNameSize < kWordSize && kWordSize <= kDecidingPrefix,
              "the name word must cover the name and stay in the record");

// Never a key: keys keep the bytes past the name field zero.
constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

// Every table has 256 slots (2 KiB of keys, well inside the L1 cache), so
// the slot index is the product's top byte: a shift by a constant.
constexpr unsigned kSlotBits = 8;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr unsigned kSlotShift = 64U - kSlotBits;
// At most this many keys share a table; a random multiplier then leaves
// them collision-free often enough that a few tries find one.
constexpr std::size_t kKeysPerTable = 16;

std::uint64_t load_word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, kWordSize);
  return word;
}

std::uint16_t load_pair(const unsigned char* bytes) {
  std::uint16_t pair = 0;
  std::memcpy(&pair, bytes, sizeof pair);
  return pair;
}

std::size_t slot_of(std::uint64_t key, std::uint64_t multiplier) {
  return static_cast<std::size_t>((key * multiplier) >> kSlotShift);
}

struct name_table {
  std::uint64_t mask = 0;
  std::uint64_t multiplier = 0;
  std::vector<std::uint64_t> slot_keys;
  std::vector<std::size_t> slot_entry;  // index into the distinct names
};

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// Tries to place `keys` (distinct) in `table` with no two in one slot.
bool place_keys(name_table& table, std::span<const std::uint64_t> keys,
                std::span<const std::size_t> entries,
                std::uint64_t multiplier) {
  table.multiplier = multiplier;
  table.slot_keys.assign(kSlots, kEmptySlot);
  table.slot_entry.assign(kSlots, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t slot = slot_of(keys[i], multiplier);
    if (table.slot_keys[slot] != kEmptySlot) return false;
    table.slot_keys[slot] = keys[i];
    table.slot_entry[slot] = entries[i];
  }
  return true;
}

// Appends tables holding `keys` (distinct, all under `mask`) to `tables`.
// The multipliers come from a fixed seed, so every run builds the same
// tables. A group that finds no multiplier is split in halves; a single key
// always fits.
void add_tables(std::vector<name_table>& tables, std::uint64_t mask,
                std::span<const std::uint64_t> keys,
                std::span<const std::size_t> entries) {
  if (keys.size() <= kKeysPerTable) {
    name_table table;
    table.mask = mask;
    std::uint64_t seed = 0x5EED;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (place_keys(table, keys, entries, splitmix64(seed) | 1U)) {
        tables.push_back(std::move(table));
        return;
      }
    }
  }
  const std::size_t half = keys.size() / 2;
  add_tables(tables, mask, keys.first(half), entries.first(half));
  add_tables(tables, mask, keys.subspan(half), entries.subspan(half));
}

struct matcher {
  std::vector<name_table> tables;
  // With a single table: which values of the two name bytes at
  // pair_offset some wanted name has, a test that costs no multiply and
  // turns most records away.
  // Built only for listings longer than a block, where it pays.
  std::vector<unsigned char> pair_filter;
  std::size_t pair_offset = 0;
  std::vector<std::string_view> pair_names;  // empty: no filter possible

  void build_pair_filter() {
    if (pair_names.empty() || !pair_filter.empty()) return;
    pair_filter.assign(std::size_t{1} << 16U, 0);
    for (const std::string_view name : pair_names) {
      unsigned char bytes[kNameSize] = {};
      std::memcpy(bytes, name.data(), name.size());
      pair_filter[load_pair(bytes + pair_offset)] = 1;
    }
  }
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
      const std::size_t slot = slot_of(key, table.multiplier);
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

  // Examines the whole records in [begin, end). Returns true as soon as a
  // record completes the set of wanted names.
  bool examine_records(const unsigned char* begin, const unsigned char* end) {
    if (tables.size() != 1) {
      for (const unsigned char* record = begin; record != end;
           record += kDirRecordSize) {
        if (examine(record, kDirRecordSize)) return true;
      }
      return false;
    }
    // A single table, as for the built-in names: loops free of stores,
    // with the table in registers, find the candidates.
    const std::uint64_t mask = tables.front().mask;
    const std::uint64_t multiplier = tables.front().multiplier;
    const std::uint64_t* const keys = tables.front().slot_keys.data();
    // Both tests answer 0 or 1 as a number, so that two of them combine
    // with a bitwise or, without a branch between them.
    const auto is_candidate = [&](const unsigned char* record) -> unsigned {
      const std::uint64_t key = load_word(record) & mask;
      return keys[slot_of(key, multiplier)] == key ? 1U : 0U;
    };
    const unsigned char* const filter =
        pair_filter.empty() ? nullptr : pair_filter.data();
    const std::size_t offset = pair_offset;
    const auto may_match = [filter, offset](const unsigned char* record) {
      return unsigned{filter[load_pair(record + offset)]};
    };
    const auto examine_if_candidate = [&](const unsigned char* record) {
      return is_candidate(record) != 0 && examine(record, kDirRecordSize);
    };
    // Two records a step, tested with one branch: candidates are rare.
    // `first_test` turns most records away; the candidates it lets through
    // are then examined in full. Returns where the pairs ended, or null
    // when a record completed the set of wanted names. (The position is
    // local to the loop, so that it stays in a register.)
    const auto scan_pairs = [&](const auto& first_test)
        -> const unsigned char* {
      constexpr std::ptrdiff_t kStep = 2 * std::ptrdiff_t{kDirRecordSize};
      const unsigned char* record = begin;
      for (; end - record >= kStep; record += kStep) {
        if ((first_test(record) | first_test(record + kDirRecordSize)) == 0) {
          continue;
        }
        if (examine_if_candidate(record) ||
            examine_if_candidate(record + kDirRecordSize)) {
          return nullptr;
        }
      }
      return record;
    };
    const unsigned char* const rest =
        filter != nullptr ? scan_pairs(may_match) : scan_pairs(is_candidate);
    if (rest == nullptr) return true;
    return rest != end && examine(rest, kDirRecordSize);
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

// How many record bytes a name of at most kNameSize bytes is compared
// with: its own and the zero after it, within the name field.
std::size_t compared_bytes(std::string_view name) {
  return std::min(name.size() + 1, kNameSize);
}

// The (mask, key) pair of a name of at most kNameSize bytes.
void name_pattern(std::string_view name, std::uint64_t& mask,
                  std::uint64_t& key) {
  unsigned char mask_bytes[kWordSize] = {};
  unsigned char key_bytes[kWordSize] = {};
  std::memset(mask_bytes, 0xFF, compared_bytes(name));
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
    if (!keys.empty()) add_tables(m.tables, mask, keys, entries);
  }
  // The last two compared bytes, where names in a series usually differ.
  if (m.tables.size() == 1 && compared_bytes(distinct.front()) >= 2) {
    m.pair_offset = compared_bytes(distinct.front()) - 2;
    m.pair_names = std::move(distinct);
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
    if (m.examine_records(buffer.get(), buffer.get() + whole)) {
      return {scan_outcome::all_found, 0};
    }
    held -= whole;
    std::memmove(buffer.get(), buffer.get() + whole, held);
    switch (got.status) {
      case read_status::more:
        m.build_pair_filter();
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
