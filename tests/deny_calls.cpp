// Runs a program under a seccomp filter that answers the named system calls
// with an errno instead of running them, as the filter of a container
// runtime that predates a call does. For the end-to-end tests of runs under
// such filters.
//
//   deny_calls CALL[,CALL...] ERRNO PROGRAM [ARG...]
//   (CALL: openat2, statx, faccessat2 or statmount; ERRNO: EPERM or ENOSYS)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr unsigned kArch = AUDIT_ARCH_S390X;
#else
#error "deny_calls: no audit architecture for this processor"
#endif

#ifdef __NR_statmount
constexpr long kStatmount = __NR_statmount;
#else
constexpr long kStatmount = 457;  // Linux 6.8, one number on every processor
#endif

namespace {

struct named_number {
  const char* name;
  long number;
};

// The calls a filter older than them refuses; glibc's own headers may lack
// their numbers, the kernel's do not.
constexpr named_number kCalls[] = {
    {"openat2", __NR_openat2},
    {"statx", __NR_statx},
    {"faccessat2", __NR_faccessat2},
    {"statmount", kStatmount},
};
constexpr named_number kErrnos[] = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}};

template <std::size_t N>
long number_of(const named_number (&table)[N], const std::string& name) {
  for (const named_number& entry : table) {
    if (name == entry.name) return entry.number;
  }
  return -1;
}

int usage() {
  (void)std::fputs(
      "usage: deny_calls openat2|statx|faccessat2|statmount[,...] EPERM|ENOSYS "
      "PROGRAM [ARG...]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const long error = number_of(kErrnos, argv[2]);
  if (error < 0) return usage();
  std::vector<long> calls;
  std::string list = argv[1];
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const long call = number_of(kCalls, list.substr(start, end - start));
    if (call < 0) return usage();
    calls.push_back(call);
    start = end + 1;
  }

  // Another architecture's calls are left alone; each named call is
  // answered with the errno, every other call runs.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K,
                               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};

  // Without privilege a filter may be installed only once the process can
  // gain none.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::perror("deny_calls: prctl");
    return 1;
  }
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    std::perror("deny_calls: seccomp");
    return 1;
  }
  execvp(argv[3], argv + 3);
  (void)std::fprintf(stderr, "deny_calls: %s: %s\n", argv[3], std::strerror(errno));
  return 1;
}
