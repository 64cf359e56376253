// wanted_names: prints the names of the built-in table, one a line, in table
// order, so that bench/run.sh places the very names the program looks for.
#include <cstdio>

#include "wanted_table.h"

int main() {
  for (const wanted_entry& entry : wanted_table) {
    std::printf("%.*s\n", static_cast<int>(entry.name.size()),
                entry.name.data());
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
