// Exchanges two names in the current folder over and over, atomically, for
// a number of seconds: another process's view of either name flips between
// the two files all the while. For the end-to-end tests of races.
//
//   swap_names A B SECONDS
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <linux/fs.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)std::fputs("usage: swap_names A B SECONDS\n", stderr);
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(std::atoi(argv[3]));
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 1000; ++i) {
      if (syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2],
                  RENAME_EXCHANGE) != 0) {
        std::perror("swap_names: renameat2");
        return 1;
      }
    }
  }
  return 0;
}
