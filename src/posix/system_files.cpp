// The system's files on POSIX systems, as the file system the driver uses:
// paths go to the system as they are, files are file descriptors, read and
// written with the system's read and write calls (no stream buffers in
// between, so a pipe's bytes count as soon as they arrive and every
// failure is seen at the call that met it).
#include "system_files.h"

#include <fcntl.h>

#include <memory>
#include <utility>

#include "posix/name_walk.h"
#include "posix/posix_outlist.h"
#include "posix/process.h"
#include "posix/storage_graph.h"
#include "posix/system_calls.h"

namespace posix {

namespace {

// A pipe buffer of this size lets a writer run ahead of the scan.
constexpr int kPipeBufferSize = 1 << 20;

class posix_listdata final : public listdata_file {
 public:
  posix_listdata(file_identity identity, file_descriptor fd)
      : listdata_file(std::move(identity)), fd_(std::move(fd)) {}

  read_result read(unsigned char* buffer, std::size_t capacity) override {
    int error = 0;
    const long got = read_some(fd_.get(), buffer, capacity, error);
    return read_result_of(got, error);
  }

 private:
  file_descriptor fd_;
};

class posix_file_system final : public file_system {
 public:
  listdata_opening open_listdata(const std::string& path) override;
  identity_result identify_outlist_name(const std::string& path,
                                        name_looks& looks) override;
  outlist_opening open_outlist(const std::string& path, name_looks& looks) override {
    return open_posix_outlist(path, looks.left);
  }
  int read_storage(file_identity& identity) override {
    return posix::read_storage(identity);
  }
  void write_standard_error(std::string_view text) override {
    write_to_standard_error(text);
  }
  [[nodiscard]] std::string display_path(const std::string& path) const override {
    return path;
  }
  [[nodiscard]] std::string_view null_device() const override { return kNullDevice; }
};

listdata_opening posix_file_system::open_listdata(const std::string& path) {
  int error = 0;
  file_descriptor fd = open_at(AT_FDCWD, path.c_str(), kReadFlags, error);
  if (!fd.is_open()) return listdata_failure(listdata_outcome::cannot_open, error);
  if (fd.get() <= 2) {
    // A standard descriptor was closed. The listing moves above them as it
    // is (a FIFO opened again would lose what its writer sent), and the
    // closed ones are filled, so that no list can take one.
    if (error = move_descriptor(fd, 3); error != 0) {
      return listdata_failure(listdata_outcome::cannot_open, error);
    }
    if (error = fill_standard_descriptors(); error != 0) {
      return listdata_failure(listdata_outcome::cannot_fill_standard, error);
    }
  }
  file_status status;
  if (error = status_of(fd.get(), status); error != 0) {
    return listdata_failure(listdata_outcome::cannot_identify, error);
  }
  // A folder opens, but holds no records: refused before any list is made.
  if (S_ISDIR(status.mode)) return listdata_failure(listdata_outcome::cannot_open, EISDIR);
  file_identity identity = identify_file(status);
#ifdef F_SETPIPE_SZ
  // Nothing a failure here could report changes a result.
  if (identity.kind == file_kind::pipe) {
    (void)::fcntl(fd.get(), F_SETPIPE_SZ, kPipeBufferSize);
  }
#endif
  return listdata_opened(std::make_unique<posix_listdata>(std::move(identity), std::move(fd)));
}

identity_result posix_file_system::identify_outlist_name(const std::string& path,
                                                        name_looks& looks) {
  name_place place;
  const walk_result walked = find_place(path, looks.left, place);
  identity_result nowhere;
  nowhere.identity.kind = file_kind::nowhere;
  switch (walked.outcome) {
    case walk_outcome::found:
      break;
    case walk_outcome::cannot_open:
      // Opening it will say why.
      return nowhere;
    case walk_outcome::cannot_identify:
      return {{}, walked.saved_errno};
  }
  file_status status;
  switch (place.kind) {
    case place_kind::nothing:
      if (const int error = status_of(place.folder.get(), status); error != 0) {
        return {{}, error};
      }
      return {identify_name_not_made_yet(status, place.name), 0};
    case place_kind::file:
      return {identify_file(place.status), 0};
    case place_kind::system_link:
      // What a descriptor or a process holds, seen without opening it (a
      // FIFO would wait for a reader).
      if (const int error = status_at(place.folder.get(), place.name.c_str(), true, status);
          error != 0) {
        return error == ENOENT ? nowhere : identity_result{{}, error};
      }
      return {identify_file(status), 0};
  }
  return {};
}

}  // namespace

}  // namespace posix

file_system& system_file_system() {
  static posix::posix_file_system files;
  return files;
}
