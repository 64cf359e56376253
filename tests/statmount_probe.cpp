// Says whether statmount gives the options of the mount that PATH lies on,
// asked as the program asks it (by the unique id statx gives): status 0
// where it does, 1 where it does not (a kernel before Linux 6.11, an
// emulator that lacks the call), 2 where the id cannot be had.
//
//   statmount_probe PATH
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: statmount_probe PATH\n", stderr);
    return 2;
  }
  constexpr unsigned kUniqueMountId = 0x4000U;  // STATX_MNT_ID_UNIQUE
  alignas(8) std::array<unsigned char, 256> status{};
  if (::syscall(SYS_statx, AT_FDCWD, argv[1], 0, kUniqueMountId, status.data()) != 0) return 2;
  std::uint32_t answered = 0;
  std::uint64_t mount_id = 0;
  std::memcpy(&answered, status.data(), sizeof answered);
  std::memcpy(&mount_id, status.data() + 144, sizeof mount_id);  // stx_mnt_id
  if ((answered & kUniqueMountId) == 0) return 2;
  struct {
    std::uint32_t size;
    std::uint32_t spare;
    std::uint64_t mount_id;
    std::uint64_t wanted;
  } const request{24, 0, mount_id, 0x80U};  // STATMOUNT_MNT_OPTS
  std::vector<std::uint64_t> answer(8192);
  if (::syscall(457, &request, answer.data(), answer.size() * sizeof answer[0], 0) != 0) return 1;
  return (answer[1] & 0x80U) != 0 ? 0 : 1;  // the mask of what it gave
}
