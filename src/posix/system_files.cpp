// The system's files on POSIX systems, as the file system the driver uses:
// paths go to the system as they are, files are file descriptors, read and
// written with the system's read and write calls (no stream buffers in
// between, so a pipe's bytes count as soon as they arrive and every
// failure is seen at the call that met it).
#include "system_files.h"

#include <fcntl.h>

#include <memory>
#include <utility>

#include "posix/held_files.h"
#include "posix/posix_outlist.h"
#include "posix/process.h"
#include "posix/storage_graph.h"
#include "posix/system_calls.h"

namespace posix {

namespace {

// A pipe buffer of this size lets a writer run ahead of the scan.
constexpr int kPipeBufferSize = 1 << 20;

class posix_listdata final : public listdata_file, public held_file {
 public:
  posix_listdata(file_identity identity, file_descriptor fd, descriptor_record& own)
      : listdata_file(std::move(identity)), fd_(own, std::move(fd)) {}

  read_result read(unsigned char* buffer, std::size_t capacity) override {
    int error = 0;
    const long got = read_some(fd_.get(), buffer, capacity, error);
    return read_result_of(got, error);
  }

  [[nodiscard]] int facts_descriptor() const override { return fd_.get(); }

 private:
  recorded_descriptor fd_;
};

// The descriptor more of `file` is asked through, or -1.
int facts_descriptor_of(const checked_file& file) {
  const auto* const held = dynamic_cast<const held_file*>(&file);
  return held != nullptr ? held->facts_descriptor() : -1;
}

class posix_file_system final : public file_system {
 public:
  listdata_opening open_listdata(const std::string& path) override;
  name_lookup look_at_outlist(const std::string& path) override {
    return look_at_posix_outlist(path, run_);
  }
  outlist_opening open_outlist(std::unique_ptr<outlist_name> name) override {
    return open_posix_outlist(std::move(name), run_);
  }
  pairing compare(const checked_file& later, const checked_file& earlier,
                  compared_files files) override;
  void write_standard_error(std::string_view text) override {
    write_to_standard_error(text);
  }
  [[nodiscard]] std::string display_path(const std::string& path) const override {
    return path;
  }
  [[nodiscard]] std::string_view null_device() const override { return kNullDevice; }

 private:
  run_files run_;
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
    if (error = fill_standard_descriptors(run_.own); error != 0) {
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
  identity.seen_at = ++run_.seen;
  // Nothing a failure here could report changes a result.
  if (identity.kind == file_kind::pipe) (void)::fcntl(fd.get(), F_SETPIPE_SZ, kPipeBufferSize);
  return listdata_opened(
      std::make_unique<posix_listdata>(std::move(identity), std::move(fd), run_.own));
}

pairing posix_file_system::compare(const checked_file& later, const checked_file& earlier,
                                   compared_files files) {
  file_identity a = later.identity();
  file_identity b = earlier.identity();
  int held_a = -1;
  int held_b = -1;
  for (bool asked = false;; asked = true) {
    const identity_comparison compared = compare_identities(a, b, files);
    if (const std::optional<pairing> answer = pairing_of(compared)) return *answer;
    if (!asked) {
      held_a = facts_descriptor_of(later);
      held_b = facts_descriptor_of(earlier);
    }
    // What cannot be held to be asked is left to the check of the file
    // opened (the name changed since it was looked at).
    if (held_a < 0 || held_b < 0) return {pairing_verdict::separate, {}, 0};
    for (const auto& [identity, held] : {std::pair{&a, held_a}, std::pair{&b, held_b}}) {
      if (compared.answer == identity_answer::needs_file_systems) {
        if (const int error = run_.storage.read_file_system(held, *identity); error != 0) {
          return {pairing_verdict::cannot_tell, {}, error};
        }
      } else {
        run_.storage.read_storage(held, *identity);
      }
    }
  }
}

}  // namespace

}  // namespace posix

file_system& system_file_system() {
  static posix::posix_file_system files;
  return files;
}
