// Executes one AVX-512 VBMI instruction and exits 0; on a CPU without it the
// instruction kills it (SIGILL). Tells a test whether the CPU it runs on,
// real or emulated, can run the AVX-512 scanner at all.
int main() {
  // vpermt2b on 512 bits needs AVX-512 VBMI.
  __asm__ volatile("vpermt2b %%zmm0, %%zmm0, %%zmm0" ::: "xmm0");
  return 0;
}
