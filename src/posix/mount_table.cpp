#include "posix/mount_table.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "posix/system_calls.h"

namespace posix {

namespace {

constexpr const char* kListedMounts = "/proc/self/mountinfo";

#ifdef SYS_statmount
constexpr long kStatmount = SYS_statmount;
#else
constexpr long kStatmount = 457;  // the same number on every Linux we build for
#endif

// What statmount is asked, and the fixed part of what it answers, as the
// kernel lays them out (C library headers may predate them).
struct mount_request {
  std::uint32_t size;
  std::uint32_t spare;
  std::uint64_t mount_id;
  std::uint64_t wanted;
};
constexpr std::uint64_t kWantRoot = 0x8U;       // STATMOUNT_MNT_ROOT
constexpr std::uint64_t kWantPoint = 0x10U;     // STATMOUNT_MNT_POINT
constexpr std::uint64_t kWantOptions = 0x80U;  // STATMOUNT_MNT_OPTS
constexpr std::uint64_t kWantSource = 0x200U;  // STATMOUNT_SB_SOURCE
constexpr std::uint64_t kWanted = kWantRoot | kWantPoint | kWantOptions | kWantSource;
// Offsets in the answer: its mask, and the offsets of the two strings into
// the strings that follow the fixed part.
constexpr std::size_t kMaskAt = 8;
constexpr std::size_t kOptionsAt = 4;
constexpr std::size_t kRootAt = 104;
constexpr std::size_t kPointAt = 108;
constexpr std::size_t kSourceAt = 124;
constexpr std::size_t kStringsAt = 512;

// Splits `text` at the commas that separate options (commas within one
// are escaped) and undoes each one's escapes.
std::vector<std::string> split_options(std::string_view text) {
  std::vector<std::string> options;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view option = text.substr(0, comma);
    if (!option.empty()) options.push_back(unescaped(option));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return options;
}

// The mount numbered `unique_id`, asked of statmount. Returns false where
// the call cannot answer (an older kernel, a filter) or its answer lacks
// what is `needed`.
bool asked_of_statmount(std::uint64_t unique_id, mount_detail needed, mount_source& found) {
  const mount_request request{sizeof(mount_request), 0, unique_id, kWanted};
  std::vector<std::uint64_t> room(1024);
  for (;;) {
    const std::size_t bytes = room.size() * sizeof(std::uint64_t);
    if (::syscall(kStatmount, &request, room.data(), bytes, 0) == 0) break;
    if (errno != EOVERFLOW || bytes > (std::size_t{1} << 24U)) return false;
    room.resize(room.size() * 2);
  }
  return read_statmount_answer(
      {reinterpret_cast<const unsigned char*>(room.data()), room.size() * sizeof(std::uint64_t)},
      needed, found);
}

// The `index`-th field of a mount table line, counting from 0, as it is
// written (escaped).
std::string_view nth_field(std::string_view line, std::size_t index) {
  for (std::size_t at = 0; at < index; ++at) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

}  // namespace

std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    const auto octal = [&](std::size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    if (field[at] == '\\' && at + 3 < field.size() && octal(at + 1) && octal(at + 2) &&
        octal(at + 3)) {
      text += static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) |
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

bool read_statmount_answer(std::span<const unsigned char> answer, mount_detail needed,
                           mount_source& found) {
  if (answer.size() <= kStringsAt) return false;
  const auto field = [&](std::size_t at, auto value) {
    std::memcpy(&value, answer.data() + at, sizeof value);
    return value;
  };
  // Each string the kernel gives is marked in the mask; one it has none
  // of (a mount without options) is left out, as is one the kernel does
  // not know (the options before Linux 6.11, the source before 6.13).
  // An overlay always shows its layers.
  const std::uint64_t got = field(kMaskAt, std::uint64_t{0});
  const std::uint64_t detail = needed == mount_detail::layers ? kWantOptions : kWantSource;
  const std::uint64_t needed_bits = kWantRoot | kWantPoint | detail;
  if ((got & needed_bits) != needed_bits) return false;
  const auto text = [&](std::size_t at) {
    const std::size_t offset = kStringsAt + field(at, std::uint32_t{0});
    if (offset >= answer.size()) return std::string();
    const auto* start = reinterpret_cast<const char*>(answer.data() + offset);
    return std::string(start, ::strnlen(start, answer.size() - offset));
  };
  found.source = (got & kWantSource) != 0 ? text(kSourceAt) : std::string();
  found.options.clear();
  if ((got & kWantOptions) != 0) found.options = split_options(text(kOptionsAt));
  found.root = text(kRootAt);
  found.mount_point = text(kPointAt);
  return true;
}

mount_source mount_table::source_of(int fd, mount_detail needed) {
  mount_source found;
  file_status status;
  if (status_of(fd, status) == 0 && status.unique_mount_id &&
      asked_of_statmount(status.mount_id, needed, found)) {
    return found;
  }
  if (!listed_read_) {
    listed_read_ = true;
    listed_error_ = read_whole_file(AT_FDCWD, kListedMounts, listed_);
  }
  found.unreadable = kListedMounts;
  if (listed_error_ != 0) {
    found.saved_errno = listed_error_;
    return found;
  }
  const std::uint64_t listed_id = listed_mount_of(fd);
  char id[32];
  (void)std::snprintf(id, sizeof id, "%llu ", static_cast<unsigned long long>(listed_id));
  // Each line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [FIELDS...] - TYPE SOURCE
  // SUPER-OPTIONS
  const std::string_view table(listed_);
  for (std::size_t line = 0; listed_id != 0 && line < table.size();) {
    std::size_t end = table.find('\n', line);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view text = table.substr(line, end - line);
    line = end + 1;
    if (!text.starts_with(id)) continue;
    const std::size_t separator = text.find(" - ");
    if (separator == std::string_view::npos) continue;
    const std::string_view rest = text.substr(separator + 3);
    found.source = unescaped(nth_field(rest, 1));
    found.options = split_options(nth_field(rest, 2));
    found.root = unescaped(nth_field(text, 3));
    found.mount_point = unescaped(nth_field(text, 4));
    found.unreadable.clear();
    return found;
  }
  // Not there: the mount lies outside what the table shows the run.
  found.saved_errno = ENOENT;
  return found;
}

std::vector<std::string> overlay_layers(const std::vector<std::string>& options) {
  std::vector<std::string> layers;
  // lowerdir= holds the lower layers in one, separated by colons (a
  // colon or backslash in a name escaped by a backslash; data layers after
  // two colons).
  const auto split_lower = [&](std::string_view value) {
    std::string layer;
    for (std::size_t at = 0; at < value.size(); ++at) {
      if (value[at] == '\\' && at + 1 < value.size()) {
        layer += value[++at];
      } else if (value[at] == ':') {
        if (!layer.empty()) layers.push_back(std::move(layer));
        layer.clear();
      } else {
        layer += value[at];
      }
    }
    if (!layer.empty()) layers.push_back(std::move(layer));
  };
  for (const std::string_view key : {"lowerdir=", "lowerdir+=", "datadir+=", "upperdir=",
                                     "workdir="}) {
    for (const std::string& option : options) {
      if (!option.starts_with(key)) continue;
      const std::string_view value = std::string_view(option).substr(key.size());
      if (key == "lowerdir=") {
        split_lower(value);
      } else {
        layers.emplace_back(value);
      }
    }
  }
  return layers;
}

}  // namespace posix
