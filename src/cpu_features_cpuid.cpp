// The CPU's own answer on its vector instructions, for a system that does
// not give one.
#include "cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

namespace {

constexpr unsigned kLeaf1EcxOsxsave = 1U << 27;  // the system enabled XSAVE
constexpr unsigned kLeaf1EcxAvx = 1U << 28;
constexpr unsigned kLeaf7EbxAvx2 = 1U << 5;
constexpr unsigned kLeaf7EbxAvx512f = 1U << 16;
constexpr unsigned kLeaf7EcxAvx512vbmi = 1U << 1;
// XCR0 bits 1 and 2: the system saves the XMM and the YMM registers; bits
// 5 to 7: also the opmask registers, the upper halves of ZMM0 to ZMM15 and
// ZMM16 to ZMM31.
constexpr unsigned long long kXcr0XmmYmm = 0x6U;
constexpr unsigned long long kXcr0Avx512 = 0xE6U;

__attribute__((target("xsave"))) unsigned long long enabled_state() {
  return _xgetbv(0);
}

}  // namespace

cpu_vectors cpu_vectors_by_cpuid() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // Every x86-64 CPU has leaf 1.
  __cpuid(1, eax, ebx, ecx, edx);
  constexpr unsigned kNeeded = kLeaf1EcxOsxsave | kLeaf1EcxAvx;
  if ((ecx & kNeeded) != kNeeded) return {};
  // xgetbv faults unless OSXSAVE is set, so it comes only now.
  const unsigned long long saved = enabled_state();
  if ((saved & kXcr0XmmYmm) != kXcr0XmmYmm) return {};
  // A CPU with XSAVE describes its state in leaf 13, so its highest leaf
  // is 13 or more and leaf 7 holds real data: leaf 0 need not be asked.
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  cpu_vectors vectors;
  vectors.avx2 = (ebx & kLeaf7EbxAvx2) != 0;
  vectors.avx512_vbmi = (saved & kXcr0Avx512) == kXcr0Avx512 &&
                        (ebx & kLeaf7EbxAvx512f) != 0 &&
                        (ecx & kLeaf7EcxAvx512vbmi) != 0;
  return vectors;
}

#else

cpu_vectors cpu_vectors_by_cpuid() { return {}; }

#endif
