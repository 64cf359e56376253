// The one owner of a file descriptor (a POSIX descriptor, or the C
// runtime's on Windows): it closes the descriptor when destroyed, so that
// no path out of a function can forget one. Move-only.
#ifndef DIRSPLIT_FILE_DESCRIPTOR_H_
#define DIRSPLIT_FILE_DESCRIPTOR_H_

#include <utility>

class file_descriptor {
 public:
  file_descriptor() = default;
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(file_descriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)) {}
  file_descriptor& operator=(file_descriptor&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  ~file_descriptor() { (void)close(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor, if open. Returns 0, or the errno of a failed
  // close (the descriptor is gone either way).
  int close();
  // Gives the descriptor up without closing it: it stays open, owned by
  // nobody here.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

#endif  // DIRSPLIT_FILE_DESCRIPTOR_H_
