/* page_faults: how many page faults a command takes, as the kernel counts
 * them for the process (minor and major, from wait4's resource usage).
 *
 *   page_faults RUNS COMMAND [ARGS...]
 *
 * Starts the command RUNS times, one after the other, with its standard
 * output and error on /dev/null, and prints the median count. Fails when
 * the command cannot start or ends other than with status 0.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

static int compare(const void *a, const void *b) {
  const long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  const int runs = argc > 2 ? atoi(argv[1]) : 0;
  if (runs < 1) {
    fprintf(stderr, "usage: page_faults RUNS COMMAND [ARGS...]\n");
    return 2;
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  long *faults = calloc((size_t)runs, sizeof *faults);
  if (faults == NULL) return 2;
  for (int i = 0; i < runs; ++i) {
    pid_t child;
    int status;
    struct rusage usage;
    if (posix_spawn(&child, argv[2], &quiet, NULL, argv + 2, environ) != 0) {
      fprintf(stderr, "page_faults: cannot start %s\n", argv[2]);
      return 1;
    }
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      fprintf(stderr, "page_faults: %s did not end with status 0\n", argv[2]);
      return 1;
    }
    faults[i] = usage.ru_minflt + usage.ru_majflt;
  }
  qsort(faults, (size_t)runs, sizeof *faults, compare);
  printf("%ld\n", faults[runs / 2]);
  return 0;
}
