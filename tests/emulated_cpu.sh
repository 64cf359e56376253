#!/usr/bin/env bash
# Runs a test with the programs under test emulated by qemu-x86_64 as the
# CPU model CPU (`qemu-x86_64 -cpu CPU`), so that a program that runs an
# instruction that CPU lacks dies of an illegal instruction and the test
# fails.
#
#   emulated_cpu.sh CPU PROBE --program PROGRAM [ARGS...]
#       runs PROGRAM under the emulator
#   emulated_cpu.sh CPU PROBE --runner COMMAND [ARGS...]
#       runs COMMAND natively with DIRSPLIT_RUNNER naming the emulator, as
#       the end-to-end cases take it
#
# PROBE executes one instruction that the CPU must lack: unless the
# emulator kills it, the emulated CPU has it and the run would prove
# nothing.
set -u
# shellcheck source=tests/tool_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/tool_check.sh"
need_tool qemu-x86_64 "runs the tests on an emulated CPU"
cpu=$1 probe=$2 mode=$3
shift 3
emulator=(qemu-x86_64 -cpu "$cpu")
# A program killed by a signal leaves no core file, neither the emulator's
# nor the kernel's.
ulimit -c 0
# (In braces, so that the shell's own report of the signal is silenced too.)
{ "${emulator[@]}" "$probe"; } 2>/dev/null
status=$?
sigill=$((128 + 4))
if ((status == 0)); then
  echo "FAIL: ${emulator[*]} ran $probe: its CPU has the instruction the" \
       "test needs it to lack" >&2
  exit 1
elif ((status != sigill)); then
  echo "FAIL: $probe under ${emulator[*]} ended with status $status, not" \
       "$sigill (SIGILL)" >&2
  exit 1
fi
case $mode in
  --program) exec "${emulator[@]}" "$@" ;;
  --runner) DIRSPLIT_RUNNER="${emulator[*]}" exec "$@" ;;
  *) echo "emulated_cpu.sh: unknown mode $mode" >&2; exit 2 ;;
esac
