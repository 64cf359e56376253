// Throughput of the listing scan over listings in memory, with one wanted
// name missing so that every record is examined: for each scanner, and for
// filler records named like the wanted ones or unlike them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "dir_lookup.h"
#include "filler_names.h"
#include "memory_source.h"
#include "wanted_table.h"

namespace {

// `records` fillers (see filler_names.h), with every wanted name but the
// last at the end: the last is absent, so that every record is examined.
std::vector<unsigned char> listing(std::size_t records, bool near_names) {
  std::vector<unsigned char> bytes(records * kDirRecordSize, 0x5A);
  for (std::size_t i = 0; i < records; ++i) {
    filler_name(i, !near_names, &bytes[i * kDirRecordSize]);
  }
  for (std::size_t i = 0; i + 1 < kWantedRows; ++i) {
    std::memcpy(&bytes[(records - 1 - i) * kDirRecordSize],
                wanted_names[i].data(), kNameSize);
  }
  return bytes;
}

void scan_whole_listing(benchmark::State& state, record_scanner scanner,
                        bool near_names) {
  if (!record_scanner_available(scanner)) {
    state.SkipWithError("this CPU cannot run the scanner");
    return;
  }
  const std::vector<unsigned char> bytes =
      listing(static_cast<std::size_t>(state.range(0)), near_names);
  const auto block = std::make_unique<read_block>();
  std::array<dir_record_lookup, kWantedRows> lookups{};
  for (auto _ : state) {
    memory_source_state source;
    source.bytes = bytes;
    const scan_result result =
        find_dir_records(memory_source(source), *block, lookups, scanner);
    benchmark::DoNotOptimize(result);
    if (result.outcome != scan_outcome::end_of_listing) {
      state.SkipWithError("the last wanted name was found");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

// 100 records, 64 KiB and 16 MiB of records.
#define DIRSPLIT_SCAN_BENCHMARK(label, scanner, near)                   \
  BENCHMARK_CAPTURE(scan_whole_listing, label, scanner, near)           \
      ->Arg(100)                                                        \
      ->Arg(4096)                                                       \
      ->Arg(1 << 20)
DIRSPLIT_SCAN_BENCHMARK(plain_near_names, record_scanner::plain, true);
DIRSPLIT_SCAN_BENCHMARK(plain_other_names, record_scanner::plain, false);
DIRSPLIT_SCAN_BENCHMARK(avx2_near_names, record_scanner::avx2, true);
DIRSPLIT_SCAN_BENCHMARK(avx2_other_names, record_scanner::avx2, false);
DIRSPLIT_SCAN_BENCHMARK(avx512_vbmi_near_names, record_scanner::avx512_vbmi, true);
DIRSPLIT_SCAN_BENCHMARK(avx512_vbmi_other_names, record_scanner::avx512_vbmi, false);

}  // namespace

BENCHMARK_MAIN();
