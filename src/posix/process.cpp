#include "posix/process.h"

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "posix/system_calls.h"
#include "system_files.h"

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_process() {
  // EPIPE and EFBIG are reported like any other write failure: blocked,
  // the signals a write raises end nothing (and die with the process).
  sigset_t write_signals;
  sigemptyset(&write_signals);
  sigaddset(&write_signals, SIGPIPE);
  sigaddset(&write_signals, SIGXFSZ);
  (void)sigprocmask(SIG_BLOCK, &write_signals, nullptr);
}

namespace posix {

int fill_standard_descriptors(descriptor_record& own) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one; it stays
    // open for the whole run, as the run's own.
    int error = 0;
    file_descriptor null = open_at(AT_FDCWD, kNullDevice, O_RDWR | O_NOCTTY, error);
    if (!null.is_open()) return error;
    own.add(null.release());
  }
  return 0;
}

void write_to_standard_error(std::string_view text) {
  (void)write_fully(2, text.data(), text.size());
}

}  // namespace posix
