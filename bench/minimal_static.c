/* minimal_static: the least a program doing dirsplit's job could cost on a
 * small listing, for comparison: linked statically, it opens the listing,
 * reads it to its end, and writes two short files as dirsplit would (the
 * same sizes, created or truncated), with nothing checked or looked up.
 *
 *   minimal_static listdata outlist1 outlist2
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static unsigned char buffer[128 * 1024] __attribute__((aligned(4096)));

static int write_file(const char *path, size_t size) {
  char text[256];
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  memset(text, 'x', sizeof text);
  if (write(fd, text, size) != (ssize_t)size) return 1;
  return close(fd) != 0;
}

int main(int argc, char **argv) {
  int fd;
  if (argc != 4) return 2;
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  /* The sizes of the two lists for the eleven built-in items. */
  return write_file(argv[2], 169) | write_file(argv[3], 143);
}
