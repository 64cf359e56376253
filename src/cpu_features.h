// Which vector instruction sets this process can run, asked once and as
// cheaply as the system allows: cpu_vectors_of_process().
//
// The program runs once per listing, so its start counts, and in a virtual
// machine every cpuid instruction leaves the guest for microseconds. The
// answer therefore comes from what the C library has already read wherever
// it can, and never from the compiler's CPU-model detection, which
// executes cpuid a dozen times from a constructor of its own.
#ifndef DIRSPLIT_CPU_FEATURES_H_
#define DIRSPLIT_CPU_FEATURES_H_

// What a CPU and its system let a process run. Each instruction set counts
// only when the system also saves the registers it uses.
struct cpu_vectors {
  bool avx2 = false;         // AVX2: the YMM registers saved
  bool avx512_vbmi = false;  // AVX-512 F and VBMI: the opmask and all ZMM
                             // registers saved
};

// On glibc what its start-up found (CPU_FEATURE_ACTIVE); on Windows
// cpu_vectors_by_cpuid(); on any other system nothing, so that the portable
// code runs. The first call decides; every later one returns the same.
cpu_vectors cpu_vectors_of_process();

// The CPU's own answer, from the fewest instructions that decide it: cpuid
// leaf 1 (AVX, and OSXSAVE: the system uses XSAVE), xgetbv (the state the
// system saves), cpuid leaf 7 (AVX2, AVX-512 F and VBMI). Executes them at
// each call. Nothing where the build is not for x86-64.
cpu_vectors cpu_vectors_by_cpuid();

#endif  // DIRSPLIT_CPU_FEATURES_H_
