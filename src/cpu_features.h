// Whether this process can run AVX2 code, asked once and as cheaply as the
// system allows.
//
// The program runs once per listing, so its start counts, and in a virtual
// machine every cpuid instruction leaves the guest for microseconds. The
// answer therefore comes from what the C library or the system has already
// read wherever it can, and never from the compiler's CPU-model detection,
// which executes cpuid a dozen times from a constructor of its own.
#ifndef DIRSPLIT_CPU_FEATURES_H_
#define DIRSPLIT_CPU_FEATURES_H_

// True when the CPU has AVX2 and the system saves the YMM registers: on
// glibc what its start-up found (CPU_FEATURE_ACTIVE); on Windows what the
// system reports, or, where it does not say yes, cpu_avx2_by_cpuid(); on
// any other system false, so that the portable code runs. The first call
// decides; every later one returns the same answer.
bool cpu_runs_avx2();

// The CPU's own answer, from the fewest instructions that decide it: cpuid
// leaf 1 (AVX, and OSXSAVE: the system uses XSAVE), xgetbv (the system
// saves XMM and YMM state), cpuid leaf 7 (AVX2). Executes them at each
// call. False where the build is not for x86-64.
bool cpu_avx2_by_cpuid();

#endif  // DIRSPLIT_CPU_FEATURES_H_
