// Executes one AVX2 instruction and exits 0; on a CPU without AVX2 the
// instruction kills it (SIGILL). Tells a test whether the CPU it runs on,
// real or emulated, has AVX2 at all.
int main() {
  // vpaddd on 256 bits needs AVX2 (AVX has it on 128 bits only).
  __asm__ volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
  return 0;
}
