/* floor_read: reads a file to its end with read() calls of 128 KiB (or
 * --block KIB) into a page-aligned buffer and, unless --untouched, loads
 * the first eight bytes of every 16-byte record. Untouched, it is the
 * physical limit of any scan through the read call: the kernel's copy
 * alone. Any program that must look at every record of a listing costs at
 * least that much.
 *
 *   floor_read [--untouched] [--block KIB] FILE
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_BLOCK (1024 * 1024)

static unsigned char buffer[MAX_BLOCK] __attribute__((aligned(4096)));

int main(int argc, char **argv) {
  uint64_t sum = 0;
  ssize_t got;
  size_t block = 128 * 1024;
  int fd, touch = 1;
  for (; argc > 2; --argc, ++argv) {
    if (strcmp(argv[1], "--untouched") == 0) {
      touch = 0;
    } else if (strcmp(argv[1], "--block") == 0 && argc > 3) {
      block = strtoul(argv[2], NULL, 10) * 1024;
      --argc;
      ++argv;
    } else {
      break;
    }
  }
  if (argc != 2 || block == 0 || block > MAX_BLOCK) {
    fprintf(stderr, "usage: floor_read [--untouched] [--block KIB] FILE\n");
    return 2;
  }
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  while ((got = read(fd, buffer, block)) > 0) {
    for (ssize_t at = 0; touch && at + 8 <= got; at += 16) {
      uint64_t word;
      memcpy(&word, buffer + at, sizeof word);
      sum += word;
    }
  }
  if (got < 0) {
    perror(argv[1]);
    return 1;
  }
  close(fd);
  /* The sum keeps the loads from being optimized away. */
  return sum == 1 ? 3 : 0;
}
