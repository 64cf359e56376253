#include "cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dir_lookup.h"

namespace {

// The compiler's CPU-model detection, which the program leaves out for what
// it costs at start, is the independent answer the tests check against.
cpu_vectors compiler_says() {
  cpu_vectors vectors;
#ifdef __x86_64__
  __builtin_cpu_init();
  // Ints under g++, bools under clang.
  vectors.avx2 = static_cast<bool>(  // NOLINT(readability-redundant-casting)
      __builtin_cpu_supports("avx2"));
  vectors.avx512_vbmi =
      static_cast<bool>(  // NOLINT(readability-redundant-casting)
          __builtin_cpu_supports("avx512f")) &&
      static_cast<bool>(  // NOLINT(readability-redundant-casting)
          __builtin_cpu_supports("avx512vbmi"));
#endif
  return vectors;
}

// Where the program takes the answer from the C library or the system; on
// another x86-64 system it runs the portable code.
#if defined(__x86_64__) && (defined(__GLIBC__) || defined(_WIN32))
constexpr bool kSystemTells = true;
#else
constexpr bool kSystemTells = false;
#endif

struct vectors_answer {
  const char* name;
  cpu_vectors (*ask)();
  bool known;  // false: the answer must be none, whatever the CPU
};

// Named, in test listings, by where the answer comes from.
void PrintTo(const vectors_answer& answer, std::ostream* out) {
  *out << answer.name;
}

class VectorsAnswer : public ::testing::TestWithParam<vectors_answer> {};

TEST_P(VectorsAnswer, IsTheCpusWhereKnownAndNoneElsewhere) {
  const vectors_answer& answer = GetParam();
  const cpu_vectors cpu = compiler_says();
  for (int round = 0; round < 2; ++round) {
    // Asked again, the same: the scanner of a run never changes.
    SCOPED_TRACE(round == 0 ? "first call" : "second call");
    const cpu_vectors got = answer.ask();
    EXPECT_EQ(got.avx2, answer.known && cpu.avx2);
    EXPECT_EQ(got.avx512_vbmi, answer.known && cpu.avx512_vbmi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, VectorsAnswer,
    ::testing::Values(
        vectors_answer{"cpuid", cpu_vectors_by_cpuid, true},
        vectors_answer{"system", cpu_vectors_of_process, kSystemTells},
        vectors_answer{"scanners",
                       [] {
                         cpu_vectors scanners;
                         scanners.avx2 =
                             record_scanner_available(record_scanner::avx2);
                         scanners.avx512_vbmi = record_scanner_available(
                             record_scanner::avx512_vbmi);
                         return scanners;
                       },
                       kSystemTells}),
    [](const ::testing::TestParamInfo<vectors_answer>& info) {
      return std::string(info.param.name);
    });

TEST(BestRecordScanner, IsTheFastestTheCpuRuns) {
  const cpu_vectors cpu = compiler_says();
  record_scanner expected = record_scanner::plain;
  if (kSystemTells && cpu.avx2) expected = record_scanner::avx2;
  if (kSystemTells && cpu.avx512_vbmi) expected = record_scanner::avx512_vbmi;
  EXPECT_EQ(record_scanner_name(best_record_scanner()),
            std::string(record_scanner_name(expected)));
}

}  // namespace
