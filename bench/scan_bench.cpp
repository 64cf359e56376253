// Throughput of the listing scan over listings in memory, with one wanted
// name missing so that every record is examined.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dir_lookup.h"

namespace {

const std::vector<std::string_view> kWanted = {
    "PLAYER", "d.0000", "d.0001", "d.0002", "d.0003", "d.0004",
    "d.0005", "d.0006", "d.0007", "d.0008", "d.0009"};

// `records` records named like the wanted ones but never equal, with the
// first ten wanted names at the end and d.0009 absent.
std::vector<unsigned char> listing(std::size_t records) {
  std::vector<unsigned char> bytes(records * kDirRecordSize, 0x5A);
  char name[8];
  for (std::size_t i = 0; i < records; ++i) {
    (void)std::snprintf(name, sizeof name, "d.%04u",
                  static_cast<unsigned>(10 + i % 9990));
    std::memcpy(&bytes[i * kDirRecordSize], name, kNameSize);
  }
  for (std::size_t i = 0; i + 1 < kWanted.size(); ++i) {
    std::memcpy(&bytes[(records - 1 - i) * kDirRecordSize], kWanted[i].data(),
                kNameSize);
  }
  return bytes;
}

void BM_ScanWholeListing(benchmark::State& state) {
  const std::vector<unsigned char> bytes =
      listing(static_cast<std::size_t>(state.range(0)));
  std::vector<dir_record_lookup> lookups(kWanted.size());
  for (auto _ : state) {
    memory_source_state source;
    source.bytes = bytes;
    const scan_result result =
        find_dir_records(memory_source(source), kWanted, lookups);
    benchmark::DoNotOptimize(result);
    if (result.outcome != scan_outcome::end_of_listing) {
      state.SkipWithError("d.0009 was found");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
// 100 records, 64 KiB and 16 MiB of records.
BENCHMARK(BM_ScanWholeListing)->Arg(100)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
