/* step_trace: runs a command one instruction at a time under ptrace and
 * writes, in the order first executed, the address of every instruction
 * it executed, one a line in hexadecimal, to OUTPUT. The command's own
 * exit status is the tracer's.
 *
 *   step_trace OUTPUT COMMAND [ARGS...]
 *
 * For tools/symbol-order.sh, which maps the addresses to the program's
 * functions. x86-64 Linux only.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

/* The addresses seen, as address + 1 (0: a free slot), open addressing. */
#define SLOTS (1U << 22)
static uint64_t seen[SLOTS];

static int first_time(uint64_t address) {
  uint64_t slot = (address * 0x9E3779B97F4A7C15ULL) >> 42;
  for (;; slot = (slot + 1) & (SLOTS - 1)) {
    if (seen[slot] == address + 1) return 0;
    if (seen[slot] == 0) {
      seen[slot] = address + 1;
      return 1;
    }
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: step_trace OUTPUT COMMAND [ARGS...]\n");
    return 2;
  }
  FILE *out = fopen(argv[1], "w");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  /* The child stops once its program is loaded. */
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    fprintf(stderr, "step_trace: %s did not start\n", argv[2]);
    return 2;
  }
  int pass_signal = 0;
  for (;;) {
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, child, 0, &regs) == 0 && first_time(regs.rip)) {
      fprintf(out, "%llx\n", (unsigned long long)regs.rip);
    }
    if (ptrace(PTRACE_SINGLESTEP, child, 0, pass_signal) != 0) break;
    if (waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    /* A signal other than the step's own goes on to the command. */
    pass_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
  }
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  fprintf(stderr, "step_trace: %s did not exit\n", argv[2]);
  return 2;
}
