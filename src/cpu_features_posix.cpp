// Whether AVX2 code can run, from what the C library already knows: glibc
// 2.33 and later read the CPU at start-up for their own string functions,
// and say whether a feature is active (for AVX2: the CPU has it and the
// system saves the YMM registers). Without that, the portable code runs.
#include "cpu_features.h"

#if defined(__x86_64__) && __has_include(<features.h>)
#include <features.h>
#endif

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 33) && __has_include(<sys/platform/x86.h>)
// The header is C: its inline functions return _Bool, which clang's C++
// knows only with GNU extensions on.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#define DIRSPLIT_LIBC_KNOWS_CPU 1
#endif
#endif

namespace {

bool ask_the_c_library() {
#ifdef DIRSPLIT_LIBC_KNOWS_CPU
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

}  // namespace

bool cpu_runs_avx2() {
  static const bool runs = ask_the_c_library();
  return runs;
}
