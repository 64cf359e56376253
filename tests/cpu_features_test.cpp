#include "cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dir_lookup.h"

namespace {

// The compiler's CPU-model detection, which the program leaves out for what
// it costs at start, is the independent answer the tests check against.
bool compiler_says_avx2() {
#ifdef __x86_64__
  __builtin_cpu_init();
  // An int under g++, a bool under clang.
  return static_cast<bool>(  // NOLINT(readability-redundant-casting)
      __builtin_cpu_supports("avx2"));
#else
  return false;
#endif
}

// Where the program takes the answer from the C library or the system; on
// another x86-64 system it runs the portable code.
#if defined(__x86_64__) && (defined(__GLIBC__) || defined(_WIN32))
constexpr bool kSystemTells = true;
#else
constexpr bool kSystemTells = false;
#endif

struct avx2_answer {
  const char* name;
  bool (*ask)();
  bool known;  // false: the answer must be no, whatever the CPU
};

// Named, in test listings, by where the answer comes from.
void PrintTo(const avx2_answer& answer, std::ostream* out) {
  *out << answer.name;
}

class Avx2Answer : public ::testing::TestWithParam<avx2_answer> {};

TEST_P(Avx2Answer, IsTheCpusWhereKnownAndNoElsewhere) {
  const avx2_answer& answer = GetParam();
  const bool expected = answer.known && compiler_says_avx2();
  EXPECT_EQ(answer.ask(), expected);
  // Asked again, the same: the scanner of a run never changes.
  EXPECT_EQ(answer.ask(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Avx2Answer,
    ::testing::Values(
        avx2_answer{"cpuid", cpu_avx2_by_cpuid, true},
        avx2_answer{"system", cpu_runs_avx2, kSystemTells},
        avx2_answer{"scanner",
                    [] {
                      return record_scanner_available(record_scanner::avx2);
                    },
                    kSystemTells}),
    [](const ::testing::TestParamInfo<avx2_answer>& info) {
      return std::string(info.param.name);
    });

}  // namespace
