// Whether AVX2 code can run on Windows: what the system reports, and where
// it does not say yes (a Windows older than the feature's number answers
// no for any CPU), the CPU's own answer.
#include "cpu_features.h"

#include <windows.h>

// Missing from older MinGW-w64 headers.
#ifndef PF_AVX2_INSTRUCTIONS_AVAILABLE
#define PF_AVX2_INSTRUCTIONS_AVAILABLE 40
#endif

namespace {

bool ask_the_system() {
  return IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != FALSE ||
         cpu_avx2_by_cpuid();
}

}  // namespace

bool cpu_runs_avx2() {
  static const bool runs = ask_the_system();
  return runs;
}
