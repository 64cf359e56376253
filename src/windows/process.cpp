#include "windows/process.h"

#include <fcntl.h>
#include <io.h>

#include <iterator>
#include <string>
#include <vector>

#include "system_files.h"
#include "windows/system_calls.h"

std::vector<std::string> program_arguments(int argc, native_char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(windows::narrow(argv[i]));
  return arguments;
}

void prepare_process() {
  // The program writes CR LF itself; text mode would make it CR CR LF.
  (void)_setmode(2, _O_BINARY);
}

namespace windows {

namespace {

// Writes UTF-8 `text` to a console as the characters it encodes. Short
// lines need no allocation. Returns false when that cannot be done.
bool write_console(HANDLE console, std::string_view text) {
  wchar_t buffer[512];
  std::wstring allocated;
  // The length always goes with the bytes: nothing reads to a zero byte.
  // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
  const int length = static_cast<int>(text.size());
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, buffer,
                                  static_cast<int>(std::size(buffer)));
  const wchar_t* wide = buffer;
  if (count == 0 && length != 0) {
    count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (count == 0) return false;
    allocated.resize(static_cast<std::size_t>(count));
    count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length,
                                allocated.data(), count);
    wide = allocated.data();
  }
  // NOLINTEND(bugprone-suspicious-stringview-data-usage)
  while (count > 0) {
    DWORD written = 0;
    if (WriteConsoleW(console, wide, static_cast<DWORD>(count), &written,
                      nullptr) == 0 ||
        written == 0) {
      return false;
    }
    wide += written;
    count -= static_cast<int>(written);
  }
  return true;
}

}  // namespace

void write_to_standard_error(std::string_view text) {
  const HANDLE handle = handle_of(2);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 &&
      write_console(handle, text)) {
    return;
  }
  int error = 0;
  while (!text.empty()) {
    const long put = write_some(handle, text.data(), text.size(), error);
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace windows
