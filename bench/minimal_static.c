/* minimal_static: the least a program doing dirsplit's job could cost on a
 * small listing, for comparison: linked statically, it opens the listing,
 * reads it to its end, and writes two short files of the given sizes (those
 * of dirsplit's lists), created or truncated, with nothing checked or
 * looked up.
 *
 *   minimal_static listdata outlist1 outlist2 SIZE1 SIZE2
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned char buffer[128 * 1024] __attribute__((aligned(4096)));

static int write_file(const char *path, const char *size_text) {
  char text[1024];
  size_t size = strtoul(size_text, NULL, 10);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || size > sizeof text) return 1;
  memset(text, 'x', sizeof text);
  if (write(fd, text, size) != (ssize_t)size) return 1;
  return close(fd) != 0;
}

int main(int argc, char **argv) {
  int fd;
  if (argc != 6) return 2;
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return write_file(argv[2], argv[4]) | write_file(argv[3], argv[5]);
}
