#!/usr/bin/env bash
# Runs a test with the programs under test emulated by qemu-x86_64 as a CPU
# without AVX2 (Nehalem), so that a program that runs AVX2 code there dies
# of an illegal instruction and the test fails.
#
#   without_avx2.sh PROBE --program PROGRAM [ARGS...]
#       runs PROGRAM under the emulator
#   without_avx2.sh PROBE --runner COMMAND [ARGS...]
#       runs COMMAND natively with DIRSPLIT_RUNNER naming the emulator, as
#       the end-to-end cases take it
#
# PROBE executes one AVX2 instruction: unless the emulator kills it, the
# emulated CPU has AVX2 and the run would prove nothing.
set -u
# shellcheck source=tests/tool_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check.sh"
need_tool qemu-x86_64 "runs the tests on a CPU without AVX2"
probe=$1 mode=$2
shift 2
emulator=(qemu-x86_64 -cpu Nehalem)
# A program killed by a signal leaves no core file, neither the emulator's
# nor the kernel's.
ulimit -c 0
# (In braces, so that the shell's own report of the signal is silenced too.)
{ "${emulator[@]}" "$probe"; } 2>/dev/null
status=$?
sigill=$((128 + 4))
if ((status == 0)); then
  echo "FAIL: ${emulator[*]} ran an AVX2 instruction: its CPU is no CPU" \
       "without AVX2" >&2
  exit 1
elif ((status != sigill)); then
  echo "FAIL: $probe under ${emulator[*]} ended with status $status, not" \
       "$sigill (SIGILL)" >&2
  exit 1
fi
case $mode in
  --program) exec "${emulator[@]}" "$@" ;;
  --runner) DIRSPLIT_RUNNER="${emulator[*]}" exec "$@" ;;
  *) echo "without_avx2.sh: unknown mode $mode" >&2; exit 2 ;;
esac
