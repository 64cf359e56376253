// wide_args: runs a Windows program with arguments that the command line of
// a POSIX shell cannot carry, such as a lone UTF-16 surrogate.
//
//   wide_args PROGRAM [ARG...]
//
// In every ARG, \uXXXX (four hex digits) stands for that UTF-16 unit; the
// rest is taken as UTF-8. Standard streams are passed on; the exit status is
// the program's. Arguments must not hold spaces or quotes: they are passed
// as they are.
#include <process.h>

#include <cwchar>
#include <string>
#include <vector>

#include "utf16_text.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::wstring decode(const std::string& text) {
  std::u16string wide;
  std::string plain;
  const auto flush = [&] {
    wide += wtf8_to_utf16(plain);
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size()) {
      int unit = 0;
      bool valid = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hex_value(text[k]);
        valid = valid && digit >= 0;
        unit = (unit * 16) + digit;
      }
      if (valid) {
        flush();
        wide.push_back(static_cast<char16_t>(unit));
        i += 5;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  flush();
  return {wide.begin(), wide.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::wstring> owned;
  owned.reserve(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) owned.push_back(decode(argv[i]));
  std::vector<const wchar_t*> arguments;
  arguments.reserve(owned.size() + 1);
  for (const std::wstring& argument : owned) arguments.push_back(argument.c_str());
  arguments.push_back(nullptr);
  const intptr_t status = _wspawnv(_P_WAIT, arguments[0], arguments.data());
  return status < 0 ? 127 : static_cast<int>(status);
}
