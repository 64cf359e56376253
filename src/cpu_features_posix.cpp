// The vector instructions a process can run, from what the C library
// already knows: glibc 2.33 and later read the CPU at start-up for their own
// string functions, and say whether a feature is active (the CPU has it and
// the system saves its registers). Without that, the portable code runs.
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

cpu_vectors ask_the_c_library() {
  cpu_vectors vectors;
#ifdef DIRSPLIT_LIBC_KNOWS_CPU
  vectors.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  vectors.avx512_vbmi =
      CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#endif
  return vectors;
}

}  // namespace

cpu_vectors cpu_vectors_of_process() {
  static const cpu_vectors vectors = ask_the_c_library();
  return vectors;
}
