/* floor_read: reads a file to its end with 128 KiB read() calls and does
 * nothing else. The cost of this is the floor for any program that must
 * look at every byte of the file.
 *
 *   floor_read FILE
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static unsigned char buffer[128 * 1024];
  unsigned long long total = 0;
  ssize_t got;
  int fd;
  if (argc != 2) {
    fprintf(stderr, "usage: floor_read FILE\n");
    return 2;
  }
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  while ((got = read(fd, buffer, sizeof buffer)) > 0) total += (unsigned long long)got;
  if (got < 0) {
    perror(argv[1]);
    return 1;
  }
  close(fd);
  /* The byte count keeps the loop from being optimized away. */
  return total == 1 ? 3 : 0;
}
