// What the POSIX half's files share with the file system that made them:
// the run's record of the descriptors it holds, the order in which files
// are seen, and the descriptor through which more of a file is asked.
#ifndef DIRSPLIT_POSIX_HELD_FILES_H_
#define DIRSPLIT_POSIX_HELD_FILES_H_

#include <utility>

#include "posix/storage_graph.h"
#include "posix/system_calls.h"

namespace posix {

// The state of one run's files, kept by its file system.
struct run_files {
  descriptor_record own;
  storage_graph storage;
  int seen = 0;  // files opened, made or looked at so far
};

// A file of the POSIX half that the checks can ask more of.
class held_file {
 public:
  // The descriptor its file system's facts are asked through (its own, or
  // the folder a name not made yet lies in), or -1 where only the opened
  // file can tell (an existing file looked at by its name).
  [[nodiscard]] virtual int facts_descriptor() const = 0;

 protected:
  held_file() = default;
  held_file(const held_file&) = default;
  held_file& operator=(const held_file&) = default;
  ~held_file() = default;
};

}  // namespace posix

#endif  // DIRSPLIT_POSIX_HELD_FILES_H_
