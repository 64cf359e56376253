// What the POSIX half's files share with their file system (run_files: the
// descriptor_record, the order files are seen in, the storage_graph), and
// the descriptor facts are asked through (held_file).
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
