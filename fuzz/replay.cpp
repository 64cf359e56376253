// Replays fuzz inputs without libFuzzer: each one through the fuzz target,
// and, with --program, through the built program with each listing the
// target reads from it (its bytes, and the records built from them) as a
// file on disk, whose lists, messages and exit status must be what the model
// says.
//
//   replay [--program DIRSPLIT [--runner EMULATOR]] INPUT...
//
// With --runner, the program is started through EMULATOR (qemu-user, for a
// program built for another processor).
// An INPUT that is a folder stands for every file in it. Exit status 0 when
// every input passed; a mismatch in the fuzz target aborts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "built_listing.h"
#include "file_bytes.h"
#include "lookup_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

namespace fs = std::filesystem;

// Runs `[runner] program listdata o1 o2` in `dir`; returns the exit
// status, or -1.
int run_program(const std::string& runner, const std::string& program,
                const fs::path& dir) {
  const std::string listing = (dir / "listdata").string();
  const std::string list1 = (dir / "o1").string();
  const std::string list2 = (dir / "o2").string();
  const std::string err = (dir / "stderr").string();
  const std::string out = (dir / "stdout").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  if (!runner.empty()) argv.push_back(const_cast<char*>(runner.c_str()));
  for (const std::string* arg : {&program, &listing, &list1, &list2}) {
    argv.push_back(const_cast<char*>(arg->c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child ||
      !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Checks the program on `listing`. Returns true when it did what the model
// says.
bool check_program(const std::string& runner, const std::string& program,
                   const std::vector<unsigned char>& listing) {
  char pattern[] = "/tmp/dirsplit-replay-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  const fs::path dir(pattern);
  if (!file_bytes::write(
          dir / "listdata",
          std::string_view(reinterpret_cast<const char*>(listing.data()),
                           listing.size()))) {
    return false;
  }
  const lookup_model::run want =
      lookup_model::expected_run(listing, (dir / "listdata").string());
  std::string messages;
  for (const std::string& line : want.messages) messages += line + "\r\n";
  const int status = run_program(runner, program, dir);
  bool ok = true;
  const auto expect = [&ok](bool condition, const char* what) {
    if (!condition) {
      (void)std::fprintf(stderr, "program differs from the model: %s\n", what);
      ok = false;
    }
  };
  expect(status == want.status, "exit status");
  expect(file_bytes::read(dir / "stderr") == messages, "standard error");
  expect(file_bytes::read(dir / "stdout").empty(), "standard output");
  expect(file_bytes::read(dir / "o1") == want.list1, "outlist1");
  expect(file_bytes::read(dir / "o2") == want.list2, "outlist2");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  std::string runner;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--runner" && i + 1 < argc) {
      runner = argv[++i];
    } else if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file() &&
            entry.path().filename().string().front() != '.') {
          inputs.push_back(entry.path());
        }
      }
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (inputs.empty()) {
    (void)std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  int failures = 0;
  for (const fs::path& path : inputs) {
    const std::string input = file_bytes::read(path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()),
                           input.size());
    if (program.empty() || input.size() < 2) continue;
    // Both listings the fuzz target reads from the input.
    const std::span<const std::uint8_t> rest(
        reinterpret_cast<const std::uint8_t*>(input.data()) + 2,
        input.size() - 2);
    const std::vector<unsigned char> raw(rest.begin(), rest.end());
    for (const auto& [listing, what] :
         {std::pair(raw, "its bytes"),
          std::pair(built_listing::build(rest), "the records built")}) {
      if (!check_program(runner, program, listing)) {
        (void)std::fprintf(stderr, "  in %s, as %s\n", path.string().c_str(),
                           what);
        ++failures;
      }
    }
  }
  std::printf("replayed %zu inputs%s, %d failed\n", inputs.size(),
              program.empty() ? "" : " through the program too", failures);
  return failures == 0 ? 0 : 1;
}
