// The rules of a list's use, the listing's byte source and the results
// of an opening, written once for every file system.
#include "file_system.h"

#include <cerrno>
#include <tuple>
#include <utility>

byte_source listdata_source(listdata_file& listing) {
  return {[](void* context, unsigned char* buffer, std::size_t capacity) {
            return static_cast<listdata_file*>(context)->read(buffer, capacity);
          },
          &listing};
}

listdata_opening listdata_failure(listdata_outcome outcome, int error) {
  listdata_opening opening;
  opening.outcome = outcome;
  opening.saved_errno = error;
  return opening;
}

listdata_opening listdata_opened(std::unique_ptr<listdata_file> listing) {
  listdata_opening opening;
  opening.outcome = listdata_outcome::opened;
  opening.file = std::move(listing);
  return opening;
}

read_result read_result_of(long got, int error) {
  if (got > 0) return {static_cast<std::size_t>(got), read_status::more, 0};
  if (got == 0) return {0, read_status::end_of_input, 0};
  return {0, read_status::failed, error};
}

outlist_opening outlist_opened(std::unique_ptr<outlist_file> list, int identify_error) {
  outlist_opening opening;
  if (identify_error != 0) {
    opening.outcome = outlist_outcome::cannot_identify;
    opening.saved_errno = identify_error;
    return opening;
  }
  opening.outcome = outlist_outcome::opened;
  opening.file = std::move(list);
  return opening;
}

std::optional<pairing> pairing_of(const identity_comparison& compared) {
  switch (compared.answer) {
    case identity_answer::separate:
      return pairing{pairing_verdict::separate, {}, 0};
    case identity_answer::same_file:
      return pairing{pairing_verdict::same_file, {}, 0};
    case identity_answer::cannot_tell:
      return pairing{pairing_verdict::cannot_tell, compared.gap->what, compared.gap->saved_errno};
    case identity_answer::needs_file_systems:
    case identity_answer::needs_storage:
      break;
  }
  return std::nullopt;
}

keep_result outlist_file::keep() {
  if (kept_) return {keep_outcome::kept, 0};
  if (origin_ == outlist_origin::made_unnamed) {
    const keep_result named = name_made_list();
    if (named.outcome != keep_outcome::kept) return named;
  }
  kept_ = true;
  return {keep_outcome::kept, 0};
}

void lock_outlists(outlist_file& one, outlist_file& two) {
  const auto order = [](const file_key& key) {
    return std::tuple(key.space, key.device, key.file, key.file_high);
  };
  const bool one_first = order(one.identity().key) <= order(two.identity().key);
  (one_first ? one : two).lock();
  (one_first ? two : one).lock();
}

int outlist_file::empty() {
  // A file the run made is empty already.
  if (identity().kind != file_kind::regular || origin_ != outlist_origin::existing) {
    return 0;
  }
  return truncate();
}

int outlist_file::finish(std::string_view text) {
  // Only a kept list takes lines, once.
  if (!kept_ || finished_) return EBADF;
  finished_ = true;
  // Every byte, then the close: the first failure wins.
  int write_error = 0;
  while (!text.empty() && write_error == 0) {
    const std::size_t put = write_some(text.data(), text.size(), write_error);
    if (put == 0 && write_error == 0) write_error = EIO;
    text.remove_prefix(put);
  }
  const int close_error = close();
  return write_error != 0 ? write_error : close_error;
}
