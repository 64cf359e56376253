/* spawn_blocks: the cost of starting and running short commands, measured
 * against each other in interleaved blocks.
 *
 *   spawn_blocks BLOCKS RUNS COMMAND [ARGS...] -- COMMAND [ARGS...]
 *
 * In each of BLOCKS blocks, each command is spawned and waited for RUNS
 * times in a row (the first, then the second); a block's time for a
 * command is the mean of its RUNS runs. Blocks alternate which command
 * goes first, so that a slow spell of the machine hits both alike. Prints
 * "<median us> <first quartile us> <third quartile us>" for each command,
 * then "ratio <median> <lowest> <highest>" of the second command's block
 * times over the first's. Standard output and error go to /dev/null; a
 * command that cannot start, or exits with a status other than the one
 * its first run gave, fails the measurement.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static posix_spawn_file_actions_t quiet;

/* Runs the command once; returns its exit status, or -1. */
static int run(char **command) {
  pid_t child;
  int status;
  if (posix_spawn(&child, command[0], &quiet, NULL, command, environ) != 0) return -1;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

static double block(char **command, int runs, int expected) {
  const double start = now_us();
  for (int i = 0; i < runs; ++i) {
    if (run(command) != expected) {
      fprintf(stderr, "spawn_blocks: %s failed or changed its exit status\n", command[0]);
      exit(1);
    }
  }
  return (now_us() - start) / runs;
}

static double at(const double *sorted, int count, double fraction) {
  return sorted[(int)(fraction * (count - 1) + 0.5)];
}

int main(int argc, char **argv) {
  char **commands[2];
  int split = 0;
  if (argc < 6) goto usage;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) split = i;
  }
  if (split == 0 || split == 3 || split == argc - 1) goto usage;
  const int blocks = atoi(argv[1]), runs = atoi(argv[2]);
  if (blocks < 1 || runs < 1) goto usage;
  argv[split] = NULL;
  commands[0] = argv + 3;
  commands[1] = argv + split + 1;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  int expected[2];
  for (int c = 0; c < 2; ++c) {
    expected[c] = run(commands[c]);
    if (expected[c] < 0) {
      fprintf(stderr, "spawn_blocks: cannot run %s\n", commands[c][0]);
      return 1;
    }
  }
  double *times[2], *ratios = calloc(blocks, sizeof *ratios);
  for (int c = 0; c < 2; ++c) times[c] = calloc(blocks, sizeof *times[c]);
  for (int b = 0; b < blocks; ++b) {
    const int first = b % 2;
    times[first][b] = block(commands[first], runs, expected[first]);
    times[1 - first][b] = block(commands[1 - first], runs, expected[1 - first]);
    ratios[b] = times[1][b] / times[0][b];
  }
  for (int c = 0; c < 2; ++c) {
    qsort(times[c], blocks, sizeof *times[c], compare);
    printf("%.1f %.1f %.1f\n", at(times[c], blocks, 0.5), at(times[c], blocks, 0.25),
           at(times[c], blocks, 0.75));
  }
  qsort(ratios, blocks, sizeof *ratios, compare);
  printf("ratio %.3f %.3f %.3f\n", at(ratios, blocks, 0.5), ratios[0], ratios[blocks - 1]);
  return 0;
usage:
  fprintf(stderr, "usage: spawn_blocks BLOCKS RUNS COMMAND [ARGS...] -- COMMAND [ARGS...]\n");
  return 2;
}
