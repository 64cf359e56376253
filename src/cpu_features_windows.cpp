// The vector instructions a process can run on Windows: the CPU's own
// answer. The system names no feature for AVX-512 VBMI, so the CPU is asked
// in any case, and it answers AVX2 in the same two leaves.
#include "cpu_features.h"

cpu_vectors cpu_vectors_of_process() {
  static const cpu_vectors vectors = cpu_vectors_by_cpuid();
  return vectors;
}
