// Exchanges two names in the current folder over and over, atomically, for
// a number of seconds: another process's view of either name flips between
// the two files all the while; with 0 seconds, exactly once. For the
// end-to-end tests of races.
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
  const int seconds = std::atoi(argv[3]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const int per_look = seconds == 0 ? 1 : 1000;
  do {
    for (int i = 0; i < per_look; ++i) {
      if (syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2],
                  RENAME_EXCHANGE) != 0) {
        std::perror("swap_names: renameat2");
        return 1;
      }
    }
  } while (std::chrono::steady_clock::now() < end);
  return 0;
}
