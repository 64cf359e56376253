/* measure: times commands against each other.
 *
 *   measure RUNS COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
 *
 * Runs each command once unmeasured (so that every measured run finds its
 * files in the page cache), then RUNS rounds in which every command runs
 * once, in turn, so that a slow spell of the machine hits all of them alike.
 * Prints one line per command: "<median ms> <minimum ms> <peak RSS KiB>".
 * The commands' standard output and error go to /dev/null; their exit
 * status is not judged, except that a command that cannot start is.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 8

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Runs the command once; returns its wall time, or -1 if it failed. */
static double run(char **command, long *peak_kib) {
  struct rusage usage;
  int status;
  const double start = now_ms();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(command[0], command);
    _exit(127);
  }
  if (wait4(child, &status, 0, &usage) != child) return -1;
  if (usage.ru_maxrss > *peak_kib) *peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return now_ms() - start;
}

int main(int argc, char **argv) {
  char **commands[MAX_COMMANDS];
  long peak_kib[MAX_COMMANDS] = {0};
  double *times[MAX_COMMANDS];
  int runs, count = 0, i, c;
  if (argc < 3 || (runs = atoi(argv[1])) < 1) {
    fprintf(stderr, "usage: measure RUNS COMMAND [ARGS...] [-- COMMAND ...]\n");
    return 2;
  }
  commands[count++] = argv + 2;
  for (i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL;
    if (count == MAX_COMMANDS || i + 1 == argc) {
      fprintf(stderr, "measure: at most %d non-empty commands\n", MAX_COMMANDS);
      return 2;
    }
    commands[count++] = argv + i + 1;
  }
  for (c = 0; c < count; c++) {
    long ignored = 0;
    times[c] = malloc(sizeof(double) * (size_t)runs);
    if (times[c] == NULL || run(commands[c], &ignored) < 0) {
      fprintf(stderr, "measure: cannot run %s\n", commands[c][0]);
      return 1;
    }
  }
  for (i = 0; i < runs; i++) {
    for (c = 0; c < count; c++) {
      if ((times[c][i] = run(commands[c], &peak_kib[c])) < 0) {
        fprintf(stderr, "measure: %s failed to run\n", commands[c][0]);
        return 1;
      }
    }
  }
  for (c = 0; c < count; c++) {
    qsort(times[c], (size_t)runs, sizeof(double), compare);
    printf("%.3f %.3f %ld\n", times[c][runs / 2], times[c][0], peak_kib[c]);
    free(times[c]);
  }
  return 0;
}
