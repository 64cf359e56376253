// make_listing: writes a directory listing of 16-byte records for examples,
// benchmarks and experiments.
//
//   make_listing [--unlike] OUTPUT RECORDS [NAME@INDEX:GROUP:SLOT ...]
//
// Every record not placed explicitly is a filler named "d.0010" to "d.9999",
// close to the wanted names but never one of them (with --unlike, "x00000"
// to "x99999", far from them), with pseudo-random bytes elsewhere; the
// output is the same on every run. A placed record puts NAME
// (at most 6 bytes, zero-padded) at record INDEX with the given group and
// slot bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filler_names.h"

namespace {

constexpr std::size_t kRecordSize = 16;

struct placement {
  std::uint64_t index;
  unsigned char record[kRecordSize];
};

std::uint32_t next_random(std::uint32_t& state) {
  state = (state * 1664525U) + 1013904223U;
  return state >> 8U;
}

void filler(std::uint64_t index, bool unlike, std::uint32_t& random,
            unsigned char* record) {
  filler_name(index, unlike, record);
  for (std::size_t i = 6; i < kRecordSize; ++i) {
    record[i] = static_cast<unsigned char>(next_random(random));
  }
}

bool parse_placement(const char* text, placement& out) {
  const char* at = std::strchr(text, '@');
  if (at == nullptr || at - text > 6) return false;
  unsigned long long index = 0;
  unsigned group = 0;
  unsigned slot = 0;
  char extra = 0;
  if (std::sscanf(at + 1, "%llu:%u:%u%c", &index, &group, &slot, &extra) !=
          3 ||
      group > 255 || slot > 255) {
    return false;
  }
  std::memset(out.record, 0, kRecordSize);
  std::memcpy(out.record, text, static_cast<std::size_t>(at - text));
  out.record[12] = static_cast<unsigned char>(group);
  out.record[13] = static_cast<unsigned char>(slot);
  out.index = index;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unlike = argc > 1 && std::strcmp(argv[1], "--unlike") == 0;
  if (unlike) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    (void)std::fprintf(stderr,
                 "usage: make_listing [--unlike] OUTPUT RECORDS "
                 "[NAME@INDEX:GROUP:SLOT ...]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long records = std::strtoull(argv[2], &end, 10);
  if (*end != '\0') {
    (void)std::fprintf(stderr, "make_listing: bad record count %s\n", argv[2]);
    return 2;
  }
  std::vector<placement> placements;
  for (int i = 3; i < argc; ++i) {
    placement p{};
    if (!parse_placement(argv[i], p) || p.index >= records) {
      (void)std::fprintf(stderr, "make_listing: bad placement %s\n", argv[i]);
      return 2;
    }
    placements.push_back(p);
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::uint32_t random = 12345;
  unsigned char record[kRecordSize];
  for (std::uint64_t index = 0; index < records; ++index) {
    filler(index, unlike, random, record);
    for (const placement& p : placements) {
      if (p.index == index) std::memcpy(record, p.record, kRecordSize);
    }
    if (std::fwrite(record, 1, kRecordSize, out) != kRecordSize) break;
  }
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
