/* fifo_feed: runs a command on a listing that arrives through a named pipe,
 * written by cat, and waits for both.
 *
 *   fifo_feed FILE COMMAND [ARGS...]
 *
 * Every argument "FIFO" of the command is replaced by the pipe's path.
 * Exits with the command's status.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  char dir[] = "/tmp/fifo_feed.XXXXXX";
  char fifo[64];
  pid_t feeder, runner;
  int status = 0, i;
  if (argc < 3) {
    fprintf(stderr, "usage: fifo_feed FILE COMMAND [ARGS...]\n");
    return 2;
  }
  if (mkdtemp(dir) == NULL) return 2;
  snprintf(fifo, sizeof fifo, "%s/fifo", dir);
  if (mkfifo(fifo, 0600) != 0) return 2;
  for (i = 2; i < argc; i++) {
    if (strcmp(argv[i], "FIFO") == 0) argv[i] = fifo;
  }
  feeder = fork();
  if (feeder == 0) {
    const int out = open(fifo, O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0) _exit(127);
    execlp("cat", "cat", argv[1], (char *)NULL);
    _exit(127);
  }
  runner = fork();
  if (runner == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  waitpid(runner, &status, 0);
  /* A command that stopped reading early leaves cat to a broken pipe. */
  waitpid(feeder, NULL, 0);
  unlink(fifo);
  rmdir(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
